// ipmand's name tables: DHCP states, status bits, commands, pid files.
#include <syslog.h>

#include <string_view>

#include "ipmand.h"

namespace ipmand {

namespace {

// Indexed by DHCP state number, so state 4 gives "BOUND"; a state past the last entry gets
// "UNKNOWN" from dhcpStateName instead of being read here.
constexpr const char* kStateNames[] = {"DISABLED", "INIT",     "INIT_REBOOT", "REQUESTING",
                                       "BOUND",    "RENEWING", "REBINDING",   "RESYNCH"};
// Each entry is the same state name padded with spaces to 14 characters, so log columns line up;
// the fallback "UNKNOWN       " has the same width.
constexpr const char* kStatePadded[] = {"DISABLED      ", "INIT          ", "INIT_REBOOT   ",
                                        "REQUESTING    ", "BOUND         ", "RENEWING      ",
                                        "REBINDING     ", "RESYNCH       "};

// One named entry of the status-word dump; a mask may cover several bits.
struct StatusBit {
    uint32_t mask;
    const char* name;
};
// Order here is the order the names are logged; a word matching several entries logs each of them,
// e.g. 0x3 logs DHCP_TIMEOUT_ERR and then DHCP_BOOTING.
constexpr StatusBit kStatusBits[] = {
    {0x12300000, "DHCP_PROGRAMMED"}, {0xEDC00000, "DHCP_PROGRAM_ERR"}, {0x2, "DHCP_TIMEOUT_ERR"},
    {0x1, "DHCP_BOOTING"},           {0x1000, "DHCP_DFLT_GWY"},        {0x2000, "DHCP_DUP_IP"},
    {0x10000, "DHCP_FIXED_TFTP"},    {0x20000, "DHCP_FIXED_DNS"},      {0x40000, "DHCP_BOOTP"},
    {0x80000, "DHCP_CLEARINFO"},     {0x10, "DHCP_FIXED_SHELL"},       {0x800, "DHCP_STATIC_IP"},
};

// Indexed by command number; null where no command has the number.
constexpr const char* kCommandNames[] = {"IPMAND_CMD_NONE",
                                         "IPMAND_CMD_EXIT",
                                         "IPMAND_CMD_SIGNAL",
                                         "IPMAND_CMD_TFTP",
                                         "IPMAND_CMD_DHCP_INFO",
                                         "IPMAND_CMD_DHCP_GET",
                                         "IPMAND_CMD_TFTPRSP",
                                         "IPMAND_CMD_DNS_GETBYNAME",
                                         "IPMAND_CMD_DNS_RETBYNAME",
                                         "IPMAND_CMD_DNS_GETBYADDR",
                                         "IPMAND_CMD_DNS_RETBYADDR",
                                         "IPMAND_CMD_DHCP_CLEAR",
                                         "IPMAND_CMD_DHCP_RELEASE",
                                         "IPMAND_CMD_DHCP_RESTART",
                                         "IPMAND_CMD_DHCP_SET",
                                         "IPMAND_CMD_DHCP_ENABLE",
                                         "IPMAND_CMD_DHCP_DISABLE",
                                         "IPMAND_CMD_DHCP_CLEARTFTP",
                                         "IPMAND_CMD_QDP_SETPORTCFG",
                                         "IPMAND_CMD_QDP_GETPORTCFG",
                                         "IPMAND_CMD_QDP_GETPORTCFG_RSP",
                                         "IPMAND_CMD_PING",
                                         "IPMAND_CMD_PING_RSP",
                                         "IPMAND_CMD_IPMAND_SET_TRC",
                                         "IPMAND_CMD_IPMAND_GET_TRC",
                                         "IPMAND_CMD_QDP_SET_TRC",
                                         "IPMAND_CMD_QDP_GET_TRC",
                                         "IPMAND_CMD_DHCP_SET_TRC",
                                         "IPMAND_CMD_DHCP_GET_TRC",
                                         "IPMAND_CMD_DNS_SET_TRC",
                                         "IPMAND_CMD_DNS_GET_TRC",
                                         "IPMAND_CMD_DHCP_CLEARDNS",
                                         "IPMAND_CMD_DHCP_SET_SHELL",
                                         "IPMAND_CMD_DHCP_CLR_SHELL",
                                         "IPMAND_CMD_DNS_GETNAME",
                                         "IPMAND_CMD_DHCP_SET_NAME",
                                         "IPMAND_CMD_SIGINFO",
                                         nullptr,
                                         "IPMAND_CMD_QDP_NEIGHBOR",
                                         "IPMAND_CMD_QDP_NEIGHBOR_RSP",
                                         "IPMAND_CMD_DHCP_RET_CMD",
                                         "IPMAND_CMD_TOS_SET",
                                         "IPMAND_CMD_DHCP_CLRTFTP_RET_CMD",
                                         "IPMAND_CMD_PAE_SETCFG",
                                         "IPMAND_CMD_PAE_GETCFG",
                                         "IPMAND_CMD_PAE_GETCFG_RSP",
                                         "IPMAND_CMD_PAE_SET_TRC",
                                         "IPMAND_CMD_PAE_GET_TRC",
                                         "IPMAND_CMD_SIGALARM",
                                         "IPMAND_CMD_SIGHUP",
                                         "IPMAND_CMD_QDP_TRIGTHRD",
                                         "IPMAND_CMD_QDP_WAITTHRD",
                                         "IPMAND_CMD_QDP_SENDTHRD",
                                         "IPMAND_CMD_QDP_FASTTHRD",
                                         "IPMAND_CMD_QDP_SLOWTHRD",
                                         "IPMAND_CMD_QDP_SYNCTHRD",
                                         "IPMAND_CMD_QDP_CLEANTHRD",
                                         "IPMAND_CMD_QDP_PWRTHRD",
                                         "IPMAND_CMD_QDP_RCV",
                                         "IPMAND_CMD_DHCP_RCV",
                                         "IPMAND_CMD_SIGIPCFG",
                                         "IPMAND_CMD_DNS_GETBYSRV",
                                         "IPMAND_CMD_DNS_RETBYSRV"};
// Ties the table's length to the last command number, so a new command added to the numbering
// without a name here stops the build instead of leaving its number unnamed.
static_assert(std::size(kCommandNames) == IPMAND_CMD_DNS_RETBYSRV + 1);

// Indexed by module number; pidFilePath turns an entry into "/var/run/<name>.pid", e.g. module 11
// gives "/var/run/qdp.pid".
constexpr const char* kModuleNames[] = {"dhcp",        "cfgfetch", "cfgstore", "cfgload",
                                        "vcmp",        "evhub",    "ipmand",   "security_subsystem",
                                        "gui",         "linkmgr",  "audiod",   "qdp",
                                        "wlan-driver", "dpm",      "webd",     "imageupd",
                                        "syslogd",     "Acct"};
// Index of "security_subsystem" in kModuleNames, the one module whose pid file is not under
// "/var/run".
constexpr int kSecurityModule = 7;

}  // namespace

// The state is unsigned, so a single upper-bound check covers every bad value; anything from 8 up
// gives "UNKNOWN".
const char* dhcpStateName(uint32_t state) {
    return state < std::size(kStateNames) ? kStateNames[state] : "UNKNOWN";
}

// Same bounds rule as dhcpStateName, but returns the 14-character padded form.
const char* dhcpStatePadded(uint32_t state) {
    return state < std::size(kStatePadded) ? kStatePadded[state] : "UNKNOWN       ";
}

// Negative numbers, numbers past the table and the null slot all give "UNKNOWN"; e.g. 36 gives
// "IPMAND_CMD_SIGINFO" while 37 gives "UNKNOWN".
const char* commandName(int32_t type) {
    // The null test must follow the bounds tests, since it reads the table at `type`; the cast
    // keeps the upper-bound comparison signed.
    if (type < 0 || type >= static_cast<int32_t>(std::size(kCommandNames)) || !kCommandNames[type])
        return "UNKNOWN";
    return kCommandNames[type];
}

// Out-of-range module numbers give an empty string rather than a path.
std::string pidFilePath(int module) {
    if (module < 0 || module >= static_cast<int>(std::size(kModuleNames))) return "";
    // Checked before the generic path, which would otherwise produce
    // "/var/run/security_subsystem.pid".
    if (module == kSecurityModule) return "/var/tmp/sec/certd.pid";
    return std::string("/var/run/") + kModuleNames[module] + ".pid";
}

// The header line is logged even when no entry matches, so an all-clear word leaves just that
// line.
void logStatusBits(uint32_t bits) {
    syslog(LOG_DEBUG, "Status has the following bits set:");
    // An entry matches when any of its mask bits is set, not only when all are; a word can
    // therefore match both multi-bit entries at once.
    for (const auto& b : kStatusBits)
        if (bits & b.mask) syslog(LOG_DEBUG, "%s", b.name);
}

}  // namespace ipmand
