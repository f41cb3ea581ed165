// The StatusInfo setters.  Each stores under semaphore 11 and posts its
// class-64 event itself, after the semaphore is given back, and only when the
// stored value changed: subscribers (linkmgr, gui, qdpd, ipmand) react to every
// post, so an unchanged value must stay silent.
#include <string.h>
#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>

#include "cfg_store.h"
#include "handset/cfgstore.h"
#include "handset/evhub.h"
#include "handset/sysinfo.h"
#include "status_internal.h"

namespace handset::status {
namespace {

// Null selects clock_gettime with CLOCK_REALTIME. setWallClockForTest stores here and
// readWallClock loads it on every call, so a swapped clock takes effect on the next increment.
std::atomic<WallClock> gWallClock{nullptr};

int readWallClock(timespec* now) {
    WallClock clock = gWallClock.load();
    return clock != nullptr ? clock(now) : clock_gettime(CLOCK_REALTIME, now);
}

// Fields that hold one word and post it under their own code.
struct WordField {
    int code;
    int32_t StatusInfo::*field;
};
// setStatus scans this table before anything else. A code listed here is always stored as one
// plain word, never reaches the switch, and its event carries the new value.
constexpr WordField kWordFields[] = {
    {CONFIG_STATUS_RTP_STREAMS_EVENT, &StatusInfo::rtpStreams},
    {CONFIG_STATUS_DSP_CHANNELS_EVENT, &StatusInfo::dspChannels},
    {CONFIG_STATUS_UI_ACTIVE_EVENT, &StatusInfo::uiActive},
    {CONFIG_STATUS_TOS_EVENT, &StatusInfo::tosValue},
    {CONFIG_STATUS_DSP_ACTIVE_EVENT, &StatusInfo::dspActive},
    {CONFIG_STATUS_DPM_DISABLE_EVENT, &StatusInfo::dpmDisable},
    {CONFIG_STATUS_DTIM_EVENT, &StatusInfo::dtimPeriod},
    {CONFIG_STATUS_PRESERVE_SYSLOG_EVENT, &StatusInfo::preserveSyslog},
    {CONFIG_STATUS_SIGNAL_STRENGTH_EVENT, &StatusInfo::signalStrength},
    {CONFIG_STATUS_DECRYPT_EVENT, &StatusInfo::cfgDecryptStatus},
    {CONFIG_STATUS_TRY_ROAMING_EVENT, &StatusInfo::tryRoaming},
};

// Internal codes that select one activity bit; all post code 19.
struct ActivityBit {
    int code;
    int32_t bit;
};
// The value that comes with one of these codes is read as on (nonzero) or off. The event carries
// the whole activity word, not just the changed bit.
constexpr ActivityBit kActivityBits[] = {
    {STATUS_CALL_STATE_CODE, STATUS_ACTIVITY_CALL},
    {STATUS_RTP_OUT_CODE, STATUS_ACTIVITY_RTP_OUT},
    {STATUS_RTP_IN_CODE, STATUS_ACTIVITY_RTP_IN},
    {STATUS_VAD_CODE, STATUS_ACTIVITY_VAD},
};

// setStatus refuses a TFTP update with fewer extra words than this. storeTftp itself copies sizeof
// tftpStatus bytes.
constexpr int kTftpWords = 9;
constexpr int kSecurityWords = 4;
// One byte of apName is kept for the terminator.
constexpr size_t kApNameMax = sizeof(StatusInfo::apName) - 1;

// An event to post once the semaphore is given back.
struct Event {
    // Stays false unless the change calls set, which is how an unchanged value stays silent.
    bool post = false;
    int code = 0;
    int value = 0;
    // False sends only the code word; send_config_changed_event_plus then drops the value and any
    // extras.
    bool withValue = true;
    // The code and value take two words of the event, so the extras get the rest of the limit.
    int32_t extras[STATUS_EVENT_MAX_WORDS - 2] = {};
    int nextras = 0;

