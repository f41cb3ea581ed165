/*
 * Runs cfgstore's socket service on top of a Store. start loads the defaults, lays the saved file
 * over them, fills the shared block and only then listens, so any client that connects finds the
 * block filled. run polls the stop descriptor, the listener and every client; readFrom splits each
 * client's bytes into messages for handle. Saving rewrites the saved file from a snapshot, and
 * resets and imports also announce each changed section instance on the event hub.
 */
#include "server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cfgtext.h"
#include "handset/evhub.h"
#include "sim/listen_socket.h"

namespace cfgstore {
namespace {

// A network reset covers these four types and a user reset kUserTypes; factory reset and import
// cover both.
const std::vector<int> kNetworkTypes = {CFG_TYPE_WLAN_PROFILE, CFG_TYPE_GLOBAL_WLAN,
                                        CFG_TYPE_NETWORK_PROFILE, CFG_TYPE_USB};
const std::vector<int> kUserTypes = {CFG_TYPE_MISC,    CFG_TYPE_GLOBAL_MODE, CFG_TYPE_SYSLOG,
                                     CFG_TYPE_VCMP,    CFG_TYPE_UI,          CFG_TYPE_URL,
                                     CFG_TYPE_SECURITY};

std::vector<int> settingTypes() {
    std::vector<int> all = kNetworkTypes;
    all.insert(all.end(), kUserTypes.begin(), kUserTypes.end());
    return all;
}

// Name fields need not end in a zero byte; strnlen stops at the field's size.
std::string bounded(const char* text, size_t n) {
    return std::string(text, strnlen(text, n));
}

// The hub gets one word (code) or, with hasArg nonzero, two (code, arg).
void postEvent(int code, int hasArg, int arg) {
    int32_t words[2] = {code, arg};
    sendEventToEvhub(EVHUB_EVENT_CONFIG_MGR, hasArg ? 2 : 1, words, 0);
}

}  // namespace

bool Server::start() {
    std::string error;
    if (!readTextFile(opts_.defaultsFile, defaults_, &error)) {
        syslog(LOG_ERR, "defaults %s: %s", opts_.defaultsFile.c_str(), error.c_str());
        return false;
    }
    // readText zeroes and refills only the sections the saved file names, so sections it leaves
    // out keep their default values.
    PhoneCfg cfg = defaults_;
    // A missing saved file is not an error; only one that exists and fails to read is logged.
    if (access(opts_.savedFile.c_str(), F_OK) == 0 && !readTextFile(opts_.savedFile, cfg, &error)) {
        syslog(LOG_ERR, "saved %s: %s (using the defaults)", opts_.savedFile.c_str(),
               error.c_str());
        cfg = defaults_;
    }
    if (!store_.create()) {
        syslog(LOG_ERR, "cannot create the configuration block: %m");
        return false;
    }
    // Filled before the socket exists, because clients learn of the block through the socket; this
    // is why fill takes no semaphores.
    store_.fill(cfg);

    listenFd_ = sim::listenUnix(opts_.socketPath.c_str(), SOCK_STREAM, 16).release();
    if (listenFd_ < 0) {
        syslog(LOG_ERR, "cannot listen on %s: %m", opts_.socketPath.c_str());
        return false;
    }
    syslog(LOG_INFO, "serving %s", opts_.socketPath.c_str());
    return true;
}

int Server::run(int sfd) {
    for (;;) {
        // Rebuilt each round because clients_ changes: index 0 is the stop descriptor, 1 the
        // listener, and from 2 on the clients.
        std::vector<pollfd> fds = {{sfd, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const auto& [fd, c] : clients_) fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            syslog(LOG_ERR, "poll: %m");
            break;
        }
        // Any event on the stop descriptor ends serving, even with client data pending.
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients_[fd] = Client{};
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            int fd = fds[i].fd;
            // Erasing here is fine because the loop walks fds, not clients_.
            if (!readFrom(fd, clients_[fd])) {
                close(fd);
                clients_.erase(fd);
            }
        }
    }
    syslog(LOG_INFO, "stopping");
    for (const auto& [fd, c] : clients_) close(fd);
    close(listenFd_);
    unlink(opts_.socketPath.c_str());
    store_.remove();
    return 0;
}

// Reads what the client sent and handles every complete message; false when
// the connection ended or broke the framing.
bool Server::readFrom(int fd, Client& c) {
    uint8_t chunk[1024];
    ssize_t n = read(fd, chunk, sizeof chunk);
    // Zero means the peer closed and negative a read error; either drops the client with any
    // partial message.
    if (n <= 0) return false;
    c.buf.insert(c.buf.end(), chunk, chunk + n);
    // Messages may arrive split or several at once, and buf keeps the rest between calls; e.g. a
    // header with length 4 makes a 12-byte message.
    while (c.buf.size() >= 8) {
        CfgstoreMsg msg{};
        std::memcpy(&msg, c.buf.data(), 8);
        // A bad length cannot be resynchronised, so the connection is dropped.
        if (msg.length < 0 || static_cast<size_t>(msg.length) > sizeof msg.payload) {
            syslog(LOG_ERR, "recv type %d with bad length %d", msg.type, msg.length);
            return false;
        }
        size_t total = 8 + static_cast<size_t>(msg.length);
        if (c.buf.size() < total) break;
        std::memcpy(&msg, c.buf.data(), total);
        c.buf.erase(c.buf.begin(), c.buf.begin() + static_cast<long>(total));
        if (!handle(fd, msg)) return false;
    }
    return true;
}

