// The security pages: the security record (settings, certificate files and
// certd's CTL), the security menu, the trust list and the CTL file, and the
// two enrolment tools the gui starts.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/settings/network_helpers.h"
#include "apps/settings/security.h"
#include "apps/settings/settings_app.h"
#include "apps/settings/settings_pages.h"
#include "browser/browser.h"
#include "certd/sec_clock.h"
#include "certd/sec_req_clnt.h"
#include "certd/sec_req_ops.h"
#include "containers/containers.h"
#include "prompts/prompt_queue.h"
#include "settings/settings_cache.h"
#include "ui/children.h"
#include "ui/mainloop.h"

namespace settings {

namespace {

// The budget length: the outermost CertdBudget sets the certd deadline to the certd clock's
// current milliseconds plus this.
constexpr int kBudgetMs = 5000;
constexpr int kPhraseNotFound = 5854;
constexpr int kPhraseInstalled = 5866;
constexpr int kPhraseNotInstalled = 5867;
constexpr int kPhraseSelectSecurity = 5994;
constexpr int kPhraseMicFailed = 5832;
constexpr int kPhraseLscFailed = 5833;
constexpr int kPhraseInProgress = 5878;
constexpr int kPhraseMinimumLength = 5872;
constexpr int kPhraseCtlErased = 5855;
constexpr int kCtlErasedPromptId = 0x20003;
constexpr int kCtlErasedSeconds = 2;
// hashText puts a break after every seventh byte except the last: 20 bytes give three lines of 7,
// 7 and 6.
constexpr int kHashBytesPerLine = 7;

constexpr const char* kMicFile = "/flash1/tavnCert/certOK";
constexpr const char* kLscCert = "/flash0/sec/lsc0/phone.crt";
constexpr const char* kLscKey = "/flash0/sec/lsc0/phoneKey.pvt";
constexpr const char* kCapfLog = "/var/log/capfagent.log";

// Indexed by a CTL item's type: type 4 gives "CAPF Server"; a type outside 0..5 falls back to
// entry 0.
constexpr const char* kEntryTypes[] = {
    "Unknown",     "SASTSwitchboard", "Switchboard / TFTP Server",
    "TFTP Server", "CAPF Server",     "Unknown"};

// Any stat failure, not only a missing file, answers false.
bool exists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

// snprintf always terminates and cuts the text to 31 characters, so each name and type of the
// record stays a C string.
void setText(char (&field)[32], const char* text) {
    std::snprintf(field, sizeof field, "%s", text);
}

// The security menu on screen now.
bool securityMenuShown() {
    // secConfig uses this to drop a repeat refresh once the user has left the security menu.
    return state().active && state().page == kPageSecurity;
}

// Phrase id 0 empties the text; text must hold RESULT_TEXT_LEN bytes.
void setResult(char* text, int phraseId) {
    std::snprintf(text, RESULT_TEXT_LEN, "%s", phraseId != 0 ? phrase(phraseId).c_str() : "");
}

// Starts a tool without a shell; its pid is reaped by the signal thread.
// stdoutPath, when given, takes its standard output.  -1 when no child.
pid_t startTool(const char* const* argv, const char* stdoutPath) {
    int out = -1;
    if (stdoutPath != nullptr) {
        // O_APPEND keeps earlier runs' output, O_NOFOLLOW refuses a symbolic link at the path, and
        // O_CLOEXEC keeps the descriptor out of other execs; dup2 below gives this child its own
        // copy.
        out = open(stdoutPath, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
        // A log that cannot be opened does not stop the tool: the child then writes to the gui's
        // own standard output.
        if (out < 0) syslog(LOG_ERR, "cannot open %s: %m\n", stdoutPath);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // A child of a threaded process only execs.
        if (out >= 0) dup2(out, STDOUT_FILENO);
        // execv does no PATH search, so argv[0] must be a full path, and the array must end with
        // nullptr.
        execv(argv[0], const_cast<char* const*>(argv));
        // _exit skips the atexit handlers and stdio buffers copied from the parent; 127 marks an
        // exec that failed.
        _exit(127);
    }
    // The parent's copy is closed whether or not fork worked, so the descriptor is not kept.
    if (out >= 0) close(out);
    if (pid < 0) return -1;
    syslog(LOG_INFO, "Forked a process to start capfagent process\n");
    reapChildLater(pid);
    return pid;
}

// Each field is read up to its first NUL or its 32 bytes, and the two are joined by a vertical
// tab, the separator hashText puts between hash lines.
std::string entryLine(const SecurityRecord::Entry& e) {
    return std::string(e.type, strnlen(e.type, sizeof e.type)) + "\v" +
           std::string(e.name, strnlen(e.name, sizeof e.name));
}

// Adds the pairs icN and listN for N from 0 to count-1, in the record's order; an empty record
// adds nothing.
void addEntries(CardRequest& request, const SecurityRecord& record) {
    for (int i = 0; i < record.count; ++i)
        request.add("ic" + std::to_string(i), "icon_certificate.png")
            .add("list" + std::to_string(i), entryLine(record.entries[i]));
}

// Locked always gets the exit keys; capfAuthMode 1 read successfully with capfStatus 4 offers
// update; otherwise capfStatus 1 offers cancel, 2 and 4 exit, and any other value update.
const char* lscKeys(const SecuritySettings& security, bool securityRead) {
    if (!unlocked) return "secexitkeys";
    if (securityRead && security.capfAuthMode == 1 && capfStatus == 4) return "lscupdkeys";
    switch (capfStatus) {
        case 1:
            return "lsccancelkeys";
        case 2:
        case 4:
            return "lscexitkeys";
        default:
            return "lscupdkeys";
    }
}

}  // namespace

// ---- certd budget ----

CertdBudget::CertdBudget() : owner_(secReq_deadline() == 0) {
    // A deadline of 0 means none is set, so an inner budget finds it nonzero, keeps owner_ false,
    // and leaves both the deadline and its clearing to the outer one.
    if (owner_) secReq_setDeadline(certd::secClock().nowMs() + kBudgetMs);
}

CertdBudget::~CertdBudget() {
    // Clearing on scope exit lets the next page action start a fresh budget.
    if (owner_) secReq_setDeadline(0);
}

// ---- the record ----

bool buildSecurityRecord(SecurityRecord& record) {
    // Reset first, so a failure of the settings read leaves the record all zero.
    record = SecurityRecord{};
    SecuritySettings security{};
    if (getSecuritySettings(&security) != 1) {
        syslog(LOG_ERR, "Error while getting security configuration");
        return false;
    }
    record.mode = security.deviceSecurityMode;
    // Terminates the node name before it is tested and printed.
    security.capfNodeName[sizeof security.capfNodeName - 1] = '\0';
    // At most 20 characters of the name are used, and snprintf cuts the whole text at 31
    // characters.
    if (security.capfNodeName[0] != '\0')
        std::snprintf(record.capf, sizeof record.capf, "%.20s:%d", security.capfNodeName,
                      security.capfPort);
    record.micInstalled = exists(kMicFile) ? 1 : 0;
    // An LSC counts as installed only when the certificate and the key file both exist.
    record.lscInstalled = exists(kLscCert) && exists(kLscKey) ? 1 : 0;

    // Covers init, the CTL info and each item request below; under an outer budget this one leaves
    // the outer deadline.
    CertdBudget budget;
    if (secReq_initClient() != 0) {
        syslog(LOG_ERR, "Security API initialization failed\n");
        // Reset again because mode, capf and the certificate flags were already filled.
        record = SecurityRecord{};
        return false;
    }
    CtlInfo info{};
    if (secReq_getCTLInfo(&info) != 0) {
        syslog(LOG_ERR, "secReq_getCTLInfo failed\n");
        secReq_closeClient();
        record = SecurityRecord{};
        return false;
    }
    if (info.hasCtl != 0) {
        record.hasCtl = 1;
        // The length is certd's word: never past the 20 bytes.
        record.hashLength = std::clamp<int32_t>(info.hashLen, 0, int32_t(sizeof record.hash));
        // hashLength is 0..20 here, so the copy stays within hash; a negative length from certd
        // copies nothing.
        std::memcpy(record.hash, info.hash, size_t(record.hashLength));
        // Stops at certd's count or at 32 entries, whichever comes first; a failing item request
        // ends the list with what has been read.
        for (int i = 0; i < info.numEntries && i < kSecurityEntries; ++i) {
            CtlItem item{};
            if (secReq_getCTLItem(i, &item) != 0) break;
            // Absent items and type-0 items take no slot, so count can be lower than the number of
            // items asked for.
            if (item.hasItem == 0 || item.itemType == 0) continue;
            SecurityRecord::Entry& e = record.entries[record.count++];
            item.ipAddr[sizeof item.ipAddr - 1] = '\0';
            setText(e.name, item.ipAddr);
            const int type = item.itemType >= 0 && item.itemType < int(std::size(kEntryTypes))
                                 ? item.itemType
                                 : 0;
            setText(e.type, kEntryTypes[type]);
        }
    }
    // The FBRS router follows the CTL entries, only while a slot is free, and is listed even when
    // there is no CTL.
    if (security.fbrsIsSecure != 0 && record.count < kSecurityEntries) {
        VCMPSettings vcmp{};
        getVCMPSettings(&vcmp);
        SecurityRecord::Entry& e = record.entries[record.count++];
        char address[16];
        IpAddrToString(reinterpret_cast<const uint8_t*>(&vcmp.fbrsAddr), address);
        setText(e.name, address);
        setText(e.type, "FBRS Router");
    }
    // Closed here only on success; the CTL info failure closes the client itself, and a failed
    // init has no client to close.
    secReq_closeClient();
    return true;
}

std::string hashText(const SecurityRecord& record) {
    if (record.hasCtl == 0) return phrase(kPhraseNotFound);
    std::string text;
    for (int i = 0; i < record.hashLength; ++i) {
        char byte[4];
        // Each byte takes three characters and the terminator: 0x0a gives "0a ", so every line,
        // the last one included, ends in a space.
        std::snprintf(byte, sizeof byte, "%02x ", record.hash[i]);
        text += byte;
        // With 14 bytes the break comes after byte 7 only, since byte 14 is the last.
        if ((i + 1) % kHashBytesPerLine == 0 && i + 1 < record.hashLength) text += '\v';
    }
    return text;
}

// Modes 1 to 3 each have a phrase; any other value, 0 included, gets the fallback phrase that
// webAccessText also uses.
std::string securityModeText(int mode) {
    switch (mode) {
        case 1:
            return phrase(709);
        case 2:
            return phrase(710);
        case 3:
            return phrase(711);
        default:
            return phrase(5869);
    }
}

// Access 0, 1 and 2 each have a phrase; any other value gets the fallback.
std::string webAccessText(int access) {
    switch (access) {
        case 0:
            return phrase(448);
        case 1:
            return phrase(5897);
        case 2:
            return phrase(5739);
        default:
            return phrase(5869);
    }
}

// Answers 1 when certd's lookup returns 9 or 10, else 0; the deadline is this budget's unless an
// outer one is running.
int isServerInCTL(const char* address) {
    CertdBudget budget;
    secReq_initClient();
    const int answer = secReq_LookupSrvr(address, 1);  // a TFTP server
    const int listed = answer == 9 || answer == 10 ? 1 : 0;
    syslog(LOG_INFO, "isServerInCTL(%s)=> API_RETURN=%d, return=%d", address, answer, listed);
    return listed;
}

// ---- pages ----

void secConfig(SettingsState& s, List* params) {
    // A repeat request only refreshes the menu already on screen: it posts without showPage, so
    // the navigation helper does not run.
    const bool repeat = params != nullptr && DictGet(params, "repeat") != nullptr;
    if (repeat && !securityMenuShown()) return;
    // mayOpen shows its own refusal notice.
    if (!mayOpen()) return;
    SecurityRecord record;
    // The result is ignored: after a failure the record is all zero, so the page shows the
    // fallback mode, both certificates not installed and "Not Found".
    buildSecurityRecord(record);
    SecuritySettings security{};
    // Read again for lscKeys, which uses capfAuthMode only when this read succeeded.
    const bool securityRead = getSecuritySettings(&security) == 1;
    VCMPSettings vcmp{};
    getVCMPSettings(&vcmp);
    // The MIC update keys are offered only unlocked, with no MIC file and enrolStatus 0; otherwise
    // only exit.
    const bool micUpdate = unlocked && record.micInstalled == 0 && enrolStatus == 0;
    CardRequest request = CardRequest::card("SECCONFIG_MENU");
    request.add("lock", lockIcon(false))
        .add("sec", securityModeText(record.mode))
        .add("web", webAccessText(vcmp.webAccess))
        .add("mic", phrase(record.micInstalled != 0 ? kPhraseInstalled : kPhraseNotInstalled))
        .add("lsc", phrase(record.lscInstalled != 0 ? kPhraseInstalled : kPhraseNotInstalled))
        .add("ctlicon", record.hasCtl != 0 ? "setting_locked.png" : "")
        .add("ctl", hashText(record))
        .add("capf", record.capf)
        .add("mickeys", micUpdate ? "micupdkeys" : "secexitkeys")
        .add("lsckeys", lscKeys(security, securityRead))
        .add("micpro", enrolResult)
        .add("lscpro", capfResult)
        .add("defpro", phrase(kPhraseSelectSecurity));
    // A repeat sets the page code itself, since showPage is not called.
    if (repeat) {
        s.page = kPageSecurity;
        request.post();
        return;
    }
    showPage(kPageSecurity, request);
}

void trustList(SettingsState&, List*) {
    SecurityRecord record;
    buildSecurityRecord(record);
    CardRequest request = CardRequest::card("TRUSTLIST_MENU");
    addEntries(request, record);
    showPage(kPageTrustList, request);
}

void ctlFile(SettingsState& s, List*) {
    SecurityRecord record;
    buildSecurityRecord(record);
    CardRequest request = CardRequest::card("CTLFILE_MENU");
    request.add("lock", lockIcon(false))
        .add("ctlicon", record.hasCtl != 0 ? "setting_locked.png" : "")
        .add("ctl", hashText(record));
    addEntries(request, record);
    s.page = kPageCtlFile;
    request.post();
    // A second card posts the softkeys: the erase keys only when unlocked with a CTL, the same
    // conditions ctlErase checks.
    CardRequest::card(unlocked && record.hasCtl != 0 ? "CTLEraseKeys" : "CTLKeys").post();
    // navigate runs once, after both posts.
    navigate();
}

void ctlErase(SettingsState& s, List*) {
    // Only where the page offers it: the CTL page, unlocked, with a CTL.
    if (s.page != kPageCtlFile || !mayEdit(false)) return;
    {
        // One budget covers the record's certd calls and the delete, since the record's own budget
        // finds this deadline set and leaves it.
        CertdBudget budget;
        SecurityRecord record;
        // A failed build or no CTL returns without a notice and deletes nothing.
        if (!buildSecurityRecord(record) || record.hasCtl == 0) return;
        secReq_initClient();
        const int deleted = secReq_CTLdelete();
        secReq_closeClient();
        // On a nonzero answer the position is pushed and the CTL page drawn again with returning
        // set, so the CTL is still listed.
        if (deleted != 0) {
            syslog(LOG_ERR, "CTL delete not confirmed by certd (%d)\n", deleted);
            s.returning = 1;
            menustack::push();
            ctlFile(s, nullptr);
            return;
        }
    }
    // The budget's scope has ended, so the deadline is cleared before init is told to reset, the
    // application is released and the prompt shows for 2 seconds.
    syslog(LOG_CRIT, "CTL File erased\n");
    SendResetEventToInit();
    syslog(LOG_CRIT, "Resetting the device\n");
    post("event=APP_RELEASE");
    promptLevel5(kCtlErasedPromptId, kCtlErasedSeconds, phrase(kPhraseCtlErased).c_str());
}

void micUpdate(SettingsState& s, List*) {
    // Offered only unlocked, without a MIC and while none is running.
    if (!mayEdit(false) || enrolStatus != 0 || exists(kMicFile)) return;
    // The old result is cleared; a failed start writes the failure phrase, a started tool leaves
    // it empty and sets enrolStatus to 1.
    enrolResult[0] = '\0';
    static constexpr const char* kArgv[] = {
        "/sbin/lscfetch", "-f", "/etc/lscfetch.conf", "-d", "-l", "/var/log/lscfetch.log", nullptr};
    // No stdout path is given, so the tool writes to the gui's standard output.
    if (startTool(kArgv, nullptr) < 0)
        setResult(enrolResult, kPhraseMicFailed);
    else
        enrolStatus = 1;
    // returning makes secConfig's showPage restore the highlight of the security menu.
    s.returning = 1;
    secConfig(s, nullptr);
}

void lscUpdate(SettingsState&, List*) {
    if (!mayEdit(false)) return;
    SecuritySettings security{};
    // Refused only when the read succeeds and capfAuthMode is not 1; a failed read still opens the
    // page.
    if (getSecuritySettings(&security) == 1 && security.capfAuthMode != 1) {
        notice(kPhraseKeyNotActive);
        return;
    }
    showPage(kPageLscUpdate, CardRequest::card("LSCUPDATE"));
}

void lscSubmit(SettingsState& s, List* params) {
    if (s.page != kPageLscUpdate || !mayEdit(false)) return;
    const char* authstr = param(params, "authstr");
    const size_t length = std::strlen(authstr);
    // Accepts 4 to 10 characters, all digits: "1234" passes, while "", "123" and "12a4" get the
    // length notice.
    bool digits = length > 3 && length <= 10;
    for (const char* c = authstr; digits && *c != '\0'; ++c)
        digits = std::isdigit(static_cast<unsigned char>(*c)) != 0;
    if (!digits) {
        notice(kPhraseMinimumLength);
        return;
    }
    capfResult[0] = '\0';
    // authstr goes to capfagent as a single argument, without a shell.
    const char* argv[] = {"/sbin/capfagent", authstr, nullptr};
    // capfagent's standard output is appended to its log.
    if (startTool(argv, kCapfLog) < 0) {
        setResult(capfResult, kPhraseLscFailed);
    } else {
        // capfStatus 1 makes lscKeys offer cancel on the redrawn menu.
        capfStatus = 1;
        setResult(capfResult, kPhraseInProgress);
    }
    s.returning = 1;
    secConfig(s, nullptr);
}

void lscCancel(SettingsState& s, List*) {
    syslog(LOG_INFO, "User Canceled LSC update\n");
    {
        CertdBudget budget;
        secReq_initClient();
        secReq_cancelCapf();
        secReq_closeClient();
    }
    // capfStatus 2 makes lscKeys offer exit, and the result line goes back to the select phrase.
    capfStatus = 2;
    setResult(capfResult, kPhraseSelectSecurity);
    // The menu position is pushed before the redraw with returning set.
    menustack::push();
    s.returning = 1;
    secConfig(s, nullptr);
}

}  // namespace settings