    void set(int c, int v) {
        post = true;
        code = c;
        value = v;
    }
};

// Failed makes updateStatus return 0 and post nothing, even if the event was set.
enum class Outcome { Failed, Stored };

// Runs change(status, event) under semaphore 11, then posts the event when
// change asked for one.  A failure to give the semaphore back fails the call
// and posts nothing.
template <class Change>
int updateStatus(Change&& change) {
    // With no attached configuration block nothing can be stored, and the setter returns 0.
    PhoneCfg* block = cfg::attachedBlock();
    if (block == nullptr) return 0;
    Event event;
    {
        cfg::SemHold hold(CFG_TYPE_STATUS);
        if (!hold) return 0;
        // change runs with the semaphore held, so its compare and store are not interleaved with
        // another setter's.
        if (change(block->status, event) == Outcome::Failed) return 0;
        // Giving the semaphore back explicitly lets a failure be seen: the value stays stored, but
        // the call returns 0 and posts nothing.
        if (!hold.release()) return 0;
    }
    // The post's own result is ignored, so a refused or failed post still returns 1.
    if (event.post) {
        send_config_changed_event_plus(event.code, event.value, event.withValue ? 1 : 0,
                                       event.extras, event.nextras);
    }
    return 1;
}

int storeWord(int code, int32_t StatusInfo::*field, int value) {
    return updateStatus([&](StatusInfo& s, Event& e) {
        // Example: stored 3 and value 3 returns 1 silently; value 4 stores 4 and posts the field's
        // code with 4.
        if (s.*field != value) {
            s.*field = value;
            e.set(code, value);
        }
        return Outcome::Stored;
    });
}

int storeActivityBit(int32_t bit, int on) {
    return updateStatus([&](StatusInfo& s, Event& e) {
        // Example: activity 0x5, bit 0x4 and on 0 give 0x1, which is stored and posted. Clearing a
        // bit that is already clear leaves the word equal and stays silent.
        const int32_t bits = on ? (s.activity | bit) : (s.activity & ~bit);
        if (bits != s.activity) {
            s.activity = bits;
            e.set(CONFIG_STATUS_ACTIVITY_EVENT, bits);
        }
        return Outcome::Stored;
    });
}

int storeTftp(const int32_t* words) {
    return updateStatus([&](StatusInfo& s, Event& e) {
        // words must hold at least sizeof tftpStatus bytes. The block is compared and replaced as
        // a whole, and the event carries only the code.
        if (memcmp(s.tftpStatus, words, sizeof s.tftpStatus) != 0) {
            memcpy(s.tftpStatus, words, sizeof s.tftpStatus);
            e.set(CONFIG_STATUS_TFTP_EVENT, 0);
            e.withValue = false;
        }
        return Outcome::Stored;
    });
}

int storeSelectedProfile(int index, const int32_t* words, int nwords) {
    // A null list or a negative count is treated as no words, so only the index is compared and
    // posted.
    if (words == nullptr || nwords < 0) nwords = 0;
    return updateStatus([&](StatusInfo& s, Event& e) {
        // The security words describe the selected profile even when the
        // selection itself is unchanged, so they are stored regardless.
        const int stored = std::min(nwords, kSecurityWords);
        // Given fewer than kSecurityWords words, the remaining security words keep their old
        // values.
        for (int i = 0; i < stored; ++i) s.securityStatus[i] = words[i];
        if (s.selected_profile != index) {
            s.selected_profile = index;
            e.set(CONFIG_STATUS_SELECTED_PROFILE_EVENT, index);
            // Too many words for one event: stored all the same, and the
            // post refuses it.
            std::copy(words, words + std::min<int>(nwords, std::size(e.extras)), e.extras);
            e.nextras = nwords;
        }
        return Outcome::Stored;
    });
}

// A status value of two words (TSPEC, radio-active time): the event carries
// 0 and then both words.
int storePair(int32_t StatusInfo::*first, int32_t StatusInfo::*second, int code, int32_t a,
              int32_t b) {
    return updateStatus([&](StatusInfo& s, Event& e) {
        // If either word differs, both are rewritten. The event's value is 0 and both words follow
        // it, four words in all.
        if (s.*first != a || s.*second != b) {
            s.*first = a;
            s.*second = b;
            e.set(code, 0);
            e.extras[0] = a;
            e.extras[1] = b;
            e.nextras = 2;
        }
        return Outcome::Stored;
    });
}

int storeTspec(int32_t packetSize, int32_t meanRate) {
    return storePair(&StatusInfo::tspecPacketSize, &StatusInfo::tspecMeanRate,
                     CONFIG_STATUS_TSPEC_EVENT, packetSize, meanRate);
}

int storeActiveTime(int32_t seconds, int32_t nanoseconds) {
    return storePair(&StatusInfo::wlanActiveSec, &StatusInfo::wlanActiveNsec,
                     CONFIG_STATUS_WLAN_ACTIVE_TIME_EVENT, seconds, nanoseconds);
}

// name need not be terminated within maxLength bytes.
int storeApName(const char* name, size_t maxLength) {
    char wanted[sizeof(StatusInfo::apName)] = {};
    // Copies up to the first NUL within the limit. With limit 8, "ABCDEFGHIJ" copies 8 bytes and
    // "AB" copies 2, and the rest of wanted stays zero.
    memcpy(wanted, name, strnlen(name, std::min(maxLength, kApNameMax)));
    return updateStatus([&](StatusInfo& s, Event& e) {
        // The stored name is read bounded by its field: cfgstore may have
        // left it unterminated.
        const size_t storedLength = strnlen(s.apName, sizeof s.apName);
        // Lengths are compared first, so a stored name that is a prefix of the wanted one still
        // counts as changed.
        if (storedLength != strlen(wanted) || memcmp(s.apName, wanted, storedLength) != 0) {
            // The whole field is rewritten, zero padding included, so the stored name ends up
            // terminated.
            memcpy(s.apName, wanted, sizeof s.apName);
            e.set(CONFIG_STATUS_AP_NAME_EVENT, 0);
            e.withValue = false;
        }
        return Outcome::Stored;
    });
}

}  // namespace

// Atomic, so the clock can be swapped while another thread is inside incrWlanActiveTimeStatus.
void setWallClockForTest(WallClock clock) {
    gWallClock.store(clock);
}

}  // namespace handset::status

