// The ring lists, the signalling queries, DSCP names and the entries the
// signalling process no longer answers.
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "apps/basic.h"
#include "handset/cxx/io.h"
#include "libhandset.h"
#include "render/measure.h"
#include "settings/settings_cache.h"

// Both lists stay null until loadRingLists; ringName checks ringList for null.
RingList* ringList = nullptr;
RingList* distinctiveRingList = nullptr;

namespace {

// Leaves one byte of each 40-byte name for the terminating zero.
constexpr size_t kRingValueMax = RING_NAME_LEN - 1;
// fitText keeps at most this many bytes of its input before fitting it.
constexpr size_t kFitMax = 255;

// The text after tag up to the next "<" (or the text's end), cut to fit.
void copyValue(std::string_view text, size_t tagEnd, char* out) {
    // When no "<" follows, find gives npos and std::min picks 39. Example: "Bells</DisplayName>"
    // gives "Bells"; a 50-character value is cut to its first 39.
    std::string_view value = text.substr(tagEnd);
    value = value.substr(0, std::min(value.find('<'), kRingValueMax));
    value.copy(out, value.size());
    out[value.size()] = '\0';
}

// A ring list holds at most 50 entries of two short names: more than this
// is no list of ours.
constexpr size_t kRingListFileMax = 64 * 1024;

// The file's text; empty when it is missing, not a regular file or a link,
// or not this user's own with one name (as the status lines' file is
// judged): anyone may put a file in /var/tmp before the list arrives.
std::string readRingListFile(const char* path) {
    std::string text;
    struct stat st {};
    // A missing file (ENOENT) is silent; any other read failure is logged. Either way the text is
    // empty.
    if (handset::cxx::readRegularFile(path, kRingListFileMax, text, &st) != 0) {
        if (errno != ENOENT) syslog(LOG_ERR, "Ring list %s refused\n", path);
    } else if (!handset::cxx::ownSingleFile(st)) {
        syslog(LOG_ERR, "Ring list %s refused\n", path);
        text.clear();
    }
    return text;
}

// Atomic because the event-hub thread sets it and the main loop clears it.
std::atomic<bool> reloadAsked{false};

}  // namespace

// ---- ring lists ----

void parseRingList(const char* data, RingList* list) {
    constexpr std::string_view kRing = "<Ring>", kRingEnd = "</Ring>";
    constexpr std::string_view kName = "<DisplayName>", kFile = "<FileName>";
    const std::string_view text = data;
    size_t from = 0;
    // Entries are appended after list->count, so callers clear the list first, as loadRingLists
    // does. Parsing stops at 50 entries, at the first "<Ring>" lacking either tag after it, or
    // after an entry with no "</Ring>".
    while (list->count < RING_ENTRIES) {
        const size_t ring = text.find(kRing, from);
        if (ring == std::string_view::npos) return;
        // Both tags are searched from the "<Ring>" onward, not only up to its "</Ring>".
        const size_t name = text.find(kName, ring);
        const size_t file = text.find(kFile, ring);
        if (name == std::string_view::npos || file == std::string_view::npos) return;
        copyValue(text, name + kName.size(), list->displayNames[list->count]);
        copyValue(text, file + kFile.size(), list->fileNames[list->count]);
        ++list->count;
        const size_t end = text.find(kRingEnd, ring);
        if (end == std::string_view::npos) return;
        from = end + kRingEnd.size();
    }
}

void loadRingLists() {
    // Each list is allocated once and cleared on every load, so a reload replaces the entries
    // rather than appending to them.
    if (ringList == nullptr) ringList = new RingList;
    if (distinctiveRingList == nullptr) distinctiveRingList = new RingList;
    *ringList = RingList{};
    *distinctiveRingList = RingList{};
    // An empty text from a refused or missing file has no "<Ring>", so that list ends with count
    // 0.
    parseRingList(readRingListFile(RING_LIST_PATH).c_str(), ringList);
    parseRingList(readRingListFile(DISTINCTIVE_RING_LIST_PATH).c_str(), distinctiveRingList);
    // Example: 45 rings and 8 distinctive rings give 5 copies, so ringList holds 50 while
    // distinctiveRingList keeps all 8.
    for (int i = 0; i < distinctiveRingList->count && ringList->count < RING_ENTRIES; ++i) {
        std::memcpy(ringList->displayNames[ringList->count], distinctiveRingList->displayNames[i],
                    RING_NAME_LEN);
        std::memcpy(ringList->fileNames[ringList->count], distinctiveRingList->fileNames[i],
                    RING_NAME_LEN);
        ++ringList->count;
    }
}

void requestRingListsReload() {
    reloadAsked = true;
}

void reloadRingListsIfAsked() {
    // exchange reads and clears the flag in one step. A request that arrives after this point,
    // even during the load, is kept for the next call.
    if (reloadAsked.exchange(false)) loadRingLists();
}

