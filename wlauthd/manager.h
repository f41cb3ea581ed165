// The supplicant manager: the settings that configuration datagrams bring
// one by one, applied all at once when the SSID arrives; the start and stop
// of the whole supplicant; the client certificate's hash.  Everything here
// runs on the adapter library's event thread, one datagram at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "odstk/odstk.h"

// An owned text whose bytes are zeroed when it is dropped (pass phrases and
// passwords among them).
class OwnedText {
  public:
    OwnedText() = default;
    ~OwnedText() { reset(); }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    void assign(const char* text);
    void reset();
    const char* get() const { return text_.get(); }
    bool empty() const { return !text_ || !text_[0]; }

  private:
    std::unique_ptr<char[]> text_;
    size_t size_ = 0;
};

struct WepSlot {
    uint8_t key[44];  // the driver's key record
    uint32_t valid;
};
static_assert(sizeof(WepSlot[4]) == ODSTK_WEP_KEYS_SIZE);

// The settings record, fields in their order.
struct SuppSettings {
    uint32_t innerMethods[4];
    uint32_t peapCount;
    const uint32_t* peapList;
    const uint32_t* fastList;
    uint32_t fastCount;
    uint32_t eapPresent;
    uint32_t wvxConfigured;
    uint32_t hashPresent;
    uint32_t driverOptionPending;
    uint32_t networkMode;    // 1 ad hoc, 2 infrastructure, 0 invalid
    int32_t authentication;  // 1 open, 2 shared, 3 WPA, 4 WPA2, -1 automatic, 0 not set
    uint32_t is8021X;
    uint32_t keyType;     // 1 pre-shared, 2 802.1X
    uint32_t encryption;  // 0 none, 1 WEP, 2 TKIP, 3 AES
    OwnedText passphrase, userName, password;
    uint32_t certificateFlag;
    WepSlot wep[4];
    uint32_t wvxNetworkEap;
    uint32_t wvxConfig;
    uint32_t driverOption;
    int32_t eapType;  // 13 EAP-TLS, 17 LEAP, 25 PEAP, 43 EAP-FAST, -1 none
    uint8_t certificateHash[20];
};

// The process's record (for the setters and tests).
SuppSettings& Settings();
// The reset after every SSID; at start-up also the WVX and option flags.
void ResetSettings(bool startUp);

int SetNetworkMode(const uint8_t* payload);
int SetAuthMode(const uint8_t* payload);
int SetEncryption(const uint8_t* payload);
int SetKeyType(const uint8_t* payload);
int SetEAPType(const uint8_t* payload);
// Texts: null clears.
int SetPassphrase(const char* text);
int SetUserName(const char* text);
int SetPassword(const char* text);
int SetWepKey(const uint8_t* record);                       // 44 bytes, or null
int SetCertificateHash(const uint8_t* hash, uint8_t flag);  // 20 bytes, or null
int SetWvxConfig(const uint8_t* payload);
int SetWvxNetworkEap(const uint8_t* payload);
int SetDriverOption(const uint8_t* payload);
// payload: {uint32 length (at most 32), 32 bytes}.
int SetSSID(SuppSettings& settings, const uint8_t* payload);

void CreateIdentity(const char* user, const char* password, int32_t eapType, const char* outer,
                    const uint32_t* peapList, uint32_t peapCount, const uint32_t* fastList,
                    uint32_t fastCount, const uint8_t* hash, uint32_t certificateFlag);
void ResetIdentity();
int SetNetworkParams(uint32_t mode, int32_t authentication, uint32_t is8021X, uint32_t keyType,
                     uint32_t encryption, const char* passphrase, const WepSlot* wep,
                     const uint8_t* ssid, uint32_t ssidLength);

int InitTIS_Manager(const char* ifname);
void TerminateTIS_Manager();
bool ManagerStarted();
void StopSupplicantServices();
// False (the message printed, hash untouched) when the file cannot be read.
bool GetMyCertificate(uint8_t hash[20], const char* name);

// The private-key password copy and the certificate flag of the last
// identity, for the toolkit's callbacks.  The copy is the event thread's:
// the supplicant thread gets a toolkit-owned copy of it, taken under its
// lock (null when none or empty).
char* CopyPrivateKeyPassword();
void DiscardPrivateKeyPassword();
uint32_t LastCertificateFlag();
