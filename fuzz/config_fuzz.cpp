// Fuzz target of the network services' configuration files: the input is
// written as a file and read by the shared line reader, each line split into
// tables of several sizes (the tftp tool takes "tos" lines from them); then
// it is read as ipmand's "ipmand.conf" and as cfgfetch's "/etc/trace.conf".
// Lines stay within the reader's line buffer; ipmand's paths end within
// their fields.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "cfgfetch.h"
#include "ipmand_conf.h"
#include "qipc/cfgreader.h"
#include "tftp.h"

namespace {

void writeFile(const char* path, const uint8_t* data, size_t size) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) __builtin_trap();
    close(fd);
}

template <size_t N>
void split(const char* line) {
    char copy[kConfigLineMax + 1];
    std::strcpy(copy, line);
    std::array<char*, N> fields;
    const int count = splitConfigLine(std::span<char*>(fields), copy);
    if (count < 0 || static_cast<size_t>(count) >= N || fields[count] != nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    static const bool folders = mkdir("/etc/ipmand", 0755) == 0 || errno == EEXIST;
    if (!folders) __builtin_trap();

    constexpr const char* kPath = "/tmp/config-fuzz.conf";
    writeFile(kPath, data, size);
    const int fd = open(kPath, O_RDONLY | O_CLOEXEC);
    for (char* line; (line = readConfigLine(fd)) != nullptr;) {
        if (std::strlen(line) > kConfigLineMax || std::strchr(line, '\n')) __builtin_trap();
        split<1>(line);
        split<3>(line);
        split<kConfigLineMax / 2 + 2>(line);
        std::array<char*, 8> fields;
        splitConfigLine(std::span<char*>(fields), line);
        tftp::tftpTosConfigLine(fields.data(), udp);
    }
    close(fd);

    writeFile(kIpmandConfPath, data, size);
    readIpmandConf();
    if (strnlen(ipmandConf.sshPath, sizeof ipmandConf.sshPath) == sizeof ipmandConf.sshPath ||
        strnlen(ipmandConf.telnetPath, sizeof ipmandConf.telnetPath) ==
            sizeof ipmandConf.telnetPath ||
        strnlen(ipmandConf.phoneMac, sizeof ipmandConf.phoneMac) == sizeof ipmandConf.phoneMac)
        __builtin_trap();
    ipmandConf = IpmandConf{};

    writeFile(cfgfetch::kTraceConf, data, size);
    cfgfetch::Env env;
    cfgfetch::Daemon(env).readTraceConf();
    return 0;
}
