// The certd request operations: each takes the slot, fills its payload,
// sends with its fixed time-out, waits for the reply and copies the payload.
#include "certd/sec_req_ops.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "sec_req_internal.h"

namespace {

using namespace certd::detail;
namespace off = certd::off;
namespace len = certd::len;

// The seconds each send is given: two minutes for CTL and certificate requests, 20 for CAPF
// requests. The CTL update passes 0 instead.
constexpr int kCtlTimeout = 120, kCapfTimeout = 20;
// Highest index secReq_getCTLItem accepts. 100 itself passes and 101 is refused, so indexes 0 to
// 100 can be asked for.
constexpr int kMaxCtlIndex = 100;
// Number of consecutive busy polls that secReq_getCapfStatus answers from its cache before
// dropping it.
constexpr int kMaxBusyPolls = 10;

// Indexed by the CAPF status number that secCapfStatusText receives.
constexpr const char* kCapfStatusTexts[] = {
    "NONE",
    "LSC operation started",
    "Connecting to CAPF server",
    "Failed conn to CAPF server",
    "Connected to CAPF server",
    "Authenticating with CAPF",
    "LSC  authentication error",
    "Generating key for LSC",
    "LSC Key Gen failed",
    "LSC operation in progress",
    "Retrying...Please wait",
    "LSC operation cancelled",
    "LSC operation aborted",
    "LSC operation timed out",
    "LSC operation failed",
    "Success",
    "LSC installed",
    "LSC updated",
    "LSC deleted",
};
// Pins the table at 19 entries, so adding or removing a text without updating this check fails to
// compile.
static_assert(std::size(kCapfStatusTexts) == 19);

// CAPF status cache: the last status received and the polls that found the slot busy.
std::mutex capfMutex;
// A status of -1 means no status is known yet. A cache that was never filled keeps its reason of
// -1, because the fallback only rewrites the reason when the status is 0 or more.
CapfStatus capfCache{{}, -1, -1};
// Counts polls in a row that found the slot busy. A received status or any reply to a CAPF start
// sets it back to 0.
int capfBusyPolls = 0;

// Records the bad-argument error and returns the 1 that every operation here uses for a local
// failure.
int argError(const char* text) {
    secErr_setLast(SEC_ERR_INTERNAL, SEC_INT_BAD_ARG, text);
    return 1;
}

// One request in the slot; released when the exchange goes out of scope.
class Exchange {
  public:
    // `func` is the operation the busy line is logged under.
    explicit Exchange(const char* func) : slot_(secReq_acquireSlot()) {
        // No slot means an earlier request is still pending. The busy error recorded here is what
        // secReq_getCapfStatus later reads to choose its cache path.
        if (!slot_) {
            secLog_setLocation(SEC_LOG_EROR, __FILE__, __LINE__, func);
            secLog_print("** resource busy, last request pending");
            secErr_setLast(SEC_ERR_INTERNAL, SEC_INT_RESOURCE_BUSY, "resource busy");
        }
    }
    // Frees the slot on every return path, including early failures, so the next operation can
    // acquire it.
    ~Exchange() {
        if (slot_) freeSecReq(slot_);
    }
    // A copy would free the same slot a second time.
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    bool ok() const { return slot_ != nullptr; }
    uint8_t* req() { return reinterpret_cast<uint8_t*>(&slot_->req); }
    const uint8_t* rep() const { return reinterpret_cast<const uint8_t*>(&slot_->rep); }
    const SecRepHdr& repHdr() const { return slot_->rep.hdr; }

    // Sends `length` bytes; false when sending failed (the slot then holds the failure).
    bool send(int type, int seconds, int length) {
        slot_->reqLen = length;
        // Sending succeeds only when sendSecReq returns 0 and the reply header has not been marked
        // SEC_ST_FAILED.
        return sendSecReq(slot_, type, seconds) == 0 && slot_->rep.hdr.status != SEC_ST_FAILED;
    }
    // The reply's status, or 1; `replied` tells whether certd answered.  A
    // successful reply too short for its payload counts as a bad reply, so a
    // caller never takes the zeroed rest of the buffer as certd's answer.
    int wait(bool& replied) {
        int st = recvReply(slot_, replied);
        // For example, a header-only request has a minimum of 84. An OK reply of 80 bytes is
        // therefore turned into a local bad-reply failure, and failReply makes the result 1.
        if (replied && st == SEC_ST_OK && slot_->repLen < minReplyLength(slot_->reqType)) {
            SEC_LOG(EROR, "rcvd bad sized reply");
            replied = false;
            st = failReply(slot_, SEC_ERR_INTERNAL, SEC_INT_BAD_REP, "bad reply size");
        }
        return st;
    }

