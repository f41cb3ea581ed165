// The PhoneCfg block: attachment, section semaphores and the section
// accessors.  Sections are copied whole under their semaphore; setters tell
// cfgstore about a change only after giving the semaphore back.

#include "cfg_store.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "cfg_validate.h"
#include "handset/cfgstore.h"

using namespace handset::cfg;

namespace {

// Serialises attaching, detaching and the semaphore lookup; the two atomics below let the fast
// paths read without taking it.
std::mutex gAttachMutex;
std::atomic<PhoneCfg*> gBlock{nullptr};
std::atomic<int> gSemId{-1};

using Check = int (*)(const void*);

// Adapts a validator that takes a typed reference to the untyped Check signature stored in the
// table.
template <typename T, int (*F)(const T&)>
int checkAs(const void* p) {
    return F(*static_cast<const T*>(p));
}

// offset locates the first element in PhoneCfg; for the profile types, size is the stride between
// elements.
struct Section {
    int type;
    size_t offset;
    size_t size;
    // STATUS is the only entry with -1, so setCfgData refuses it.
    int eventCode;  // -1: not stored through setCfgData
    Check check;    // null: every value passes
    const char* failPrefix;
};

// Searched linearly by findSection; GLOBAL_WLAN and STATUS have no check, so any value is stored
// for them.
constexpr Section kSections[] = {
    {CFG_TYPE_WLAN_PROFILE, offsetof(PhoneCfg, wlanProfiles), sizeof(WlanProfile),
     CFG_EVENT_WLAN_PROFILE, checkAs<WlanProfile, checkWlanProfile>,
     "WLAN profile settings validation failed: %s\n"},
    {CFG_TYPE_GLOBAL_WLAN, offsetof(PhoneCfg, globalWlan), sizeof(GlobalWlanConfig),
     CFG_EVENT_GLOBAL_WLAN, nullptr, "Global WLAN settings validation failed: %s\n"},
    {CFG_TYPE_NETWORK_PROFILE, offsetof(PhoneCfg, networkProfiles), sizeof(NetworkProfile),
     CFG_EVENT_NETWORK, checkAs<NetworkProfile, checkNetworkProfile>,
     "Network profile settings validation failed: %s\n"},
    {CFG_TYPE_VCMP, offsetof(PhoneCfg, vcmp), sizeof(VCMPSettings), CFG_EVENT_VCMP,
     checkAs<VCMPSettings, checkVcmp>, "VCMP settings validation failed: %s\n"},
    {CFG_TYPE_MISC, offsetof(PhoneCfg, misc), sizeof(MiscSettings), CFG_EVENT_MISC,
     checkAs<MiscSettings, checkMisc>, "Misc settings validation failed: %s\n"},
    {CFG_TYPE_SYSLOG, offsetof(PhoneCfg, syslog), sizeof(SyslogSettings), CFG_EVENT_SYSLOG,
     checkAs<SyslogSettings, checkSyslog>, "Syslog settings validation failed: %s\n"},
    {CFG_TYPE_UI, offsetof(PhoneCfg, ui), sizeof(UISettings), CFG_EVENT_UI,
     checkAs<UISettings, checkUi>, "UI settings validation failed: %s\n"},
    {CFG_TYPE_URL, offsetof(PhoneCfg, url), sizeof(URLSettings), CFG_EVENT_URL,
     checkAs<URLSettings, checkUrl>, "URLS settings validation failed: %s\n"},
    {CFG_TYPE_SECURITY, offsetof(PhoneCfg, security), sizeof(SecuritySettings), CFG_EVENT_SECURITY,
     checkAs<SecuritySettings, checkSecurity>, "Security settings validation failed: %s\n"},
    {CFG_TYPE_STATUS, offsetof(PhoneCfg, status), sizeof(StatusInfo), -1, nullptr, nullptr},
    {CFG_TYPE_USB, offsetof(PhoneCfg, usb), sizeof(USBSettings), CFG_EVENT_USB,
     checkAs<USBSettings, checkUsb>, "USB settings validation failed: %s\n"},
    {CFG_TYPE_GLOBAL_MODE, offsetof(PhoneCfg, globalMode), sizeof(GlobalModeSettings),
     CFG_EVENT_GLOBAL_MODE, checkAs<GlobalModeSettings, checkGlobalMode>,
     "Global Mode settings validation failed: %s\n"},
};

const Section* findSection(int type) {
    for (const auto& s : kSections)
        if (s.type == type) return &s;
    return nullptr;
}

bool isProfileType(int type) {
    return type == CFG_TYPE_WLAN_PROFILE || type == CFG_TYPE_NETWORK_PROFILE;
}

bool validProfile(int index) {
    return index >= 0 && index < CFG_NUM_WLAN_PROFILES;
}

// SEM_UNDO makes the kernel reverse the operation if the process dies holding the semaphore; EINTR
// is retried, so a signal does not turn into a failed lock.
bool semop1(int semid, int semnum, short delta) {
    sembuf op{static_cast<unsigned short>(semnum), delta, SEM_UNDO};
    int rc;
    do {
        rc = semop(semid, &op, 1);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

// The semaphore set's id, looked up while none is known; gAttachMutex held.
int lookUpSemaphores() {
    int semid = gSemId.load();
    if (semid >= 0) return semid;
    // Without IPC_CREAT this only finds a set that already exists.
    semid = semget(ftok(CFG_KEY_PATH, CFG_SEM_KEY_ID), CFG_NUM_SEMS, 0666);
    if (semid < 0) {
        syslog(LOG_ERR, "libcfg semget failed: %m\n");
        return -1;
    }
    gSemId.store(semid);
    return semid;
}

// Example: index 2 of a profile section lies at offset plus twice the element size.
uint8_t* sectionAt(PhoneCfg* block, const Section& s, int index) {
    return reinterpret_cast<uint8_t*>(block) + s.offset + s.size * static_cast<size_t>(index);
}

// Stores one section (one profile for the profile types): steps 1 to 5 of
// the setter algorithm.  Result: 1 stored or unchanged, 0 failure; *changed
// tells whether cfgstore must hear about it.
int storeSection(const void* src, const Section& s, int index, bool* changed) {
    *changed = false;
    if (src == nullptr) return 0;
    PhoneCfg* block = attachedBlock();
    if (block == nullptr) return 0;
    // Uses the semaphore numbered by the section type; the destructor gives it back on every early
    // return.
    SemHold hold(s.type);
    if (!hold) return 0;
    uint8_t* dst = sectionAt(block, s, index);
    // An identical value returns 1 with changed left false, so cfgstore is not notified.
    if (std::memcmp(dst, src, s.size) != 0) {
        *changed = true;
        if (s.check != nullptr) {
            // The log line uses the local number: another setter may
            // overwrite the process-wide one before it is read.
            const int err = s.check(src);
            // cfg_errno receives the check result whether or not it is zero.
            cfg_errno = err;
            if (err != 0) syslog(LOG_ERR, s.failPrefix, cfgErrorText(err));
        }
        std::memcpy(dst, src, s.size);
        // Syslog settings are also written to flash while the semaphore is still held.
        if (s.type == CFG_TYPE_SYSLOG)
            writeSyslogConfigToFlash(static_cast<const SyslogSettings*>(src));
    }
    // The value is already copied when the release fails, and the result is then 0.
    return hold.release() ? 1 : 0;
}

}  // namespace

namespace handset::cfg {

// Attaches lazily through initCfg; if initCfg failed only on the semaphores, gBlock is already
// set, so the next call returns the block.
PhoneCfg* attachedBlock() {
    PhoneCfg* block = gBlock.load();
    if (block != nullptr) return block;
    if (!initCfg()) {
        syslog(LOG_ERR, "Unable to initialize the shared memory\n");
        return nullptr;
    }
    return gBlock.load();
}

// held_ records whether cfg_lock succeeded; the destructor unlocks only in that case.
SemHold::SemHold(int semnum) : semnum_(semnum), held_(cfg_lock(semnum) == 1) {}

SemHold::~SemHold() {
    if (held_) cfg_unlock(semnum_);
}

// Unlocks at most once; after this the destructor does nothing, and a second call returns false.
bool SemHold::release() {
    if (!held_) return false;
    held_ = false;
    return cfg_unlock(semnum_) == 1;
}

// Returns -1 when the block is not attached or the STATUS semaphore cannot be taken.
int selectedProfile() {
    PhoneCfg* block = attachedBlock();
    if (block == nullptr) return -1;
    SemHold hold(CFG_TYPE_STATUS);
    if (!hold) return -1;
    return block->status.selected_profile;
}

}  // namespace handset::cfg

int initCfg(void) {
    std::lock_guard<std::mutex> lock(gAttachMutex);
    if (gBlock.load() == nullptr) {
        // Without IPC_CREAT the segment must already exist, so cfgstore has to have created it.
        int shmid = shmget(ftok(CFG_KEY_PATH, CFG_SHM_KEY_ID), CFG_SHM_SIZE, 0666);
        if (shmid < 0) {
            syslog(LOG_ERR, "getCfgShm:shmget failed. Err: %m\n");
            return 0;
        }
        void* addr = shmat(shmid, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            syslog(LOG_ERR, "Error while attaching the Shared memory: %m\n");
            return 0;
        }
        gBlock.store(static_cast<PhoneCfg*>(addr));
    }
    // The block stays attached when the semaphores are missing: the unlocked
    // manufacturing sections remain readable, and the locked accessors look
    // the set up again (cfgstore creates it after the block).
    return lookUpSemaphores() >= 0 ? 1 : 0;
}

int cleanup(void) {
    std::lock_guard<std::mutex> lock(gAttachMutex);
    // exchange makes only one caller detach; clearing gSemId forces the next cfg_lock to look the
    // set up again.
    PhoneCfg* block = gBlock.exchange(nullptr);
    gSemId.store(-1);
    if (block != nullptr && shmdt(block) != 0) {
        syslog(LOG_ERR, "Error while dettaching the Shared memory: %m\n");
        return 0;
    }
    return 1;
}

int getCfgToken(int semid, int semnum) {
    // A delta of -1 waits until the semaphore is positive.
    if (!semop1(semid, semnum, -1)) {
        syslog(LOG_ERR, "getCfgToken:semop failed: %m\n");
        return 0;
    }
    return 1;
}

int releaseCfgToken(int semid, int semnum) {
    if (!semop1(semid, semnum, 1)) {
        syslog(LOG_ERR, "releaseCfgToken:semop failed: %m\n");
        return 0;
    }
    return 1;
}

int cfg_lock(int semnum) {
    int semid = gSemId.load();
    if (semid < 0) {
        std::lock_guard<std::mutex> lock(gAttachMutex);
        // When the lookup fails, semid stays -1 and getCfgToken then reports the failure.
        semid = lookUpSemaphores();
    }
    if (!getCfgToken(semid, semnum)) {
        syslog(LOG_ERR, "Failed to get cfg token\n");
        return 0;
    }
    return 1;
}

int cfg_unlock(int semnum) {
    if (!releaseCfgToken(gSemId.load(), semnum)) {
        syslog(LOG_ERR, "CFG: cfg_unlock failed\n");
        return 0;
    }
    return 1;
}

int getCfgData(void* dst, int index, int type) {
    if (dst == nullptr) return 0;
    PhoneCfg* block = attachedBlock();
    if (block == nullptr) return 0;
    const Section* s = findSection(type);
    if (s == nullptr) {
        syslog(LOG_ERR, "Unknown data type specified %d\n", type);
        return 1;
    }
    // Sections that are not profiles are always read at index 0.
    if (!isProfileType(type)) {
        index = 0;
    } else if (!validProfile(index)) {
        // Any index outside 0..3 (negative ones too) means the selected profile.
        index = selectedProfile();
        if (!validProfile(index)) return 1;
    }
    SemHold hold(type);
    if (!hold) return 0;
    // Only one profile element is copied, never the whole array.
    std::memcpy(dst, sectionAt(block, *s, index), s->size);
    return hold.release() ? 1 : 0;
}

int setCfgData(const void* src, int type) {
    const Section* s = findSection(type);
    // Profile types are refused because they need an index, and so are sections with no event
    // code.
    if (s == nullptr || isProfileType(type) || s->eventCode < 0) {
        syslog(LOG_ERR, "Unknown data type specified %d\n", type);
        return 1;
    }
    bool changed = false;
    if (!storeSection(src, *s, 0, &changed)) return 0;
    // The event is sent only after storeSection has released the semaphore; its result does not
    // change the 1 returned.
    if (changed) send_event_cfgstore(CFGSTORE_MSG_EVENT, s->eventCode);
    return 1;
}

int getWlanProfile(WlanProfile* dst, int index) {
    return getCfgData(dst, index, CFG_TYPE_WLAN_PROFILE);
}
int getSelectedWlanProfile(WlanProfile* dst) {
    return getWlanProfile(dst, CFG_NUM_WLAN_PROFILES);
}
int getNetworkProfile(NetworkProfile* dst, int index) {
    return getCfgData(dst, index, CFG_TYPE_NETWORK_PROFILE);
}
int getSelectedNetworkProfile(NetworkProfile* dst) {
    return getNetworkProfile(dst, CFG_NUM_NETWORK_PROFILES);
}
int getVCMPSettings(VCMPSettings* dst) {
    return getCfgData(dst, 0, CFG_TYPE_VCMP);
}
int getMiscSettings(MiscSettings* dst) {
    return getCfgData(dst, 0, CFG_TYPE_MISC);
}
int getSyslogSettings(SyslogSettings* dst) {
    return getCfgData(dst, 0, CFG_TYPE_SYSLOG);
}
int getUISettings(UISettings* dst) {
    return getCfgData(dst, 0, CFG_TYPE_UI);
}
int getURLSettings(URLSettings* dst) {
    return getCfgData(dst, 0, CFG_TYPE_URL);
}
int getSecuritySettings(SecuritySettings* dst) {
    return getCfgData(dst, 0, CFG_TYPE_SECURITY);
}
int getGlobalWlanConfig(GlobalWlanConfig* dst) {
    return getCfgData(dst, 0, CFG_TYPE_GLOBAL_WLAN);
}
int getStatusInfo(StatusInfo* dst) {
    return getCfgData(dst, 0, CFG_TYPE_STATUS);
}

int getUSBSettings(USBSettings* dst) {
    if (!getCfgData(dst, 0, CFG_TYPE_USB)) return 0;
    if (dst->useStatic == 0) {
        // With DHCP the live address is in the interface's network file.
        NetworkConfig net;
        // Here readNetworkConfig's 0 means success.
        if (readNetworkConfig(&net, "usb0") != 0) return 0;
        dst->ipAddr = net.ipAddr;
        dst->subnetMask = net.subnetMask;
    }
    return 1;
}

int getGlobalModeSettings(GlobalModeSettings* dst) {
    if (!getCfgData(dst, 0, CFG_TYPE_GLOBAL_MODE)) return 0;
    // Only the caller's copy is corrected: volumes above 6 become 3 and dock volumes above 10
    // become 5, while the block keeps the stored values.
    for (uint16_t* v :
         {&dst->speakerVolume, &dst->handsetVolume, &dst->headsetVolume, &dst->ringVolume})
        if (*v > 6) *v = 3;
    for (uint16_t* v : {&dst->dockSpeakerVolume, &dst->dockRingVolume})
        if (*v > 10) *v = 5;
    return 1;
}

int getNetworkSettings(NetworkConfig* dst) {
    return readNetworkConfig(dst, "tiwlan0");
}

// Read without any semaphore, like getMfgVar.
int getMfgInfo(MfgInfo* dst) {
    PhoneCfg* block = attachedBlock();
    if (block == nullptr || dst == nullptr) return 0;
    std::memcpy(dst, &block->mfgInfo, sizeof *dst);
    return 1;
}

int getMfgVar(MfgVar* dst) {
    PhoneCfg* block = attachedBlock();
    if (block == nullptr || dst == nullptr) return 0;
    std::memcpy(dst, &block->mfgVar, sizeof *dst);
    return 1;
}

namespace {
struct MfgElement {
    // The same bit selects the element and must be set in mfgVar.mask for the element to be
    // returned.
    int bit;
    size_t offset;
    size_t width;
    bool text;
};
constexpr MfgElement kMfgElements[] = {
    {MFG_ELEM_USB_HOST_ADDR, offsetof(MfgVar, usbHostAddr), 6, false},
    {MFG_ELEM_USB_VENDOR_ID, offsetof(MfgVar, usbVendorId), 4, false},
    {MFG_ELEM_USB_PRODUCT_ID, offsetof(MfgVar, usbProductId), 4, false},
    {MFG_ELEM_REG_DOMAIN, offsetof(MfgVar, regDomain), 4, false},
    {MFG_ELEM_BATTERY_OFFSET, offsetof(MfgVar, batteryOffset), 4, false},
    {MFG_ELEM_WORD28, offsetof(MfgVar, word28), 4, false},
    {MFG_ELEM_WORD32, offsetof(MfgVar, word32), 4, false},
    {MFG_ELEM_TEXT, offsetof(MfgVar, text), sizeof(MfgVar::text), true},
};
}  // namespace

// Returns -1 when not attached, 0 for a null dst, an unknown bit or an element absent from the
// mask, and 1 once copied.
int getMfgInfoElem(int elementBit, void* dst) {
    PhoneCfg* block = attachedBlock();
    if (block == nullptr) return -1;
    if (dst == nullptr) return 0;
    for (const auto& e : kMfgElements) {
        if (e.bit != elementBit) continue;
        if ((block->mfgVar.mask & e.bit) == 0) return 0;
        const auto* from = reinterpret_cast<const uint8_t*>(&block->mfgVar) + e.offset;
        size_t n = e.width;
        // A text is copied with its zero byte, but never past its field.
        if (e.text)
            n = std::min(e.width, strnlen(reinterpret_cast<const char*>(from), e.width) + 1);
        // Example: in a field wider than four bytes, the text "abc" copies 4 bytes, its zero
        // included.
        std::memcpy(dst, from, n);
        return 1;
    }
    return 0;
}

int setVCMPSettings(const VCMPSettings* src) {
    return setCfgData(src, CFG_TYPE_VCMP);
}
int setMiscSettings(const MiscSettings* src) {
    return setCfgData(src, CFG_TYPE_MISC);
}
int setSyslogSettings(const SyslogSettings* src) {
    return setCfgData(src, CFG_TYPE_SYSLOG);
}
int setUISettings(const UISettings* src) {
    return setCfgData(src, CFG_TYPE_UI);
}
int setURLSettings(const URLSettings* src) {
    return setCfgData(src, CFG_TYPE_URL);
}
int setSecuritySettings(const SecuritySettings* src) {
    return setCfgData(src, CFG_TYPE_SECURITY);
}
int setUSBSettings(const USBSettings* src) {
    return setCfgData(src, CFG_TYPE_USB);
}
int setGlobalModeSettings(const GlobalModeSettings* src) {
    return setCfgData(src, CFG_TYPE_GLOBAL_MODE);
}
int setGlobalWlanConfig(const GlobalWlanConfig* src) {
    return setCfgData(src, CFG_TYPE_GLOBAL_WLAN);
}

int setWlanProfile(const WlanProfile* src, int index) {
    if (!validProfile(index)) return 0;
    bool changed = false;
    if (!storeSection(src, *findSection(CFG_TYPE_WLAN_PROFILE), index, &changed)) return 0;
    // The event carries the profile index as its argument.
    if (changed) send_event_cfgstore2(CFGSTORE_MSG_EVENT, CFG_EVENT_WLAN_PROFILE, index);
    return 1;
}

int setNetworkProfile(const NetworkProfile* src, int index) {
    if (!validProfile(index)) return 0;
    bool changed = false;
    if (!storeSection(src, *findSection(CFG_TYPE_NETWORK_PROFILE), index, &changed)) return 0;
    if (changed) {
        // The selected profile is read after the store has released its semaphore; editing the
        // selected profile raises NETWORK, any other index raises NETWORK_PROFILE.
        int code = selectedProfile() == index ? CFG_EVENT_NETWORK : CFG_EVENT_NETWORK_PROFILE;
        send_event_cfgstore(CFGSTORE_MSG_EVENT, code);
    }
    return 1;
}

int setSelectedWlanProfile(const WlanProfile* src) {
    // The index comes from the status section, so a block that is not attached or a failed lock
    // gives -1 and the call returns 0.
    int index = selectedProfile();
    return validProfile(index) ? setWlanProfile(src, index) : 0;
}

int setSelectedNetworkProfile(const NetworkProfile* src) {
    int index = selectedProfile();
    return validProfile(index) ? setNetworkProfile(src, index) : 0;
}
