// Cuts one fuzz input into the several things a target feeds (datagrams,
// records, answers): each piece is a two-byte length (little-endian, cut to
// the target's limit) and that many bytes, or what is left of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

class Pieces {
  public:
    Pieces(const uint8_t* data, size_t size) : data_(data), left_(size) {}

    bool empty() const { return left_ == 0; }
    // The next byte, 0 when the input has ended.
    uint8_t byte() {
        if (left_ == 0) return 0;
        --left_;
        return *data_++;
    }
    // The next piece of at most `limit` bytes; false when the input has ended.
    bool next(std::span<const uint8_t>& piece, size_t limit) {
        if (left_ == 0) return false;
        size_t length = byte();
        length |= static_cast<size_t>(byte()) << 8;
        if (length > limit) length %= limit + 1;
        if (length > left_) length = left_;
        piece = {data_, length};
        data_ += length;
        left_ -= length;
        return true;
    }

  private:
    const uint8_t* data_;
    size_t left_;
};

}  // namespace fuzz