  private:
    SecReqSlot* slot_;
};

// A request without payload whose reply carries none: 0 or the status.
int simpleRequest(const char* func, int type, int seconds) {
    secErr_clear();
    Exchange x(func);
    if (!x.ok()) return 1;
    if (!x.send(type, seconds, len::kHeaderOnly)) return 1;
    bool replied;
    // The reply's status, or 1 on a local failure, is returned unchanged.
    return x.wait(replied);
}

void copyText(uint8_t* buf, int offset, int size, const char* text) {
    // The whole field is zeroed first, so a shorter text ends in zeros. A text of `size`
    // characters or more is cut at `size` with no terminator, and a null text leaves the field all
    // zero.
    std::memset(buf + offset, 0, size);
    if (text) std::memcpy(buf + offset, text, strnlen(text, size));
}

// Lengths that came from certd never reach past their fields.
int32_t clampLen(int32_t length, int size) {
    // For example, a length of -5 becomes 0, and a length beyond the field becomes the field's
    // size.
    return std::clamp<int32_t>(length, 0, size);
}

}  // namespace

const char* secCapfStatusText(int32_t status) {
    // Statuses 0 to 18 index the table. Negative values and values of 19 or more give "UNKNOWN".
    return status >= 0 && status < int32_t(std::size(kCapfStatusTexts)) ? kCapfStatusTexts[status]
                                                                        : "UNKNOWN";
}

const char* secCapfEndReasonName(int32_t reason) {
    // Any reason other than the three named ones maps to "END_UNEXPECTED".
    switch (reason) {
        case CAPF_END_NO_ACTION:
            return "END_NO_ACTION";
        case CAPF_END_CERT_UPDATE:
            return "END_CERT_UPDATE";
        case CAPF_END_NA:
            return "END_NA";
        default:
            return "END_UNEXPECTED";
    }
}

int secReq_CTLupdate(int* tftpErr) {
    // Zeroed before any check, so the caller sees a nonzero value only when certd reported a TFTP
    // error.
    if (tftpErr) *tftpErr = 0;
    secErr_clear();
    Exchange x(__func__);
    if (!x.ok()) return 1;
    // A CTL update includes a TFTP download by certd: no time limit.
    if (!x.send(SEC_REQ_CTL_UPDATE, 0, len::kHeaderOnly)) return 1;
    bool replied;
    const int st = x.wait(replied);
    // A local failure returns 1 without logging, and tftpErr stays 0.
    if (!replied) return 1;
    const SecRepHdr& h = x.repHdr();
    syslog(LOG_DEBUG, " CTLUPdate Req response, st=%d,errcode=%d and errsubcode=%d\n", st,
           h.errCode, h.errSubCode);
    if (st != SEC_ST_OK)
        syslog(LOG_DEBUG, "CTLFile update failed errcode=%d and errsubcode=%d\n", h.errCode,
               h.errSubCode);
    // Checked whatever the status, so a TFTP error code sets tftpErr even alongside an OK status.
    if (h.errCode == SEC_ERR_TFTP) {
        SEC_LOG(WARN, "TFTP operation failed during CTL Update, tftperr=%d", h.errSubCode);
        if (tftpErr) *tftpErr = h.errSubCode;
    }
    // A failing status is returned as it is. On success the result comes from the reply payload.
    return st != SEC_ST_OK ? st : read32(x.rep(), off::kRepUpdateResult);
}

int secReq_CTLdelete() {
    return simpleRequest(__func__, SEC_REQ_CTL_DELETE, kCtlTimeout);
}

int secReq_LookupSrvr(const char* srvrName, int srvrType) {
    secErr_clear();
    // A null or empty name is refused before a slot is taken, so nothing is sent.
    if (!srvrName || !*srvrName) return argError("bad srvr name");
    Exchange x(__func__);
    if (!x.ok()) return 1;
    write32(x.req(), off::kLookupType, srvrType);
    // The name fills its 64-byte field, without terminator when it is 64 long.
    copyText(x.req(), off::kLookupName, 64, srvrName);
    if (!x.send(SEC_REQ_LOOKUP_SRVR, kCtlTimeout, len::kLookup)) return 1;
    bool replied;
    const int st = x.wait(replied);
    // No answer: callers treat the server as not in the CTL.
    if (!replied) return SEC_ST_NOT_FOUND;
    // A reply that did come back with a failing status returns that status. An OK reply returns
    // the lookup result from the payload.
    return st != SEC_ST_OK ? st : read32(x.rep(), off::kRepLookupResult);
}

