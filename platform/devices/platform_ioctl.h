// The one seam through which libhandset reaches the handset's devices.  On
// the handset it is open() and ioctl(); the host build forwards requests on
// the handset's devices (/dev/TPS, /dev/fb0, /dev/misc/dsp, /proc/kvel_*) to the device
// simulator (sim/devsim) and hands every other descriptor to ioctl().
#pragma once

namespace handset {

int platformIoctl(int fd, unsigned long request, void* arg);

// The path to open for a handset device or kernel entry: the path itself on
// the handset; on the host the simulator's stand-in for the /proc/kvel_*
// entries (procfs cannot hold them), the path itself for everything else.
const char* platformPath(const char* path);

}  // namespace handset
