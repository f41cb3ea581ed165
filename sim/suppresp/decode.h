// One configuration datagram as a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace suppresp {

std::string decode(const uint8_t* datagram, size_t length);

}  // namespace suppresp
