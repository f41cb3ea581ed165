// hs-shot [FILE]: writes the handset's screen as a 176 x 220 PNG (default
// screen.png), its pixels expanded as the handset's own capture does
// (screen.h).
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "live.h"
#include "screen.h"

int main(int argc, char** argv) {
    // A single argument starting with '-' is taken as an option, not a file name, so "hs-shot -h"
    // prints the usage and exits 2, as more than one argument does.
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        fprintf(stderr, "usage: hs-shot [FILE]\n");
        return 2;
    }
    const char* path = argc == 2 ? argv[1] : "screen.png";
    const std::string fb = hstools::framebufferPath();
    std::ifstream in(fb, std::ios::binary);
    std::vector<uint8_t> raw(hstools::kFramebufferBytes);
    // The read must fill all kFramebufferBytes (176 x 220 x 2 = 77440); a missing or shorter frame
    // buffer fails the stream, and the program exits 1 instead of encoding part of a screen.
    if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
        fprintf(stderr, "hs-shot: cannot read %d x %d pixels from %s (is the handset running?)\n",
                hstools::kScreenWidth, hstools::kScreenHeight, fb.c_str());
        return 1;
    }
    const std::string png = hstools::screenPng(raw.data());
    if (png.empty()) {
        fprintf(stderr, "hs-shot: cannot encode the image\n");
        return 1;
    }
    FILE* out = fopen(path, "wb");
    if (!out) {
        fprintf(stderr, "hs-shot: %s: %s\n", path, strerror(errno));
        return 1;
    }
    const bool written = fwrite(png.data(), 1, png.size(), out) == png.size();
    // Buffered bytes may reach the file only at fclose, so its result counts as much as fwrite's;
    // either failure exits 1.
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "hs-shot: %s: %s\n", path, strerror(errno));
        return 1;
    }
    return 0;
}
