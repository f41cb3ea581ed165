// Stand-ins for the two enrolment tools the gui's security pages start,
// /sbin/lscfetch (a MIC update) and /sbin/capfagent (an LSC enrolment with
// an authorization string): each logs its arguments and, as the real tool
// does when it is done, posts its result text to the gui (record 60 for
// lscfetch, 61 for capfagent).  An authorization string that begins with 9
// makes capfagent fail.
#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

#include "libhandset.h"

namespace {

constexpr int kEnrolResult = 60, kCapfResult = 61;

int postResult(int record, const std::string& text) {
    std::vector<int32_t> words((text.size() + 4) / 4, 0);
    std::memcpy(words.data(), text.data(), text.size());
    return fifoNameSend(GUI_MSG_PIPE, record, int(words.size()), words.data());
}

}  // namespace

int main(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    const std::string name = slash != nullptr ? slash + 1 : argv[0];
    openlog(name.c_str(), 0, LOG_USER);
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + argv[i];
    syslog(LOG_INFO, "started with \"%s\"", args.c_str());
    if (name == "capfagent") {
        const bool fails = argc > 1 && argv[1][0] == '9';
        return postResult(kCapfResult, fails ? "LSC operation failed" : "Success") == 0 ? 0 : 1;
    }
    return postResult(kEnrolResult, "Success") == 0 ? 0 : 1;
}
