/*
 * Checks the arguments, then opens the device, reads its info and unlocks the range from 0 to the
 * reported size. An optional -q comes first, and the path must start with /dev/mtd. Any failure
 * returns 1, with a message to err unless quiet is set. Once open succeeds, a guard closes the
 * device on every return.
 */
#include "unlock.h"

#include <errno.h>
#include <string.h>

namespace mtdunlock {
namespace {

constexpr char kPrefix[] = "/dev/mtd";

// Closes the device on every way out.
class Opened {
  public:
    explicit Opened(Device& d) : d_(d) {}
    ~Opened() { d_.close(); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

  private:
    Device& d_;
};

}  // namespace

int run(int argc, char** argv, Device& device, FILE* err) {
    const char* program = argc > 0 ? argv[0] : "mtdunlock";
    if (argc < 2) {
        fprintf(err, "USAGE: %s [-q] <mtd device>\n", program);
        return 1;
    }
    // Only the first two characters are compared, so "-qq" and "-quiet" also set quiet.
    const bool quiet = strncmp(argv[1], "-q", 2) == 0;
    const int at = quiet ? 2 : 1;
    if (at >= argc) {
        fprintf(err, "USAGE: %s [-q] <mtd device>\n", program);
        return 1;
    }
    const char* name = argv[at];
    // The size minus one leaves out the terminating NUL, so exactly the 8 characters of "/dev/mtd"
    // must match.
    if (strncmp(name, kPrefix, sizeof(kPrefix) - 1) != 0) {
        if (!quiet) {
            fprintf(err, "'%s' is not a MTD device.  Must specify mtd device: /dev/mtd?\n", name);
        }
        return 1;
    }
    if (device.open(name) != 0) {
        if (!quiet) fprintf(err, "Could not open mtd device: %s\n", name);
        return 1;
    }
    // This is created only after open succeeded, so a failed open returns without calling close.
    Opened opened(device);
    mtd_info_user info{};
    if (device.getInfo(info) != 0) {
        if (!quiet) fprintf(err, "Could not get MTD device info from %s\n", name);
        return 1;
    }
    erase_info_user whole{};
    whole.start = 0;
    whole.length = info.size;
    if (int e = device.unlock(whole); e != 0) {
        if (!quiet) fprintf(err, "Could not unlock MTD device: %s\n", name);
        // Flash without lock support has nothing to unlock.
        return e == EOPNOTSUPP ? 0 : 1;
    }
    return 0;
}

}  // namespace mtdunlock
