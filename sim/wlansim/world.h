// The simulated driver and the radio world behind it: answers each driver
// command of the adapter library from the scenario at the current virtual
// time, and raises the driver's events as the world changes (scan complete,
// association, authentication, roaming, loss, signal bars, TSPEC answers).
//
// Time is the owner's: the process feeds it the steady clock, tests a
// number they move.  advance() (or any command) runs what fell due, in
// order.  Everything is guarded by one mutex; events go to the adapter's
// sink, which only queues them.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "eapolkey.h"
#include "elements.h"
#include "fhkm.h"
#include "scenario.h"
#include "tiwlan/driver.h"
#include "tiwlan/sim_wire.h"

namespace wlansim {

// Driver states of TI_GetDriverState.
enum DriverState : int32_t { kIdle = 0, kScanning = 1, kAssociating = 3, kConnected = 4 };

// Signal bars of event 20 by RSSI: 4 from -65 dBm, 3 from -72, 2 from -80,
// 1 from -87, else 0.
int barsFor(int rssi);

// What tiwlan0's kernel counters give the statistics records.
struct Counters {
    uint32_t rxPackets = 0, rxErrors = 0, rxMulticast = 0, rxCrcErrors = 0;
    uint32_t txPackets = 0, txErrors = 0;
};
// Reads <dir>/rx_packets and the others (zero for a missing file).
Counters readCounters(const std::string& dir);

class World : public tiwlan::Driver {
  public:
    using Now = std::function<int64_t()>;  // milliseconds

    World(Scenario scenario, Now now);

    tiwlan::Reply command(uint32_t code, const tiwlan::Bytes& in, size_t outSize) override;
    void attach(tiwlan::EventSink sink) override;
    void detach() override;

    // Runs what fell due up to the owner's present time.
    void advance();
    // When the next timed happening or the running scan's end falls due
    // (milliseconds), if any: virtual clocks move straight there.
    std::optional<int64_t> nextDue() const;

    // One script line ("rssi AP1 -82", "drop AP1", "fail CODE ERRNO
    // COUNT", ...; docs/wlansim.md): "" when done, else why not.
    std::string script(std::string_view line);

    // One log line per command ("0x222008 001122334455 -> 0", secrets
    // hidden) and per change of the world.
    void onLog(std::function<void(const std::string&)> log);
    // The network side: called with the associated access point, or null
    // when the association ends.
    void onLink(std::function<void(const AccessPoint*)> link);
    // Where transmitted frames go: 0 or a system error number.
    void onTransmit(std::function<int32_t(const tiwlan::Bytes&)> transmit);
    // tiwlan0's kernel counters, for the statistics records.
    void onCounters(std::function<Counters()> counters);
    // The handset's own address: received EAPOL frames to it (or to the
    // port-access group address) become events 8 and 11.
    void setOwnAddress(const Mac& mac);
    // A frame that reached tiwlan0 from the network side.
    void receive(const tiwlan::Bytes& frame);
    // Where the frames of the access points' own authenticators go (whole
    // Ethernet frames to the handset): by default straight to the driver's
    // receive path, as if they had reached tiwlan0.
    void onAir(std::function<void(const tiwlan::Bytes&)> air);
    // Where nonces and group keys come from (tests give fixed ones).
    void setRandom(Random random);

    // What linkmgr last sent with a command (Country elements, power
    // settings, driver parameters by sub-command as code*256+sub).
    std::optional<tiwlan::Bytes> lastSetting(uint32_t key) const;
    std::optional<Mac> associated() const;

  private:
    struct Scan {
        int64_t doneAt;
        std::string ssid;  // empty: any
        bool active;
        std::vector<std::pair<int, Mac>> channels;  // channel, BSSID filter
    };
    struct Timed {
        int64_t at;
        std::function<void()> run;
    };

