// The frame buffer (/dev/fb0, mapped) and the plane buffer that drawing code
// composes a screen in before one whole copy to the device.
#include <assert.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include "images/images.h"
#include "shell.h"

uint16_t* planeBuffer = nullptr;
uint16_t* frameBuffer = nullptr;
int frameBufferFd = -1;
std::atomic<bool> frameFrozen{false};

// A failure ends the process with _exit: the signal, keypad and event-hub
// threads already run, and exit()'s destructors would pull their objects away.
void openFrameBuffer() {
    frameBufferFd = open("/dev/fb0", O_RDWR | O_CLOEXEC);
    if (frameBufferFd < 0) {
        syslog(LOG_ERR, "Error: can't open framebuffer\n");
        _exit(1);
    }
    void* map = mmap(nullptr, kScreenBytes, PROT_READ | PROT_WRITE, MAP_SHARED, frameBufferFd, 0);
    if (map == MAP_FAILED) {
        syslog(LOG_ERR, "Error: failed to map frame buffer device to memory\n");
        _exit(4);
    }
    frameBuffer = static_cast<uint16_t*>(map);
    planeBuffer = static_cast<uint16_t*>(calloc(kScreenWidth * kScreenHeight, sizeof(uint16_t)));
    assert(planeBuffer);
    if (!planeBuffer) abort();  // the assertion's work where NDEBUG removes it
}

void setPixel(int x, int y, uint16_t colour) {
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight || !planeBuffer) return;
    planeBuffer[y * kScreenWidth + x] = colour;
}

void showBuffer(const uint16_t* pixels) {
    if (frameFrozen || !frameBuffer || !pixels) return;
    memcpy(frameBuffer, pixels, kScreenBytes);
}

void flushScreen() {
    showBuffer(planeBuffer);
}

void fillScreen(uint16_t colour) {
    if (!planeBuffer) return;
    for (int i = 0; i < kScreenWidth * kScreenHeight; ++i) planeBuffer[i] = colour;
    flushScreen();
}

namespace {

// (255 - a) x background / 255 + a x image / 255 on one channel.
int blend(int background, int image, int a) {
    return (255 - a) * background / 255 + a * image / 255;
}

uint16_t blend565(uint16_t background, uint16_t image, int a) {
    int r = blend(background >> 11, image >> 11, a);
    int g = blend((background >> 5) & 0x3F, (image >> 5) & 0x3F, a);
    int b = blend(background & 0x1F, image & 0x1F, a);
    return static_cast<uint16_t>((r << 11) | (g << 5) | b);
}

}  // namespace

void drawImage(const Bitmap& image, int x, int y, uint16_t background) {
    const int step = image.alpha ? 3 : 2;
    for (int row = 0; row < image.height; ++row) {
        const uint8_t* p = BitmapPixels(&image) + row * image.stride;
        for (int col = 0; col < image.width; ++col, p += step) {
            uint16_t colour = static_cast<uint16_t>(p[0] | p[1] << 8);
            if (image.alpha) colour = blend565(background, colour, p[2]);
            setPixel(x + col, y + row, colour);
        }
    }
}

void drawImageFile(const char* name, int x, int y, uint16_t background) {
    if (Bitmap* image = ImageOpen(name)) {
        drawImage(*image, x, y, background);
        free(image);
    }
    flushScreen();
}
