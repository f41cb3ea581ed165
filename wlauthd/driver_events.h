// The driver's events for the supplicant thread, and EAPOL transmit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tiwlan/cti_adapter.h"

inline constexpr uint32_t kRegistrationFailed = 0x80004005;
inline constexpr uint32_t kTransmitFailed = 0xC0000001;  // ODSTK_STATUS_FAILURE

// The registrations of one process: an array that grows by a step.
struct EventRegistrar {
    TI_EventRegistration* records = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 16;
    uint32_t step = 16;
};

// 0, or -1 when the array cannot grow or the adapter refuses.
int32_t RegistrarAdd(EventRegistrar& registrar, CTI_WLAN_AdapterAPI& adapter, uint32_t type,
                     TI_IpcEventHandler handler);
// -1 at the first refusal, else 0 with the count 0.
int32_t RegistrarRemoveAll(EventRegistrar& registrar, CTI_WLAN_AdapterAPI& adapter);
void RegistrarFree(EventRegistrar& registrar);

// DriverEventHandler for types 0, 1, 7, 6, 8, 9, 10, 11 in that order: 0, or
// kRegistrationFailed at the first refusal (those before it stay).
uint32_t RegisterDriverEvents();
int32_t UnregisterDriverEvents();
// Frees a registrar left by a failed registration (its records stay with
// the adapter).
void ForgetDriverEvents();

int32_t DriverEventHandler(const TI_IpcEvent* record, size_t size);
uint32_t EALNIC_TransmitEapolPacket(const uint8_t* sourceMac, const uint8_t* destinationMac,
                                    uint16_t ethertype, const uint8_t* body, uint32_t length);
