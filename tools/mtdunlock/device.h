// The one thing mtdunlock needs of the kernel: an MTD character device that
// can be opened and asked two questions.  The real side is open(2) and
// ioctl(2); tests give a fake.
#pragma once

#include <sys/ioctl.h>  // the request macros mtd-user.h uses

#include <mtd/mtd-user.h>

namespace mtdunlock {

static_assert(MEMGETINFO == 0x80204D01);
static_assert(MEMUNLOCK == 0x40084D06);
static_assert(sizeof(mtd_info_user) == 32);
static_assert(sizeof(erase_info_user) == 8);

// Each call returns 0, or the errno of the failure.
class Device {
  public:
    virtual ~Device() = default;
    virtual int open(const char* path) = 0;  // for reading and writing
    virtual int getInfo(mtd_info_user& info) = 0;
    virtual int unlock(const erase_info_user& region) = 0;
    virtual void close() = 0;
};

}  // namespace mtdunlock
