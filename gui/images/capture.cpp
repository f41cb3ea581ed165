// The logo and screen-capture answers of the HTTP side.
#include <endian.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handset/cxx/io.h"
#include "handset/cxx/unique_fd.h"
#include "images.h"
#include "libhandset.h"
#include "render/render.h"

namespace {

// Fourteen bytes of file header ("BM", size, two reserved words, pixel offset) followed by the
// 40-byte information header.
constexpr size_t kBmpHeaderBytes = 54;
constexpr size_t kBmpRowBytes = size_t(kPlaneWidth) * 3;
constexpr size_t kLogoMaxBytes = 2048;

// Writes little-endian whatever the host order, as the bitmap format needs, and moves the cursor
// past the field.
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

// Sends all of it through the 16-bit socket helper, piece by piece.
void answerSend(int socket, const char* data, size_t length) {
    // The send helper takes a 16-bit length, so pieces are at most 65535 bytes; a send that
    // returns zero or less ends the loop and drops the rest without reporting it.
    while (length > 0) {
        const uint16_t piece = uint16_t(std::min<size_t>(length, 0xFFFF));
        const int32_t n = NU_Send(int16_t(socket), data, piece, MSG_NOSIGNAL);
        if (n <= 0) return;
        data += n;
        length -= size_t(n);
    }
}

// The lines are only gathered here; the caller must call answerFlush before sending the body
// directly, or the body would go out ahead of the headers.
void sendHeaders(HttpAnswer& answer, size_t contentLength) {
    answerPrintf(&answer, "HTTP/1.1 200 OK\r\n");
    answerPrintf(&answer, "Connection: close\r\n");
    answerPrintf(&answer, "Content-Length: %d\r\nContent-Type: image/bmp\r\n\r\n",
                 int(contentLength));
}

}  // namespace

uint8_t* ScreenCapture() {
    auto* bmp = static_cast<uint8_t*>(std::malloc(kCaptureBytes));
    if (bmp == nullptr) return nullptr;
    uint8_t* p = bmp;
    *p++ = 'B';
    *p++ = 'M';
    // The two reserved words follow the file size, then the offset of the pixels, which start
    // right after the 54 header bytes.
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
    // Horizontal and vertical resolution in pixels per metre; the two zeros after them leave the
    // colours-used and important-colours counts unset.
    put32(p, 3780);
    put32(p, 3780);
    put32(p, 0);
    put32(p, 0);
    const Plane& screen = renderPlanes[PLANE_SCREEN];
    // Rows go bottom row first, as the bitmap format stores them, each pixel as blue, green, red.
    for (int y = kPlaneHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kPlaneWidth; ++x) {
            // RGB565 is widened by shifting each field to the top of its byte; for example 0xFFFF
            // gives the bytes 0xF8, 0xFC, 0xF8.
            uint16_t pixel = screen.pixels[y][x];
            *p++ = uint8_t(pixel << 3);
            *p++ = uint8_t(pixel >> 3) & 0xFC;
            *p++ = uint8_t(pixel >> 8) & 0xF8;
        }
    }
    return bmp;
}

void answerPrintf(HttpAnswer* answer, const char* format, ...) {
    char text[kAnswerWorkBytes];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0) return;
    const int32_t length = std::min(n, int(sizeof text) - 1);
    if (answer->mode == 0) {
        answer->counted += length;
        return;
    }
    // Flushes first when the piece would take the gathered text past 400 bytes; for example 350
    // gathered plus 60 gives 412, so the 350 bytes go out before the 60 are stored.
    if (answer->buffered + length + 2 > kAnswerSendAt) answerFlush(answer);
    std::memcpy(answer->buffer + answer->buffered, text, size_t(length));
    answer->buffered += length;
}

void answerFlush(HttpAnswer* answer) {
    if (answer->buffered > 0) answerSend(answer->socket, answer->buffer, size_t(answer->buffered));
    answer->buffered = 0;
}

void ScreenCaptureSend(int connection) {
    handset::cxx::UniqueFd fd(connection);
    HttpAnswer answer{int16_t(fd.get()), {}, 0, 0, 1};
    uint8_t* bmp = ScreenCapture();
    // When memory is short, a Content-Length of 0 goes out with no body.
    sendHeaders(answer, bmp != nullptr ? kCaptureBytes : 0);
    answerFlush(&answer);
    if (bmp == nullptr) return;
    const char* bytes = reinterpret_cast<const char*>(bmp);
    answerSend(answer.socket, bytes, kBmpHeaderBytes);
    for (size_t at = kBmpHeaderBytes; at < kCaptureBytes; at += kPlaneWidth)
        answerSend(answer.socket, bytes + at, kPlaneWidth);
    std::free(bmp);
}

void GUI_SendLogo(int connection) {
    handset::cxx::UniqueFd fd(connection);
    // O_NONBLOCK keeps the open from stalling on a file that is not regular; the S_ISREG check
    // then refuses such a file, and the connection closes with no answer.
    handset::cxx::UniqueFd file(open(kLogoPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    uint8_t logo[kLogoMaxBytes];
    ssize_t n = handset::cxx::readUpTo(file.get(), logo, sizeof logo);
    if (n < 0) return;
    HttpAnswer answer{int16_t(fd.get()), {}, 0, 0, 1};
    sendHeaders(answer, size_t(n));
    answerFlush(&answer);
    answerSend(answer.socket, reinterpret_cast<const char*>(logo), size_t(n));
}
