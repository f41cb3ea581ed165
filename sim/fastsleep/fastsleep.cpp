// Preloaded into a daemon under test (LD_PRELOAD): sleep() returns after a
// millisecond, so a main loop that sleeps in steps of seconds looks at its
// flags a thousand times as often, and a window between a flag and the work
// it stands for is hit every time instead of once in many runs.
#include <time.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) unsigned int sleep(unsigned int) {
    const timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
    return 0;
}
