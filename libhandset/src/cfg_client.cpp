// Client side of cfgstore's stream socket "/var/cfgstore.sd": settings-change
// notices, factory resets, import and export.  One connection per process,
// opened on the first message and dropped (to be reopened by the next one) on
// any error; libcfg_mutex keeps a request and its reply together.

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "handset/cfgstore.h"
#include "handset/cxx/io.h"

namespace {

std::mutex libcfg_mutex;
// -1 means no connection; send_message opens one when it finds this value.
int cfgstore_sock = -1;
// Built from the prefix and the process id in connect_cfgstore and unlinked by dropConnection.
char cfgstore_local_path[128];

// Returns false when the path and its terminating zero do not fit in sun_path.
bool fillAddress(sockaddr_un& addr, const char* path) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) return false;
    std::strcpy(addr.sun_path, path);
    return true;
}

void dropConnection() {
    if (cfgstore_sock >= 0) close(cfgstore_sock);
    // Removing the bound path lets a later connect_cfgstore in this process bind the same per-pid
    // name again.
    unlink(cfgstore_local_path);
    cfgstore_sock = -1;
}

// A peer that went away must not kill the caller with SIGPIPE.
bool writeAll(int fd, const void* buf, size_t len) {
    return handset::cxx::sendFull(fd, buf, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
}

bool readAll(int fd, void* buf, size_t len) {
    const int got = handset::cxx::readFull(fd, buf, len);
    // A result of 0 gets errno ECONNRESET, so the %m in the caller's log names a reset instead of
    // an unrelated earlier error.
    if (got == 0) errno = ECONNRESET;
    return got == 1;
}

// Copies at most 127 characters and always leaves the field terminated.
void putText(char (&field)[CFGSTORE_TEXT_SIZE], const char* text) {
    if (text != nullptr) std::strncpy(field, text, CFGSTORE_TEXT_SIZE - 1);
}

// Waits for cfgstore's reply and returns 1 only when the reply status is 0.
int sendFiles(int type, const char* first, const char* second) {
    CfgstoreMsg msg{};
    msg.type = type;
    msg.length = sizeof(CfgstoreFilePayload);
    putText(msg.payload.files.first, second);
    putText(msg.payload.files.second, first);
    return send_message(&msg, 1) == 0 ? 1 : 0;
}

}  // namespace

int connect_cfgstore(void) {
    // An open connection is always dropped first, so each call leaves at most one socket and one
    // bound path.
    if (cfgstore_sock >= 0) dropConnection();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        syslog(LOG_ERR, "Unable to create socket : %m");
        return 0;
    }
    cfgstore_sock = fd;
    // Example: for pid 1234 the client binds CFGSTORE_CLIENT_PREFIX followed by ".1234.sd", which
    // gives cfgstore an address to reply to.
    std::snprintf(cfgstore_local_path, sizeof cfgstore_local_path, "%s.%d.sd",
                  CFGSTORE_CLIENT_PREFIX, static_cast<int>(getpid()));
    sockaddr_un local;
    fillAddress(local, cfgstore_local_path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        syslog(LOG_ERR, "Error while binding %s the cfgstore server socket: %m\n",
               cfgstore_local_path);
        dropConnection();
        return 0;
    }
    syslog(LOG_INFO, "libcfg successfully bound to %s\n", cfgstore_local_path);
    sockaddr_un server;
    fillAddress(server, CFGSTORE_SOCKET);
    if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        syslog(LOG_ERR, "libcfg Unable to connect to cfgstore: %m");
        dropConnection();
        return 0;
    }
    syslog(LOG_INFO, "libcfg Connected to cfgstore socket");
    return 1;
}

