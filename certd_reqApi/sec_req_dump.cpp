// Request and reply dumps (debug or verbose logging) and the per-type facts
// the transport needs: minimum lengths and the text fields of replies.
#include <algorithm>
#include <cstring>

#include "certd/sec_req_ops.h"
#include "sec_req_internal.h"

namespace certd::detail {
namespace {

namespace off = certd::off;
namespace len = certd::len;

// Returns names[value - first], or other outside the list; the subtraction is done in 64 bits so a
// value near INT32_MIN can't wrap. Example: with first 4, value 7 gives index 3, "OK" in
// repUpdate's list; value 3 gives other.
const char* pick(int32_t value, std::initializer_list<const char*> names, int32_t first,
                 const char* other) {
    const int64_t i = int64_t(value) - first;
    return i >= 0 && i < int64_t(names.size()) ? names.begin()[i] : other;
}

const char* yesNo(int32_t v) {
    // Only exactly 1 counts as YES; 2 or -1 print NO.
    return v == 1 ? "YES" : "NO";
}

// A text field printed within its bounds whether or not it is terminated.
struct Text {
    const uint8_t* p;
    int size;
    // The length never exceeds size, so a field without a terminator is printed only up to its
    // end.
    int n() const { return static_cast<int>(strnlen(reinterpret_cast<const char*>(p), size)); }
    const char* s() const { return reinterpret_cast<const char*>(p); }
};

void textLine(const char* label, Text t, const char* ifEmpty = nullptr) {
    // An empty field prints ifEmpty when one is given, else just the label.
    if (ifEmpty && t.n() == 0)
        secLog_plain("%s%s\n", label, ifEmpty);
    else
        secLog_plain("%s%.*s\n", label, t.n(), t.s());
}

// "   <name> len : %d" and the value's hex dump (bounded by its field).
void binField(const char* lenLabel, const char* valLabel, const uint8_t* value, int size,
              int32_t length) {
    // The length is printed as received, but at most the field's size is dumped. Example: length
    // 300 in a 20-byte field dumps 20 bytes; 0 or a negative length prints n/a.
    secLog_plain("%s%d\n", lenLabel, length);
    const int n = std::clamp<int32_t>(length, 0, size);
    if (n == 0) {
        secLog_plain("%sn/a\n", valLabel);
        return;
    }
    secLog_plain("%s", valLabel);
    secLog_hexDump(value, n);
}

// 1-based: 1 is TFTP and 4 is CAPF, anything else unknown.
const char* srvrTypeName(int32_t t) {
    return pick(t, {"TFTP", "OSB", "FBRS", "CAPF"}, 1, "unknown");
}
const char* entityName(int32_t t) {
    return pick(t, {"FBRS", "HTTPS_ROOT", "HTTPS_SRVR", "HTTPS_CLNT"}, 1, "unknown");
}
const char* certTypeName(int32_t t) {
    // 0-based: 0 MIC, 1 LSC.
    return pick(t, {"MIC", "LSC"}, 0, "unknown");
}

// Shared by the CAPF set request and the CAPF get reply, which carry the same record.
void capfServerLines(const uint8_t* rec) {
    textLine("   ip       : ", {rec + offsetof(CapfServer, ipAddr), 20});
    textLine("   dns      : ", {rec + offsetof(CapfServer, dnsName), 64}, "n/a");
    secLog_plain("   port     : %d\n", read32(rec, offsetof(CapfServer, port)));
    secLog_plain("   priority : %d\n", read32(rec, offsetof(CapfServer, priority)));
}

// ---- request payload lines ----

void reqSetMode(const uint8_t* b) {
    // Each request printer reads fixed offsets of the payload; dumpRequest calls it only when the
    // datagram reaches the type's minimum length, so every read stays inside it.
    const int32_t m = read32(b, off::kSetModeMode);
    secLog_plain("  SEC MODE REQ:\n");
    secLog_plain("   requested mode : %d (%s)\n", m,
                 pick(m, {"NONE", "AUTH", "ENCR"}, 0, "unknown"));
}

void reqLookup(const uint8_t* b) {
    const int32_t t = read32(b, off::kLookupType);
    secLog_plain("  LOOKUP REQ:\n");
    textLine("   srvr name     : ", {b + off::kLookupName, 64});
    secLog_plain("   srvr type     : %d (%s)\n", t, srvrTypeName(t));
}

void reqVerify(const uint8_t* b) {
    secLog_plain("  VERIFY REQ:\n");
    textLine("   file path     : ", {b + off::kVerifyPath, 128});
    textLine("   expected name : ", {b + off::kVerifyName, 128});
    // Only 1 prints yes; any other value is reported as not known.
    secLog_plain("   expect encr   : %s\n",
                 read32(b, off::kVerifyEncr) == 1 ? "yes" : "don't know");
}

void reqCertInfo(const uint8_t* b) {
    const int32_t t = read32(b, off::kCertInfoType);
    secLog_plain("  CERT INFO REQ:\n");
    secLog_plain("   cert type : %d (%s)\n", t, certTypeName(t));
}

void reqAddEntity(const uint8_t* b) {
    const int32_t t = read32(b, off::kAddType);
    secLog_plain("  ADD ENTITY REQ:\n");
    secLog_plain("   type       : %d (%s)\n", t, entityName(t));
    textLine("   ipAddr     : ", {b + off::kAddIp, 20});
    textLine("   dnsName    : ", {b + off::kAddDns, 64});
    textLine("   certFile   : ", {b + off::kAddCertFile, 128}, "n/a");
    // The 16 hash bytes are dumped only when the flag is exactly 1.
    if (read32(b, off::kAddHasHash) == 1) {
        secLog_plain("   certHash   : %s\n", "");
        secLog_hexDump(b + off::kAddHash, 16);
    } else {
        secLog_plain("   certHash   : %s\n", "n/a");
    }
    secLog_plain("   persist    : %s\n", read32(b, off::kAddPersist) == 1 ? "yes" : "no");
}

void reqDelEntity(const uint8_t* b) {
    const int32_t t = read32(b, off::kDelType);
    secLog_plain("  DEL ENITYT REQ:\n");
    secLog_plain("   type       : %d (%s)\n", t, entityName(t));
    // An empty address prints "(delete all)".
    textLine("   ipAddr     : ", {b + off::kDelIp, 20}, "(delete all)");
}

void reqCtlItem(const uint8_t* b) {
    secLog_plain("  CTL ITEM REQ:\n");
    secLog_plain("   item index : %d\n", read32(b, off::kCtlItemIndex));
}

void reqCapfSet(const uint8_t* b) {
    secLog_plain("  CAPF SET REQ:\n");
    capfServerLines(b + off::kCapfSetServer);
}

void reqCapfGet(const uint8_t* b) {
    secLog_plain("  CAPF GET REQ:\n");
    secLog_plain("   index   : %d\n", read32(b, off::kCapfGetIndex));
}

void reqCapfStart(const uint8_t* b) {
    const int32_t m = read32(b, off::kCapfStartMode), r = read32(b, off::kCapfStartReason);
    secLog_plain("  CAPF START REQ:\n");
    secLog_plain("   auth mode   : %d (%s)\n", m,
                 pick(m, {"AUTH_DEFAULT", "AUTH_LSC_PRECED", "AUTH_MIC_PRECED"}, 1, "UNKNOWN"));
    secLog_plain("   init reason : %d (%s)\n", r,
                 pick(r, {"MANUAL", "AUTO", "PKEY_MISMATCH", "DECR_FAILURE"}, 1, "UNKNOWN"));
    // The auth string is never printed; the hex dump also hides its bytes through the table below.
    secLog_plain("   (to avoid exposure, auth string is not printed)\n");
}

void reqRand(const uint8_t* b) {
    secLog_plain("  GET RAND BYTES REQ:\n");
    secLog_plain("   num bytes : %d\n", read32(b, off::kRandCount));
}

// ---- reply payload lines ----

void repUpdate(const uint8_t* b) {
    const int32_t r = read32(b, off::kRepUpdateResult);
    secLog_plain("  CTL UPDATE REP:\n");
    // Results start at 4: 4 FAILED_NO_CTL up to 8 UPDATED.
    secLog_plain("   update result  : %d (%s)\n", r,
                 pick(r, {"FAILED_NO_CTL", "FAILED", "OK_INITIAL", "OK", "UPDATED"}, 4, "unknown"));
}

void repLookup(const uint8_t* b) {
    const int32_t t = read32(b, off::kRepLookupType), r = read32(b, off::kRepLookupResult);
    secLog_plain("  LOOKUP REP:\n");
    textLine("   srvr name     : ", {b + off::kRepLookupName, 64});
    secLog_plain("   srvr type     : %d (%s)\n", t, srvrTypeName(t));
    // Results 9..11: SECURE, NONSECURE, NOT_FOUND.
    secLog_plain("   lookup result : %d (%s)\n", r,
                 pick(r, {"SECURE", "NONSECURE", "NOT_FOUND"}, 9, "unknown"));
}

void repVerify(const uint8_t* b) {
    const int32_t r = read32(b, off::kRepVerifyResult);
    secLog_plain("  VERIFY REP:\n");
    textLine("   file path     : ", {b + off::kRepVerifyPath, 128});
    textLine("   expected name : ", {b + off::kRepVerifyName, 128});
    // Only 12..17 are looked up by name; anything else prints FAILED.
    secLog_plain("   vfy result    : %d (%s)\n", r,
                 r >= 12 && r <= 17 ? secStatusName(r) : "FAILED");
}

void repCtlInfo(const uint8_t* b) {
    const uint8_t* rec = b + off::kRepRecord;
    // Offsets here are relative to the record, not the datagram.
    auto i32 = [&](size_t o) { return read32(rec, static_cast<int>(o)); };
    secLog_plain("  CTL INFO REP:\n");
    secLog_plain("   has CTL    : %d (%s)\n", i32(offsetof(CtlInfo, hasCtl)),
                 yesNo(i32(offsetof(CtlInfo, hasCtl))));
    secLog_plain("   is valid   : %d (%s)\n", i32(offsetof(CtlInfo, isValid)),
                 yesNo(i32(offsetof(CtlInfo, isValid))));
    secLog_plain("   entries    : %d\n", i32(offsetof(CtlInfo, numEntries)));
    binField("   hash len   : ", "   hash val   : ", rec + offsetof(CtlInfo, hash), 20,
             i32(offsetof(CtlInfo, hashLen)));
    binField("   signer len : ", "   signer val : ", rec + offsetof(CtlInfo, signer), 80,
             i32(offsetof(CtlInfo, signerLen)));
    binField("   issuer len : ", "   issuer val : ", rec + offsetof(CtlInfo, issuer), 64,
             i32(offsetof(CtlInfo, issuerLen)));
    binField("   serial len : ", "   serail val : ", rec + offsetof(CtlInfo, serial), 32,
             i32(offsetof(CtlInfo, serialLen)));
    // Printed unsigned so values past 2^31 don't show as negative.
    secLog_plain("   timestamp  : %u\n", static_cast<uint32_t>(i32(offsetof(CtlInfo, timestamp))));
}

void repCertInfo(const uint8_t* b) {
    const uint8_t* rec = b + off::kRepRecord;
    auto i32 = [&](size_t o) { return read32(rec, static_cast<int>(o)); };
    secLog_plain("  CERT INFO REP:\n");
    secLog_plain("   cert type  : %d (%s)\n", i32(offsetof(CertInfo, certType)),
                 certTypeName(i32(offsetof(CertInfo, certType))));
    secLog_plain("   has cert   : %d (%s)\n", i32(offsetof(CertInfo, hasCert)),
                 yesNo(i32(offsetof(CertInfo, hasCert))));
    secLog_plain("   is valid   : %d (%s)\n", i32(offsetof(CertInfo, isValid)),
                 yesNo(i32(offsetof(CertInfo, isValid))));
    binField("   hash len   : ", "   hash val   : ", rec + offsetof(CertInfo, hash), 20,
             i32(offsetof(CertInfo, hashLen)));
    binField("   subject len: ", "   subject val: ", rec + offsetof(CertInfo, subject), 80,
             i32(offsetof(CertInfo, subjectLen)));
    binField("   issuer len : ", "   issuer val : ", rec + offsetof(CertInfo, issuer), 80,
             i32(offsetof(CertInfo, issuerLen)));
    binField("   serial len : ", "   serail val : ", rec + offsetof(CertInfo, serial), 32,
             i32(offsetof(CertInfo, serialLen)));
    secLog_plain("   not before : %u (seconds, gmtime)\n",
                 static_cast<uint32_t>(i32(offsetof(CertInfo, notBefore))));
    secLog_plain("   not after  : %u (seconds, gmtime)\n",
                 static_cast<uint32_t>(i32(offsetof(CertInfo, notAfter))));
}

void repCtlItem(const uint8_t* b) {
    const uint8_t* rec = b + off::kRepRecord;
    const int32_t has = read32(rec, offsetof(CtlItem, hasItem));
    const int32_t type = read32(rec, offsetof(CtlItem, itemType));
    const int32_t cert = read32(rec, offsetof(CtlItem, hasCert));
    secLog_plain("  CTL ITEM REP:\n");
    secLog_plain("   item index  : %d\n", read32(rec, offsetof(CtlItem, index)));
    secLog_plain("   has item    : %d (%s)\n", has, yesNo(has));
    secLog_plain("   item type   : %d (%s)\n", type,
                 pick(type, {"SAST", "OSB", "OSB-TFTP", "TFTP", "CAPF"}, 0, "unknown/invalid"));
    textLine("   ip address  : ", {rec + offsetof(CtlItem, ipAddr), 32});
    textLine("   dns name    : ", {rec + offsetof(CtlItem, dnsName), 64}, "(n/a)");
    secLog_plain("   has cert    : %d (%s)\n", cert, yesNo(cert));
}

void repCapfGet(const uint8_t* b) {
    // The CAPF get reply puts its record and its index at their own offsets rather than at
    // kRepRecord.
    const uint8_t* rec = b + off::kRepCapfGetServer;
    secLog_plain("  CAPF GET REP:\n");
    secLog_plain("   index    : %d\n", read32(b, off::kRepCapfGetIndex));
    secLog_plain("   valid    : %d\n", read32(rec, offsetof(CapfServer, valid)));
    capfServerLines(rec);
}

void repCapfStatus(const uint8_t* b) {
    const uint8_t* rec = b + off::kRepRecord;
    const int32_t st = read32(rec, offsetof(CapfStatus, status));
    const int32_t reason = read32(rec, offsetof(CapfStatus, reason));
    secLog_plain("  CAPF STATUS REP:\n");
    textLine("   ip      : ", {rec + offsetof(CapfStatus, ipAddr), 20});
    secLog_plain("   status  : %d (%s)\n", st, secCapfStatusText(st));
    secLog_plain("   reason  : %d (%s)\n", reason, secCapfEndReasonName(reason));
}

void repRand(const uint8_t* b) {
    secLog_plain("  GET RAND BYTES REP:\n");
    secLog_plain("   num bytes : %d\n", read32(b, off::kRepRandCount));
    // The random bytes are never shown; the table hides them from the hex dump too.
    secLog_plain("   (to avoid exposure, rand data is not printed)\n");
}

using ReqLines = void (*)(const uint8_t*);
// One row per request type: the minimum lengths that let the line printers read their fields
// (repMin also gives minReplyLength), the printers themselves and the byte ranges hidden from hex
// dumps.
struct TypeDump {
    int type;
    int reqMin;
    ReqLines reqLines;  // nullptr: the request has no payload lines
    int repMin;
    ReqLines repLines;
    // Bytes a dump must not show: [hideFrom, hideTo) of the request, and the
    // reply from repHideFrom on (0: nothing hidden).
    int reqHideFrom, reqHideTo, repHideFrom;
};

// Minimum reply length for types whose reply is a bare header.
constexpr int H = certd::kRepHeaderSize;
// A type missing here is dumped as unknown, shown unhidden in hex, and needs only a header-sized
// reply. Only CAPF_START (its auth string) and RAND_BYTES (the bytes from kRepRandBytes on) hide
// anything.
constexpr TypeDump kDumps[] = {
    {SEC_REQ_SET_MODE, len::kSetMode, reqSetMode, H, nullptr, 0, 0, 0},
    {SEC_REQ_CTL_UPDATE, len::kHeaderOnly, nullptr, len::kRepUpdate, repUpdate, 0, 0, 0},
    {SEC_REQ_CTL_DELETE, len::kHeaderOnly, nullptr, H, nullptr, 0, 0, 0},
    {SEC_REQ_LOOKUP_SRVR, len::kLookup, reqLookup, len::kRepLookup, repLookup, 0, 0, 0},
    {SEC_REQ_VERIFY_FILE, len::kVerify, reqVerify, len::kRepVerify, repVerify, 0, 0, 0},
    {SEC_REQ_CTL_INFO, len::kHeaderOnly, nullptr, len::kRepCtlInfo, repCtlInfo, 0, 0, 0},
    {SEC_REQ_CERT_INFO, len::kCertInfo, reqCertInfo, len::kRepCertInfo, repCertInfo, 0, 0, 0},
    {SEC_REQ_ADD_ENTITY, len::kAddEntity, reqAddEntity, H, nullptr, 0, 0, 0},
    {SEC_REQ_DEL_ENTITY, len::kDelEntity, reqDelEntity, H, nullptr, 0, 0, 0},
    {SEC_REQ_CTL_ITEM, len::kCtlItem, reqCtlItem, len::kRepCtlItem, repCtlItem, 0, 0, 0},
    {SEC_REQ_CAPF_CLEAR, len::kHeaderOnly, nullptr, H, nullptr, 0, 0, 0},
    {SEC_REQ_CAPF_SET, len::kCapfSet, reqCapfSet, H, nullptr, 0, 0, 0},
    {SEC_REQ_CAPF_GET, len::kCapfGet, reqCapfGet, len::kRepCapfGet, repCapfGet, 0, 0, 0},
    {SEC_REQ_CAPF_START, len::kCapfStart, reqCapfStart, H, nullptr, off::kCapfStartAuth,
     off::kCapfStartAuth + off::kAuthStrSize, 0},
    {SEC_REQ_CAPF_CANCEL, len::kHeaderOnly, nullptr, H, nullptr, 0, 0, 0},
    {SEC_REQ_CAPF_STATUS, len::kHeaderOnly, nullptr, len::kRepCapfStatus, repCapfStatus, 0, 0, 0},
    {SEC_REQ_RAND_BYTES, len::kRand, reqRand, len::kRepRand, repRand, 0, 0, off::kRepRandBytes},
};

const TypeDump* findDump(int type) {
    // Linear search; the first matching row wins.
    for (const auto& d : kDumps)
        if (d.type == type) return &d;
    return nullptr;
}

// Hex dump of a datagram with [from, to) replaced by "<hidden text>".
void hexDumpHiding(const uint8_t* b, int length, int from, int to) {
    // from 0 hides nothing, and a range starting at or past the end leaves the whole datagram
    // shown. Example: length 100, from 40, to 72 shows bytes 0..39, the marker, then 72..99; a to
    // at or past the length shows no tail.
    if (from <= 0 || from >= length) {
        secLog_hexDump(b, length);
        return;
    }
    secLog_hexDump(b, from);
    secLog_plain("   <hidden text>\n");
    if (to < length) secLog_hexDump(b + to, length - to);
}

// A text field of a reply that terminateReplyTexts ends with a zero.
struct TextField {
    int type;  // 0: every type
    int offset;
    int size;
};
// errDesc is terminated for every reply type; the other rows apply only to their own type.
constexpr TextField kReplyTexts[] = {
    {0, offsetof(SecRepHdr, errDesc), 64},
    {SEC_REQ_LOOKUP_SRVR, off::kRepLookupName, 64},
    {SEC_REQ_VERIFY_FILE, off::kRepVerifyPath, 128},
    {SEC_REQ_VERIFY_FILE, off::kRepVerifyName, 128},
    {SEC_REQ_CTL_ITEM, off::kRepRecord + offsetof(CtlItem, ipAddr), 32},
    {SEC_REQ_CTL_ITEM, off::kRepRecord + offsetof(CtlItem, dnsName), 64},
    {SEC_REQ_CAPF_GET, off::kRepCapfGetServer + offsetof(CapfServer, ipAddr), 20},
    {SEC_REQ_CAPF_GET, off::kRepCapfGetServer + offsetof(CapfServer, dnsName), 64},
    {SEC_REQ_CAPF_STATUS, off::kRepRecord + offsetof(CapfStatus, ipAddr), 20},
};

}  // namespace

int minReplyLength(int type) {
    const TypeDump* d = findDump(type);
    // Unknown types need only a header.
    return d ? d->repMin : certd::kRepHeaderSize;
}

void terminateReplyTexts(uint8_t* rep, int length) {
    if (length < certd::kRepHeaderSize) return;
    // The first byte of a reply is its request type, which picks the fields to terminate.
    const int type = rep[0];
    for (const auto& t : kReplyTexts)
        if ((t.type == 0 || t.type == type) && t.offset + t.size <= certd::kMaxDatagram)
            rep[t.offset + t.size - 1] = 0;
}

// The header's type, id, pid and limit sit at offsets 0, 4, 8 and 12; the id is split back into
// pid and seq as makeRequestId built it, e.g. 20217861 gives pid 1234, seq 5.
void dumpRequest(const uint8_t* b, int length) {
    secLog_plain("BEGIN SEC REQ:\n");
    if (!b || length < certd::kReqHeaderSize) {
        secLog_plain("   *** null/bad req ***\n");
        secLog_plain("END SEC REQ\n");
        return;
    }
    const int type = b[0];
    const auto id = static_cast<uint32_t>(read32(b, 4));
    const int32_t maxSec = read32(b, 12);
    secLog_plain("   req-type     : %d (%s)\n", type, secTypeName(type));
    secLog_plain("   req-id       : %d (pid:%d/seq:%d) \n", static_cast<int>(id),
                 static_cast<int>((id / 16384) % 65536), static_cast<int>(id % 16384));
    secLog_plain("   clnt-pid     : %d \n", read32(b, 8));
    secLog_plain("   max-sec      : %d (%s)\n", maxSec, maxSec == 0 ? "no limit" : "seconds");
    const TypeDump* d = findDump(type);
    // Payload lines need the type's minimum length; a shorter datagram gets only its header lines
    // and the hex dump.
    if (!d)
        secLog_plain("   *** unknown req type *** \n");
    else if (d->reqLines && length >= d->reqMin)
        d->reqLines(b);
    if (secLog_getVerbose()) {
        secLog_plain("  REQ DUMP (%d b):\n", length);
        // An unknown type passes 0, so its whole datagram is dumped.
        hexDumpHiding(b, length, d ? d->reqHideFrom : 0, d ? d->reqHideTo : 0);
    }
    secLog_plain("END SEC REQ\n");
}

void dumpReply(const uint8_t* b, int length) {
    secLog_plain("BEGIN SEC REP:\n");
    if (!b || length < certd::kRepHeaderSize) {
        secLog_plain("   *** null/bad rep ***\n");
        secLog_plain("END SEC REP\n");
        return;
    }
    // A copy of the header, so its fields are read aligned whatever the buffer's alignment.
    SecRepHdr h;
    std::memcpy(&h, b, sizeof h);
    const auto id = h.reqId;
    secLog_plain("   req-type     : %d (%s)\n", h.reqType, secTypeName(h.reqType));
    secLog_plain("   req-id       : %d (pid:%d/seq:%d) \n", static_cast<int>(id),
                 static_cast<int>((id / 16384) % 65536), static_cast<int>(id % 16384));
    secLog_plain("   status       : %d (%s) \n", h.status, secStatusName(h.status));
    secLog_plain("   errcode      : %d (%s)\n", h.errCode, secErrName(h.errCode));
    secLog_plain("   sub-errcode  : %d (%s)\n", h.errSubCode,
                 secSubErrName(h.errCode, h.errSubCode));
    // Bounded by the 64-byte field, so an unterminated description can't run past it.
    secLog_plain("   err-desc     : <%.*s>\n", static_cast<int>(strnlen(h.errDesc, 64)), h.errDesc);
    const TypeDump* d = findDump(h.reqType);
    if (!d)
        secLog_plain("   *** unknown rep type *** \n");
    else if (d->repLines && length >= d->repMin)
        d->repLines(b);
    if (secLog_getVerbose()) {
        secLog_plain("  REP DUMP (%d b):\n", length);
        // to is the largest datagram, so everything from repHideFrom to the end of the reply stays
        // hidden.
        hexDumpHiding(b, length, d ? d->repHideFrom : 0, certd::kMaxDatagram);
    }
    secLog_plain("END SEC REP\n");
}

}  // namespace certd::detail