int secReq_getCTLItem(int index, CtlItem* item) {
    secErr_clear();
    if (!item) return argError("NULL arg");
    *item = CtlItem{0, 0, -1, {}, {}, 0};
    // The item has already been reset, so a refused index still leaves the defaults in the
    // caller's item.
    if (index < 0 || index > kMaxCtlIndex) return argError("invalid index");
    Exchange x(__func__);
    if (!x.ok()) return 1;
    write32(x.req(), off::kCtlItemIndex, index);
    if (!x.send(SEC_REQ_CTL_ITEM, kCtlTimeout, len::kCtlItem)) return 1;
    bool replied;
    const int st = x.wait(replied);
    // Any failure, local or from certd, leaves the item at its defaults.
    if (st != SEC_ST_OK) return st;
    std::memcpy(item, x.rep() + off::kRepRecord, sizeof *item);
    return 0;
}

int secReq_getCTLInfo(CtlInfo* info) {
    secErr_clear();
    if (!info) return argError("NULL arg");
    *info = CtlInfo{};
    Exchange x(__func__);
    if (!x.ok()) return 1;
    if (!x.send(SEC_REQ_CTL_INFO, kCtlTimeout, len::kHeaderOnly)) return 1;
    bool replied;
    const int st = x.wait(replied);
    if (st != SEC_ST_OK) return st;
    std::memcpy(info, x.rep() + off::kRepRecord, sizeof *info);
    // The length fields came from certd. Clamping them keeps a caller that reads `len` bytes
    // inside each array.
    info->hashLen = clampLen(info->hashLen, sizeof info->hash);
    info->signerLen = clampLen(info->signerLen, sizeof info->signer);
    info->issuerLen = clampLen(info->issuerLen, sizeof info->issuer);
    info->serialLen = clampLen(info->serialLen, sizeof info->serial);
    return 0;
}

int secReq_getCertInfo(int certType, CertInfo* info) {
    secErr_clear();
    if (!info) return argError("NULL arg");
    *info = CertInfo{};
    // Set before validation, so the caller's struct names the requested type even when that type
    // is refused.
    info->certType = certType;
    // Only the MIC and LSC types are sent to certd.
    if (certType != SEC_CERT_MIC && certType != SEC_CERT_LSC) return argError("invalid cert type");
    Exchange x(__func__);
    if (!x.ok()) return 1;
    write32(x.req(), off::kCertInfoType, certType);
    if (!x.send(SEC_REQ_CERT_INFO, kCtlTimeout, len::kCertInfo)) return 1;
    bool replied;
    const int st = x.wait(replied);
    if (st != SEC_ST_OK) return st;
    std::memcpy(info, x.rep() + off::kRepRecord, sizeof *info);
    info->hashLen = clampLen(info->hashLen, sizeof info->hash);
    info->subjectLen = clampLen(info->subjectLen, sizeof info->subject);
    info->issuerLen = clampLen(info->issuerLen, sizeof info->issuer);
    info->serialLen = clampLen(info->serialLen, sizeof info->serial);
    return 0;
}

int secReq_clearCapf() {
    return simpleRequest(__func__, SEC_REQ_CAPF_CLEAR, kCapfTimeout);
}

int secReq_setCapf(const CapfServer* info) {
    secErr_clear();
    if (!info) return argError("null info arg");
    // Negative values are refused; a port or priority of 0 passes.
    if (info->port < 0 || info->priority < 0) return argError("bad port/prio arg");
    Exchange x(__func__);
    if (!x.ok()) return 1;
    // The caller's server struct is copied byte for byte into the request payload.
    std::memcpy(x.req() + off::kCapfSetServer, info, sizeof *info);
    if (!x.send(SEC_REQ_CAPF_SET, kCapfTimeout, len::kCapfSet)) return 1;
    bool replied;
    return x.wait(replied);
}

int secReq_getCapf(int index, CapfServer* info) {
    secErr_clear();
    // The index is checked before the pointer, so when both are bad the error is "bad index arg".
    if (index < 0) return argError("bad index arg");
    if (!info) return argError("null info arg");
    Exchange x(__func__);
    if (!x.ok()) return 1;
    write32(x.req(), off::kCapfGetIndex, index);
    if (!x.send(SEC_REQ_CAPF_GET, kCapfTimeout, len::kCapfGet)) return 1;
    bool replied;
    const int st = x.wait(replied);
    // The server data is handed over even when the wait failed (then empty).
    std::memcpy(info, x.rep() + off::kRepCapfGetServer, sizeof *info);
    if (st != SEC_ST_OK) return st;
    const int32_t got = read32(x.rep(), off::kRepCapfGetIndex);
    // certd echoes the index it answered for. A mismatch returns 1 even though info has already
    // been filled.
    if (got != index) {
        SEC_LOG(EROR, "requested index %d, got index %d, ignoring", index, got);
        return 1;
    }
    return 0;
}

