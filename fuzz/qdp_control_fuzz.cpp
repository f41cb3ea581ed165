// Fuzz target of the discovery agent's control server: the input is a series
// of requests, each written to a fresh connection (one end of a socket pair)
// and served by the agent as the server loop would; the reply is read back.
// The agent keeps its settings across the requests, as a running one would;
// the first byte says whether discovery runs.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "../qdpd/tests/fakes.h"
#include "agent.h"
#include "pieces.h"

namespace {

struct StillTimer : qdp::AlarmTimer {
    void set(unsigned s) override { left = s; }
    timeval remaining() override { return {static_cast<time_t>(left), 0}; }
    unsigned left = 0;
};

void serve(qdp::Agent& agent, std::span<const uint8_t> request) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        __builtin_trap();
    if (!request.empty() &&
        write(ends[1], request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        __builtin_trap();
    auto* cxn = new qdp::qdpd_xml_cxn_t{};
    cxn->fd = ends[0];
    cxn->cb = new qdp::ControlBlock{};
    if (agent.serveControlClient(cxn)) agent.closeControlClient(cxn);
    char reply[4096];
    while (read(ends[1], reply, sizeof reply) > 0) {
    }
    close(ends[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qdp::test::FakeEnv env;
    qdp::test::FakeLink link;
    qdp::Daemon daemon{env, link};
    fuzz::Pieces input(data, size);
    daemon.running = input.byte() & 1;
    StillTimer timer;
    qdp::Agent agent{daemon, timer};
    std::span<const uint8_t> request;
    while (input.next(request, 2 * qdp::kControlBuffer)) serve(agent, request);
    return 0;
}
