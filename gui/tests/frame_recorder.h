// Every picture the running handset's screen shows, however briefly: a thread
// reads the frame buffer every few milliseconds and keeps each new content.
// An hs-shot and ImageMagick's checks of it can take seconds on a busy
// machine, longer than a picture may stay (an animation's frame, a card that
// closes on a timer); reading the frame buffer in the test's own process does
// not miss one, and the checks then go through the kept frames at their pace.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live.h"
#include "screen.h"
#include "testkit.h"

namespace runtools {

class FrameRecorder {
  public:
    using Frame = std::vector<uint8_t>;

    FrameRecorder() : reader_([this] { record(); }) {}
    ~FrameRecorder() {
        stop_ = true;
        reader_.join();
    }
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    // The number of frames kept so far: the index the next one will have.
    size_t count() const {
        std::lock_guard hold(mutex_);
        return frames_.size();
    }

    // Frame `i` as the frame buffer held it (RGB565, little-endian), or an
    // empty frame when it is not kept yet.
    Frame raw(size_t i) const {
        std::lock_guard hold(mutex_);
        return i < frames_.size() ? frames_[i] : Frame{};
    }

    // The number of times the frame buffer was read so far.
    size_t reads() const { return reads_; }

    // True once the frame buffer was read again after this call: frames
    // shown before it are counted.
    bool caughtUp() const {
        const size_t now = reads_;
        return testkit::waitUntil([&] { return reads_ > now + 1; });
    }

    // Frame `i` as hs-shot pictures it, written once as /tmp/frameI.png; its
    // path.
    std::string png(size_t i) {
        const std::string path = "/tmp/frame" + std::to_string(i) + ".png";
        Frame frame;
        {
            std::lock_guard hold(mutex_);
            if (i >= frames_.size()) return "";
            if (written_.size() <= i) written_.resize(i + 1, false);
            if (written_[i]) return path;
            frame = frames_[i];
            written_[i] = true;
        }
        std::ofstream(path, std::ios::binary) << hstools::screenPng(frame.data());
        return path;
    }

    // The newest frame's pixel at (x, y), its red, green and blue as hs-shot
    // expands them; all -1 before the first frame.
    std::array<int, 3> pixel(int x, int y) const {
        std::lock_guard hold(mutex_);
        if (frames_.empty()) return {-1, -1, -1};
        const Frame& f = frames_.back();
        const size_t i = 2 * (static_cast<size_t>(y) * hstools::kScreenWidth + x);
        const unsigned p = f[i] | f[i + 1] << 8;
        return {int((p >> 8) & 0xF8), int((p >> 3) & 0xFC), int((p << 3) & 0xFF)};
    }

    // Checks each frame kept from `from` on (by its PNG's path) until one
    // satisfies `shows`: the frames kept within a minute from now, however
    // long their checks take.  The index of that frame, or -1 (with the last
    // frame checked named).
    template <typename Check>
    long waitForFrame(Check shows, size_t from = 0) {
        const auto until = std::chrono::steady_clock::now() + testkit::kWait;
        size_t end = SIZE_MAX;  // the count at the minute's end
        std::string last = "(none)";
        for (size_t i = from; i < end; ++i) {
            while (i >= count() && i < end) {
                if (std::chrono::steady_clock::now() > until)
                    end = count();
                else
                    usleep(20000);
            }
            if (i >= end) break;
            if (end == SIZE_MAX && std::chrono::steady_clock::now() > until) end = count();
            last = png(i);
            if (shows(last)) return static_cast<long>(i);
        }
        fprintf(stderr, "no frame showed what was waited for; the last: %s\n", last.c_str());
        return -1;
    }

  private:
    static constexpr size_t kMostFrames = 2000;

    void record() {
        const std::string path = hstools::framebufferPath();
        Frame now(hstools::kFramebufferBytes);
        while (!stop_) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const bool read =
                fd >= 0 && pread(fd, now.data(), now.size(), 0) == static_cast<ssize_t>(now.size());
            if (fd >= 0) close(fd);
            ++reads_;
            if (read) {
                std::lock_guard hold(mutex_);
                if (frames_.empty() || frames_.back() != now) {
                    if (frames_.size() < kMostFrames)
                        frames_.push_back(now);
                    else if (!full_.exchange(true))
                        fprintf(stderr, "%zu frames kept; no more\n", frames_.size());
                }
            }
            usleep(5000);
        }
    }

    mutable std::mutex mutex_;
    std::vector<Frame> frames_;
    std::vector<bool> written_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> full_{false};
    std::atomic<size_t> reads_{0};
    std::thread reader_;
};

}  // namespace runtools
