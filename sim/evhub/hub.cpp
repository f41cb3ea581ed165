/*
 * Relays records from the queue pipe to socket subscribers in a single poll loop. run() polls the
 * stop descriptor, the listener, the queue and every client; readable clients go through readFrom,
 * where a registration earns a RegAck, and writable ones through flush. Then new connections are
 * accepted and the queue is drained, with relay appending each record to every live client's out
 * buffer through enqueue. A failure only marks a client dead, and dropDead removes dead clients at
 * the end of each pass, so clients and poll entries stay in step while they are walked.
 */
#include "hub.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace evhub {
namespace {

// A subscriber that lets this much pile up has stopped reading; keeping it
// would only grow the hub without bound.
constexpr std::size_t kMaxBacklog = 1 << 20;
// At most this many data words of a record go into its relay log line, and a longer record ends
// the line with " ...": a 300-word record logs 8.
constexpr int kLoggedWords = 8;
// How long the listener rests when no descriptor is left for a client: a
// connection kept in the backlog waits that much longer, and the hub does
// not spin on a listener it cannot serve.
constexpr std::chrono::milliseconds kListenerRest{250};

// Laid out like a relayed record (id, word count, then the words), so a subscriber reads the
// acknowledgement in the same framing as events; the asserts pin that layout with no padding.
struct RegAck {
    int32_t id = EVHUB_EVENT_CONFIG_MGR;
    int32_t nwords = EVHUB_REG_ACK_WORDS;
    char text[4 * EVHUB_REG_ACK_WORDS] = EVHUB_REG_ACK;
};
static_assert(sizeof(RegAck) == 8 + 4 * EVHUB_REG_ACK_WORDS);
static_assert(offsetof(RegAck, id) == 0);
static_assert(offsetof(RegAck, nwords) == 4);
static_assert(offsetof(RegAck, text) == 8);

}  // namespace

void Hub::run(int stopFd) {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        // While the listener rests, pause is the milliseconds left and bounds the poll, so the
        // loop comes round and polls the listener again once the rest ends; otherwise -1 waits
        // without limit.
        const int pause = listenerPause();
        // A negative descriptor is left out of the poll.
        fds.push_back({pause < 0 ? listener_.get() : -1, POLLIN, 0});
        fds.push_back({queue_.get(), POLLIN, 0});
        for (auto& c : clients_) {
            short events = POLLIN;
            if (!c->out.empty()) events |= POLLOUT;
            fds.push_back({c->fd.get(), events, 0});
        }
        if (poll(fds.data(), fds.size(), pause) < 0) {
            if (errno == EINTR) continue;
            syslog(LOG_ERR, "poll failed: %s", strerror(errno));
            return;
        }
        if (fds[0].revents != 0) return;
        // Clients accepted below have no poll entry yet: walk only the ones
        // that were polled.
        std::size_t polled = clients_.size();
        for (std::size_t i = 0; i < polled; ++i) {
            // Client i sits at poll entry 3 + i, after the stop, listener and queue entries.
            short rev = fds[3 + i].revents;
            Client& c = *clients_[i];
            if (rev & (POLLIN | POLLHUP | POLLERR)) readFrom(c);
            if (!c.dead && (rev & POLLOUT)) flush(c);
        }
        if (fds[1].revents & POLLIN) acceptClients();
        if (fds[2].revents & POLLIN) drainQueue();
        // Removal happens only here, after the walk, so no client shifts against its poll entry
        // during a pass.
        dropDead();
    }
}

int Hub::listenerPause() const {
    // ceil keeps a partial millisecond: 0.3 ms left gives 1, not 0, so the rest is not cut short.
    // listenAgainAt_ starts at the clock's epoch, so before any failure this is -1.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(listenAgainAt_ - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : -1;
}

void Hub::acceptClients() {
    for (;;) {
        // Loops until the backlog is empty; the accepted sockets are non-blocking, so the loops in
        // readFrom and flush end on EAGAIN instead of stalling the hub.
        int fd = accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
            const bool outOfRoom =
                err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
            // Running out of descriptors or memory is logged only on the first failure in a row
            // and starts a rest of kListenerRest; any other error is logged every time and leaves
            // the listener polled.
            if (!outOfRoom || !acceptFailing_) syslog(LOG_ERR, "accept failed: %s", strerror(err));
            if (outOfRoom) {
                acceptFailing_ = true;
                listenAgainAt_ = Clock::now() + kListenerRest;
            }
            return;
        }
        acceptFailing_ = false;
        auto client = std::make_unique<Client>();
        client->id = nextId_++;
        client->fd = UniqueFd(fd);
        syslog(LOG_INFO, "client %d connected", client->id);
        clients_.push_back(std::move(client));
    }
}

