// Frames of a classic pcap file (Ethernet link type): the 802.3 frames that
// carry QDP, with the LLC/SNAP header checked and removed.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qdp::test {

struct Frame {
    uint8_t destination[6];
    uint8_t source[6];
    std::vector<uint8_t> payload;  // the QDP packet
};

inline std::vector<Frame> readPcapPayloads(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    static const uint8_t snap[8] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x0c, 0x20, 0x00};
    std::vector<Frame> frames;
    size_t at = 24;  // file header; records are in the writer's (this host's) byte order
    while (at + 16 <= file.size()) {
        uint32_t caplen;
        std::memcpy(&caplen, &file[at + 8], 4);
        at += 16;
        if (at + caplen > file.size()) break;
        const uint8_t* f = &file[at];
        at += caplen;
        if (caplen < 22) continue;
        unsigned length = f[12] << 8 | f[13];
        if (length > 1500 || length < 8 || 14 + length > caplen) continue;
        if (std::memcmp(f + 14, snap, 8) != 0) continue;
        Frame fr;
        std::memcpy(fr.destination, f, 6);
        std::memcpy(fr.source, f + 6, 6);
        fr.payload.assign(f + 22, f + 14 + length);
        frames.push_back(std::move(fr));
    }
    return frames;
}

}  // namespace qdp::test
