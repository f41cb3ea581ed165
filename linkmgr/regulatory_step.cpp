// The regulatory step for a candidate access point, world mode and the
// handset's own domains.
#include <syslog.h>

#include <cstring>

#include "daemon.h"

namespace linkmgr {
namespace {

// The step's own failure results, returned alongside the non-zero driver results that come back
// through check.
constexpr int kRejected = 12806;
constexpr int kOutsidePhoneDomain = 21705;
constexpr int kChannelNotAllowed = 22306;

// The byte of a channel in a mask; 0 for a channel the mask does not hold.
template <size_t N>
uint8_t channelByte(const std::array<uint8_t, N>& mask, int channel) {
    // Channels outside 1..N read as 0, so callers treat them as not allowed.
    return channel >= 1 && channel <= static_cast<int>(N) ? mask[channel - 1] : 0;
}

// Only channels x already allows are narrowed. Each keeps the flags both bytes share and the lower
// power, and becomes 0 when y is 0 or shares no flag; zero channels of x stay 0.
template <size_t N>
void restrictBy(std::array<uint8_t, N>& x, const std::array<uint8_t, N>& y) {
    for (size_t i = 0; i < N; ++i)
        if (x[i]) x[i] = common(x[i], y[i]);
}

// Copies a profile channel map of the same size into a mask.
template <size_t N>
std::array<uint8_t, N> fromMap(const uint8_t (&map)[N]) {
    std::array<uint8_t, N> m;
    std::memcpy(m.data(), map, N);
    return m;
}

}  // namespace

void Daemon::buildRegulatoryMasks() {
    s_.regulatory = regulatoryUnion();
}

int Daemon::setCountryElement(bool band5, const CountryElement& e) {
    const int r = band5 ? check("TI_Set_countryIeFor5_Ghz",
                                TI_Set_countryIeFor5_Ghz(adapter_, e.bytes, sizeof e.bytes))
                        : check("TI_Set_countryIeFor2_4_Ghz",
                                TI_Set_countryIeFor2_4_Ghz(adapter_, e.bytes, sizeof e.bytes));
    return r;
}

// Turns 802.11h and 802.11d off, turns 802.11d back on, then gives the driver the union of every
// domain for both bands under the country string "EMT".
void Daemon::restoreWorldMode() {
    syslog(LOG_INFO, "Disabling 802.11d and 802.11h\n");
    check("TI_EnableDisable_802_11h", TI_EnableDisable_802_11h(adapter_, 0));
    check("TI_EnableDisable_802_11d", TI_EnableDisable_802_11d(adapter_, 0));
    check("TI_EnableDisable_802_11d", TI_EnableDisable_802_11d(adapter_, 1));
    CountryElement e24 = buildCountryElement(s_.regulatory.band24.data(), kChannels24, "EMT");
    logCountryElement(e24.bytes);
    setCountryElement(false, e24);
    CountryElement e5 = buildCountryElement(s_.regulatory.band5.data(), kChannels5, "EMT");
    logCountryElement(e5.bytes);
    setCountryElement(true, e5);
}

// For each band: the global setting when it is non-zero; otherwise the manufacturing element when
// it can be read (byte 1 for 2.4 GHz, byte 0 for 5 GHz); otherwise the driver's value.
void Daemon::handsetDomains(int& d24, int& d5) {
    uint8_t mfg[4] = {};
    const bool fromMfg = getMfgInfoElem(MFG_ELEM_REG_DOMAIN, mfg) > 0;
    d24 = s_.global.regDomain24;
    if (!d24) {
        if (fromMfg) {
            d24 = mfg[1];
        } else {
            uint8_t v = 0;
            check("TI_GetRegDomain24", TI_GetRegDomain24(adapter_, &v));
            d24 = v;
        }
    }
    d5 = s_.global.regDomain5;
    if (!d5) {
        if (fromMfg) {
            d5 = mfg[0];
        } else {
            uint8_t v = 0;
            check("TI_GetRegDomain5", TI_GetRegDomain5(adapter_, &v));
            d5 = v;
        }
    }
}

int Daemon::regulatoryStep(const BssidEntry& ap, const ApElements& el) {
    // Both features stay off until the index is known; if re-enabling 802.11d fails, the step
    // returns with 802.11h still off.
    check("TI_EnableDisable_802_11h", TI_EnableDisable_802_11h(adapter_, 0));
    check("TI_EnableDisable_802_11d", TI_EnableDisable_802_11d(adapter_, 0));
    int d24, d5;
    handsetDomains(d24, d5);
    // The index bits are: 8 when the handset's 5 GHz domain is the union; 2 when the access point
    // sends a Country element; 4 when its country is in the table; 1 when 802.11h is to be
    // enabled. Example: a listed country without 802.11h, on a handset with an ordinary domain,
    // gives 2 | 4 = 6, which selects world mode.
    int index = d5 == kUnionDomain ? 8 : 0;
    if (!el.country) {
        // Without a Country element the index is 1, or 9 with the union domain, and the switch
        // rejects 9.
        index |= 1;
    } else {
        index |= 2;
        index |= ap.capability(1) & 1;  // spectrum management
        if (el.country[1] >= 3) {       // the string is inside the element only then
            char country[3];
            std::memcpy(country, el.country + 2, 3);
            if (const CountryEntry* c = lookupCountry(s_.countries, country)) {
                index |= 4;
                // A listed country replaces the handset's domains for both bands.
                d24 = c->domain24;
                d5 = c->domain5;
                if (c->dot11h) index |= 1;
            }
        }
    }
    if (int r = check("TI_EnableDisable_802_11d", TI_EnableDisable_802_11d(adapter_, 1))) return r;
    if (index & 1) {
        if (int r = check("TI_EnableDisable_802_11h", TI_EnableDisable_802_11h(adapter_, 1)))
            return r;
    }
    syslog(LOG_INFO, "Enabling 802.11d%s\n", (index & 1) ? " and 802.11h" : "");
    // Indexes 6, 7, 14 and 15 need a listed country. A Country element naming an unlisted country
    // gives 2, 3, 10 or 11, and that is rejected.
    switch (index) {
        case 0:
        case 1:
            return phoneDomain(ap, d24, d5);
        case 6:
        case 7:
        case 14:
        case 15:
            return worldMode(ap, el, d24, d5, index);
        default:
            syslog(LOG_WARNING, "AP is rejected %d\n", index);
            return kRejected;
    }
}

// One band of the phone's domain: the applied mask is the domain's row
// within the profile's map; an access point of this band must be on one of
// its channels.  The element goes to the driver and into the log.
template <size_t N>
int Daemon::phoneBand(std::array<uint8_t, N>& applied, const std::array<uint8_t, N>& row,
                      const uint8_t (&map)[N], bool apInBand, int channel, const char* country) {
    // The applied mask starts as the domain's row and keeps only the channels the profile map also
    // allows; an access point in this band must be on a channel that survives.
    applied = row;
    restrictBy(applied, fromMap(map));
    if (apInBand && !channelByte(applied, channel)) {
        syslog(LOG_ERR,
               "AP found in channel %d, does not have 11.d enabled, and is outside of phones "
               "domain\n",
               channel);
        return kOutsidePhoneDomain;
    }
    CountryElement e = buildCountryElement(applied.data(), N, country);
    // The element goes to the driver before it is logged, and the driver's result is returned.
    const int r = setCountryElement(N == kChannels5, e);
    logCountryElement(e.bytes);
    return r;
}

int Daemon::phoneDomain(const BssidEntry& ap, int d24, int d5) {
    syslog(LOG_INFO, "Using phone's Regulatory Domain %x %x\n", d24, d5);
    if (int r = check("TI_EnableDisable_802_11d", TI_EnableDisable_802_11d(adapter_, 1))) return r;
    const int p = s_.currentProfile;
    // Without a selected profile there is no map to restrict by, so the step fails with -1.
    if (p < 0) return -1;
    const WlanProfile& profile = s_.profiles[p];
    const uint32_t f = ap.frequency();
    const int channel = frequencyToChannel(f);
    int r = 0;
    // agMode 1 skips 2.4 GHz and agMode 0 skips 5 GHz; any other value sets both bands, and a 2.4
    // GHz failure stops before 5 GHz.
    if (profile.agMode != 1) {
        r = phoneBand(s_.applied.band24, domainMask24(d24, s_.regulatory.band24),
                      profile.channelMap24, f < 5000000, channel, "ETG");
        if (r) return r;
    }
    if (profile.agMode != 0) {
        r = phoneBand(s_.applied.band5, domainMask5(d5, s_.regulatory.band5), profile.channelMap5,
                      f > 5000000, channel, "ETA");
    }
    return r;
}

int Daemon::worldMode(const BssidEntry& ap, const ApElements& el, int d24, int d5, int index) {
    syslog(LOG_INFO, "Using World Mode\n");
    const int p = s_.currentProfile;
    if (p < 0) return -1;
    const WlanProfile& profile = s_.profiles[p];
    // The country string is read from bytes 2 to 4 of the access point's element.
    const char* country = reinterpret_cast<const char*>(el.country + 2);
    const bool band5 = ap.frequency() >= 5000000;
    const int channel = frequencyToChannel(ap.frequency());
    Mask24& m24 = s_.applied.band24;
    Mask5& m5 = s_.applied.band5;
    CountryElement e;
    int setError;
    bool allowed;
    if (band5) {
        // In the access point's band, the mask is the channels its Country element lists, narrowed
        // by the handset's domain row and then by the profile map.
        fillFromCountryElement(el.country, m5.data(), kChannels5, 4);
        restrictBy(m5, domainMask5(d5, s_.regulatory.band5));
        restrictBy(m5, fromMap(profile.channelMap5));
        e = buildCountryElement(m5.data(), kChannels5, country);
        setError = setCountryElement(true, e);
        allowed = channelByte(m5, channel) != 0;
    } else {
        fillFromCountryElement(el.country, m24.data(), kChannels24, 1);
        restrictBy(m24, domainMask24(d24, s_.regulatory.band24));
        restrictBy(m24, fromMap(profile.channelMap24));
        e = buildCountryElement(m24.data(), kChannels24, country);
        setError = setCountryElement(false, e);
        allowed = channelByte(m24, channel) != 0;
    }
    logCountryElement(e.bytes);
    // An access point on a channel that did not survive is refused even though its element has
    // already gone to the driver. This refusal is returned before any driver error.
    if (!allowed) {
        syslog(LOG_ERR,
               "AP has 802.11d enabled, but the channel it is on is not allowed by "
               "configuration.\n");
        return kChannelNotAllowed;
    }
    if (setError) return setError;
    // The other band has no element from the access point, so its mask is the domain row within
    // the profile map, still labelled with the access point's country.
    if (band5) {
        m24 = domainMask24(d24, s_.regulatory.band24);
        restrictBy(m24, fromMap(profile.channelMap24));
        e = buildCountryElement(m24.data(), kChannels24, country);
    } else {
        m5 = domainMask5(d5, s_.regulatory.band5);
        restrictBy(m5, fromMap(profile.channelMap5));
        e = buildCountryElement(m5.data(), kChannels5, country);
    }
    if (int r = setCountryElement(!band5, e)) return r;
    logCountryElement(e.bytes);
    if (index & 1) {
        int lowest, highest;
        // m5 holds the current 5 GHz mask on both paths, since the 2.4 GHz path rebuilt it just
        // above.
        if (!dfsRange(m5, lowest, highest)) {
            syslog(LOG_DEBUG, "No DFS channels\n");
        } else {
            syslog(LOG_DEBUG, "DFS Range is %d to %d inclusive", lowest, highest);
            // The lowest channel goes in the low 16 bits and the highest in the upper 16: channels
            // 52 to 64 give 52 | 64 << 16.
            check("TI_SetDFSRange",
                  TI_SetDFSRange(adapter_, static_cast<uint32_t>(lowest) |
                                               static_cast<uint32_t>(highest) << 16));
        }
    }
    return 0;
}

}  // namespace linkmgr
