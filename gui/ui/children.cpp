#include "ui/children.h"

#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex childrenMutex;
std::vector<pid_t> children;  // guarded by childrenMutex

}  // namespace

void reapChildLater(pid_t pid) {
    std::lock_guard hold(childrenMutex);
    children.push_back(pid);
    // A child that ended before it was remembered sent its SIGCHLD already.
    std::erase_if(children, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) == p; });
}

void reapChildren() {
    std::lock_guard hold(childrenMutex);
    std::erase_if(children, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; });
}
