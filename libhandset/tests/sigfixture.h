// Shared pieces of the signalling and audio tests: reading whole records from
// a pipe of the test's own making, and a configuration block with chosen
// sections.  The sandbox gives each test program its own IPC namespace and
// /var/tmp.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libhandset.h"

namespace sigtest {

// One record: its id and its payload bytes.
struct Record {
    int32_t id = 0;
    std::vector<uint8_t> bytes;
    int32_t word(size_t i) const {
        int32_t w = 0;
        std::memcpy(&w, bytes.data() + 4 * i, 4);
        return w;
    }
    int32_t wordAt(size_t offset) const {
        int32_t w = 0;
        std::memcpy(&w, bytes.data() + offset, 4);
        return w;
    }
    uint16_t halfAt(size_t offset) const {
        uint16_t h = 0;
        std::memcpy(&h, bytes.data() + offset, 2);
        return h;
    }
    size_t words() const { return bytes.size() / 4; }
};

// The reading end of a named pipe the library writes to.
class Pipe {
  public:
    explicit Pipe(const char* path) : path_(path) {
        fd_ = fifoCreate(path, 0);
        EXPECT_GE(fd_, 0) << path;
    }
    ~Pipe() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }

    // The next record, or nothing when none comes within the wait.
    std::optional<Record> next(int waitMs = 1000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) return std::nullopt;
        EvqMsg* msg = nullptr;
        if (fifoRead(fd_, &msg, 1) != 0 || msg == nullptr) return std::nullopt;
        Record r;
        r.id = msg->id;
        const auto* data = reinterpret_cast<const uint8_t*>(msg->data);
        r.bytes.assign(data, data + 4 * static_cast<size_t>(msg->nwords));
        evqMsgFree(msg);
        return r;
    }
    bool empty() { return !next(50).has_value(); }

  private:
    std::string path_;
    int fd_ = -1;
};

// The configuration block as cfgstore creates it, with sections written raw.
class CfgBlock {
  public:
    void create() {
        int shmid = shmget(ftok(CFG_KEY_PATH, CFG_SHM_KEY_ID), CFG_SHM_SIZE, IPC_CREAT | 0666);
        ASSERT_GE(shmid, 0);
        block_ = static_cast<uint8_t*>(shmat(shmid, nullptr, 0));
        ASSERT_NE(block_, reinterpret_cast<uint8_t*>(-1));
        int semid = semget(ftok(CFG_KEY_PATH, CFG_SEM_KEY_ID), CFG_NUM_SEMS, IPC_CREAT | 0666);
        ASSERT_GE(semid, 0);
        unsigned short ones[CFG_NUM_SEMS];
        for (auto& v : ones) v = 1;
        ASSERT_EQ(semctl(semid, 0, SETALL, ones), 0);
    }
    template <typename T>
    void put(size_t offset, const T& section) {
        std::memcpy(block_ + offset, &section, sizeof(T));
    }

  private:
    uint8_t* block_ = nullptr;
};

}  // namespace sigtest
