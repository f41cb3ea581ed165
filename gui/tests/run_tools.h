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

}  // namespace runtools
