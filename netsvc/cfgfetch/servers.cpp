// The server list of a request and the trust-list lookup of its servers.
#include <arpa/inet.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "certd/sec_req_ops.h"
#include "cfgfetch.h"
#include "handset/guimsg.h"
#include "handset/phrases.h"

namespace cfgfetch {

namespace {

// The all-ones address, 255.255.255.255. It is never taken as a server, just like zero.
constexpr uint32_t kBroadcast = 0xFFFFFFFFu;

// Zero also marks an empty slot in servers_, so an unusable address is treated as no server.
bool usable(uint32_t address) {
    return address != 0 && address != kBroadcast;
}

// Stops at the first NUL, or at 64 bytes if the field has none. This way a full, unterminated
// field is still read in bounds.
std::string fieldText(const char (&field)[64]) {
    return std::string(field, strnlen(field, sizeof field));
}

// The phrase as a format for one address, when it converts exactly one %s
// (a translation comes from outside this process); else the English text.
std::string notAuthorizedText(const char* dotted) {
    char phrase[PHRASE_TRANSLATION_LEN + 1] = {};
    GUI_lookupPhraseByIndex(kPhraseNotAuthorized, phrase);
    int strings = 0, others = 0;
    // A "%%" is a literal and is skipped. A "%s" counts toward strings, and any other conversion
    // counts toward others. A '%' at the very end steps one byte, so the loop stops at the
    // terminator. For example, "Denied %s (100%%)" gives 1 and 0 and is used as is. "%d %s" gives
    // others=1 and falls back to the English text.
    for (const char* p = phrase; (p = std::strchr(p, '%'));) {
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        (p[1] == 's' ? strings : others)++;
        p += p[1] ? 2 : 1;
    }
    const char* format = strings == 1 && others == 0 ? phrase : "TFTP Not Authorized: %s";
    char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Text longer than 255 characters is cut off by snprintf.
    std::snprintf(text, sizeof text, format, dotted);
#pragma GCC diagnostic pop
    return text;
}

}  // namespace

std::string dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN];
    in_addr in{};
    in.s_addr = address;
    return inet_ntop(AF_INET, &in, text, sizeof text) ? text : "0.0.0.0";
}

// Only servers_[0] is set here. A numeric literal that is zero or broadcast is not rejected; it
// falls through to the resolver. A negative resolver code is passed back unchanged. An unusable
// resolved address leaves the slot as buildServerList zeroed it, and the result is still 0.
int Daemon::listFromName(const char* text) {
    in_addr in{};
    if (inet_pton(AF_INET, text, &in) == 1 && usable(in.s_addr)) {
        servers_[0] = in.s_addr;
        return 0;
    }
    uint32_t address = 0;
    const int rc = env_.resolve(text, address);
    if (rc < 0) return rc;
    if (usable(address)) servers_[0] = address;
    return 0;
}

int Daemon::buildServerList() {
    NetworkConfig net{};
    // On a read failure, servers_ and network_ keep their previous values.
    if (!env_.readNetworkFile(net)) {
        // The process ends when the alarm fires (nothing catches SIGALRM);
        // the handset's init starts it again.
        env_.armAlarm(15);
        return 0;
    }
    network_ = net;
    StatusInfo st{};
    // The load server is used only when asked for and known. It then stands alone: the second slot
    // is cleared.
    if (wantLoadServer && env_.status(st) && st.loadServer != 0) {
        const std::string load = dotted(static_cast<uint32_t>(st.loadServer));
        syslog(LOG_NOTICE, "trying to use load server %s  for this request", load.c_str());
        servers_[0] = static_cast<uint32_t>(st.loadServer);
        servers_[1] = 0;
        return 0;
    }
    servers_[0] = servers_[1] = 0;
    const auto word = [](int32_t w) { return static_cast<uint32_t>(w); };
    if (net.altTftpServers[0] != 0) {
        servers_[0] = word(net.altTftpServers[0]);
        servers_[1] = word(net.altTftpServers[1]);
        return 0;
    }
    // The alternate flag without alternate servers leaves the list empty. The primary servers are
    // not tried.
    if (net.statusBits & NETWORK_CONFIG_ALT_TFTP) return 0;
    if (net.tftpServers[0] != 0) {
        servers_[0] = word(net.tftpServers[0]);
        servers_[1] = word(net.tftpServers[1]);
        return 0;
    }
    // Names and nextServer are only a fallback when both server pairs are empty. serverName is
    // tried before nextServer, and serverName2 last.
    if (const std::string name = fieldText(net.serverName); !name.empty())
        return listFromName(name.c_str());
    if (net.nextServer != 0) {
        servers_[0] = word(net.nextServer);
        return 0;
    }
    if (const std::string name = fieldText(net.serverName2); !name.empty())
        return listFromName(name.c_str());
    return 0;
}

