// A program that ends with a sanitizer report (in a sanitizer build), having
// sent its standard error where no test looks, as the daemons do: the
// sandbox's own collection of reports is what brings it to a test's log.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

int main() {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 2) < 0) return 2;
#if defined(__SANITIZE_THREAD__)
    // Two threads write one value without ordering.
    auto value = std::make_unique<int>(0);
    std::thread other([&] { *value = 1; });
    *value = 2;
    other.join();
#elif defined(__SANITIZE_ADDRESS__)
    // A read past the end of a heap block.
    auto block = std::make_unique<volatile char[]>(8);
    std::printf("%d\n", block[8]);
#endif
    return 0;
}