char* ringName(int type, char* buffer) {
    buffer[0] = '\0';
    if (type == 0) {
        std::snprintf(buffer, RING_NAME_LEN, "%s", "Chirp 1");
    } else if (ringList != nullptr && type >= 1 && type <= ringList->count) {
        std::snprintf(buffer, RING_NAME_LEN, "%s", ringList->displayNames[type - 1]);
    } else {
        syslog(LOG_ERR, "Invalid ring type %d\n", type);
    }
    return buffer;
}

// ---- signalling queries ----

namespace {

// Stops at size, so a settings field that fills its array without a zero is still read within
// bounds.
std::string bounded(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

struct DscpName {
    int tos;
    const char* name;
};
// The lookup compares the whole TOS byte, and the first matching row wins.
constexpr DscpName kDscpNames[] = {
    {0, "__Default;"}, {40, "AF11"},  {48, "AF12"},  {56, "AF13"},  {72, "AF21"},  {80, "AF22"},
    {88, "AF23"},      {104, "AF31"}, {112, "AF32"}, {120, "AF33"}, {136, "AF41"}, {144, "AF42"},
    {152, "AF43"},     {32, "CS1"},   {64, "CS2"},   {96, "CS3"},   {128, "CS4"},  {160, "CS5"},
    {192, "CS6"},      {224, "CS7"},  {184, "EF"},
};

}  // namespace

bool isIdle() {
    return getCurrentCallState() == 2;
}

bool isInCall() {
    const int state = getCurrentCallState();
    return state == 3 || state == 5 || state == 12;
}

bool callActive() {
    StatusInfo status{};
    // A failed getStatusInfo is logged and counts as no active call; otherwise bit 0 of activity
    // decides.
    if (getStatusInfo(&status) != 1) {
        syslog(LOG_ERR, "getcallstate error\n");
        return false;
    }
    return (status.activity & 1) != 0;
}

int settingsAccess() {
    return cfgUi.settingsAccess;
}

std::string userLocaleName() {
    return bounded(cfgUi.userLocaleName, sizeof cfgUi.userLocaleName);
}

int webAccess() {
    return cfgVcmp.webAccess;
}

std::string httpLanguage() {
    std::string code = bounded(cfgUi.langCode, sizeof cfgUi.langCode);
    // Example: "de_DE" gives "de-DE".
    if (code.empty()) return "en";
    std::replace(code.begin(), code.end(), '_', '-');
    return code;
}

std::string userLocaleCharset() {
    return bounded(cfgUi.userLocaleCharSet, sizeof cfgUi.userLocaleCharSet);
}

char* dscpName(int tos, char* buffer) {
    for (const DscpName& row : kDscpNames) {
        if (row.tos == tos) {
            std::snprintf(buffer, 16, "%s", row.name);
            return buffer;
        }
    }
    // A TOS byte missing from the table gives its upper six bits. Example: 100 >> 2 gives "25",
    // while 184 is found in the table as "EF".
    std::snprintf(buffer, 16, "%d", (tos >> 2) & 0x3F);
    return buffer;
}

std::string fitText(const char* text, int width) {
    // A null text becomes empty. FitText works on the buffer in place, and the resize keeps only
    // the text before the first zero.
    std::string fitted = bounded(text != nullptr ? text : "", kFitMax);
    FitText(fitted.data(), width);
    fitted.resize(std::strlen(fitted.c_str()));
    return fitted;
}

std::string fitServerName(int type, int width) {
    // Starts empty, so any type other than 1, 2 or 3 yields "". The forced last zero bounds
    // whatever the getter wrote.
    char name[129] = "";
    switch (type) {
        case 1:
            SIG3GUI_getPrimaryOSB(name, nullptr, nullptr);
            break;
        case 2:
            SIG3GUI_getStandbyOSB(name, nullptr, nullptr);
            break;
        case 3:
            SIG3GUI_getFBRS(name, nullptr, nullptr);
            break;
        default:
            break;
    }
    name[sizeof name - 1] = '\0';
    return fitText(name, width);
}

int clearCallList(int list) {
    return SIG3GUI_clearCidList(list);
}

// ---- placeholders ----

namespace {
void tbd(const char* name) {
    // Logs at info level with the caller's __func__ name.
    syslog(LOG_INFO, "%s:TBD\n", name);
}
}  // namespace

void SIG3_UnRegAndWatchDogStop() {
    tbd(__func__);
}
void SIG3_getGuiState() {
    tbd(__func__);
}
void Sig3Unregister() {
    tbd(__func__);
}
int getHasWebAccessFromTFTP() {
    tbd(__func__);
    // Reports web access as available, while the int-returning entries below report 0.
    return 1;
}
void SIG3GUI_getOsbVersion(char* dest) {
    tbd(__func__);
    // dest must hold at least four bytes for "TBD" and its zero.
    if (dest != nullptr) std::strcpy(dest, "TBD");
}
int getCallbackState() {
    tbd(__func__);
    return 0;
}
int getOsbVersion() {
    tbd(__func__);
    return 0;
}
void CheckSuspenedTxTask() {
    tbd(__func__);
}
void SIG3GUI_ClearOnHookNumber() {
    tbd(__func__);
}
int getDeviceInfoEntry() {
    // Unlike the entries above, this returns 0 without logging.
    return 0;
}