// Returns -1 for a bad length or any socket failure, 0 when no reply is awaited, and otherwise the
// reply's status.
int send_message(const CfgstoreMsg* msg, int waitReply) {
    if (msg == nullptr || msg->length < 0 || static_cast<size_t>(msg->length) > sizeof msg->payload)
        return -1;
    std::lock_guard<std::mutex> lock(libcfg_mutex);
    bool fresh = cfgstore_sock < 0;
    if (fresh && !connect_cfgstore()) return -1;
    // The first 8 bytes of the message go out along with msg->length bytes of payload.
    size_t len = 8 + static_cast<size_t>(msg->length);
    bool sent = writeAll(cfgstore_sock, msg, len);
    if (!sent && !fresh) {
        // A connection kept from before cfgstore restarted fails on its first
        // write; send once more on a new one so the change is not lost.
        syslog(LOG_ERR, "libcfg unable to send the message: %m");
        dropConnection();
        sent = connect_cfgstore() && writeAll(cfgstore_sock, msg, len);
    }
    if (!sent) {
        syslog(LOG_ERR, "libcfg unable to send the message: %m");
        dropConnection();
        return -1;
    }
    if (!waitReply) return 0;
    CfgstoreReply reply;
    if (!readAll(cfgstore_sock, &reply, sizeof reply)) {
        syslog(LOG_ERR, "libcfg unable to read the message: %m");
        dropConnection();
        return -1;
    }
    // A reply of any other type counts as success with status 0.
    if (reply.type != CFGSTORE_MSG_REPLY) return 0;
    // A status of -1 also drops the connection, so the next message reconnects.
    if (reply.status == -1) {
        dropConnection();
        return -1;
    }
    return reply.status;
}

// Does not wait for a reply: the result is 0 once the message is written, else -1.
int send_event_cfgstore(int type, int code) {
    CfgstoreMsg msg{};
    msg.type = type;
    msg.length = sizeof(CfgstoreEventPayload);
    msg.payload.event.code = code;
    syslog(LOG_DEBUG, "libcfg send message type: %d event: %d\n", type, code);
    return send_message(&msg, 0);
}

int send_event_cfgstore2(int type, int code, int arg) {
    CfgstoreMsg msg{};
    msg.type = type;
    msg.length = sizeof(CfgstoreEventPayload);
    msg.payload.event.code = code;
    // hasArg tells cfgstore that arg carries a value; send_event_cfgstore leaves both zero.
    msg.payload.event.hasArg = 1;
    msg.payload.event.arg = arg;
    syslog(LOG_DEBUG, "libcfg send message type: %d event: %d\n", type, code);
    return send_message(&msg, 0);
}

// Any nonzero reply status, as well as a transport failure, gives 0.
int sendResetFactoryMessage(int kind) {
    CfgstoreMsg msg{};
    msg.type = CFGSTORE_MSG_RESET;
    msg.length = sizeof(int32_t);
    msg.payload.resetKind = kind;
    syslog(LOG_DEBUG, "libcfg send message type: reset  reset_type: %d\n", kind);
    return send_message(&msg, 1) == 0 ? 1 : 0;
}

int setFactoryDefaults(void) {
    return sendResetFactoryMessage(CFG_RESET_FACTORY);
}
int setNetworkConfigDefaults(void) {
    return sendResetFactoryMessage(CFG_RESET_NETWORK);
}
int setUserConfigDefaults(void) {
    return sendResetFactoryMessage(CFG_RESET_USER);
}

int exportPhoneConfig(const char* first, const char* second) {
    syslog(LOG_DEBUG, "libcfg send message type: export\n");
    return sendFiles(CFGSTORE_MSG_EXPORT, first, second);
}

int importPhoneConfig(const char* first, const char* second) {
    syslog(LOG_DEBUG, "libcfg send message type: import\n");
    return sendFiles(CFGSTORE_MSG_IMPORT, first, second);
}

// Only the first text is passed, so the other file field stays zeroed by msg{}.
int exportXMLPhoneConfig(const char* text) {
    syslog(LOG_DEBUG, "libcfg send message type: xml export\n");
    return sendFiles(CFGSTORE_MSG_XML_EXPORT, text, nullptr);
}

int importXMLPhoneConfig(const char* text) {
    syslog(LOG_DEBUG, "libcfg send message type: xml import\n");
    return sendFiles(CFGSTORE_MSG_XML_IMPORT, text, nullptr);
}
