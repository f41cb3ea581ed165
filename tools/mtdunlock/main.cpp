// mtdunlock: statically linked and linking nothing of the project, so it
// runs on a handset whose libraries cannot be trusted yet.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "unlock.h"

namespace {

class MtdDevice : public mtdunlock::Device {
  public:
    ~MtdDevice() override { close(); }
    int open(const char* path) override {
        fd_ = ::open(path, O_RDWR | O_CLOEXEC);
        return fd_ < 0 ? errno : 0;
    }
    int getInfo(mtd_info_user& info) override {
        return ioctl(fd_, MEMGETINFO, &info) != 0 ? errno : 0;
    }
    int unlock(const erase_info_user& region) override {
        erase_info_user r = region;
        return ioctl(fd_, MEMUNLOCK, &r) != 0 ? errno : 0;
    }
    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    MtdDevice device;
    return mtdunlock::run(argc, argv, device, stderr);
}
