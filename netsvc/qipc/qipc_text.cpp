// Text utilities of the queue module, shared with cfgfetch.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "qipc/qipc.h"

namespace {
constexpr size_t kEnvEntry = 256;  // "name=value" and its zero
}

const char* ipToText(uint32_t address) {
    in_addr in{};
    in.s_addr = address;
    return inet_ntoa(in);
}

void logIpAddress(const void* record) {
    if (!record) return;
    uint32_t address;
    std::memcpy(&address, static_cast<const uint8_t*>(record) + 8, sizeof address);
    syslog(LOG_INFO, "ip_address = %s", ipToText(address));
}

char* uintToText(unsigned value, char* out, int base) {
    if (base < 2 || base > 36) {
        // Base 0 would divide by zero and base 1 never ends.
        *out = '\0';
        return out;
    }
    const unsigned b = static_cast<unsigned>(base);
    // The highest power of the base not above the value (1 for 0, so 0 gives "0").
    unsigned power = 1;
    while (value / power >= b) power *= b;
    for (; power > 0; power /= b) {
        const unsigned digit = value / power;
        value %= power;
        *out++ = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
    }
    *out = '\0';
    return out;
}

char* makeEnvEntry(int, const char* name, const char* value) {
    char entry[kEnvEntry];
    snprintf(entry, sizeof entry, "%s=%s", name ? name : "", value ? value : "");
    return strdup(entry);
}

int setnetwork4(uint32_t address) {
    printf("setnetwork4(%s)\n", ipToText(address));
    return 0;
}

int ipcStubTrue() {
    return 1;
}

int ipcStubTrue2() {
    return 1;
}
