/*
 * Splits each datagram into a 32-bit code and its payload and keeps the payloads as (code, value)
 * settings in arrival order. A start or stop datagram drops every kept setting. The SSID datagram
 * packs the kept settings, then the SSID itself, as records for the driver's join command and
 * returns that command's result; every other datagram returns nothing.
 */
#include "collect.h"

#include <algorithm>
#include <cstring>

#include "tiwlan/sim_wire.h"
#include "tiwlan/supp_config.h"

namespace suppresp {
namespace {

uint32_t word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Each record is the code and the value's length as two native-order words, then the value, so a
// 5-byte value makes a 13-byte record.
void putRecord(tiwlan::Bytes& out, uint32_t code, const tiwlan::Bytes& value) {
    uint32_t head[2] = {code, static_cast<uint32_t>(value.size())};
    const auto* h = reinterpret_cast<const uint8_t*>(head);
    out.insert(out.end(), h, h + 8);
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

std::optional<int32_t> Collector::take(const uint8_t* datagram, size_t length) {
    if (length < 4) return std::nullopt;
    uint32_t code = word(datagram);
    tiwlan::Bytes value(datagram + 4, datagram + length);
    switch (code) {
        case SUPP_CFG_START:
        case SUPP_CFG_STOP:
            settings_.clear();
            return std::nullopt;
        case SUPP_CFG_SSID: {
            tiwlan::Bytes join;
            for (const auto& [c, v] : settings_) putRecord(join, c, v);
            putRecord(join, code, value);
            return driver_->command(tiwlan::kSimJoin, join, 0).result;
        }
        default:
            break;
    }
    // A later value replaces an earlier one; WEP keys keep one per slot.
    auto same = [&](const std::pair<uint32_t, tiwlan::Bytes>& s) {
        if (s.first != code) return false;
        if (code != SUPP_CFG_WEP_KEY) return true;
        // The slot is the low two bits of the payload's second word, so indexes 0x80000002 and 2
        // replace each other; a payload under 8 bytes never matches.
        return s.second.size() >= 8 && value.size() >= 8 &&
               (word(s.second.data() + 4) & 3) == (word(value.data() + 4) & 3);
    };
    std::erase_if(settings_, same);
    settings_.emplace_back(code, std::move(value));
    return std::nullopt;
}

}  // namespace suppresp
