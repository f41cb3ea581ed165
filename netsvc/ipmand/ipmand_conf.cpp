// ipmand's configuration files and its start-up file and queue steps.
#include "ipmand_conf.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "handset/cxx/io.h"
#include "handset/cxx/unique_fd.h"
#include "qipc/cfgreader.h"
#include "qipc/qipc.h"

IpmandConf ipmandConf;

namespace {

using handset::cxx::UniqueFd;

// A line of 120 characters never has more than 60 fields.
using Fields = std::array<char*, kConfigLineMax / 2 + 2>;

void copyCut(char* dst, const char* src, size_t max) {
    const size_t n = strnlen(src, max);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void enableSsh(char** f) {
    syslog(LOG_INFO, "ssh service found \n");
    ipmandConf.sshEnabled = true;
    copyCut(ipmandConf.sshPath, f[5], kIpmandPathMax);
}

void enableTelnet(char** f) {
    syslog(LOG_INFO, "telnet service found \n");
    ipmandConf.telnetEnabled = true;
    copyCut(ipmandConf.telnetPath, f[5], kIpmandPathMax);
}

void dhcpFlag(char** f) {
    if (std::strcmp(f[1], "nowait") != 0) return;
    syslog(LOG_INFO, "DHCP nowait flag set \n");
    ipmandConf.dhcpNoWait = true;
}

void phoneMac(char** f) {
    copyCut(ipmandConf.phoneMac, f[1], kIpmandMacMax);
    syslog(LOG_INFO, "Phone Macaddress=%s\n", ipmandConf.phoneMac);
}

void qdpFlag(char** f) {
    if (std::strcmp(f[1], "disable") != 0) return;
    syslog(LOG_DEBUG, "QDP disable flag is set \n");
    ipmandConf.qdpDisabled = true;
}

struct Keyword {
    std::string_view name;
    int fields;  // a line with fewer is ignored
    void (*apply)(char** fields);
};
constexpr Keyword kKeywords[] = {
    {"ssh", 6, enableSsh},      {"telnet", 6, enableTelnet}, {"dhcp", 2, dhcpFlag},
    {"phone-mac", 2, phoneMac}, {"qdp", 2, qdpFlag},
};

void applyLine(char* line) {
    Fields fields;
    const int count = splitConfigLine(fields, line);
    if (count == 0) return;
    for (const auto& k : kKeywords)
        if (count >= k.fields && k.name == fields[0]) k.apply(fields.data());
}

// _exit: the signal and event-hub threads already run, and exit()'s
// destructors would take the daemon's objects from under them.
[[noreturn]] void endWith(int err) {
    fflush(nullptr);
    _exit(err);
}

// Step 4: "tos.conf" holds "tos 0\n" when it did not exist.  A file only
// partly written is removed, so that the next start writes it again: the
// rewrite on a TOS command keeps a file that exists and never fills one.
void prepareTosFile() {
    UniqueFd existing(open(kIpmandTosPath, O_RDWR));
    if (existing.get() >= 0) return;
    syslog(LOG_DEBUG, "%s does not exist \n", kIpmandTosPath);
    if (chdir("/etc/ipmand") != 0) syslog(LOG_WARNING, "chdir /etc/ipmand failed : %m \n");
    // O_EXCL: what is removed on a failure is only ever the file made here.
    UniqueFd created(open(kIpmandTosPath, O_RDWR | O_CREAT | O_EXCL, 0664));
    if (created.get() < 0) {
        syslog(LOG_WARNING, "open %s failed : %m \n", kIpmandTosPath);
        return;
    }
    fchmod(created.get(), 0664);  // whatever the umask
    syslog(LOG_DEBUG, "init TOS \n");
    static constexpr char kInitial[] = "tos 0\n";
    if (handset::cxx::writeFull(created.get(), kInitial, sizeof kInitial - 1) ==
            static_cast<ssize_t>(sizeof kInitial - 1) &&
        fsync(created.get()) == 0)
        return;
    syslog(LOG_WARNING, "write %s failed : %m \n", kIpmandTosPath);
    if (unlink(kIpmandTosPath) != 0)
        syslog(LOG_WARNING, "unlink %s failed : %m \n", kIpmandTosPath);
}

}  // namespace

void readIpmandConf() {
    UniqueFd file(open(kIpmandConfPath, O_RDONLY));
    if (file.get() < 0) {
        syslog(LOG_DEBUG, "%s does not exist \n", kIpmandConfPath);
        return;
    }
    while (char* line = readConfigLine(file.get())) applyLine(line);
}

void ipmandInit() {
    if (chdir("/etc") != 0) {
        const int err = errno;
        syslog(LOG_WARNING, "chdir /etc failed : %m \n");
        endWith(err);
    }
    if (chdir("ipmand") != 0) {
        // Created without access first, then opened up: never briefly wider.
        if (mkdir("ipmand", 0) != 0) {
            const int err = errno;
            syslog(LOG_WARNING, "chdir /etc/ipmand failed : %m \n");
            endWith(err);
        }
        chmod("ipmand", 0755);
    }
    readIpmandConf();
    prepareTosFile();

    struct Owned {
        int index;
        const char* failure;
    };
    static constexpr Owned kOwned[] = {
        {IPMAND_MESSAGE_QUE, "init(): IPMAND_MESSAGE_QUE failed"},
        {TFTP_RSP_QUE, "init(): TFTP_RSP_QUE creation failed"},
        {QDP_RSP_QUE, "init(): QDP_RSP_QUE creation failed"},
        {PING_RSP_QUE, "init(): PING_RSP_QUE creation failed"},
    };
    for (const auto& q : kOwned) {
        int id = -1;
        if (createIPCID("init", q.index, &id) != 0) {
            syslog(LOG_INFO, "%s", q.failure);
            break;
        }
    }
}
