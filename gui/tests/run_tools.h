// What the tests of the running gui use beside it: the stand-ins' tools
// (hs-shot, hs-key, ...) and the output of a command (ImageMagick's answers).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace runtools {

inline constexpr const char* kSimTools = "/usr/libexec/handset-sim/";

// Runs a tool of the stand-ins with its arguments; its exit status.
inline int simTool(const std::string& args) {
    return std::system((kSimTools + args).c_str());
}

// What the command wrote to its standard output.
inline std::string commandOutput(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
        pclose(p);
    }
    return text;
}

inline constexpr const char* kGraphics = "/usr/share/graphics/";

// Pixels where the picture, laid over the shot's w x h area at x, y, is
// opaque and differs: 0 when the picture is there.
inline int covered(const std::string& shot, const std::string& picture, int x, int y, int w,
                   int h) {
    const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    const std::string out = commandOutput(
        "convert " + shot + " -crop " + geometry + " +repage /tmp/crop.png && convert " +
        "/tmp/crop.png " + kGraphics + picture + " -composite /tmp/want.png && " +
        "compare -metric AE -fuzz 6% /tmp/crop.png /tmp/want.png null: 2>&1");
    int n = -1;
    return std::sscanf(out.c_str(), "%d", &n) == 1 ? n : -1;
}

}  // namespace runtools