using namespace handset::status;

extern "C" {

int send_config_changed_event_plus(int code, int value, int withValue, const int32_t* extras,
                                   int nextras) {
    syslog(LOG_DEBUG, "libcfg send event: %d\n", code);
    // A null list counts as no extras, whatever nextras says.
    if (extras == nullptr) nextras = 0;
    // Example with a limit of 6 words: up to 4 extras are accepted; 5 returns -1 and nothing is
    // sent.
    if (nextras < 0 || 2 + nextras > STATUS_EVENT_MAX_WORDS) return -1;
    int32_t words[STATUS_EVENT_MAX_WORDS] = {code, value};
    std::copy(extras, extras + nextras, words + 2);
    // With withValue zero only the code word is sent. Otherwise the code, the value and the extras
    // go out, e.g. 4 words for two extras.
    return sendEventToEvhub(EVHUB_EVENT_CONFIG_MGR, withValue ? 2 + nextras : 1, words, 0);
}

// Returns 1 when the value was stored, changed or not. Returns 0 for an unknown code, too few
// extras or a failed store.
int setStatus(int value, int code, const int32_t* extras, int nextras) {
    for (const auto& f : kWordFields) {
        if (f.code == code) return storeWord(code, f.field, value);
    }
    for (const auto& a : kActivityBits) {
        if (a.code == code) return storeActivityBit(a.bit, value);
    }
    if (extras == nullptr) nextras = 0;
    switch (code) {
        case CONFIG_STATUS_TFTP_EVENT:
            return nextras >= kTftpWords ? storeTftp(extras) : 0;
        case CONFIG_STATUS_SELECTED_PROFILE_EVENT:
            return storeSelectedProfile(value, extras, nextras);
        case CONFIG_STATUS_TSPEC_EVENT:
            return nextras >= 2 ? storeTspec(extras[0], extras[1]) : 0;
        case CONFIG_STATUS_WLAN_ACTIVE_TIME_EVENT:
            return nextras >= 2 ? storeActiveTime(extras[0], extras[1]) : 0;
        case CONFIG_STATUS_AP_NAME_EVENT:
            // nextras words set the byte limit: 3 words let at most 12 name bytes through, and a
            // NUL may end the name earlier.
            return nextras > 0 ? storeApName(reinterpret_cast<const char*>(extras),
                                             static_cast<size_t>(nextras) * sizeof(int32_t))
                               : 0;
        default:
            syslog(LOG_ERR, "Unknown status event: %d\n", code);
            return 0;
    }
}

// These four go through kActivityBits; a nonzero on sets the bit.
int setCallStateStatus(int on) {
    return setStatus(on, STATUS_CALL_STATE_CODE, nullptr, 0);
}
int setRTPOutStatus(int on) {
    return setStatus(on, STATUS_RTP_OUT_CODE, nullptr, 0);
}
int setRTPInStatus(int on) {
    return setStatus(on, STATUS_RTP_IN_CODE, nullptr, 0);
}
int setVADStatus(int on) {
    return setStatus(on, STATUS_VAD_CODE, nullptr, 0);
}

int setRTPStreamsStatus(int value) {
    return setStatus(value, CONFIG_STATUS_RTP_STREAMS_EVENT, nullptr, 0);
}
int setDSPChannelsStatus(int value) {
    return setStatus(value, CONFIG_STATUS_DSP_CHANNELS_EVENT, nullptr, 0);
}
int setUIActiveStatus(int value) {
    return setStatus(value, CONFIG_STATUS_UI_ACTIVE_EVENT, nullptr, 0);
}
int setTOSValueStatus(int value) {
    return setStatus(value, CONFIG_STATUS_TOS_EVENT, nullptr, 0);
}
int setDSPActiveStatus(int value) {
    return setStatus(value, CONFIG_STATUS_DSP_ACTIVE_EVENT, nullptr, 0);
}
int setDTIMPeriodStatus(int value) {
    return setStatus(value, CONFIG_STATUS_DTIM_EVENT, nullptr, 0);
}
int setPreserveSyslogStatus(int value) {
    return setStatus(value, CONFIG_STATUS_PRESERVE_SYSLOG_EVENT, nullptr, 0);
}
int setSignalStrengthStatus(int value) {
    return setStatus(value, CONFIG_STATUS_SIGNAL_STRENGTH_EVENT, nullptr, 0);
}
int setCfgDecryptStatus(int value) {
    return setStatus(value, CONFIG_STATUS_DECRYPT_EVENT, nullptr, 0);
}
int setTryRoamingStatus(int value) {
    return setStatus(value, CONFIG_STATUS_TRY_ROAMING_EVENT, nullptr, 0);
}

// Calls storeSelectedProfile directly, so the same handling of null lists and negative counts
// applies.
int setSelectedProfileStatus(int index, const int32_t* securityWords, int nwords) {
    return storeSelectedProfile(index, securityWords, nwords);
}

int setTSPECStatus(int packetSize, int meanRate) {
    return storeTspec(packetSize, meanRate);
}

int setTftpStatus(const int32_t* words) {
    return words != nullptr ? storeTftp(words) : 0;
}

int setLoadServerStatus(const void* record) {
    if (record == nullptr) return 0;
    int32_t address;
    // The word at byte offset 68 is copied with memcpy, so the record need not be aligned for
    // int32_t.
    memcpy(&address, static_cast<const uint8_t*>(record) + 68, sizeof address);
    // Stored without any compare and never posted.
    return updateStatus([&](StatusInfo& s, Event&) {
        s.loadServer = address;
        return Outcome::Stored;
    });
}

int setAPNameStatus(const char* name) {
    // A null name stores the empty name, which posts only if a name was stored before.
    return storeApName(name != nullptr ? name : "", kApNameMax);
}

// The plain word path in setStatus replaces all of dpmDisable. This path sets or clears only the
// given bits and posts the whole resulting mask.
int setDpmDisable(int bit, int on) {
    return updateStatus([&](StatusInfo& s, Event& e) {
        const int32_t mask = on ? (s.dpmDisable | bit) : (s.dpmDisable & ~bit);
        if (mask != s.dpmDisable) {
            s.dpmDisable = mask;
            e.set(CONFIG_STATUS_DPM_DISABLE_EVENT, mask);
        }
        return Outcome::Stored;
    });
}

int setCertGenerationStatus(int on) {
    return setDpmDisable(DPM_DISABLE_CERT_GENERATION, on);
}
int setFirmwareUpdateStatus(int on) {
    return setDpmDisable(DPM_DISABLE_FIRMWARE_UPDATE, on);
}
int setDPMInitStatus(int on) {
    return setDpmDisable(DPM_DISABLE_DPM_INIT, on);
}
int setDPMPACProvisionStatus(int on) {
    return setDpmDisable(DPM_DISABLE_PAC_PROVISIONING, on);
}

int setLEDStatusInfo(int index, int first, int second) {
    // An index outside 0..7 returns 0 without taking the semaphore; in range, both values are
    // stored without a compare and never posted.
    if (index < 0 || index > 7) return 0;
    return updateStatus([&](StatusInfo& s, Event&) {
        s.ledFirst[index] = first;
        s.ledSecond[index] = second;
        return Outcome::Stored;
    });
}

int incrWlanActiveTimeStatus(int milliseconds) {
    syslog(LOG_INFO, "increment WLAN active time: %d\n", milliseconds);
    // Set inside the change but logged only after the semaphore is given back.
    bool notIncremented = false;
    int32_t stored[2] = {}, requested[2] = {};
    const int result = updateStatus([&](StatusInfo& s, Event& e) {
        timespec now;
        // A clock failure fails the whole call: nothing is stored or posted, and the call returns
        // 0.
        if (readWallClock(&now) != 0) {
            syslog(LOG_ERR, "clock_gettime failed in incrWlanActiveTimeStatus");
            return Outcome::Failed;
        }
        constexpr int64_t kNs = 1000000000;
        // Computed in 64 bits before it is split. Example: now = 100 s 900000000 ns plus 250 ms
        // gives 101150000000 ns, i.e. 101 s and 150000000 ns.
        const int64_t end = static_cast<int64_t>(now.tv_sec) * kNs + now.tv_nsec +
                            static_cast<int64_t>(milliseconds) * 1000000;
        requested[0] = static_cast<int32_t>(end / kNs);
        requested[1] = static_cast<int32_t>(end % kNs);
        stored[0] = s.wlanActiveSec;
        stored[1] = s.wlanActiveNsec;
        // Only a later end time is stored, so the active time never moves back. An end at or
        // before the stored time changes nothing and is only logged.
        if (requested[0] > stored[0] || (requested[0] == stored[0] && requested[1] > stored[1])) {
            s.wlanActiveSec = requested[0];
            s.wlanActiveNsec = requested[1];
            e.set(CONFIG_STATUS_WLAN_ACTIVE_TIME_EVENT, 0);
            e.extras[0] = requested[0];
            e.extras[1] = requested[1];
            e.nextras = 2;
        } else {
            notIncremented = true;
        }
        return Outcome::Stored;
    });
    // Logged only on success, because stored and requested are filled only when the clock was
    // read.
    if (result && notIncremented) {
        syslog(LOG_INFO, "WLAN active time not incremented. status: %d %d requested: %d %d",
               stored[0], stored[1], requested[0], requested[1]);
    }
    return result;
}

}  // extern "C"
