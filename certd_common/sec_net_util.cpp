/*
 * Provides socket and IPv4 helpers: switching a descriptor between blocking and non-blocking
 * through fcntl, checking strings for a slash or a strict dotted quad, and converting between host
 * names and dotted addresses. Mode errors are logged at EROR level. The two resolvers return a
 * thread-local buffer that holds an empty string on any failure. The next call on the same thread
 * overwrites that buffer.
 */
#include "certd/sec_net_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>

#include "certd/sec_log.h"

// Returns 1 for blocking. An invalid descriptor or an fcntl failure also yields 0, the same as
// non-blocking.
int isBlocking(int sock) {
    if (sock < 0) {
        SEC_LOG(EROR, "invalid sock %d", sock);
        return 0;
    }
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0) {
        SEC_LOG(EROR, "fcntl() F_GETFL failed on sock %d", sock);
        return 0;
    }
    return (flags & O_NONBLOCK) ? 0 : 1;
}

namespace {

bool changeFlags(int sock, bool nonBlocking) {
    if (sock < 0) return false;
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0) return false;
    // Reads and modifies the current flags so other status flags are kept.
    const int want = nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return fcntl(sock, F_SETFL, want) == 0;
}

}  // namespace

// Returns 0 on success and 1 on failure, the opposite sense to isBlocking.
int setBlocking(int sock) {
    if (changeFlags(sock, false)) return 0;
    SEC_LOG(EROR, "failed to set blocking on sock %d", sock);
    return 1;
}

int setNonBlocking(int sock) {
    if (changeFlags(sock, true)) return 0;
    SEC_LOG(EROR, "failed to set non-blocking on sock %d", sock);
    return 1;
}

int hasSlash(const char* text) {
    return text && std::strchr(text, '/') ? 1 : 0;
}

int isDottedQuad(const char* text) {
    if (!text) return 0;
    // The longest quad is 15 characters; a 16th means it is something else.
    const size_t len = strnlen(text, 16);
    if (len == 0 || len > 15) return 0;
    int parts = 0, digits = 0, value = 0;
    // Runs one step past the end and treats it as a '.', which closes the last part. "1..3.4"
    // fails on an empty part, "0001" on a fourth digit, "256" on value > 255, and "1.2.3" on a
    // count of three.
    for (size_t i = 0; i <= len; ++i) {
        const char c = i < len ? text[i] : '.';
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255) return 0;
        } else if (c == '.') {
            if (digits == 0) return 0;
            ++parts;
            digits = value = 0;
        } else {
            return 0;
        }
    }
    return parts == 4 ? 1 : 0;
}

const char* hostToDotted(const char* name) {
    thread_local char dotted[32];
    dotted[0] = '\0';
    if (!name || !*name) return dotted;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    // Only the first IPv4 result is used; a 32-byte buffer holds the 15-character maximum.
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return dotted;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    if (!inet_ntop(AF_INET, &sin->sin_addr, dotted, sizeof dotted)) dotted[0] = '\0';
    freeaddrinfo(res);
    return dotted;
}

const char* addrToHostName(const char* dotted) {
    thread_local char name[64];
    name[0] = '\0';
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    if (!dotted || inet_pton(AF_INET, dotted, &sin.sin_addr) != 1) return name;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail when no name exists, instead of returning the number.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return name;
    const char* p = host;
    while (*p && !std::isalpha(static_cast<unsigned char>(*p))) ++p;
    std::memcpy(name, p, strnlen(p, sizeof name - 1));
    name[strnlen(p, sizeof name - 1)] = '\0';
    return name;
}
