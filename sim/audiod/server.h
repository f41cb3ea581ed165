// The audio server stand-in: records every request it reads, answers the
// requests that carry a reply queue, and keeps the audio path, volumes and
// LED colour it was given.  A battery-level request is answered the way the
// real server measures the battery: record 67 to gui with the device
// simulator's reading.
#pragma once

#include <cstdint>

#include "libhandset.h"

namespace audiod {

class Server {
  public:
    // Handles one record from the request pipe.
    void handle(const EvqMsg& msg);

  private:
    void handleNamed(const EvqMsg& msg);
    void answer(int code, const char* name, int32_t length, int32_t queue);
    void sendBatteryReading();

    int32_t path_ = -1;
    int32_t volumes_[6] = {};  // by event code 5..10
    int32_t led_[4] = {};
    int32_t nextPort_ = 20000;
};

}  // namespace audiod
