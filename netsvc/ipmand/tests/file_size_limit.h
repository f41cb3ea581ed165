// A write that fails part-way, as on a full medium: RLIMIT_FSIZE lowered for
// the time of a call, with SIGXFSZ ignored, so that a write past the limit
// stops at it and the next one fails with EFBIG.  For in-process calls.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace ipmand::test {

template <typename F>
void withFileSizeLimit(rlim_t limit, F call) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    call();
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);
}

}  // namespace ipmand::test