int secReq_startCapf(int authMode, const char* authStr) {
    // A null or empty authStr selects AUTO; any other string selects MANUAL.
    const bool manual = authStr && *authStr;
    SEC_LOG(WARN, "assuming CAPF_REASON_%s", manual ? "MANUAL" : "AUTO");
    return secReq_initiateCapf(authMode, manual ? CAPF_REASON_MANUAL : CAPF_REASON_AUTO, authStr);
}

int secReq_initiateCapf(int authMode, int initReason, const char* authStr) {
    secErr_clear();
    syslog(LOG_DEBUG, "secReq_initiateCapf initReason=%d,mode=%d\n", initReason, authMode);
    Exchange x(__func__);
    if (!x.ok()) return 1;
    write32(x.req(), off::kCapfStartMode, authMode);
    write32(x.req(), off::kCapfStartReason, initReason);
    // Bounded by the field size, so n reaches kAuthStrSize only for a string at least that long.
    const size_t n = authStr ? strnlen(authStr, off::kAuthStrSize) : 0;
    if (n >= size_t(off::kAuthStrSize)) SEC_LOG(WARN, "auth string is too big");
    std::memset(x.req() + off::kCapfStartAuth, 0, off::kAuthStrSize);
    // At most 63 bytes are copied onto the zeroed field.
    if (n) std::memcpy(x.req() + off::kCapfStartAuth, authStr, std::min<size_t>(n, 63));
    if (!x.send(SEC_REQ_CAPF_START, kCapfTimeout, len::kCapfStart)) return 1;
    bool replied;
    const int st = x.wait(replied);
    // Any reply, even one with a failing status, resets the cache to status 1 with reason END_NA
    // and clears the busy count. A local failure leaves the cache as it was.
    if (replied) {
        std::lock_guard lock(capfMutex);
        capfCache = CapfStatus{{}, 1, CAPF_END_NA};
        capfBusyPolls = 0;
    }
    return st;
}

int secReq_cancelCapf() {
    return simpleRequest(__func__, SEC_REQ_CAPF_CANCEL, kCapfTimeout);
}

int secReq_getCapfStatus(CapfStatus* status) {
    secErr_clear();
    if (!status) return argError("null status arg");
    *status = CapfStatus{{}, -1, CAPF_END_NA};
    {
        // An inner scope, so the slot is freed before the cache fallback below runs.
        Exchange x(__func__);
        // No slot or a failed send skips straight to the cache.
        if (x.ok() && x.send(SEC_REQ_CAPF_STATUS, kCapfTimeout, len::kHeaderOnly)) {
            bool replied;
            const int st = x.wait(replied);
            // Only an OK reply from certd is copied out and refreshes the cache.
            if (replied && st == SEC_ST_OK) {
                std::memcpy(status, x.rep() + off::kRepRecord, sizeof *status);
                std::lock_guard lock(capfMutex);
                capfCache = *status;
                capfBusyPolls = 0;
                return 0;
            }
            // A status other than OK or SEC_ST_FAILED goes back to the caller. SEC_ST_FAILED falls
            // through to the cache.
            if (st != SEC_ST_OK && st != SEC_ST_FAILED) return st;
        }
    }
    // No status from certd: answer from the cache.
    const SecErr e = secErr_getLast();
    std::lock_guard lock(capfMutex);
    if (e.code == SEC_ERR_INTERNAL && e.subCode == SEC_INT_RESOURCE_BUSY) {
        // Busy polls 1 to 10 return the cached status. The 11th clears the cache, reports status
        // -1 with reason 2 and starts the count again from 0.
        if (++capfBusyPolls > kMaxBusyPolls) {
            capfBusyPolls = 0;
            capfCache = CapfStatus{{}, -1, CAPF_END_NA};
            *status = CapfStatus{{}, -1, 2};  // reason 2: the status was lost
        } else {
            *status = capfCache;
        }
    } else {
        // Any other failure keeps a known status but marks its reason as 2.
        if (capfCache.status >= 0) capfCache.reason = 2;
        *status = capfCache;
    }
    // The cache path always returns 0, so callers tell the cases apart by the status and reason
    // fields.
    return 0;
}
