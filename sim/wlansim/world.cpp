#include "world.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "elements.h"
#include "tiwlan/cti_adapter.h"
#include "tiwlan/recorder.h"
#include "tiwlan/supp_config.h"
#include "tiwlan/ti_adapter.h"

namespace wlansim {

using tiwlan::Reply;

namespace {

// How long the air takes (milliseconds): association after the SSID, the
// authentication outcome after the association, a TSPEC answer.
constexpr int64_t kAssociateMs = 5, kAuthenticateMs = 20, kTspecMs = 10;
// How long a secured access point joined by SSID waits for the credentials,
// and one whose authenticator runs EAP for the supplicant's report of success
// (a tunnelled method takes a few round trips and a TLS handshake).
constexpr int64_t kCredentialsMs = 2000, kAuthenticatorMs = 30000;
// An access point's own authenticator sends each message of a key
// handshake up to four times, a second apart, then gives the station up.
constexpr int64_t kHandshakeRetryMs = 1000;
constexpr int kHandshakeSends = 4;
// The driver's key record (callback 6 of the toolkit): length, index, key
// length, BSSID, padding, receive sequence counter, key.
constexpr size_t kKeyIndexAt = 4, kKeyLengthAt = 8, kKeyBssidAt = 12, kKeyAt = 32;
constexpr uint32_t kPairwiseKey = 0x40000000, kGroupKey = 0x20000000, kKrkIndex = 0xFFFFFFFF;
// FHKM: the start event; how long the driver holds a roam for the
// supplicant's request (one loaded machine's scheduling), and how long the
// access point waits for the station's result before it falls back to a
// 4-way handshake.
constexpr uint32_t kEventFhkmStart = 6;
constexpr int64_t kFhkmRequestMs = 5000, kFhkmResultMs = 4000;
constexpr uint32_t kDriverParameter = TIWLAN_CMD_SCAN_POLICY;
const Mac kPaeGroup{0x01, 0x80, 0xc2, 0x00, 0x00, 0x03};

uint32_t wordAt(const Bytes& b, size_t at) {
    uint32_t v = 0;
    if (b.size() >= at + 4) std::memcpy(&v, b.data() + at, 4);
    return v;
}

void putWord(Bytes& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

Bytes intBytes(int32_t v) {
    return tiwlan::words({static_cast<uint32_t>(v)});
}

std::string text(const Bytes& b) {
    return std::string(b.begin(), std::find(b.begin(), b.end(), 0));
}

}  // namespace

int barsFor(int rssi) {
    // 0 to 4, as the driver reports them: gui has an icon for each and shows
    // "no signal" for anything higher.
    static constexpr int kFloor[] = {-65, -72, -80, -87};
    for (int i = 0; i < 4; ++i)
        if (rssi >= kFloor[i]) return 4 - i;
    return 0;
}

Counters readCounters(const std::string& dir) {
    auto read = [&](const char* name) {
        uint64_t v = 0;
        std::ifstream(dir + "/" + name) >> v;
        return static_cast<uint32_t>(v);
    };
    return {read("rx_packets"),    read("rx_errors"),  read("multicast"),
            read("rx_crc_errors"), read("tx_packets"), read("tx_errors")};
}

World::World(Scenario scenario, Now now) : scenario_(std::move(scenario)), now_(std::move(now)) {
    seen_ = now_();
    counters_ = [] { return readCounters("/sys/class/net/tiwlan0/statistics"); };
    for (const AccessPoint& ap : scenario_.aps)
        if (ap.groupRekeyMs > 0) periodicRekey(ap.name, ap.groupRekeyMs);
}

void World::periodicRekey(const std::string& name, int64_t every) {
    after(every, [this, name, every] {
        rekey(*scenario_.find(name));
        periodicRekey(name, every);
    });
}

void World::attach(tiwlan::EventSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void World::detach() {
    std::lock_guard lock(mutex_);
    sink_ = nullptr;
}

void World::onLog(std::function<void(const std::string&)> log) {
    std::lock_guard lock(mutex_);
    log_ = std::move(log);
}

void World::onLink(std::function<void(const AccessPoint*)> link) {
    std::lock_guard lock(mutex_);
    link_ = std::move(link);
}

void World::onTransmit(std::function<int32_t(const Bytes&)> transmit) {
    std::lock_guard lock(mutex_);
    transmit_ = std::move(transmit);
}

void World::onCounters(std::function<Counters()> counters) {
    std::lock_guard lock(mutex_);
    counters_ = std::move(counters);
}

void World::onAir(std::function<void(const Bytes&)> air) {
    std::lock_guard lock(mutex_);
    air_ = std::move(air);
}

void World::setRandom(Random random) {
    std::lock_guard lock(mutex_);
    random_ = std::move(random);
}

void World::setOwnAddress(const Mac& mac) {
    std::lock_guard lock(mutex_);
    own_ = mac;
}

std::optional<Bytes> World::lastSetting(uint32_t key) const {
    std::lock_guard lock(mutex_);
    auto it = settings_.find(key);
    if (it == settings_.end()) return std::nullopt;
    return it->second;
}

std::optional<Mac> World::associated() const {
    std::lock_guard lock(mutex_);
    if (associatedName_.empty()) return std::nullopt;
    return const_cast<Scenario&>(scenario_).find(associatedName_)->bssid;
}

int64_t World::time() const {
    return seen_;
}

void World::log(const std::string& line) {
    if (log_) log_(line);
}

void World::emit(uint32_t id, Bytes data) {
    // Delivered before the log line: a received frame's handling waits on
    // nothing of ours, as it would on a driver's.
    if (sink_) sink_(id, data);
    log("event " + std::to_string(id) + (data.empty() ? "" : " " + tiwlan::toHex(data)));
}

void World::after(int64_t ms, std::function<void()> run) {
    timed_.push_back({seen_ + ms, std::move(run)});
}

void World::advance() {
    std::lock_guard lock(mutex_);
    runDue(now_());
}

std::optional<int64_t> World::nextDue() const {
    std::lock_guard lock(mutex_);
    std::optional<int64_t> due;
    if (scan_) due = scan_->doneAt;
    for (const Timed& t : timed_)
        if (!due || t.at < *due) due = t.at;
    return due;
}

// Timed happenings in their order, each at its own time, then the link
// looked at as it stands now.
void World::runDue(int64_t until) {
    for (;;) {
        auto next = std::min_element(timed_.begin(), timed_.end(),
                                     [](const Timed& a, const Timed& b) { return a.at < b.at; });
        bool scanFirst = scan_ && (next == timed_.end() || scan_->doneAt <= next->at);
        int64_t at = scanFirst ? scan_->doneAt : next == timed_.end() ? until + 1 : next->at;
        if (at > until) break;
        seen_ = std::max(seen_, at);
        watchLink(seen_);
        if (scanFirst) {
            Scan done = std::move(*scan_);
            scan_.reset();
            finishScan(done);
        } else {
            auto run = std::move(next->run);
            timed_.erase(next);
            run();
        }
    }
    seen_ = std::max(seen_, until);
    watchLink(seen_);
}

bool World::heard(const AccessPoint& ap, int64_t at) const {
    return ap.presentAt(at) && ap.rssiAt(at) >= scenario_.sensitivity;
}

Reply World::command(uint32_t code, const Bytes& in, size_t outSize) {
    std::lock_guard lock(mutex_);
    runDue(now_());
    Reply reply;
    auto fail = failures_.find(code);
    if (fail != failures_.end()) {
        reply.result = fail->second.first;
        if (--fail->second.second <= 0) failures_.erase(fail);
    } else {
        reply = handle(code, in);
    }
    if (reply.out.size() > outSize) reply.out.resize(outSize);
    // The joining settings hold secrets: only their size is shown.
    if (code == tiwlan::kSimJoin || code == tiwlan::kSimCredentials) {
        char head[16];
        snprintf(head, sizeof head, "0x%x", code);
        log(std::string(head) + " settings of " + std::to_string(in.size()) +
            " bytes <hidden text> -> " + std::to_string(reply.result));
    } else {
        log(tiwlan::commandLogLine(code, in, reply.result));
    }
    return reply;
}

Reply World::handle(uint32_t code, const Bytes& in) {
    switch (code) {
        case TIWLAN_CMD_GET_DRIVER_STATE:
            return {0, intBytes(scan_ && state_ != kConnected ? kScanning : state_)};
        case TIWLAN_CMD_START_SCAN:
            return startScan(in);
        case TIWLAN_CMD_STOP_SCAN:
            scan_.reset();
            return {};
        case TIWLAN_CMD_GET_FULL_BSSID_LIST:
            listFetched_ = true;
            return {0, bssidList()};
        case TIWLAN_CMD_GET_PRIMARY_BSSID_INFO: {
            if (state_ != kConnected) return {ENOTCONN, {}};
            AccessPoint* ap = scenario_.find(associatedName_);
            return {0, bssidEntry(*ap, ap->rssiAt(seen_))};
        }
        case TIWLAN_CMD_SET_BSSID:
            if (in.size() != 6) return {EINVAL, {}};
            target_.emplace();
            std::copy(in.begin(), in.end(), target_->begin());
            return {};
        case TIWLAN_CMD_SET_SSID:
            // Without a supplicant the driver joins with what it was given;
            // leaving a network (or an attempt) for it is reported first.
            if (in.size() != TIWLAN_SSID_RECORD_SIZE || wordAt(in, 0) > TIWLAN_MAX_SSID)
                return {EINVAL, {}};
            settings_[code] = in;
            if (state_ != kIdle) loseAssociation(true);
            // A supplicant on the host (it registered for events) gives its
            // toolkit the credentials, not the driver: they come with
            // kSimCredentials.
            if (!registrations_.empty())
                for (uint32_t c :
                     {TIWLAN_CMD_SET_PSK, TIWLAN_CMD_SET_USER_NAME, TIWLAN_CMD_SET_PASSWORD})
                    settings_.erase(c);
            credentialsGiven_ = false;
            authorized_ = false;
            return join(std::string(in.begin() + 4, in.begin() + 4 + wordAt(in, 0)),
                        !registrations_.empty());
        case TIWLAN_CMD_GET_OWN_ADDRESS:
            return {0, Bytes(own_.begin(), own_.end())};
        case TIWLAN_CMD_GET_BSSID:
        case TIWLAN_CMD_GET_SSID:
        case TIWLAN_CMD_GET_ASSOCIATION_INFO: {
            const AccessPoint* ap = scenario_.find(associatedName_);
            if (associatedName_.empty() || !ap) return {ENOTCONN, {}};
            if (code == TIWLAN_CMD_GET_BSSID) return {0, Bytes(ap->bssid.begin(), ap->bssid.end())};
            if (code == TIWLAN_CMD_GET_ASSOCIATION_INFO)
                return {0, associationInfo(*ap, association_)};
            Bytes record(TIWLAN_SSID_RECORD_SIZE, 0);
            putWord(record, 0, static_cast<uint32_t>(ap->ssid.size()));
            std::copy(ap->ssid.begin(), ap->ssid.end(), record.begin() + 4);
            return {0, record};
        }
        case TIWLAN_CMD_GET_BSSID_LIST:
            return {0, heardList()};
        case TIWLAN_CMD_REGISTER_EVENT: {
            if (in.size() != TIWLAN_EVENT_REGISTRATION_SIZE) return {EINVAL, {}};
            Bytes answer = in;
            putWord(answer, 4, nextEventId_);
            registrations_[nextEventId_++] = wordAt(in, 0);
            return {0, answer};
        }
        case TIWLAN_CMD_UNREGISTER_EVENT:
            if (in.size() != 4 || registrations_.erase(wordAt(in, 0)) == 0) return {EINVAL, {}};
            return {};
        case tiwlan::kSimCredentials:
            if (!takeRecords(in)) return {EINVAL, {}};
            credentialsGiven_ = true;
            // An authenticator on the network side decides by EAP, not by
            // what the toolkit holds.
            if (awaitingCredentials_ && state_ == kAssociating && !associatedName_.empty() &&
                !scenario_.find(associatedName_)->hostapd)
                authenticate(associatedName_);
            return {};
        case TIWLAN_CMD_WVX_NOTIFY_AUTH_SUCCESS:
            // The supplicant's report that EAP succeeded: the authenticator
            // has opened the port.
            settings_[code] = in;
            if (awaitingCredentials_ && state_ == kAssociating && !associatedName_.empty() &&
                scenario_.find(associatedName_)->hostapd) {
                authorized_ = true;
                log(associatedName_ + "'s authenticator opened the port");
                authenticate(associatedName_);
            }
            return {};
        case tiwlan::kSimJoin: {
            // Records {code, length, bytes}; the SSID record comes last.
            if (!takeRecords(in)) return {EINVAL, {}};
            const Bytes& ssid = settings_[TIWLAN_CMD_SET_SSID];
            if (ssid.size() != TIWLAN_SSID_RECORD_SIZE || wordAt(ssid, 0) > TIWLAN_MAX_SSID)
                return {EINVAL, {}};
            return join(std::string(ssid.begin() + 4, ssid.begin() + 4 + wordAt(ssid, 0)));
        }
        case TIWLAN_CMD_DISASSOCIATE:
            if (state_ != kIdle) loseAssociation(true);
            target_.reset();
            return {};
        case TIWLAN_CMD_ADD_KEY:
            if (in.size() != TIWLAN_WEP_KEY_SIZE) return {EINVAL, {}};
            wepKeys_[wordAt(in, 4) & 3] = in;
            return {};
        case TIWLAN_CMD_GET_AUTH_MODE: {
            auto it = settings_.find(TIWLAN_CMD_SET_AUTH_MODE);
            return {0, it == settings_.end() ? intBytes(0) : it->second};
        }
        case TIWLAN_CMD_GET_CONNECTION_STATE:
            return {0, intBytes(state_)};
        case TIWLAN_CMD_GET_CHANNEL:
        case TIWLAN_CMD_GET_SIGNAL: {
            const AccessPoint* ap = scenario_.find(associatedName_);
            if (associatedName_.empty() || !ap) return {ENOTCONN, {}};
            if (code == TIWLAN_CMD_GET_CHANNEL) return {0, intBytes(ap->channel())};
            return {0, tiwlan::words({static_cast<uint32_t>(ap->rssiAt(seen_)), ap->utilisation})};
        }
        case TIWLAN_CMD_GET_TX_POWER:
            return {0, {static_cast<uint8_t>(scenario_.txPower)}};
        case TIWLAN_CMD_GET_VERSIONS: {
            Bytes out(scenario_.driverVersion.begin(), scenario_.driverVersion.end());
            out.insert(out.end(), scenario_.firmwareVersion.begin(),
                       scenario_.firmwareVersion.end());
            return {0, out};
        }
        case TIWLAN_CMD_GET_SURVEY:
            return {0, survey()};
        case TIWLAN_CMD_GET_STATISTICS:
            return statistics(false);
        case TIWLAN_CMD_GET_TX_STATISTICS:
            return statistics(true);
        case TIWLAN_CMD_GET_REG_DOMAIN_24:
            return {0, {scenario_.regDomain24}};
        case TIWLAN_CMD_GET_REG_DOMAIN_5:
            return {0, {scenario_.regDomain5}};
        case TIWLAN_CMD_GET_AP_QOS: {
            // The parameters of the WMM element every access point sends.
            static constexpr int32_t kAc[4][5] = {
                {0, 3, 15, 1023, 0}, {0, 7, 15, 1023, 0}, {0, 2, 7, 15, 94}, {0, 2, 3, 7, 47}};
            if (state_ != kConnected) return {ENOTCONN, {}};
            uint32_t ac = wordAt(in, 0);
            if (ac > 3) return {EINVAL, {}};
            Bytes out = intBytes(static_cast<int32_t>(ac));
            for (int32_t v : kAc[ac]) {
                Bytes w = intBytes(v);
                out.insert(out.end(), w.begin(), w.end());
            }
            return {0, out};
        }
        case TIWLAN_CMD_SEND_PACKET: {
            if (state_ == kIdle) return {ENOTCONN, {}};
            if (in.size() < 14) return {EINVAL, {}};
            const int32_t sent = transmit_ ? transmit_(in) : 0;
            stationKeyFrame(in);
            return {sent, {}};
        }
        case TIWLAN_CMD_ADD_KEY_RECORD:
            settings_[code] = in;
            checkInstalledKey(in);
            return {};
        case TIWLAN_CMD_WVX_FHKM_REQUEST: {
            // {uint32 flag, uint32 length, element}: flag 1 with the request
            // element, 0 for a first-time association.
            settings_[code] = in;
            if (!roam_) return {};
            const uint32_t flag = wordAt(in, 0), length = wordAt(in, 4);
            if (in.size() < 8 || (flag == 1 && length > in.size() - 8)) return {EINVAL, {}};
            const Bytes request(in.begin() + 8, in.begin() + 8 + (flag == 1 ? length : 0));
            const Roam roam = *roam_;
            roam_.reset();
            roamTo(*scenario_.find(roam.to), flag == 1 ? &request : nullptr, roam.timestamp);
            return {};
        }
        case TIWLAN_CMD_WVX_FHKM_RESULT:
            // 0: the station took the keys of the response; 1: it refused them.
            settings_[code] = in;
            if (in.size() >= 4 && pairing_.stage == Pairing::kFhkm) fhkmResult(wordAt(in, 0) == 0);
            return {};
        case kDriverParameter: {
            uint32_t sub = wordAt(in, 0);
            settings_[code * 256 + (sub & 0xff)] = in;
            if (sub == 7) {  // TSPEC: the access point admits it or not
                if (state_ != kConnected) return {ENOTCONN, {}};
                bool admit = scenario_.find(associatedName_)->admitsTspec;
                after(kTspecMs, [this, admit] { emit(admit ? 21 : 22); });
            }
            return {};
        }
        default:
            // Settings the driver keeps (power, regulatory, security,
            // classifiers): remembered for whoever asks.
            settings_[code] = in;
            return {};
    }
}

Reply World::startScan(const Bytes& in) {
    if (in.size() != TIWLAN_SCAN_REQUEST_SIZE) return {EINVAL, {}};
    if (scan_) return {EBUSY, {}};
    Scan s;
    s.ssid.assign(in.begin() + 1, in.begin() + 1 + std::min<uint8_t>(in[0], 32));
    s.active = wordAt(in, 36) == 1;
    uint32_t band = wordAt(in, 40);
    size_t count = in[68];
    if (band > 1 || count < 1 || count > 16) return {EINVAL, {}};
    // The dwell times are in microseconds; the scan lasts the sum of the
    // longest dwells.
    int64_t us = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = in.data() + 72 + i * 24;
        int channel = e[22];
        if (band == 1 && channel < 15) channel = 0;  // not a 5 GHz channel
        if (band == 0 && channel > 14) channel = 0;
        Mac filter;
        std::copy(e, e + 6, filter.begin());
        s.channels.emplace_back(channel, filter);
        us += wordAt(in, 72 + i * 24 + 8);
    }
    if (listFetched_) {
        heard_.clear();
        listFetched_ = false;
    }
    s.doneAt = seen_ + (us + 999) / 1000;
    scan_ = std::move(s);
    return {};
}

void World::finishScan(const Scan& scan) {
    const Mac any{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    for (const AccessPoint& ap : scenario_.aps) {
        if (!heard(ap, seen_)) continue;
        // An active scan for an SSID hears only the probe responses of it.
        if (scan.active && !scan.ssid.empty() && scan.ssid != ap.ssid) continue;
        for (const auto& [channel, filter] : scan.channels)
            if (channel == ap.channel() && (filter == any || filter == ap.bssid))
                heard_[ap.bssid] = ap.rssiAt(seen_);
    }
    if (withheldScans_ > 0) {
        --withheldScans_;
        log("scan complete withheld");
        return;
    }
    emit(4);
}

Bytes World::bssidList() const {
    Bytes out(4, 0);
    uint32_t count = 0;
    for (const AccessPoint& ap : scenario_.aps) {
        auto it = heard_.find(ap.bssid);
        if (it == heard_.end()) continue;
        Bytes e = bssidEntry(ap, it->second);
        if (out.size() + e.size() > TIWLAN_MAX_BSSID_LIST) break;
        out.insert(out.end(), e.begin(), e.end());
        ++count;
    }
    putWord(out, 0, count);
    return out;
}

// What the scans heard, with the associated access point always among
// them; unlike the full list, fetching it starts nothing afresh.
Bytes World::heardList() const {
    Bytes out(4, 0);
    uint32_t count = 0;
    for (const AccessPoint& ap : scenario_.aps) {
        auto it = heard_.find(ap.bssid);
        bool current = ap.name == associatedName_;
        if (it == heard_.end() && !current) continue;
        Bytes e = bssidEntry(ap, current ? ap.rssiAt(seen_) : it->second);
        if (out.size() + e.size() > TIWLAN_MAX_BSSID_LIST) break;
        out.insert(out.end(), e.begin(), e.end());
        ++count;
    }
    putWord(out, 0, count);
    return out;
}

// The driver's own survey: every access point heard at this moment, with
// its signal now.
Bytes World::survey() const {
    Bytes out(4, 0);
    uint32_t count = 0;
    for (const AccessPoint& ap : scenario_.aps) {
        if (!heard(ap, seen_)) continue;
        TI_SurveyEntry e{};
        std::copy(ap.bssid.begin(), ap.bssid.end(), e.bssid);
        e.channel = static_cast<uint8_t>(ap.channel());
        e.rssi = static_cast<uint8_t>(ap.rssiAt(seen_) + 256);
        e.channelUtilisation = ap.utilisation;
        e.ssidLength = static_cast<uint8_t>(ap.ssid.size());
        std::copy(ap.ssid.begin(), ap.ssid.end(), e.ssid);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&e);
        out.insert(out.end(), bytes, bytes + sizeof e);
        ++count;
    }
    putWord(out, 0, count);
    return out;
}

bool World::takeRecords(const Bytes& in) {
    for (size_t at = 0; at + 8 <= in.size();) {
        uint32_t c = wordAt(in, at), n = wordAt(in, at + 4);
        if (n > in.size() - at - 8) return false;
        Bytes value(in.begin() + at + 8, in.begin() + at + 8 + n);
        if (c == TIWLAN_CMD_ADD_KEY && n == TIWLAN_WEP_KEY_SIZE)
            wepKeys_[wordAt(value, 4) & 3] = value;
        settings_[c] = std::move(value);
        at += 8 + n;
    }
    return true;
}

// The access point's verdict on the credentials: authenticated (3, with
// the bars) or refused (17).
void World::authenticate(const std::string& name) {
    AccessPoint* ap = scenario_.find(name);
    awaitingCredentials_ = false;
    if (!credentialsFit(*ap)) {
        ++authRejects_;
        log(name + " refuses the credentials");
        emit(17);
        // A supplicant on the host learns that the driver left.
        loseAssociation(!registrations_.empty());
        return;
    }
    state_ = kConnected;
    emit(3);
    bars_ = barsFor(ap->rssiAt(seen_));
    emit(20, intBytes(bars_));
}

Reply World::join(const std::string& ssid, bool toolkitCredentials) {
    AccessPoint* ap = nullptr;
    if (target_) {
        ap = scenario_.findBssid(*target_);
    } else {
        for (AccessPoint& a : scenario_.aps)
            if (a.ssid == ssid && heard(a, seen_) && (!ap || a.rssiAt(seen_) > ap->rssiAt(seen_)))
                ap = &a;
    }
    if (state_ != kIdle) loseAssociation(false);
    log("join \"" + ssid + "\"" + (ap ? " at " + ap->name : ""));
    if (!ap || ap->ssid != ssid || !heard(*ap, seen_)) {
        // Nobody answers: no event, the handset's wait runs out.
        log("no access point of \"" + ssid + "\" answers");
        return {};
    }
    state_ = kAssociating;
    std::string name = ap->name;
    after(kAssociateMs, [this, name, toolkitCredentials] {
        AccessPoint* ap = scenario_.find(name);
        if (state_ != kAssociating) return;
        if (ap->refusals > 0) {
            --ap->refusals;
            ++assocRejects_;
            state_ = kIdle;
            log(name + " refuses the association");
            emit(1);
            return;
        }
        associate(ap);
        emit(0);
        // A pre-shared-key network's own authenticator runs the 4-way
        // handshake with the supplicant on the host.
        if (toolkitCredentials && runsHandshake(*ap)) {
            awaitingCredentials_ = false;
            startHandshake();
            return;
        }
        // A secured network waits a while for the supplicant's toolkit to
        // bring the credentials.
        awaitingCredentials_ = toolkitCredentials && ap->security != Security::Open &&
                               (!credentialsGiven_ || ap->hostapd);
        const int64_t wait = !awaitingCredentials_ ? kAuthenticateMs
                             : ap->hostapd         ? kAuthenticatorMs
                                                   : kCredentialsMs;
        // Only for this association: an earlier attempt's wait is over.
        const int64_t since = associatedSince_;
        after(wait, [this, name, since] {
            if (associatedName_ != name || associatedSince_ != since || state_ != kAssociating)
                return;
            authenticate(name);
        });
    });
    return {};
}

bool World::credentialsFit(const AccessPoint& ap) const {
    auto setting = [&](uint32_t code) {
        auto it = settings_.find(code);
        return it == settings_.end() ? std::string() : text(it->second);
    };
    switch (ap.security) {
        case Security::Open:
            return true;
        case Security::Wep:
            for (const Bytes& k : wepKeys_) {
                uint32_t n = wordAt(k, 8);
                if (n == ap.wepKey.size() &&
                    std::equal(ap.wepKey.begin(), ap.wepKey.end(), k.begin() + 12))
                    return true;
            }
            return false;
        case Security::Psk:
            return setting(TIWLAN_CMD_SET_PSK) == ap.secret;
        case Security::Eap:
            if (ap.hostapd) return authorized_;
            return setting(TIWLAN_CMD_SET_USER_NAME) == ap.user &&
                   setting(TIWLAN_CMD_SET_PASSWORD) == ap.secret;
    }
    return false;
}

void World::associate(AccessPoint* ap) {
    pairing_ = {};
    roam_.reset();
    association_ = {stationElement(*ap, &fhkmChosen_), {}, {}};
    associatedName_ = ap->name;
    associatedSince_ = seen_;
    log("associated with " + ap->name);
    if (link_) link_(ap);
    // The first beacon of the new access point, one beacon interval on (a
    // time unit is 1.024 ms).
    std::string name = ap->name;
    int64_t since = seen_;
    after((ap->beaconInterval * 1024 + 999) / 1000, [this, name, since] {
        if (associatedName_ == name && associatedSince_ == since) emit(23);
    });
}

void World::loseAssociation(bool tell) {
    bool had = !associatedName_.empty();
    state_ = kIdle;
    pairing_ = {};
    roam_.reset();
    association_ = {};
    bars_ = -1;
    if (had) {
        beaconsHeard_ += beaconsSince();
        log("association with " + associatedName_ + " ended");
        associatedName_.clear();
        if (link_) link_(nullptr);
    }
    if (tell) emit(1);
}

uint32_t World::beaconsSince() const {
    AccessPoint* ap = const_cast<Scenario&>(scenario_).find(associatedName_);
    if (!ap) return 0;
    // A time unit is 1.024 ms.
    return static_cast<uint32_t>((seen_ - associatedSince_) * 1000 / (ap->beaconInterval * 1024));
}

// The driver's own roaming: below the roaming threshold, or out of hearing,
// it moves to the strongest other access point of the network that is above
// the threshold; with none out of hearing it reports the loss.
void World::watchLink(int64_t at) {
    if (state_ != kConnected || roam_) return;
    AccessPoint* ap = scenario_.find(associatedName_);
    bool lost = !heard(*ap, at);
    int rssi = ap->rssiAt(at);
    if (lost || rssi < scenario_.roamThreshold) {
        AccessPoint* best = nullptr;
        for (AccessPoint& a : scenario_.aps)
            if (&a != ap && a.ssid == ap->ssid && a.security == ap->security && heard(a, at) &&
                a.rssiAt(at) >= scenario_.roamThreshold &&
                (!best || a.rssiAt(at) > best->rssiAt(at)))
                best = &a;
        if (best) {
            // FHKM on both sides: the supplicant is told first and answers
            // with its request for the reassociation.
            const bool offered = [&] {
                bool fhkm = false;
                stationElement(*best, &fhkm);
                return fhkm;
            }();
            const std::array<uint8_t, 8> timestamp = [&] {
                std::array<uint8_t, 8> t{};  // the new access point's TSF, microseconds
                const uint64_t us = static_cast<uint64_t>(at - best->appearMs) * 1000;
                for (int i = 0; i < 8; ++i) t[i] = static_cast<uint8_t>(us >> (8 * i));
                return t;
            }();
            if (!registrations_.empty() && fhkmChosen() && offered) {
                roam_ = Roam{best->name, timestamp, ++roams_};
                log("FHKM start for " + best->name);
                Bytes data(timestamp.begin(), timestamp.end());
                data.insert(data.end(), best->bssid.begin(), best->bssid.end());
                emit(kEventFhkmStart, data);
                const uint64_t serial = roams_;
                after(kFhkmRequestMs, [this, serial] {
                    if (!roam_ || roam_->serial != serial) return;
                    const Roam roam = *roam_;
                    roam_.reset();
                    log("no FHKM request from the station");
                    roamTo(*scenario_.find(roam.to), nullptr, roam.timestamp);
                });
                return;
            }
            roamTo(*best, nullptr, timestamp);
            return;
        } else if (lost) {
            log("lost " + ap->name);
            loseAssociation(true);
            return;
        }
    }
    if (int bars = barsFor(rssi); bars != bars_) {
        bars_ = bars;
        emit(20, intBytes(bars));
    }
}

// The records at the offsets the handset's statistics pages read; receive
// and transmit counters are tiwlan0's own, the rest the simulator's.
Reply World::statistics(bool tx) {
    Counters c = counters_ ? counters_() : Counters{};
    if (!tx) {
        Bytes r(TIWLAN_STATISTICS_SIZE, 0);
        uint32_t beacons = beaconsHeard_ + (associatedName_.empty() ? 0 : beaconsSince());
        const std::pair<size_t, uint32_t> kFields[] = {
            {208, c.rxPackets},
            {212, c.rxErrors},
            {224, c.rxPackets - std::min(c.rxPackets, c.rxMulticast)},
            {232, c.rxMulticast},
            {252, c.rxCrcErrors},
            {260, beacons},
            {264, assocRejects_},
            {272, authRejects_}};
        for (auto [at, v] : kFields) putWord(r, at, v);
        return {0, r};
    }
    Bytes r(TIWLAN_TX_STATISTICS_SIZE, 0);
    const std::pair<size_t, uint32_t> kFields[] = {
        {32, c.txPackets},
        {36, c.txErrors},
        {44, c.txPackets},
        {240, c.txPackets - std::min(c.txPackets, c.txErrors)}};
    for (auto [at, v] : kFields) putWord(r, at, v);
    return {0, r};
}

void World::receive(const Bytes& frame) {
    std::lock_guard lock(mutex_);
    receiveLocked(frame);
}

void World::receiveLocked(const Bytes& frame) {
    if (state_ == kIdle || frame.size() <= 14) return;
    Mac dst;
    std::copy(frame.begin(), frame.begin() + 6, dst.begin());
    if (dst != own_ && dst != kPaeGroup) return;
    uint16_t type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
    if (type == 0x888e)
        emit(8, frame);
    else if (type == 0x88c7)
        emit(11, frame);
    // An authenticator's EAP-Failure: the access point refuses the station
    // once the supplicant has had the frame, as it would deauthenticate it.
    const bool eapFailure =
        type == 0x888e && frame.size() >= 19 && frame[15] == 0 && frame[18] == 4;
    const AccessPoint* ap = scenario_.find(associatedName_);
    if (eapFailure && ap && ap->hostapd && awaitingCredentials_ && state_ == kAssociating) {
        const std::string name = associatedName_;
        const int64_t since = associatedSince_;
        after(kAuthenticateMs, [this, name, since] {
            if (associatedName_ == name && associatedSince_ == since && state_ == kAssociating &&
                awaitingCredentials_)
                authenticate(name);
        });
    }
}

std::string World::script(std::string_view line) {
    std::lock_guard lock(mutex_);
    runDue(now_());
    try {
        Words w = splitWords(line);
        if (w.empty()) return "";
        auto apNamed = [&](size_t i) {
            if (w.size() <= i) throw ParseError(w[0] + " needs an access point");
            AccessPoint* ap = scenario_.find(w[i]);
            if (!ap) throw ParseError("no access point " + w[i]);
            return ap;
        };
        const std::string& verb = w[0];
        if (verb == "rssi") {
            apNamed(1)->rssi = parseRssi(w, 2, seen_);
        } else if (verb == "drop") {
            apNamed(1)->vanishMs = seen_;
        } else if (verb == "restore") {
            AccessPoint* ap = apNamed(1);
            ap->appearMs = seen_;
            ap->vanishMs = kNever;
        } else if (verb == "refuse" && w.size() == 3) {
            apNamed(1)->refusals = toInt(w[2], 0, 1000000);
        } else if (verb == "utilisation" && w.size() == 3) {
            apNamed(1)->utilisation = static_cast<uint8_t>(toInt(w[2], 0, 255));
        } else if (verb == "tspec" && w.size() == 3) {
            apNamed(1)->admitsTspec = w[2] == "accept";
        } else if (verb == "fail" && w.size() == 4) {
            failures_[static_cast<uint32_t>(toInt(w[1], 0, 0x7fffffff))] = {
                toInt(w[2], -0x7fffffff, 0x7fffffff), toInt(w[3], 1, 1000000)};
        } else if (verb == "withhold" && w.size() >= 2 && w[1] == "scan-complete") {
            withheldScans_ += w.size() > 2 ? toInt(w[2], 1, 1000000) : 1;
        } else if (verb == "fhkm-fault" && w.size() == 3 && (w[2] == "mic" || w[2] == "rn")) {
            fhkmFaults_[apNamed(1)->name] = w[2];
        } else if (verb == "rekey" && w.size() == 2) {
            rekey(*apNamed(1));
        } else if (verb == "disassociate" && w.size() == 1) {
            if (state_ != kIdle) loseAssociation(true);
        } else {
            throw ParseError("unknown script line");
        }
    } catch (const ParseError& e) {
        log("script: " + std::string(line) + ": " + e.what());
        return e.what();
    }
    log("script: " + std::string(line));
    runDue(seen_);
    return "";
}

// An access point of a pre-shared key runs the handshakes itself; its
// RSN element when that offers the pre-shared key, else its WPA element.
bool World::runsHandshake(const AccessPoint& ap) const {
    return ap.security == Security::Psk;
}

GroupKey& World::groupKey(const AccessPoint& ap) {
    GroupKey& gtk = groupKeys_[ap.name];
    if (gtk.key.empty()) {
        const Suites* suites = ap.rsn ? &*ap.rsn : ap.wpa ? &*ap.wpa : nullptr;
        gtk.key.resize(suites && suites->group == 2 ? 32 : 16);
        random_(gtk.key.data(), gtk.key.size());
    }
    return gtk;
}

void World::startHandshake() {
    const AccessPoint& ap = *scenario_.find(associatedName_);
    const bool psk = [](const std::optional<Suites>& s) {
        return s && std::find(s->akm.begin(), s->akm.end(), 2) != s->akm.end();
    }(ap.rsn);
    const bool rsn = psk || !ap.wpa;
    const Suites suites = rsn ? ap.rsn.value_or(Suites{}) : *ap.wpa;
    Bytes& pmk = pmks_[ap.name];
    if (pmk.empty()) pmk = pmkFromPassphrase(ap.secret, ap.ssid);
    KeyHandshake::Setup setup;
    setup.pmk = pmk;
    setup.aa.assign(ap.bssid.begin(), ap.bssid.end());
    setup.spa.assign(own_.begin(), own_.end());
    setup.apElement = securityElement(suites, rsn);
    // The handset's request answers the access point's element with the
    // same suites, or with its own choice where FHKM is offered.
    if (!association_.stationElement.empty())
        setup.stationElement = association_.stationElement;
    else if (!rsn || ap.rsn)
        setup.stationElement = setup.apElement;
    setup.fhkm = fhkmChosen();
    if (ap.warpUpdate && rsn) {
        // WARP's update element: OUI 00-C0-B9 type 5, the lifetime (seconds)
        // big-endian at element bytes 22-25.
        Bytes update{221, 24, 0x00, 0xc0, 0xb9, 5};
        update.resize(22);
        for (int shift = 24; shift >= 0; shift -= 8)
            update.push_back(static_cast<uint8_t>(*ap.warpUpdate >> shift));
        setup.message3Extra = update;
    }
    setup.pairwise = suites.pairwise.empty() ? 4 : suites.pairwise.front();
    groupKey(ap);  // made before the first ANonce
    pairing_ = {};
    pairing_.keys = std::make_unique<KeyHandshake>(std::move(setup), random_);
    pairing_.stage = Pairing::kMessage1;
    const std::string name = associatedName_;
    const int64_t since = associatedSince_;
    after(kAuthenticateMs, [this, name, since] {
        if (associatedName_ == name && associatedSince_ == since &&
            pairing_.stage == Pairing::kMessage1 && pairing_.sends == 0)
            sendHandshakeStep();
    });
}

// The stage's message (again), and a look a while later: without progress
// by then it goes once more, or the station is given up.
void World::sendHandshakeStep() {
    static const char* const kNames[] = {"", "4-way handshake message 1/4",
                                         "4-way handshake message 3/4", "",
                                         "group key handshake message 1/2"};
    AccessPoint& ap = *scenario_.find(associatedName_);
    Bytes eapol;
    switch (pairing_.stage) {
        case Pairing::kMessage1:
            eapol = pairing_.keys->message1();
            break;
        case Pairing::kMessage3:
            eapol = pairing_.keys->message3(groupKey(ap));
            break;
        case Pairing::kGroup:
            eapol = pairing_.keys->groupMessage1(groupKey(ap));
            break;
        default:
            return;
    }
    ++pairing_.sends;
    const uint64_t progress = ++pairing_.progress;
    log(ap.name + " sends " + kNames[pairing_.stage] +
        (pairing_.sends > 1 ? " again (" + std::to_string(pairing_.sends) + ")" : ""));
    Bytes frame(own_.begin(), own_.end());
    frame.insert(frame.end(), ap.bssid.begin(), ap.bssid.end());
    frame.insert(frame.end(), {0x88, 0x8e});
    frame.insert(frame.end(), eapol.begin(), eapol.end());
    if (air_)
        air_(frame);
    else
        receiveLocked(frame);
    const int64_t since = associatedSince_;
    after(kHandshakeRetryMs, [this, since, progress] {
        if (associatedSince_ != since || pairing_.progress != progress) return;
        if (pairing_.sends < kHandshakeSends)
            sendHandshakeStep();
        else
            deauthenticate(pairing_.stage == Pairing::kGroup ? "16: group key handshake timeout"
                                                             : "15: 4-way handshake timeout");
    });
}

void World::stationKeyFrame(const Bytes& frame) {
    if (!pairing_.keys || frame.size() < 18 || frame[12] != 0x88 || frame[13] != 0x8e) return;
    AccessPoint& ap = *scenario_.find(associatedName_);
    if (!std::equal(ap.bssid.begin(), ap.bssid.end(), frame.begin())) return;
    const Pairing::Stage stage = pairing_.stage;
    const char* message = stage == Pairing::kMessage1   ? "4-way handshake message 2/4"
                          : stage == Pairing::kMessage3 ? "4-way handshake message 4/4"
                                                        : "group key handshake message 2/2";
    switch (pairing_.keys->take(Bytes(frame.begin() + 14, frame.end()))) {
        case KeyHandshake::Outcome::kDropped:
            return;
        case KeyHandshake::Outcome::kMicFailure:
            log(ap.name + ": MIC failure in " + message);
            return;
        case KeyHandshake::Outcome::kMismatch:
            log(ap.name + " takes " + message);
            deauthenticate("17: the station's element differs from its association request");
            return;
        case KeyHandshake::Outcome::kMessage3:
            log(ap.name + " takes " + message);
            pairing_.stage = Pairing::kMessage3;
            pairing_.sends = 0;
            sendHandshakeStep();
            return;
        case KeyHandshake::Outcome::kAuthorised: {
            log(ap.name + " takes " + message);
            log(ap.name + " authorised the station");
            if (fhkmChosen()) remember(ap);
            pairing_.stage = Pairing::kDone;
            ++pairing_.progress;
            const bool joining = bars_ < 0;
            state_ = kConnected;
            if (joining) {
                emit(3);
                bars_ = barsFor(ap.rssiAt(seen_));
                emit(20, intBytes(bars_));
            }
            // WPA carries the group key in a handshake of its own.
            if (!pairing_.keys->rsn()) {
                pairing_.stage = Pairing::kGroup;
                pairing_.sends = 0;
                sendHandshakeStep();
            }
            return;
        }
        case KeyHandshake::Outcome::kGroupDone:
            log(ap.name + " takes " + message);
            pairing_.stage = Pairing::kDone;
            ++pairing_.progress;
            return;
    }
}

// The keys the station hands its driver, held against those of the
// authenticator the record names by its BSSID: the key of a handshake that
// ended just before a roam comes after it, and belongs to the access point
// left.  Only the current association's pairwise keys are known.
void World::checkInstalledKey(const Bytes& record) {
    if (record.size() < kKeyAt) return;
    const uint32_t index = wordAt(record, kKeyIndexAt), length = wordAt(record, kKeyLengthAt);
    if (length == 0 || record.size() < kKeyAt + length) return;
    const Bytes key(record.begin() + kKeyAt, record.begin() + kKeyAt + length);
    Mac bssid;
    std::copy_n(record.begin() + kKeyBssidAt, bssid.size(), bssid.begin());
    AccessPoint* from = scenario_.findBssid(bssid);
    if (!from || !runsHandshake(*from)) return;
    AccessPoint& ap = *from;
    const bool current = ap.name == associatedName_ && pairing_.keys;
    std::string which;
    bool same = false;
    if (index == kKrkIndex || index & kPairwiseKey) {
        which = index == kKrkIndex ? "FHKM key request key" : "pairwise key";
        if (!current) {
            log(ap.name + ": the station's " + which + " came after the association ended");
            return;
        }
        // FHKM's key request key comes from the base key of the first-time
        // handshake.
        const Bytes& base = pairing_.keys->baseKey();
        same = index == kKrkIndex
                   ? base.size() >= 16 && key == Bytes(base.begin(), base.begin() + 16)
                   : key == pairing_.keys->temporalKey();
    } else if (index & kGroupKey) {
        const GroupKey& gtk = groupKey(ap);
        which = "group key " + std::to_string(index & 3);
        same = key == ((index & 3) == gtk.id ? gtk.key : previousGroupKeys_[ap.name]);
    } else {
        return;
    }
    log(ap.name + ": the station's " + which +
        (same ? " is the authenticator's" : " differs from the authenticator's"));
}

void World::deauthenticate(const std::string& why) {
    log(associatedName_ + " deauthenticates the station (reason " + why + ")");
    ++authRejects_;
    emit(17);
    loseAssociation(true);
}

// A new group key; a station associated and authorised takes it by the
// group key handshake.
void World::rekey(AccessPoint& ap) {
    GroupKey& gtk = groupKey(ap);
    gtk.id = gtk.id == 1 ? 2 : 1;
    previousGroupKeys_[ap.name] = gtk.key;
    random_(gtk.key.data(), gtk.key.size());
    log("rekey " + ap.name + ": group key " + std::to_string(gtk.id));
    if (associatedName_ != ap.name || !pairing_.keys) return;
    if (pairing_.stage == Pairing::kDone || pairing_.stage == Pairing::kGroup) {
        pairing_.stage = Pairing::kGroup;
        pairing_.sends = 0;
        sendHandshakeStep();
    }
}

}  // namespace wlansim

namespace wlansim {

// The station's RSN or WPA element with an access point that offers FHKM:
// its suites with the first pairwise cipher, and FHKM's key management
// alone when the driver's WVX configuration enables FHKM (bit 2), else the
// first other one.  Empty for an access point without FHKM (the
// association info then answers with the access point's own elements).
Bytes World::stationElement(const AccessPoint& ap, bool* fhkm) const {
    auto offers = [](const std::optional<Suites>& s) {
        return s && std::find(s->akm.begin(), s->akm.end(), kAkmFhkm) != s->akm.end();
    };
    if (fhkm) *fhkm = false;
    const bool rsn = offers(ap.rsn);
    if (!rsn && !offers(ap.wpa)) return {};
    Suites s = rsn ? *ap.rsn : *ap.wpa;
    if (s.pairwise.size() > 1) s.pairwise.resize(1);
    auto wvx = settings_.find(TIWLAN_CMD_WVX_CONFIG);
    const bool enabled = wvx != settings_.end() && (wordAt(wvx->second, 0) & 4);
    auto other = std::find_if(s.akm.begin(), s.akm.end(), [](uint8_t a) { return a != kAkmFhkm; });
    if (enabled || other == s.akm.end())
        s.akm = {kAkmFhkm};
    else
        s.akm = {*other};
    if (fhkm) *fhkm = s.akm.front() == kAkmFhkm;
    return securityElement(s, rsn);
}

bool World::fhkmChosen() const {
    return !associatedName_.empty() && fhkmChosen_;
}

// After a first-time handshake with FHKM: the access point's mobility
// domain keeps the station's base key and element, RN 1.
void World::remember(const AccessPoint& ap) {
    const std::string domain = ap.mobilityDomain.empty() ? "ap " + ap.name : ap.mobilityDomain;
    mobility_[domain][own_] = {pairing_.keys->baseKey(), association_.stationElement, 1};
}

// The driver moves to another access point: with an FHKM request the new
// one answers it in its reassociation response and the station resumes on
// those keys; otherwise (or when the request fails) its own handshake runs.
void World::roamTo(AccessPoint& to, const Bytes* request, const std::array<uint8_t, 8>& timestamp) {
    beaconsHeard_ += beaconsSince();
    log("roaming from " + associatedName_ + " to " + to.name);
    associate(&to);
    if (request) {
        association_.requestExtra = *request;
        association_.responseExtra = fhkmReassociation(to, *request, timestamp);
    }
    emit(0);
    emit(16);
    // The new access point's authenticator opens its port only after a
    // handshake of its own, or the station's word that the FHKM keys are in.
    if (!registrations_.empty() && runsHandshake(to)) {
        state_ = kAssociating;
        if (pairing_.stage == Pairing::kFhkm) {
            const int64_t since = associatedSince_;
            after(kFhkmResultMs, [this, since] {
                if (associatedSince_ != since || pairing_.stage != Pairing::kFhkm) return;
                log(associatedName_ + ": no FHKM result from the station");
                startHandshake();
            });
        } else {
            startHandshake();
        }
    }
    if (int bars = barsFor(to.rssiAt(seen_)); bars != bars_) {
        bars_ = bars;
        emit(20, intBytes(bars));
    }
}

// The new access point's side of a fast handoff: the request checked against
// what its mobility domain keeps of the station, the keys of the request's
// RN derived, the response element made (wrong on purpose after a
// `fhkm-fault` line).  Empty when the request does not hold.
Bytes World::fhkmReassociation(const AccessPoint& to, const Bytes& request,
                               const std::array<uint8_t, 8>& timestamp) {
    const std::string domain = to.mobilityDomain.empty() ? "ap " + to.name : to.mobilityDomain;
    const Bytes spa(own_.begin(), own_.end()), aa(to.bssid.begin(), to.bssid.end());
    auto& stations = mobility_[domain];
    auto known = stations.find(own_);
    std::string why = "no FHKM context for the station";
    const uint32_t rn = known == stations.end()
                            ? 0
                            : fhkmCheckRequest(known->second, spa, aa, request, timestamp, why);
    if (rn == 0) {
        log(to.name + " refuses the FHKM request (" + why + ")");
        return {};
    }
    known->second.rn = rn;
    const bool rsn =
        to.rsn && std::find(to.rsn->akm.begin(), to.rsn->akm.end(), kAkmFhkm) != to.rsn->akm.end();
    const Suites suites = rsn ? *to.rsn : *to.wpa;
    KeyHandshake::Setup setup;
    setup.aa = aa;
    setup.spa = spa;
    setup.apElement = securityElement(suites, rsn);
    setup.stationElement = association_.stationElement;
    setup.pairwise = suites.pairwise.empty() ? 4 : suites.pairwise.front();
    setup.fhkm = true;
    Bytes ptk = fhkmPtk(known->second.baseKey, rn, aa);
    Bytes response = fhkmResponse(ptk, rn, spa, setup.apElement, 0, groupKey(to), 0);
    pairing_ = {};
    pairing_.keys = std::make_unique<KeyHandshake>(std::move(setup), random_, std::move(ptk));
    pairing_.stage = Pairing::kFhkm;
    std::string fault;
    if (auto f = fhkmFaults_.find(to.name); f != fhkmFaults_.end()) {
        fault = f->second;
        fhkmFaults_.erase(f);
        if (fault == "mic") response[22] ^= 0x01;
        if (fault == "rn")
            for (int i = 0; i < 4; ++i) response[6 + i] = static_cast<uint8_t>((rn + 1) >> (8 * i));
    }
    log(to.name + " answers the FHKM reassociation request (RN " + std::to_string(rn) + ")" +
        (fault.empty() ? "" : " with a wrong " + (fault == "mic" ? std::string("MIC") : "RN")));
    return response;
}

void World::fhkmResult(bool success) {
    if (!success) {
        // The station keeps its keys untouched and starts afresh: a
        // first-time association's handshake.
        log(associatedName_ + ": the station refused the FHKM response");
        startHandshake();
        return;
    }
    log(associatedName_ + ": fast handoff done, the station is authorised");
    pairing_.stage = Pairing::kDone;
    ++pairing_.progress;
    state_ = kConnected;
}

}  // namespace wlansim
