// Fuzz target of the WLAN simulator's pre-shared-key authenticator: the
// input is a series of station frames ({uint8 flags, uint16 length, bytes})
// fed to one association's handshake, each answered as the access point
// does (message 3 after a message 2, a group key handshake after message
// 4).  Flag bit 0 makes the frame's replay counter the last one sent and
// bit 1 signs it with the PTK of its own nonce, so the fuzzer gets past
// those checks to the key data.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../sim/wlansim/eapolkey.h"

namespace {

using wlansim::Bytes;
using wlansim::KeyHandshake;

const Bytes kRsn = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00,
                    0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x02, 0x00, 0x00};
const Bytes kAa = {0x02, 0, 0, 0, 0, 0x0a}, kSpa = {0x02, 0, 0, 0, 0, 0x01};

void counting(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 7 + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes pmk(32, 0x5a);
    // Bit 7 of the first byte: no element (WPA's side); bit 6: FHKM's keys.
    const uint8_t first = data && size ? data[0] : 0;
    KeyHandshake hs(
        {pmk, kAa, kSpa, first & 0x80 ? Bytes{} : kRsn, kRsn, 4, (first & 0x40) != 0, {}},
        counting);
    Bytes last = hs.message1();
    const wlansim::GroupKey gtk{1, Bytes(16, 0x33)};
    for (size_t at = 0; at + 3 <= size;) {
        const uint8_t flags = data[at];
        const size_t n = std::min<size_t>(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
        Bytes frame(data + at + 3, data + at + 3 + n);
        at += 3 + n;
        if ((flags & 1) && frame.size() >= 17 && last.size() >= 17)
            std::memcpy(&frame[9], &last[9], 8);
        if ((flags & 2) && frame.size() >= 99) {
            const Bytes sNonce(frame.begin() + 17, frame.begin() + 49);
            Bytes kck = hs.ptk().empty() ? Bytes() : Bytes(hs.ptk().begin(), hs.ptk().begin() + 16);
            if (kck.empty()) {
                const Bytes& aNonce = hs.aNonce();
                Bytes d = kAa < kSpa ? kAa : kSpa;
                const Bytes& hi = kAa < kSpa ? kSpa : kAa;
                d.insert(d.end(), hi.begin(), hi.end());
                const Bytes& lo = aNonce < sNonce ? aNonce : sNonce;
                const Bytes& up = aNonce < sNonce ? sNonce : aNonce;
                d.insert(d.end(), lo.begin(), lo.end());
                d.insert(d.end(), up.begin(), up.end());
                kck = wlansim::prf(pmk, "Pairwise key expansion", d, 16);
            }
            std::memset(&frame[81], 0, 16);
            uint8_t mic[EVP_MAX_MD_SIZE];
            unsigned m = 0;
            HMAC(EVP_sha1(), kck.data(), 16, frame.data(), frame.size(), mic, &m);
            std::memcpy(&frame[81], mic, 16);
        }
        switch (hs.take(frame)) {
            case KeyHandshake::Outcome::kMessage3:
                last = hs.message3(gtk);
                break;
            case KeyHandshake::Outcome::kAuthorised:
            case KeyHandshake::Outcome::kGroupDone:
                last = hs.groupMessage1(gtk);
                break;
            default:
                break;
        }
    }
    return 0;
}
