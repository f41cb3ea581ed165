// The clib format engine's throughput against glibc's snprintf on the same
// formats, as a time ratio measured in the same run (x_glibc_snprintf: clib's
// time over glibc's; below 1 is faster).  clib appends to a reused byte
// vector, glibc writes into a fixed buffer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "clib.h"

namespace {

struct Format {
    const char* name;
    const char* format;
};

// Formats both engines read alike: integers, hexadecimal, text, fixed point.
constexpr Format kFormats[] = {
    {"int", "%d"},
    {"ints_and_text", "id=%d len=%5u name=%s"},
    {"hex", "%08x %X"},
    {"fixed", "%.3f"},
};

template <typename Clib, typename Glibc>
void compare(benchmark::State& state, Clib clib, Glibc glibc) {
    uint8_t* out = nullptr;
    int64_t n = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (out) vecHeaderOf(out)->len = 0;
        out = clib(out, n++);
        benchmark::DoNotOptimize(out);
    }
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    vecFree(out);
    char buf[256];
    start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i) {
        glibc(buf, i);
        benchmark::DoNotOptimize(buf);
    }
    double theirs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["formats_per_s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.counters["x_glibc_snprintf"] = theirs > 0 ? ours / theirs : 0;
}

void Int(benchmark::State& s) {
    compare(
        s, [](uint8_t* o, int64_t i) { return clibFormat(o, kFormats[0].format, int(i)); },
        [](char* b, int64_t i) { std::snprintf(b, 256, kFormats[0].format, int(i)); });
}
void IntsAndText(benchmark::State& s) {
    compare(
        s,
        [](uint8_t* o, int64_t i) {
            return clibFormat(o, kFormats[1].format, int(i), unsigned(i & 0xff), "neighbour");
        },
        [](char* b, int64_t i) {
            std::snprintf(b, 256, kFormats[1].format, int(i), unsigned(i & 0xff), "neighbour");
        });
}
void Hex(benchmark::State& s) {
    compare(
        s,
        [](uint8_t* o, int64_t i) {
            return clibFormat(o, kFormats[2].format, unsigned(i), unsigned(i * 7));
        },
        [](char* b, int64_t i) {
            std::snprintf(b, 256, kFormats[2].format, unsigned(i), unsigned(i * 7));
        });
}
void Fixed(benchmark::State& s) {
    compare(
        s, [](uint8_t* o, int64_t i) { return clibFormat(o, kFormats[3].format, i * 0.37); },
        [](char* b, int64_t i) { std::snprintf(b, 256, kFormats[3].format, i * 0.37); });
}

BENCHMARK(Int)->Name("clib_format/int");
BENCHMARK(IntsAndText)->Name("clib_format/ints_and_text");
BENCHMARK(Hex)->Name("clib_format/hex");
BENCHMARK(Fixed)->Name("clib_format/fixed");

}  // namespace

BENCHMARK_MAIN();
