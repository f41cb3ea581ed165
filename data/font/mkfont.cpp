// mkfont FONT OUTPUT: wraps a font file in the handset's font container
// (docs/font-container.md): a 28-byte header with the payload's length and
// checksum, then the font file's bytes unchanged.
#include <endian.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

void putLe32(uint8_t* p, uint32_t v) {
    v = htole32(v);
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkfont FONT OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> font;
    if (in) font.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || font.empty() || font.size() > UINT32_MAX) {
        std::fprintf(stderr, "mkfont: cannot read %s\n", argv[1]);
        return 1;
    }
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= font.size(); i += 4) {
        uint32_t word;
        std::memcpy(&word, &font[i], sizeof word);
        sum += le32toh(word);
    }
    uint8_t header[28] = {'F', 'O', 'N', 'T'};
    putLe32(header + 20, uint32_t(font.size()));
    putLe32(header + 24, sum);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(font.data()), std::streamsize(font.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "mkfont: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
