// The receiving end of the configuration datagrams: the server socket, and a
// reader thread that takes only what linkmgr's adapter library sends (its
// client path, root's credentials) and queues it for the event thread.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "adapter_internal.h"
#include "handset/cxx/peer.h"
#include "tiwlan/cti_adapter.h"
#include "tiwlan/supp_config.h"

namespace {

using handset::cxx::UniqueFd;

// gMutex guards the socket, the stop pipe, the reader thread and gCreated; the reader itself never
// takes it.
std::mutex gMutex;
// Stays -1 until ipc_SetupConfigSocket binds it, and then ipc_CreateInterface starts no reader.
UniqueFd gSocket;
// Writing a byte to [1] makes [0] readable, and readLoop returns on that.
UniqueFd gStop[2];  // the reader's wake to end
std::thread gReader;
// Makes ipc_CreateInterface run once until ipc_CloseConfigSocket clears it.
bool gCreated = false;

void receiveOne(int fd) {
    uint8_t buf[SUPP_MAX_DATAGRAM];
    // Poll has already reported the socket readable, so the receive does not wait; a failed
    // receive is ignored and the loop polls again.
    const auto d = handset::cxx::recvLocalDatagram(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (d.size < 0) return;
    // Only linkmgr configures the daemon.
    if (d.uid != 0 || d.path != SUPP_CLIENT_PATH) {
        fprintf(stderr, "--Server: dropped a datagram from \"%s\" uid %d\n", d.path.c_str(),
                static_cast<int>(d.uid));
        return;
    }
    // The sender is checked before the size, so a long datagram from a stranger is logged as a
    // stranger's.
    if (d.truncated) {
        fprintf(stderr, "--Server: dropped a datagram over %d bytes\n", SUPP_MAX_DATAGRAM);
        return;
    }
    // Only the d.size received bytes are copied; the event thread hands them to the registered
    // handler.
    tiwlan::queueConfig(tiwlan::Bytes(buf, buf + d.size));
}

void readLoop(int fd, int stop) {
    for (;;) {
        // Rebuilt each pass so both revents start cleared.
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        // EINTR is retried; any other poll error ends the reader quietly, and the socket stays
        // bound but unread.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe is checked first, so a close request wins even while datagrams are
        // waiting; those are left unread.
        if (fds[1].revents) return;
        if (fds[0].revents) receiveOne(fd);
    }
}

}  // namespace

int32_t ipc_SetupConfigSocket() {
    std::lock_guard lock(gMutex);
    // Removes a leftover socket file so that bind can create the path again.
    unlink(SUPP_SERVER_PATH);
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        fprintf(stderr, "--Server: error creating socket\n");
        return TI_RESULT_NOK;
    }
    int on = 1;
    // Makes each datagram carry its sender's credentials, which receiveOne tests for uid 0.
    setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    sockaddr_un me{};
    me.sun_family = AF_UNIX;
    // The last byte of sun_path stays zero from the value-initialised me.
    strncpy(me.sun_path, SUPP_SERVER_PATH, sizeof me.sun_path - 1);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
        int err = errno;
        fprintf(stderr, "--Server: error binding to server socket - err %d(%s)\n", err,
                strerror(err));
        return TI_RESULT_NOK;
    }
    gSocket = std::move(fd);
    return TI_RESULT_OK;
}

int32_t ipc_CreateInterface() {
    std::lock_guard lock(gMutex);
    if (gCreated) return TI_RESULT_OK;
    // The event thread starts even without a bound socket, so datagrams from ipc_PostConfig still
    // reach the handler.
    tiwlan::startEventThread();
    if (gSocket.get() >= 0) {
        int p[2];
        // On failure gCreated stays false, so a later call tries again.
        if (pipe2(p, O_CLOEXEC) != 0) return TI_RESULT_NOK;
        gStop[0].reset(p[0]);
        gStop[1].reset(p[1]);
        // The reader gets raw descriptors; they stay open until ipc_CloseConfigSocket has joined
        // it.
        gReader = std::thread(readLoop, gSocket.get(), gStop[0].get());
    }
    gCreated = true;
    return TI_RESULT_OK;
}

int32_t ipc_RegisterConfigHandler(const TI_ConfigHandlerRecord* record) {
    // The two reserved words are not read.
    if (!record || !record->handler) return TI_RESULT_NOK;
    tiwlan::setConfigHandler(record->handler);
    return TI_RESULT_OK;
}

void ipc_PostConfig(const uint8_t* datagram, size_t length) {
    // The socket's own cap: a 4097-byte datagram is dropped without a word.
    if (datagram && length <= SUPP_MAX_DATAGRAM)
        tiwlan::queueConfig(tiwlan::Bytes(datagram, datagram + length));
}

void ipc_CloseConfigSocket() {
    std::thread reader;
    {
        std::lock_guard lock(gMutex);
        // The wake is sent and the thread moved out under the lock, then joined without it; a
        // second close finds gReader empty and joins nothing.
        if (gStop[1].get() >= 0) (void)!write(gStop[1].get(), "x", 1);
        reader = std::move(gReader);
    }
    if (reader.joinable()) reader.join();
    std::lock_guard lock(gMutex);
    // Reset only after the join, so the reader never polls a closed descriptor.
    gStop[0].reset();
    gStop[1].reset();
    // Unlinks the path only when this process had bound it.
    if (gSocket.get() >= 0) unlink(SUPP_SERVER_PATH);
    gSocket.reset();
    gCreated = false;
    // Last, so that once this returns, queued datagrams are dropped and no handler is still
    // running.
    tiwlan::setConfigHandler(nullptr);
}