    int64_t time() const;
    void runDue(int64_t until);
    void after(int64_t ms, std::function<void()> run);
    void emit(uint32_t id, tiwlan::Bytes data = {});
    void log(const std::string& line);
    tiwlan::Reply handle(uint32_t code, const tiwlan::Bytes& in);
    tiwlan::Reply startScan(const tiwlan::Bytes& in);
    void finishScan(const Scan& scan);
    tiwlan::Bytes bssidList() const;
    tiwlan::Bytes heardList() const;
    tiwlan::Bytes survey() const;
    // toolkitCredentials: a secured access point waits for kSimCredentials.
    tiwlan::Reply join(const std::string& ssid, bool toolkitCredentials = false);
    bool takeRecords(const tiwlan::Bytes& in);
    void authenticate(const std::string& name);
    bool credentialsFit(const AccessPoint& ap) const;
    void associate(AccessPoint* ap);
    void loseAssociation(bool tell);
    void watchLink(int64_t at);
    bool heard(const AccessPoint& ap, int64_t at) const;
    tiwlan::Reply statistics(bool tx);
    uint32_t beaconsSince() const;
    // The pre-shared-key handshakes of the associated access point.
    bool runsHandshake(const AccessPoint& ap) const;
    void startHandshake();
    void sendHandshakeStep();
    void stationKeyFrame(const tiwlan::Bytes& frame);
    void checkInstalledKey(const tiwlan::Bytes& record);
    void deauthenticate(const std::string& why);
    GroupKey& groupKey(const AccessPoint& ap);
    void rekey(AccessPoint& ap);
    void periodicRekey(const std::string& name, int64_t every);
    void receiveLocked(const tiwlan::Bytes& frame);
    // FHKM: the station's element and whether it chose FHKM; the roam to an
    // access point that offers it waits for the station's request.
    tiwlan::Bytes stationElement(const AccessPoint& ap, bool* fhkm = nullptr) const;
    bool fhkmChosen() const;
    void roamTo(AccessPoint& to, const tiwlan::Bytes* request,
                const std::array<uint8_t, 8>& timestamp);
    tiwlan::Bytes fhkmReassociation(const AccessPoint& to, const tiwlan::Bytes& request,
                                    const std::array<uint8_t, 8>& timestamp);
    void fhkmResult(bool success);
    void remember(const AccessPoint& ap);

    mutable std::mutex mutex_;
    Scenario scenario_;
    Now now_;
    int64_t seen_ = 0;  // time of the last advance
    tiwlan::EventSink sink_;
    std::function<void(const std::string&)> log_;
    std::function<void(const AccessPoint*)> link_;
    std::function<int32_t(const tiwlan::Bytes&)> transmit_;
    std::function<Counters()> counters_;
    std::function<void(const tiwlan::Bytes&)> air_;
    Random random_ = randomBytes;

    // The key handshakes with the associated access point: the 4-way
    // handshake, then group key handshakes on rekeys.
    struct Pairing {
        // kFhkm: keys handed by an FHKM reassociation response, the
        // station's result awaited.
        enum Stage { kNone, kMessage1, kMessage3, kDone, kGroup, kFhkm };
        std::unique_ptr<KeyHandshake> keys;
        Stage stage = kNone;
        int sends = 0;          // of the stage's message
        uint64_t progress = 0;  // moves with every frame sent, so stale retries stop
    };
    Pairing pairing_;
    std::map<std::string, GroupKey> groupKeys_;  // by access point
    std::map<std::string, Bytes> pmks_;          // by access point
    Association association_;                    // what the current one adds
    bool fhkmChosen_ = false;                    // its station element chose FHKM
    // Each access point's group key under the other index, until its next
    // rekey: frames sent before a rekey (message 3, a reassociation
    // response) still carry it, and the station may install it after.
    std::map<std::string, Bytes> previousGroupKeys_;
    // A roam to an FHKM access point, announced by the FHKM start (event
    // 6), until the station's request comes or the wait runs out.
    struct Roam {
        std::string to;
        std::array<uint8_t, 8> timestamp;
        uint64_t serial;
    };
    std::optional<Roam> roam_;
    uint64_t roams_ = 0;
    // What FHKM keeps of stations, by mobility domain, by station.
    std::map<std::string, std::map<Mac, FhkmStation>> mobility_;
    // An access point's next FHKM response made wrong on purpose: "mic" or "rn".
    std::map<std::string, std::string> fhkmFaults_;

    std::vector<Timed> timed_;
    std::optional<Scan> scan_;
    // The heard list: what the scans since the last fetch heard; the first
    // scan after a fetch starts it afresh.
    std::map<Mac, int> heard_;  // BSSID -> RSSI when heard
    bool listFetched_ = false;
    int withheldScans_ = 0;
    std::map<uint32_t, std::pair<int32_t, int>> failures_;  // code -> {result, count}

    std::optional<Mac> target_;  // the BSSID to join
    std::map<uint32_t, tiwlan::Bytes> settings_;
    std::map<uint32_t, uint32_t> registrations_;  // event id -> event type
    uint32_t nextEventId_ = 1;
    std::array<tiwlan::Bytes, 4> wepKeys_;
    std::string associatedName_;  // the access point, "" when none
    int64_t associatedSince_ = 0;
    DriverState state_ = kIdle;
    bool awaitingCredentials_ = false;  // a secured join, no credentials from a toolkit yet
    bool credentialsGiven_ = false;
    bool authorized_ = false;  // the supplicant reported EAP's success since the join
    int bars_ = -1;
    Mac own_{};
    uint32_t assocRejects_ = 0, authRejects_ = 0, beaconsHeard_ = 0;
};

}  // namespace wlansim