void Daemon::notAuthorized(const char* address) {
    const std::string text = notAuthorizedText(address);
    syslog(LOG_DEBUG, "Sending message to GUI %s", text.c_str());
    env_.addStatusMessage(0, text.c_str());
    env_.notAuthorizedPrompt(address);
}

int Daemon::lookupServersInCtl() {
    serverLookup_[0] = serverLookup_[1] = 0;
    syslog(LOG_NOTICE, "auth server - tftpList[0] = %s \n", dotted(servers_[0]).c_str());
    // Each non-empty slot is asked in turn. An answer outside the four handled values leaves its
    // slot at zero.
    for (int i = 0; i < MAX_TFTP_SERVERS; ++i) {
        if (servers_[i] == 0) continue;
        const std::string address = dotted(servers_[i]);
        syslog(LOG_NOTICE, "look up server - %d \n", i);
        const int answer = secReq_LookupSrvr(address.c_str(), 1);
        syslog(LOG_NOTICE, "secVal = 0x%x \n", static_cast<unsigned>(answer));
        switch (answer) {
            case SRVR_SECURE:
                syslog(LOG_NOTICE, "%s is a secure server \n", address.c_str());
                break;
            case SRVR_FAILED:
                syslog(LOG_NOTICE, "return - NONsecure server *** secReq_LookupSrvr failed *** \n");
                break;
            case SRVR_NONSECURE:
                syslog(LOG_NOTICE, "%s is a NONsecure server \n", address.c_str());
                break;
            case SRVR_NOT_FOUND:
                syslog(LOG_NOTICE, " %s could not be found \n", address.c_str());
                notAuthorized(address.c_str());
                break;
            default:
                continue;  // not stored
        }
        serverLookup_[i] = answer;
    }
    // The first slot, in index order, that answered FAILED or SECURE decides. FAILED counts as
    // NONSECURE. For example, [NOT_FOUND, SECURE] gives SECURE, [NONSECURE, NOT_FOUND] gives
    // NONSECURE, and two empty slots give NOT_FOUND.
    int provisional = 0;
    for (int i = 0; i < MAX_TFTP_SERVERS; ++i) {
        switch (serverLookup_[i]) {
            case SRVR_FAILED:
                syslog(LOG_NOTICE, "retval = SRVR_NONSECURE \n");
                return SRVR_NONSECURE;
            case SRVR_SECURE:
                syslog(LOG_NOTICE, "retval = SRVR_SECURE \n");
                return SRVR_SECURE;
            case SRVR_NONSECURE:
                syslog(LOG_NOTICE, "temp retval = SRVR_NONSECURE, keep looking \n");
                provisional = SRVR_NONSECURE;
                break;
            case SRVR_NOT_FOUND:
                syslog(LOG_NOTICE, "retval = SRVR_NOT_FOUND, keep looking \n");
                break;
            default:
                break;
        }
    }
    const int verdict = provisional ? provisional : SRVR_NOT_FOUND;
    syslog(LOG_NOTICE, "retval = %d \n", verdict);
    return verdict;
}

}  // namespace cfgfetch
