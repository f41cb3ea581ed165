// A link's key handler: the FHKM context of the association it is on, fed
// from the link's calls, with its host callbacks raised as the toolkit's
// callback records on the link.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "odstk/fhkm.h"
#include "odstk/odstk.h"
#include "odstk/warp.h"

namespace odstk {

class LinkKeys : public KeyHost {
  public:
    // raise: hands a record to the link's callback (pointers in it live
    // only during that call).
    explicit LinkKeys(std::function<void(ODSTK_CB_RECORD&)> raise) : raise_(std::move(raise)) {}

    // A new association: addresses and elements from the network record.
    void associate(const ODSTK_NETWORK_INFO& info);
    void setPassphrase(const char* passphrase, const uint8_t* ssid, uint32_t ssidLength);
    void fhkmStart(const uint8_t* data);  // 8-byte timestamp, 6-byte BSSID
    // The driver's authentication request: u32 length, 6-byte BSSID, two
    // bytes of padding, u32 flags.
    void mediaIndication(const uint8_t* data, uint32_t length);
    // An EAPOL frame from the access point: the authenticator's messages of
    // the 4-way and group-key handshakes, and 802.1X's RC4 key messages of
    // WEP keys; anything else is dropped.
    void receiveEapol(const uint8_t* frame, uint32_t length);

    // Where a finished EAP method hands its MSK (RFC 5247): the first 32
    // bytes become the PMK of this association's 4-way handshake (and so of
    // the FHKM base key), and a PMKSA for the current access point is cached
    // for the PMKID map; the first 64 key the WEP keys of 802.1X's RC4 key
    // messages until the next association.  An MSK shorter than 32 bytes is refused (false).
    // The handler keeps only its own copy of the PMK, cleansed when replaced;
    // the caller cleanses its MSK (eap::Answer::msk does so itself).
    bool takeMsk(const uint8_t* msk, size_t length);
    // The driver's PMKID candidates (uint32 version, uint32 count, count x
    // {6-byte BSSID, uint32 flags}): the map of the candidates with a cached
    // PMKSA, in the candidates' order, goes to the driver (callback 20).
    void pmkidCandidates(const uint8_t* list);
    // Forgets every cached PMKSA and hands the driver an empty map.
    void flushPmksas();

    FhkmContext& context() { return *fhkm_; }
    odWarpPMKSACache& warpCache() { return warp_; }

    void installKey(uint32_t cipher, const uint8_t* key, uint32_t keyLength, uint32_t keyIndex,
                    const uint8_t peer[6], uint64_t rsc) override;
    void fhkmRequest(uint32_t flag, const uint8_t* element, uint32_t length) override;
    void fhkmResult(uint32_t result, uint32_t code) override;
    void handshakeFailure(uint32_t code, uint32_t flag) override;
    void reauthenticate(const uint8_t* data) override;
    void sendEapolKey(uint32_t descriptor, uint16_t keyInfo, uint64_t replayCounter) override;

  private:
    struct KeyFrame;
    void pairwiseMessage1(const KeyFrame& f);
    void pairwiseMessage3(const KeyFrame& f);
    void groupMessage1(const KeyFrame& f);
    void wepKeyMessage(const uint8_t* frame, uint32_t length);
    // Builds, signs with kck and sends an EAPOL-Key frame.
    void sendKeyFrame(uint8_t descriptor, uint16_t keyInfo, uint64_t replay, const uint8_t* nonce,
                      const Bytes& data, const uint8_t* kck);

    // A PMK from 802.1X and its PMKID, for the access point it was made with.
    struct Pmksa {
        uint8_t bssid[6] = {};
        uint8_t pmkid[16] = {};
        uint8_t pmk[32] = {};
        Pmksa() = default;
        Pmksa(const Pmksa&) = default;
        Pmksa& operator=(const Pmksa&) = default;
        ~Pmksa();
    };
    const Pmksa* findPmksa(const uint8_t bssid[6]) const;
    void sendPmkidMap(const std::vector<const Pmksa*>& known);

    std::function<void(ODSTK_CB_RECORD&)> raise_;
    std::vector<Pmksa> pmksas_;  // oldest first
    std::unique_ptr<FhkmContext> fhkm_ = std::make_unique<FhkmContext>(true, this);
    SecretBytes psk_;
    SecretBytes msk_;  // up to 64 bytes, for the RC4 key messages
    odWarpPMKSACache warp_;
    uint64_t lastReplay_ = 0;  // of the last accepted message
    bool haveReplay_ = false;
};

// The pass-phrase PMK: PBKDF2-HMAC-SHA1 over the SSID, 4096 rounds, 32 bytes.
SecretBytes pskFromPassphrase(const char* passphrase, const uint8_t* ssid, uint32_t ssidLength);

}  // namespace odstk
