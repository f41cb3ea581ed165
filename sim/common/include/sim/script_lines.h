// Script lines a stand-in takes on a pipe: whole lines are run, a partial one
// waits for the rest; an over-long partial line is dropped, since no script
// line is that long.
#pragma once

#include <unistd.h>

#include <string>

namespace sim {

template <class Run>
void readScriptLines(int fd, std::string& pending, Run run) {
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) pending.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) run(line);
    }
    if (pending.size() > 4096) pending.clear();
}

}  // namespace sim
