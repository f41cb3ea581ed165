/*
 * Serializes an access point into the byte forms a simulated driver and the air carry: information
 * elements, the 12 fixed beacon fields, a padded BssidEntry record, an association-information
 * record and a whole beacon frame. The helpers in the anonymous namespace append 16-bit
 * little-endian fields and id-length-data elements. elements() rebuilds the element list on each
 * call, and bssidEntry, associationInfo and beaconFrame each call it again. The two records put
 * their fields at the offsets in the entry and assoc namespaces.
 */
#include "elements.h"

#include <cstring>

namespace wlansim {
namespace {

// Appends v low byte first, so 1 becomes 01 00.
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Overwrites four bytes at offset at, in the host's byte order; the buffer must already reach at +
// 4, as the zero-filled records below do.
void put32At(Bytes& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

// An element is its id, a one-byte length, then the data, so the length byte holds data.size()
// only up to 255.
void element(Bytes& out, uint8_t id, const Bytes& data) {
    out.push_back(id);
    out.push_back(static_cast<uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

// RSN (id 48) and WPA (vendor, type 1) share the suite lists; WPA has no
// capability field.
Bytes suiteBody(const Suites& s, const Bytes& oui, bool capabilities) {
    Bytes b;
    put16(b, 1);  // version
    // Each suite is the three-byte OUI followed by its type byte.
    auto suite = [&](uint8_t type) {
        b.insert(b.end(), oui.begin(), oui.end());
        b.push_back(type);
    };
    suite(s.group);
    put16(b, static_cast<uint16_t>(s.pairwise.size()));
    for (uint8_t t : s.pairwise) suite(t);
    put16(b, static_cast<uint16_t>(s.akm.size()));
    for (uint8_t t : s.akm) {
        // An FHKM key management suite is written as the fixed bytes 00-40-96-00 in place of the
        // OUI and type, in RSN and WPA bodies alike.
        if (t == kAkmFhkm)
            b.insert(b.end(), {0x00, 0x40, 0x96, 0x00});
        else
            suite(t);
    }
    if (capabilities) put16(b, 0);
    // For example, a group suite with one pairwise and one AKM suite, with capabilities, gives
    // 2+4+2+4+2+4+2 = 20 bytes.
    return b;
}

// The fixed fields: timestamp, beacon interval, capability.
Bytes fixedFields(const AccessPoint& ap) {
    // Eight zero bytes stand for the timestamp; with the two 16-bit fields the result is 12 bytes,
    // the gap from entry::kFixedFields to entry::kElements.
    Bytes b(8, 0);
    put16(b, ap.beaconInterval);
    put16(b, ap.capabilityBits());
    return b;
}

void rates(Bytes& out, const AccessPoint& ap) {
    // A frequencyKhz below 5,000,000 (5 GHz) picks the first fixed eight-rate list; anything at or
    // above it picks the second.
    if (ap.frequencyKhz < 5000000)
        element(out, 1, {0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24});
    else
        element(out, 1, {0x8c, 0x12, 0x98, 0x24, 0xb0, 0x48, 0x60, 0x6c});
}

void wpaElement(Bytes& out, const Suites& suites) {
    Bytes w{0x00, 0x50, 0xf2, 1};
    Bytes body = suiteBody(suites, {0x00, 0x50, 0xf2}, false);
    w.insert(w.end(), body.begin(), body.end());
    element(out, 221, w);
}

}  // namespace

Bytes securityElement(const Suites& suites, bool rsn) {
    Bytes out;
    if (rsn)
        element(out, 48, suiteBody(suites, {0x00, 0x0f, 0xac}, true));
    else
        wpaElement(out, suites);
    return out;
}

Bytes elements(const AccessPoint& ap) {
    Bytes out;
    element(out, 0, Bytes(ap.ssid.begin(), ap.ssid.end()));
    rates(out, ap);
    element(out, 3, {static_cast<uint8_t>(ap.channel())});
    // DTIM count 0, period, bitmap control 0, one bitmap byte.
    if (ap.dtimPeriod) element(out, 5, {0, *ap.dtimPeriod, 0, 0});
    if (!ap.country.empty()) {
        // Country string bytes come first, then three bytes per triplet: a 3-byte country with one
        // triplet gives 6 bytes, and with two triplets 9 bytes, padded to 10.
        Bytes c(ap.country.begin(), ap.country.end());
        for (const Triplet& t : ap.triplets)
            c.insert(c.end(), {t.firstChannel, t.count, t.maxPower});
        if (c.size() % 2) c.push_back(0);  // the element's length is even
        element(out, 7, c);
    }
    if (ap.rsn) element(out, 48, suiteBody(*ap.rsn, {0x00, 0x0f, 0xac}, true));
    if (ap.wmm) {
        // The parameter element: QoS info (bit 7: U-APSD), a reserved byte,
        // then {ACI/AIFSN, ECWmin/ECWmax, TXOP limit} for BE, BK, VI, VO.
        Bytes w{0x00, 0x50, 0xf2, 2, 1, 1, static_cast<uint8_t>(ap.uapsd ? 0x80 : 0), 0};
        const uint8_t kAc[4][4] = {{0x03, 0xa4, 0x00, 0x00},
                                   {0x27, 0xa4, 0x00, 0x00},
                                   {0x42, 0x43, 0x5e, 0x00},
                                   {0x62, 0x32, 0x2f, 0x00}};
        for (const auto& ac : kAc) w.insert(w.end(), ac, ac + 4);
        element(out, 221, w);
    }
    if (ap.wpa) wpaElement(out, *ap.wpa);
    if (ap.apName) {
        // 30 bytes: element byte 10 bit 6 is proxy ARP, the name (zero
        // ended) starts at element byte 12.
        Bytes n(30, 0);
        // n lacks the two header bytes, so n[8] is element byte 10 and n + 10 is element byte 12;
        // the name has 20 bytes of room and keeps a zero end only at 19 or fewer.
        if (ap.proxyArp) n[8] = 0x40;
        std::memcpy(n.data() + 10, ap.apName->data(), ap.apName->size());
        element(out, 133, n);
    }
    // Extra entries are whole elements, header included, copied as given.
    for (const Bytes& e : ap.extraElements) out.insert(out.end(), e.begin(), e.end());
    return out;
}

Bytes bssidEntry(const AccessPoint& ap, int rssi) {
    Bytes fixed = fixedFields(ap);
    Bytes ies = elements(ap);
    // Rounds up to a multiple of four: 130 + 45 bytes of elements = 175 becomes 176.
    size_t size = (entry::kElements + ies.size() + 3) & ~size_t(3);
    Bytes e(size, 0);
    put32At(e, entry::kLength, static_cast<uint32_t>(size));
    std::memcpy(e.data() + entry::kBssid, ap.bssid.data(), 6);
    uint16_t cap = ap.capabilityBits();
    std::memcpy(e.data() + entry::kCapability, &cap, 2);
    put32At(e, entry::kSsidLength, static_cast<uint32_t>(ap.ssid.size()));
    std::memcpy(e.data() + entry::kSsid, ap.ssid.data(), ap.ssid.size());
    put32At(e, entry::kRssi, static_cast<uint32_t>(rssi));
    put32At(e, entry::kBeaconInterval, ap.beaconInterval);
    put32At(e, entry::kFrequency, ap.frequencyKhz);
    // The elements length counts the 12 fixed-field bytes as well.
    put32At(e, entry::kElementsLength, static_cast<uint32_t>(fixed.size() + ies.size()));
    std::memcpy(e.data() + entry::kFixedFields, fixed.data(), fixed.size());
    std::memcpy(e.data() + entry::kElements, ies.data(), ies.size());
    return e;
}

Bytes associationInfo(const AccessPoint& ap, const Association& a) {
    Bytes request, response;
    element(request, 0, Bytes(ap.ssid.begin(), ap.ssid.end()));
    rates(request, ap);
    rates(response, ap);
    // The handset answers the access point's security element with its own
    // choice of the same suites, and its WMM with the information element.
    if (!a.stationElement.empty()) {
        request.insert(request.end(), a.stationElement.begin(), a.stationElement.end());
    } else {
        if (ap.rsn) element(request, 48, suiteBody(*ap.rsn, {0x00, 0x0f, 0xac}, true));
        if (ap.wpa) wpaElement(request, *ap.wpa);
    }
    request.insert(request.end(), a.requestExtra.begin(), a.requestExtra.end());
    response.insert(response.end(), a.responseExtra.begin(), a.responseExtra.end());
    if (ap.wmm) {
        // The WMM information element has type 2, subtype 0, version 1, and QoS info 0x0f when
        // U-APSD is on.
        element(request, 221,
                {0x00, 0x50, 0xf2, 2, 0, 1, static_cast<uint8_t>(ap.uapsd ? 0x0f : 0)});
        Bytes all = elements(ap);  // the parameter element as the beacon has it
        // Steps over each beacon element by 2 + its length and copies any vendor element whose
        // byte 5 (the type after the OUI) is 2; the WPA element, type 1, is passed over.
        for (size_t at = 0; at + 2 <= all.size(); at += 2 + all[at + 1])
            if (all[at] == 221 && all[at + 1] >= 5 && all[at + 5] == 2)
                response.insert(response.end(), all.begin() + at,
                                all.begin() + at + 2 + all[at + 1]);
    }
    Bytes r(assoc::kFixed, 0);
    // The length covers only the 44-byte fixed part; the lengths and offsets below locate the
    // element lists.
    put32At(r, assoc::kLength, assoc::kFixed);
    const uint16_t cap = ap.capabilityBits(), listen = 10, aid = 0xc001;
    r[4] = 3;  // request fixed fields given: capability, listen interval, current AP
    std::memcpy(r.data() + 6, &cap, 2);
    std::memcpy(r.data() + 8, &listen, 2);
    put32At(r, assoc::kRequestLength, static_cast<uint32_t>(request.size()));
    put32At(r, assoc::kRequestOffset, assoc::kFixed);
    r[26] = 3;  // response fixed fields given: capability, status, association id
    std::memcpy(r.data() + 28, &cap, 2);
    // The status at bytes 30-31 stays zero.
    std::memcpy(r.data() + 32, &aid, 2);
    put32At(r, assoc::kResponseLength, static_cast<uint32_t>(response.size()));
    // The response follows the request: a 30-byte request puts it at 44 + 30 = 74.
    put32At(r, assoc::kResponseOffset, static_cast<uint32_t>(assoc::kFixed + request.size()));
    r.insert(r.end(), request.begin(), request.end());
    r.insert(r.end(), response.begin(), response.end());
    return r;
}

Bytes beaconFrame(const AccessPoint& ap) {
    Bytes f{0x80, 0x00, 0x00, 0x00};  // frame control: beacon; duration
    // Broadcast first, then the BSSID as both second and third address, for a 24-byte header.
    f.insert(f.end(), 6, 0xff);       // to everybody
    f.insert(f.end(), ap.bssid.begin(), ap.bssid.end());
    f.insert(f.end(), ap.bssid.begin(), ap.bssid.end());
    f.insert(f.end(), {0x00, 0x00});  // sequence control
    Bytes fixed = fixedFields(ap);
    Bytes ies = elements(ap);
    f.insert(f.end(), fixed.begin(), fixed.end());
    f.insert(f.end(), ies.begin(), ies.end());
    return f;
}

}  // namespace wlansim
