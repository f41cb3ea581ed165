// The device name: "QVP" and the 12 upper-case hex digits of a hardware
// address (the settings pages and the XML services show and send it).
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "handset/cxx/unique_fd.h"
#include "shell.h"

using handset::cxx::UniqueFd;

namespace {

constexpr size_t kDeviceNameChars = 15;  // "QVP" and 12 hex digits
char deviceName[kDeviceNameChars + 1] = "QVP000000000000";

bool hardwareAddress(int sock, const char* ifname, uint8_t mac[6]) {
    ifreq req{};
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", ifname);
    if (ioctl(sock, SIOCGIFHWADDR, &req) != 0) return false;
    memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    return true;
}

}  // namespace

void buildDeviceName() {
    uint8_t mac[6] = {};
    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() >= 0) {
        // The last interface that answers supplies the address.
        for (const char* ifname : {"eth0", "tiwlan0"}) hardwareAddress(sock.get(), ifname, mac);
    }
    snprintf(deviceName, sizeof deviceName, "QVP%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5]);
}

const char* getDeviceName() {
    return deviceName;
}

void copyDeviceName(char* dest) {
    memcpy(dest, deviceName, sizeof deviceName);
}
