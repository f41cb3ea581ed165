// The access point's side of FHKM against an FHKM handshake, request and
// response computed apart from it (fhkm_vectors.py): the first-time PTK
// from the base key, the station's request checked, the response made.
#include <gtest/gtest.h>

#include <cstring>

#include "eapolkey.h"
#include "fhkm.h"
#include "fhkm_vectors.h"

namespace wlansim {
namespace {

// Each output is compared byte for byte with vectors computed apart from this code.
TEST(Fhkm, FirstTimeHandshakeRequestAndResponseMatchAnIndependentComputation) {
    KeyHandshake::Setup setup{fhkmvec::kPmk,
                              fhkmvec::kAa1,
                              fhkmvec::kSpa,
                              fhkmvec::kApWpa,
                              fhkmvec::kStaWpa,
                              2,
                              true,
                              {}};
    // The handshake's byte source hands out the vectors' fixed 32-byte ANonce, so message 1 and
    // everything derived from it match the vectors.
    KeyHandshake hs(setup, [](uint8_t* out, size_t n) {
        ASSERT_EQ(32u, n);
        std::memcpy(out, fhkmvec::kANonce.data(), n);
    });
    hs.message1();
    // Message 2 must be taken before the base key and PTK are read; kMessage3 means it passed and
    // message 3 is next.
    EXPECT_EQ(KeyHandshake::Outcome::kMessage3, hs.take(fhkmvec::kMsg2));
    EXPECT_EQ(fhkmvec::kBaseKey, hs.baseKey());
    EXPECT_EQ(fhkmvec::kPtk1, hs.ptk());

    // The last RN accepted is 1, so the request's RN 2 is new and is what fhkmCheckRequest
    // returns.
    const FhkmStation station{fhkmvec::kBaseKey, fhkmvec::kStaWpa, 1};
    std::array<uint8_t, 8> timestamp;
    std::copy(fhkmvec::kTimestamp.begin(), fhkmvec::kTimestamp.end(), timestamp.begin());
    std::string why;
    EXPECT_EQ(2u, fhkmCheckRequest(station, fhkmvec::kSpa, fhkmvec::kAa2, fhkmvec::kRequest,
                                   timestamp, why))
        << why;
    // The PTK for RN 2 at the second access point must equal the vector, and the response is built
    // from that PTK.
    EXPECT_EQ(fhkmvec::kPtk2, fhkmPtk(fhkmvec::kBaseKey, 2, fhkmvec::kAa2));
    EXPECT_EQ(fhkmvec::kResponse, fhkmResponse(fhkmvec::kPtk2, 2, fhkmvec::kSpa, fhkmvec::kApWpa, 0,
                                               {1, fhkmvec::kGtk}, 0));
}

// Each case changes one thing from the valid request of the test above, and the check must return
// 0 with the given reason.
TEST(Fhkm, RefusesARequestThatDoesNotHold) {
    std::array<uint8_t, 8> timestamp;
    std::copy(fhkmvec::kTimestamp.begin(), fhkmvec::kTimestamp.end(), timestamp.begin());
    Bytes badMic = fhkmvec::kRequest;
    // Flips the top bit of one byte of the request.
    badMic[25] ^= 0x80;
    // Drops the request's last byte.
    Bytes shortOne(fhkmvec::kRequest.begin(), fhkmvec::kRequest.end() - 1);
    std::array<uint8_t, 8> otherTime = timestamp;
    // Flips the low bit of the first timestamp byte.
    otherTime[0] ^= 1;
    const struct {
        const char* name;
        Bytes request;
        uint32_t lastRn;
        Bytes bssid;
        std::array<uint8_t, 8> timestamp;
        const char* why;
    } kCases[] = {
        {"MIC", badMic, 1, fhkmvec::kAa2, timestamp, "MIC failure"},
        // Made for the second access point: the MIC covers the BSSID.
        {"another BSSID", fhkmvec::kRequest, 1, fhkmvec::kAa1, timestamp, "MIC failure"},
        {"replayed RN", fhkmvec::kRequest, 2, fhkmvec::kAa2, timestamp, "RN 2 not above 2"},
        {"old timestamp", fhkmvec::kRequest, 1, fhkmvec::kAa2, otherTime,
         "not the timestamp of the FHKM start"},
        {"cut short", shortOne, 1, fhkmvec::kAa2, timestamp, "not an FHKM request element"},
    };
    // why is fresh for each case, so each reason is compared on its own.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const FhkmStation station{fhkmvec::kBaseKey, fhkmvec::kStaWpa, c.lastRn};
        std::string why;
        EXPECT_EQ(0u,
                  fhkmCheckRequest(station, fhkmvec::kSpa, c.bssid, c.request, c.timestamp, why));
        EXPECT_EQ(c.why, why);
    }
}

}  // namespace
}  // namespace wlansim
