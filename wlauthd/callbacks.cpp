// The toolkit's callbacks.  For now the link's EAPOL frames go to the driver
// and everything else to the toolkit's own handling.
#include "callbacks.h"

#include "driver_events.h"
#include "supplicant.h"

namespace {
constexpr uint16_t kEthertypeEapol = 0x888E;
}

void OnSupplicantEvent(void*, ODSTK_CB_RECORD* record) {
    if (!record) return;
    const uintptr_t* data = ODSTK_CB_DataWords(record);
    if (record->words[1] == ODSTK_CB_TRANSMIT_EAPOL) {
        EALNIC_TransmitEapolPacket(g_aOwnMac, g_aBSSID, kEthertypeEapol,
                                   reinterpret_cast<const uint8_t*>(data[0]),
                                   static_cast<uint32_t>(data[1]));
        return;
    }
    ODSTK_DefaultCallback(record);
}
