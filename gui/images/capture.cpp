// The logo and screen-capture answers of the HTTP side.
#include <endian.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handset/cxx/io.h"
#include "handset/cxx/unique_fd.h"
#include "images.h"
#include "render/render.h"

namespace {

constexpr size_t kBmpHeaderBytes = 54;
constexpr size_t kBmpRowBytes = size_t(kPlaneWidth) * 3;
constexpr size_t kLogoMaxBytes = 2048;

void put16(uint8_t*& p, uint16_t v) {
    v = htole16(v);
    std::memcpy(p, &v, 2);
    p += 2;
}

void put32(uint8_t*& p, uint32_t v) {
    v = htole32(v);
    std::memcpy(p, &v, 4);
    p += 4;
}

void sendAll(int fd, const void* data, size_t length) {
    handset::cxx::sendFull(fd, data, length, MSG_NOSIGNAL);
}

void sendHeaders(int fd, size_t contentLength) {
    char text[128];
    int n = std::snprintf(text, sizeof text,
                          "HTTP/1.1 200 OK\r\nConnection: close\r\n"
                          "Content-Length: %d\r\nContent-Type: image/bmp\r\n\r\n",
                          int(contentLength));
    sendAll(fd, text, size_t(n));
}

}  // namespace

uint8_t* ScreenCapture() {
    auto* bmp = static_cast<uint8_t*>(std::malloc(kCaptureBytes));
    if (bmp == nullptr) return nullptr;
    uint8_t* p = bmp;
    *p++ = 'B';
    *p++ = 'M';
    put32(p, kCaptureBytes);
    put16(p, 0);
    put16(p, 0);
    put32(p, kBmpHeaderBytes);
    put32(p, 40);
    put32(p, kPlaneWidth);
    put32(p, kPlaneHeight);
    put16(p, 1);
    put16(p, 24);
    put32(p, 0);
    put32(p, kBmpRowBytes * kPlaneHeight);
    put32(p, 3780);
    put32(p, 3780);
    put32(p, 0);
    put32(p, 0);
    const Plane& screen = renderPlanes[PLANE_SCREEN];
    for (int y = kPlaneHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kPlaneWidth; ++x) {
            uint16_t pixel = screen.pixels[y][x];
            *p++ = uint8_t(pixel << 3);
            *p++ = uint8_t(pixel >> 3) & 0xFC;
            *p++ = uint8_t(pixel >> 8) & 0xF8;
        }
    }
    return bmp;
}

void ScreenCaptureSend(int connection) {
    handset::cxx::UniqueFd fd(connection);
    uint8_t* bmp = ScreenCapture();
    sendHeaders(fd.get(), bmp != nullptr ? kCaptureBytes : 0);
    if (bmp == nullptr) return;
    sendAll(fd.get(), bmp, kBmpHeaderBytes);
    for (size_t at = kBmpHeaderBytes; at < kCaptureBytes; at += kPlaneWidth)
        sendAll(fd.get(), bmp + at, kPlaneWidth);
    std::free(bmp);
}

void GUI_SendLogo(int connection) {
    handset::cxx::UniqueFd fd(connection);
    handset::cxx::UniqueFd file(open(kLogoPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    uint8_t logo[kLogoMaxBytes];
    ssize_t n = handset::cxx::readUpTo(file.get(), logo, sizeof logo);
    if (n < 0) return;
    sendHeaders(fd.get(), size_t(n));
    sendAll(fd.get(), logo, size_t(n));
}
