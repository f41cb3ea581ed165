// A configuration block and event-hub pipe of the test's own making, so the
// status tests read what the library stored and posted as raw bytes, without
// going through the library's readers.  The sandbox gives each test program
// its own IPC namespace and /var/tmp.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libhandset.h"

namespace statustest {

constexpr size_t kBlockSize = 8916;
constexpr size_t kStatusOffset = 8660;
constexpr int kSemCount = 14;
constexpr int kStatusSem = 11;

// Every record on the hub's pipe, as {class, count, words...}.
using Record = std::vector<int32_t>;

class StoreAndHub {
  public:
    void create() {
        const int shmid = shmget(ftok("/tmp", 'y'), kBlockSize, IPC_CREAT | 0666);
        ASSERT_GE(shmid, 0);
        block_ = static_cast<uint8_t*>(shmat(shmid, nullptr, 0));
        ASSERT_NE(block_, reinterpret_cast<uint8_t*>(-1));
        semid_ = semget(ftok("/tmp", 'x'), kSemCount, IPC_CREAT | 0666);
        ASSERT_GE(semid_, 0);
        unsigned short ones[kSemCount];
        for (auto& v : ones) v = 1;
        ASSERT_EQ(semctl(semid_, 0, SETALL, ones), 0);

        unlink("/var/tmp/evhubque");
        ASSERT_EQ(mkfifo("/var/tmp/evhubque", 0666), 0);
        hub_ = open("/var/tmp/evhubque", O_RDONLY | O_NONBLOCK);
        ASSERT_GE(hub_, 0);
    }

    uint8_t* status() { return block_ + kStatusOffset; }
    int32_t statusWord(size_t offset) {
        int32_t v;
        std::memcpy(&v, status() + offset, sizeof v);
        return v;
    }
    void setStatusWord(size_t offset, int32_t v) { std::memcpy(status() + offset, &v, sizeof v); }
    uint8_t* block() { return block_; }

    // Takes or gives back semaphore 11 as another process would.
    void statusSem(int op) {
        sembuf b{kStatusSem, static_cast<short>(op), 0};
        ASSERT_EQ(semop(semid_, &b, 1), 0);
    }

    // The records posted since the last call.
    std::vector<Record> events() {
        std::vector<uint8_t> bytes;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(hub_, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::vector<Record> out;
        size_t at = 0;
        while (at + 8 <= bytes.size()) {
            int32_t head[2];
            std::memcpy(head, &bytes[at], 8);
            const size_t len = 8 + 4 * static_cast<size_t>(head[1]);
            if (head[1] < 0 || at + len > bytes.size()) break;
            Record r(2 + static_cast<size_t>(head[1]));
            std::memcpy(r.data(), &bytes[at], len);
            out.push_back(r);
            at += len;
        }
        EXPECT_EQ(at, bytes.size()) << "partial record on the hub's pipe";
        return out;
    }

  private:
    uint8_t* block_ = nullptr;
    int semid_ = -1;
    int hub_ = -1;
};

// "<severity> <identity>: <text>" as the sandbox's collector writes it.
inline std::string logLine(int severity, const std::string& text) {
    return std::to_string(severity) + " " + program_invocation_short_name + ": " + text;
}

}  // namespace statustest
