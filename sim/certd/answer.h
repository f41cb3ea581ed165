// certd stand-in: the replies one request gets under a scenario.
#pragma once

#include <cstdint>
#include <vector>

#include "scenario.h"

namespace certdsim {

struct Answer {
    int delayMs = 0;                              // before the first datagram
    std::vector<std::vector<uint8_t>> datagrams;  // sent in order; none: silent
};

// Answers one request datagram; requests change the model as certd would
// (CTL erase, entities, CAPF servers and enrolment).
Answer answer(Model& model, const uint8_t* req, int length);

}  // namespace certdsim
