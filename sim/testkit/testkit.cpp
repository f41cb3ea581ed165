#include "testkit.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace testkit {

std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::ifstream in(kLogFile);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

bool waitForLogLine(std::string_view line, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            for (const auto& l : logLines())
                if (l == line) return true;
            return false;
        },
        timeout);
}

bool waitForLogContaining(std::string_view text, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            for (const auto& l : logLines())
                if (l.find(text) != std::string::npos) return true;
            return false;
        },
        timeout);
}

bool inSandbox() {
    return readFile("/proc/1/comm") == "siminit\n";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace testkit
