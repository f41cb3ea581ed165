// The settings of the configuration datagrams, collected until the SSID
// datagram hands them to the driver to join with (the simulator accepts or
// refuses them by its scenario), as the security daemon will do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tiwlan/driver.h"

namespace suppresp {

class Collector {
  public:
    explicit Collector(std::shared_ptr<tiwlan::Driver> driver) : driver_(std::move(driver)) {}
    // One datagram; after the SSID datagram, the driver's answer to the join.
    std::optional<int32_t> take(const uint8_t* datagram, size_t length);

  private:
    std::shared_ptr<tiwlan::Driver> driver_;
    std::vector<std::pair<uint32_t, tiwlan::Bytes>> settings_;  // in order of arrival
};

}  // namespace suppresp