void Hub::drainQueue() {
    for (;;) {
        EvqMsg* msg = nullptr;
        int rc = fifoRead(queue_.get(), &msg, 0);
        // A return of 0 carries a message, freed once relayed; -5 goes round for another read.
        if (rc == 0) {
            relay(*msg);
            evqMsgFree(msg);
        } else if (rc != -5) {
            return;  // empty (-8) or a read failure; poll comes back
        }
    }
}

void Hub::relay(const EvqMsg& msg) {
    std::string words;
    // For record 64 with words 12 and 1 this logs "relay [64:2] 12 1 to 2 clients"; the count
    // includes clients already marked dead.
    for (int i = 0; i < std::min<int32_t>(msg.nwords, kLoggedWords); ++i) {
        char w[16];
        snprintf(w, sizeof(w), " %d", msg.data[i]);
        words += w;
    }
    if (msg.nwords > kLoggedWords) words += " ...";
    syslog(LOG_INFO, "relay [%d:%d]%s to %zu clients", msg.id, msg.nwords, words.c_str(),
           clients_.size());
    // The record is sent from msg onwards as id, nwords and its data: 2 words give 16 bytes, and
    // 300 give 1208.
    const std::size_t size = 8 + 4 * static_cast<std::size_t>(msg.nwords);
    for (auto& c : clients_) {
        if (c->dead) continue;
        enqueue(*c, &msg, size);
    }
}

void Hub::readFrom(Client& client) {
    char buf[512];
    for (;;) {
        ssize_t got = recv(client.fd.get(), buf, sizeof(buf), 0);
        if (got > 0) {
            client.in.append(buf, static_cast<std::size_t>(got));
            continue;
        }
        // A return of 0, meaning the peer closed, or any other error marks the client dead,
        // leaving its buffered input unparsed.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got < 0 && errno == EINTR) continue;
        client.dead = true;
        return;
    }
    // Subscribers send nothing but the registration text.
    std::size_t ignored = 0;
    // Fewer than EVHUB_REG_LEN bytes stay buffered, so a registration split across sends still
    // matches. A mismatch drops one byte and tries again, so junk before a registration is
    // skipped.
    while (client.in.size() >= EVHUB_REG_LEN) {
        if (client.in.compare(0, EVHUB_REG_LEN, EVHUB_REG) == 0) {
            client.in.erase(0, EVHUB_REG_LEN);
            syslog(LOG_INFO, "client %d registered", client.id);
            const RegAck ack;
            enqueue(client, &ack, sizeof(ack));
        } else {
            client.in.erase(0, 1);
            ++ignored;
        }
    }
    if (ignored > 0) syslog(LOG_WARNING, "client %d: ignored %zu bytes", client.id, ignored);
}

void Hub::enqueue(Client& client, const void* bytes, std::size_t size) {
    // The cap is on the whole unsent backlog: with 1,048,000 bytes waiting, a 1208-byte record
    // passes 1,048,576, and the client is dropped rather than the record.
    if (client.out.size() + size > kMaxBacklog) {
        syslog(LOG_WARNING, "client %d stopped reading; dropped", client.id);
        client.dead = true;
        return;
    }
    client.out.append(static_cast<const char*>(bytes), size);
    // Sends at once; whatever the socket does not take waits for POLLOUT in run.
    flush(client);
}

void Hub::flush(Client& client) {
    while (!client.out.empty()) {
        // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the
        // hub.
        ssize_t sent = send(client.fd.get(), client.out.data(), client.out.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            client.out.erase(0, static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            client.dead = true;
            return;
        }
    }
}

void Hub::dropDead() {
    std::erase_if(clients_, [](const std::unique_ptr<Client>& c) {
        if (c->dead) syslog(LOG_INFO, "client %d gone", c->id);
        return c->dead;
    });
}

}  // namespace evhub
