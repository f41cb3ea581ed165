// Fuzz target of ipmand's command queue: the input is a record's text (the
// command word and its data, as msgrcv hands it over) from a sender whose pid
// the first byte gives, handled by the daemon as its command thread would.
// The commands that only start the DHCP client, bring the interface up or end
// the process read nothing of the record and are left out.  The programs the
// commands start (the TFTP tool, ping) are /bin/true here, in the sandbox's
// throw-away root.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "../netsvc/ipmand/tests/fakes.h"
#include "ipmand.h"

namespace {

ipmand::Daemon& daemon() {
    static ipmand::Daemon* d = [] {
        std::string init;
        std::getline(std::ifstream("/proc/1/comm"), init);
        if (init != "siminit") __builtin_trap();  // never the host's own programs
        for (const char* tool : {ipmand::kTftpPath, ipmand::kPingPath}) {
            unlink(tool);
            if (symlink("/bin/true", tool) != 0) __builtin_trap();
        }
        static ipmand::test::FakeEnv env;
        auto* daemon = new ipmand::Daemon(env);
        daemon->startSignalThread();
        return daemon;
    }();
    return *d;
}

bool readsTheRecord(int32_t type) {
    switch (type) {
        case IPMAND_CMD_EXIT:
        case IPMAND_CMD_DHCP_SET:
        case IPMAND_CMD_DHCP_SET_SHELL:
        case IPMAND_CMD_DHCP_SET_NAME:
        case IPMAND_CMD_SIGINFO:
            return false;
        default:
            return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    IpmandCmdMsg m{};
    m.mtype = 100 + data[0];
    std::memcpy(&m.type, data + 1, std::min(size - 1, IPMAND_CMD_TEXT_LEN));
    if (!readsTheRecord(m.type)) return 0;
    daemon().handleCommand(m);
    return 0;
}
