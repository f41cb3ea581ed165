// The program around the stream bookkeeping: the UDP socket to the peer, the
// call statuses it sets while it runs, the 20 ms send timer and the loop.
#pragma once

namespace rtpburst {

// Runs until SIGTERM or SIGINT: 0 then, 1 when the socket or the timer
// cannot be set up.  SIGUSR1, SIGTERM and SIGINT must already be blocked in
// every thread (they are taken through a signalfd).
int run(const char* peer);

}  // namespace rtpburst
