// Until the gui program's shell lands: the frame buffer, showing a screen and
// posting records to the GUI main loop's pipe, as the renderer uses them.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "libhandset.h"
#include "ui/shell.h"

uint16_t* frameBuffer = nullptr;
int frameBufferFd = -1;
std::atomic<bool> frameFrozen{false};
int guiFifo = -1;

void showBuffer(const uint16_t* pixels) {
    if (frameFrozen || !frameBuffer || !pixels) return;
    memcpy(frameBuffer, pixels, kScreenBytes);
}
void postToGui(int code, int32_t value) {
    if (guiFifo < 0) return;
    int32_t words[2] = {code, value};
    fifoSend(guiFifo, code & 0xFFFF, 2, words);
}
int createGuiQueue() {
    guiFifo = fifoCreate(kGuiFifoPath, 0);
    return guiFifo >= 0 ? 0 : -1;
}
void closeGuiQueue() {
    if (guiFifo >= 0) fifoClose(guiFifo);
    guiFifo = -1;
}
void openFrameBuffer() {
    frameBufferFd = open("/dev/fb0", O_RDWR | O_CLOEXEC);
    void* map = mmap(nullptr, kScreenBytes, PROT_READ | PROT_WRITE, MAP_SHARED, frameBufferFd, 0);
    frameBuffer = map == MAP_FAILED ? nullptr : static_cast<uint16_t*>(map);
}