bool Server::handle(int fd, const CfgstoreMsg& msg) {
    const auto& ev = msg.payload.event;
    const auto& files = msg.payload.files;
    switch (msg.type) {
        case CFGSTORE_MSG_EVENT:
        case CFGSTORE_MSG_NETFILE_EVENT:
            syslog(LOG_INFO, "recv type %d code %d flag %d arg %d spare %d", msg.type, ev.code,
                   ev.hasArg, ev.arg, ev.spare);
            // Only CFGSTORE_MSG_EVENT rewrites the saved file, and it does so before posting the
            // event.
            if (msg.type == CFGSTORE_MSG_EVENT) save();
            postEvent(ev.code, ev.hasArg, ev.arg);
            return true;
        case CFGSTORE_MSG_RESET:
            syslog(LOG_INFO, "recv type 5 kind %d", msg.payload.resetKind);
            reply(fd, reset(msg.payload.resetKind));
            return true;
        case CFGSTORE_MSG_EXPORT:
        case CFGSTORE_MSG_IMPORT:
        case CFGSTORE_MSG_XML_EXPORT:
        case CFGSTORE_MSG_XML_IMPORT: {
            std::string first = bounded(files.first, sizeof files.first);
            std::string second = bounded(files.second, sizeof files.second);
            syslog(LOG_INFO, "recv type %d \"%s\" \"%s\"", msg.type, first.c_str(), second.c_str());
            // Only plain export and import act, and only on the second name; XML requests are
            // answered with 1.
            int status = 1;  // the stand-in has no XML form: declined
            if (msg.type == CFGSTORE_MSG_EXPORT) status = exportFile(second.c_str());
            if (msg.type == CFGSTORE_MSG_IMPORT) status = importFile(second.c_str());
            reply(fd, status);
            return true;
        }
        default:
            syslog(LOG_INFO, "recv type %d length %d", msg.type, msg.length);
            // Unknown types are ignored and the connection stays open.
            return true;
    }
}

void Server::reply(int fd, int status) {
    // MSG_NOSIGNAL turns a vanished client into a logged EPIPE instead of a SIGPIPE that would end
    // the server.
    CfgstoreReply r{CFGSTORE_MSG_REPLY, sizeof(int32_t), status};
    if (send(fd, &r, sizeof r, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof r))
        syslog(LOG_ERR, "reply: %m");
}

void Server::save() {
    // Creates only the immediate parent, e.g. "/etc/cfgstore" for the default path; an existing
    // one makes mkdir fail harmlessly.
    std::string dir = opts_.savedFile.substr(0, opts_.savedFile.rfind('/'));
    if (!dir.empty()) mkdir(dir.c_str(), 0755);
    PhoneCfg cfg = store_.snapshot();
    if (!writeTextFile(opts_.savedFile, writeText(cfg, Scope::Settings)))
        syslog(LOG_ERR, "cannot save %s: %m", opts_.savedFile.c_str());
}

void Server::announce(const std::vector<SectionRef>& changed) {
    // Read from the status section, which apply never copies.
    int selected = store_.snapshot().status.selected_profile;
    for (const auto& ref : changed) {
        int code = eventCodeFor(ref, selected);
        if (code < 0) continue;
        bool wlan = ref.type == CFG_TYPE_WLAN_PROFILE;
        // WLAN profile events carry the profile index, e.g. (code, 2) for profile 2.
        postEvent(code, wlan, wlan ? ref.index : 0);
    }
}

int Server::reset(int kind) {
    std::vector<int> types;
    if (kind == CFG_RESET_FACTORY) types = settingTypes();
    if (kind == CFG_RESET_NETWORK) types = kNetworkTypes;
    if (kind == CFG_RESET_USER) types = kUserTypes;
    // An unknown kind is declined without touching the block.
    if (types.empty()) return 1;
    auto changed = store_.apply(defaults_, types);
    save();
    announce(changed);
    return 0;
}

int Server::importFile(const char* path) {
    if (path[0] != '/') return 1;
    // Starting from the current block, the file changes only the sections it names; any sections
    // it names outside the settings are read but never applied.
    PhoneCfg cfg = store_.snapshot();
    std::string error;
    if (!readTextFile(path, cfg, &error)) {
        syslog(LOG_ERR, "import %s: %s", path, error.c_str());
        return 1;
    }
    auto changed = store_.apply(cfg, settingTypes());
    save();
    announce(changed);
    return 0;
}

int Server::exportFile(const char* path) {
    if (path[0] != '/') return 1;
    if (!writeTextFile(path, writeText(store_.snapshot(), Scope::Settings))) {
        syslog(LOG_ERR, "export %s: %m", path);
        return 1;
    }
    return 0;
}

}  // namespace cfgstore
