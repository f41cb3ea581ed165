// The network record to the driver (Associate) and the elements of the
// association from the driver (GetIEs).
#pragma once

#include <cstdint>
#include <vector>

#include "odstk/odstk.h"
#include "tiwlan/cti_adapter.h"

// The association request's and response's elements and the access point's
// elements from the scan list.
struct ElementBlobs {
    std::vector<uint8_t> request, response, ap;
};

// Sets mode, authentication, encryption, the valid WEP keys and the SSID on
// the driver (a pre-shared pass phrase goes to the toolkit's link first):
// the SSID's result, 0 or -1.
int Associate(CTI_WLAN_AdapterAPI& adapter, ODSTK_HANDLE link, const ODSTK_NETWORK_INFO& record);

// Replaces blobs with the association's elements (infrastructure mode only)
// and the access point's from the scan list: its entry is the one of bssid
// with the SSID of driverSsid ({u32 length, 32 bytes}).
void GetIEs(CTI_WLAN_AdapterAPI& adapter, uint32_t networkMode, const uint8_t bssid[6],
            const uint8_t driverSsid[TIWLAN_SSID_RECORD_SIZE], ElementBlobs& blobs);
