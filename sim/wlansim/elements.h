// What an access point sends about itself: its information elements, the
// driver's BssidEntry record of it, and a whole beacon frame.
#pragma once

#include "scenario.h"

namespace wlansim {

// BssidEntry offsets (the driver's record linkmgr reads).
namespace entry {
constexpr size_t kLength = 0, kBssid = 4, kCapability = 10, kSsidLength = 14, kSsid = 18,
                 kRssi = 54, kBeaconInterval = 66, kFrequency = 74, kElementsLength = 114,
                 kFixedFields = 118, kElements = 130;
}

// Association-information record offsets: the fixed part, then the
// request's elements, then the response's.
namespace assoc {
constexpr size_t kLength = 0, kRequestLength = 18, kRequestOffset = 22, kResponseLength = 36,
                 kResponseOffset = 40, kFixed = 44;
}

// The elements in beacon order: SSID, rates, DS parameter set, TIM,
// Country, RSN, WMM, WPA, access-point name, then the extra ones.
Bytes elements(const AccessPoint& ap);

// An RSN element (id 48) or a WPA element (vendor 00-50-F2 type 1) of the suites, whole.
Bytes securityElement(const Suites& suites, bool rsn);

// One BssidEntry for ap heard at rssi, padded to a multiple of four bytes.
Bytes bssidEntry(const AccessPoint& ap, int rssi);

// What an association adds to the access point's defaults: the station's
// own RSN or WPA element (else the access point's), and elements after the
// request's and the response's (FHKM's request and response).
struct Association {
    Bytes stationElement;
    Bytes requestExtra, responseExtra;
};

// The association-information record of an association with ap: the
// handset's request elements (SSID, rates, its RSN or WPA element, the
// extra ones, the WMM information element) and the response's (rates, the
// extra ones, the WMM parameters).
Bytes associationInfo(const AccessPoint& ap, const Association& a = {});

// A beacon frame as it goes on the air (802.11 header, fixed fields,
// elements; no frame check sequence).
Bytes beaconFrame(const AccessPoint& ap);

}  // namespace wlansim
