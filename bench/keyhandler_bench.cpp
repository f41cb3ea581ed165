// The key work of an FHKM fast handoff (request element, response checks,
// new PTK, group key unwrap, both keys to the driver records) against that
// of a full 4-way handshake with the same PMK source (PTK, two MICs
// checked, two sent, AES key unwrap, both keys), as a ratio in one run.
#include <benchmark/benchmark.h>
#include <string.h>

#include <cstdio>

#include "fhkm_vectors.h"
#include "handshake_vectors.h"
#include "keyhost.h"
#include "seconds_reporter.h"

namespace {

using odstk::Bytes;

ODSTK_NETWORK_INFO network(const Bytes& own, const Bytes& ap, const Bytes& sta, const Bytes& aa) {
    ODSTK_NETWORK_INFO info{};
    memcpy(info.aOwnMac, sta.data(), 6);
    memcpy(info.aBSSID, aa.data(), 6);
    info.assocRequestIEs = {const_cast<uint8_t*>(own.data()), uint32_t(own.size())};
    info.apIEs = {const_cast<uint8_t*>(ap.data()), uint32_t(ap.size())};
    return info;
}

void BM_FastHandoff(benchmark::State& state) {
    namespace v = fhkmvec;
    int64_t keys = 0;
    odstk::LinkKeys link([&](ODSTK_CB_RECORD& r) { keys += r.words[1] == ODSTK_CB_ADD_KEY; });
    ODSTK_NETWORK_INFO info = network(v::kOwnRsn, v::kApRsn, v::kSta, v::kAa2);
    link.associate(info);
    odstk::FhkmContext& c = link.context();
    c.pmk.assign(v::kPmk.data(), v::kPmk.size());
    FhkmComputePtk(c, v::kANonce.data(), 16);
    FhkmKeysInstalled(c, 2, 16);
    memcpy(c.baseKey, v::kBase.data(), v::kBase.size());
    Bytes start = v::kTimestamp;
    start.insert(start.end(), v::kAa2.begin(), v::kAa2.end());
    info.assocResponseIEs = {const_cast<uint8_t*>(v::kGood.data()), uint32_t(v::kGood.size())};
    for (auto _ : state) {
        c.rn = 1;  // the vectors' response answers RN 2
        link.fhkmStart(start.data());
        link.associate(info);
    }
    if (keys < 1 + 2 * state.iterations()) state.SkipWithError("keys not installed");
}

void BM_FourWayHandshake(benchmark::State& state) {
    namespace h = hsvec;
    int64_t keys = 0;
    odstk::LinkKeys link([&](ODSTK_CB_RECORD& r) { keys += r.words[1] == ODSTK_CB_ADD_KEY; });
    link.setPassphrase("password", reinterpret_cast<const uint8_t*>("IEEE"), 4);
    const Bytes noElements;
    const ODSTK_NETWORK_INFO info = network(h::kOwnRsn, noElements, h::kSpa, h::kAa);
    for (auto _ : state) {
        link.associate(info);
        memcpy(link.context().sNonce, h::kSNonce.data(), 32);
        link.context().haveSNonce = true;
        link.receiveEapol(h::kMsg1.data(), uint32_t(h::kMsg1.size()));
        link.receiveEapol(h::kMsg3.data(), uint32_t(h::kMsg3.size()));
    }
    if (keys < 2 * state.iterations()) state.SkipWithError("keys not installed");
}

BENCHMARK(BM_FastHandoff);
BENCHMARK(BM_FourWayHandshake);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SecondsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nFHKM fast handoff's key work / full 4-way handshake's: %.2f\n",
                reporter.ratio("BM_FastHandoff", "BM_FourWayHandshake"));
    benchmark::Shutdown();
    return 0;
}
