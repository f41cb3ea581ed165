/*
 * Routes device access: host builds hand simulator-owned descriptors and device paths to the
 * device simulator, while target builds pass both straight through.
 */
#include "platform_ioctl.h"

#include <sys/ioctl.h>

#include "platform_devices.h"

namespace handset {

int platformIoctl(int fd, unsigned long request, void* arg) {
#ifndef HANDSET_TARGET_BUILD
    if (const SimDevice* device = simDeviceOfFd(fd)) return devsimIoctl(*device, request, arg);
#endif
    return ioctl(fd, request, arg);
}

const char* platformPath(const char* path) {
#ifndef HANDSET_TARGET_BUILD
    return simDevicePath(path);
#else
    return path;
#endif
}

}  // namespace handset
