/*
 * Keeps one process-wide "last error" (code, sub-code and a bounded description) and turns numeric
 * type, status, error and sub-error codes into printable names. Writers call secErr_setLast,
 * readers take a copy through secErr_getLast, and every access holds lastMutex. secErr_dumpLast
 * takes that copy and then logs it as three or four error lines. Names come from two kinds of
 * table: code/name pairs scanned in order, and dense arrays indexed by sub-code. Codes outside a
 * table get a fixed fallback string, never a null pointer.
 */
#include "certd/sec_err.h"

#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>

#include "certd/sec_log.h"
#include "certd/sec_records.h"

namespace {

// Guards lastErr; secErr_dumpLast logs only after its copy is taken and the lock is released.
std::mutex lastMutex;
SecErr lastErr{};

struct Name {
    int32_t code;
    const char* name;
};

// Looks `code` up in a table; `fallback` when it is not there.
template <size_t N>
constexpr const char* lookup(const Name (&table)[N], int32_t code, const char* fallback) {
    // Scans linearly and returns the first match, so the table order decides which entry wins a
    // duplicated code.
    for (const auto& e : table)
        if (e.code == code) return e.name;
    return fallback;
}

// Codes run 1..17; 0 and 18 both fall back to "UNKNOWN".
constexpr Name kTypes[] = {
    {1, "SET_MODE"},    {2, "CTL_UPDATE"},  {3, "CTL_DELETE"},   {4, "LOOKUP_SRVR"},
    {5, "VERIFY_FILE"}, {6, "CTL_INFO"},    {7, "CERT_INFO"},    {8, "ADD_ENTITY"},
    {9, "DEL_ENTITY"},  {10, "CTL_ITEM"},   {11, "CAPF_CLEAR"},  {12, "CAPF_SET"},
    {13, "CAPF_GET"},   {14, "CAPF_START"}, {15, "CAPF_CANCEL"}, {16, "CAPF_STATUS"},
    {17, "RAND_BYTES"},
};

// Codes 1 and 5 share a name, as do 0 and 7, so a name alone cannot tell those codes apart.
constexpr Name kStatus[] = {
    {0, "OK"},
    {1, "FAILED"},
    {2, "WAITING"},
    {3, "ABORTED"},
    {4, "FAILED_NO_CTL"},
    {5, "FAILED"},
    {6, "OK_INITIAL"},
    {7, "OK"},
    {8, "UPDATED"},
    {9, "SECURE"},
    {10, "NONSECURE"},
    {11, "NOT_FOUND"},
    {12, "VFY_SUCCESS"},
    {13, "VFY_FAILED"},
    {14, "VFY_DECR_SUCCESS"},
    {15, "FILE_NOT_ENCR"},
    {16, "PKEY_MISMATCH"},
    {17, "DECR_FAILED"},
};

// Anything outside 0..11 becomes "INVALID_ERR".
constexpr Name kErrs[] = {
    {0, "NONE"},          {1, "INTERNAL"},  {2, "SYS"},     {3, "CERT"},
    {4, "SSL_HANDSHAKE"}, {5, "SSL_ALERT"}, {6, "SSL_LIB"}, {7, "CTL"},
    {8, "VERIFY"},        {9, "TFTP"},      {10, "CAPF"},   {11, "UNKNOWN_ERR"},
};

// Sub-code names run 0..N-1 in order; anything else is INVALID_ERR.
constexpr const char* kInternalSub[] = {
    "NONE",      "BAD_ARG",    "RESOURCE_BUSY", "ERR_INIT",    "BAD_REQ",     "BAD_REP",
    "WRONG_REP", "TIMEOUT",    "TOO_SMALL",     "TOO_BIG",     "BAD_ADDR",    "UNSUPPORTED",
    "ERR_EXIT",  "NO_SERVICE", "NOT_ALLOWED",   "NO_RESOURCE", "UNKNOWN_ERR",
};
// The last entry (UNKNOWN_ERR) sits at index size-1; one past it is INVALID_ERR. Here 14 gives
// UNKNOWN_ERR and 15 gives INVALID_ERR.
constexpr const char* kCertSub[] = {
    "NONE",          "NO_CLNT_CERT",     "BAD_CLNT_CERT_PKEY", "NO_SRVR_CERT",  "CHAIN_TOO_LONG",
    "NO_CTL",        "NOT_IN_CTL",       "BAD_SRVR_CERT",      "NO_PRIVILEGE",  "UNKNOWN_CERT",
    "PUBKEY_FAILED", "SIGNATURE_FAILED", "HASHCHECK_FAILED",   "VERIFY_FAILED", "UNKNOWN_ERR",
};
constexpr const char* kCtlSub[] = {
    "NONE",           "NOT_FOUND",     "RESOURCE_BUSY",     "TIMESTAMP_MISMATCH",
    "CORRUPT",        "NO_MEMORY",     "HASH_FAILED",       "INVALID_ARG",
    "BAD_SIGNER",     "BAD_TIMESTAMP", "VALIDATION_FAILED", "UPDATE_FAILED",
    "FILE_TOO_SMALL", "SOCK_ERR",      "FILE_UPDATE_ERR",   "VERIFY_ERR",
    "FILE_IO_ERR",    "PATH_TOO_LONG", "PARSE_ERR",         "NAME_TOO_LONG",
    "UNKNOWN_ERR",
};
constexpr const char* kVerifySub[] = {
    "NONE",
    "NO_CTL",
    "CTL_BUSY",
    "RESOURCE_BUSY",
    "INVALID_PARAM",
    "BUFFER_TOO_SMALL",
    "FILE_NOT_FOUND",
    "FILE_IO_ERR",
    "FILE_TOO_SMALL",
    "FILE_FMT_ERR",
    "FILE_DATA_ERR",
    "BAD_SIGNER",
    "BAD_DGST_ALG",
    "BAD_SIGN_ALG",
    "BAD_MOD_LEN",
    "SIGNATURE_FAILED",
    "TIMESTAMP_FAILED",
    "BAD_FILENAME",
    "MISC_ERR",
    "SIGNER_NOT_IN_CTL",
    "BAD_ENC_ALG",
    "BAD_ENC_PADLEN",
    "BAD_ENC_KEY_USAGE",
    "BAD_ENC_KEY_SIZE",
    "BAD_ENC_KEY_SOURCE",
    "BAD_ENC_KEY",
    "BAD_ENC_IV",
    "BAD_CONTENT_HASH",
    "PUBKEY_MISMATCH",
    "DECR_FAILURE",
    "UNKNOWN_ERR",
};
constexpr const char* kCapfSub[] = {
    "NONE",          "NO_CTL",     "NOT_IN_CTL", "NO_CAPF_CERT", "BAD_AUTH_MODE",   "BAD_AUTH_STR",
    "RESOURCE_BUSY", "TABLE_FULL", "NO_MEMORY",  "NO_CAPF",      "BAD_INIT_REASON", "UNKNOWN_ERR",
};

// TLS 1.0 alert numbers.
constexpr Name kAlerts[] = {
    {0, "CLOSE_NOTIFY"},        {10, "UNEXPECTED_MSG"},   {20, "BAD_MAC"},
    {21, "DECRYPTION_FAILED"},  {22, "RECORD_OVERFLOW"},  {30, "DECOMPRESS_FAIL"},
    {40, "HANDSHAKE_FAIL"},     {41, "NO_CERT"},          {42, "BAD_CERT"},
    {43, "UNSUPPORTED_CERT"},   {44, "REVOKED_CERT"},     {45, "EXPIRED_CERT"},
    {46, "UNKNOWN_CERT"},       {47, "ILLEGAL_PARAM"},    {48, "UNKNOWN_CA"},
    {49, "ACCESS_DENIED"},      {50, "DECODE_ERROR"},     {51, "DECRYPT_ERROR"},
    {60, "EXPORT_RESTRICTION"}, {70, "PROTOCOL_VERSION"}, {71, "INSUFFICIENT_SECURITY"},
    {80, "INTERNAL_ERROR"},     {90, "USER_CANCELED"},    {100, "NO_RENEGOTIATION"},
};

// Pins each sub-table's length, so adding or removing a name breaks the build until these counts
// are updated.
static_assert(std::size(kInternalSub) == 17 && std::size(kCertSub) == 15 &&
              std::size(kCtlSub) == 21 && std::size(kVerifySub) == 31 && std::size(kCapfSub) == 12);

template <size_t N>
constexpr const char* indexed(const char* const (&table)[N], int32_t sub) {
    // The sign test comes first so the unsigned cast cannot turn -1 into a huge index.
    return sub >= 0 && static_cast<size_t>(sub) < N ? table[sub] : "INVALID_ERR";
}

}  // namespace

// Clears the whole buffer first, then copies at most sizeof desc - 1 bytes, so the final byte
// always stays zero. An 80-character text keeps its first 63 characters. A null desc leaves an
// empty string.
void secErr_setLast(int32_t code, int32_t subCode, const char* desc) {
    std::lock_guard lock(lastMutex);
    lastErr.code = code;
    lastErr.subCode = subCode;
    std::memset(lastErr.desc, 0, sizeof lastErr.desc);
    if (desc) std::memcpy(lastErr.desc, desc, strnlen(desc, sizeof lastErr.desc - 1));
}

// Value-initialisation resets the code to 0, which secErr_dumpLast treats as "no error".
void secErr_clear() {
    std::lock_guard lock(lastMutex);
    lastErr = SecErr{};
}

// Returns a copy so the caller reads it after the lock is released.
SecErr secErr_getLast() {
    std::lock_guard lock(lastMutex);
    return lastErr;
}

void secErr_dumpLast(const char* funcName) {
    const SecErr e = secErr_getLast();
    // Code 0 means no error is recorded, so nothing is logged.
    if (e.code == 0) return;
    const char* fn = funcName ? funcName : "secErr_dumpLast";
    // Each print consumes the thread's pending location, so it has to be set again before every
    // line. __LINE__ points into this file; only the function name comes from the caller.
    secLog_setLocation(SEC_LOG_EROR, __FILE__, __LINE__, fn);
    secLog_print("** SEC-ERR: code:%d(%s) subcode:%d(%s)", e.code, secErrName(e.code), e.subCode,
                 secSubErrName(e.code, e.subCode));
    // Sub-codes above 199 are read as packed SSL library codes: bits 24-31 lib, 12-23 func, 0-11
    // reason. (20<<24)|(7<<12)|65 = 335573057 prints lib:20/func:7/reason:65.
    if (e.subCode > 199) {
        secLog_setLocation(SEC_LOG_EROR, __FILE__, __LINE__, fn);
        secLog_print("** SSL-LIB-ERR: lib:%d/func:%d/reason:%d", (e.subCode >> 24) & 0xff,
                     (e.subCode >> 12) & 0xfff, e.subCode & 0xfff);
    }
    secLog_setLocation(SEC_LOG_EROR, __FILE__, __LINE__, fn);
    secLog_print("** SEC-ERR: desc <%s>", e.desc);
}

const char* secStatusName(int32_t status) {
    return lookup(kStatus, status, "???");
}

const char* secTypeName(int32_t type) {
    return lookup(kTypes, type, "UNKNOWN");
}

const char* secErrName(int32_t code) {
    return lookup(kErrs, code, "INVALID_ERR");
}

const char* secSubErrName(int32_t code, int32_t subCode) {
    switch (code) {
        case SEC_ERR_INTERNAL:
            return indexed(kInternalSub, subCode);
        case SEC_ERR_SYS: {
            // strerrordesc_np is the glibc call that returns null for an unknown errno, hence the
            // fallback text.
            const char* text = strerrordesc_np(subCode);
            return text ? text : "Unknown error";
        }
        case SEC_ERR_CERT:
            return indexed(kCertSub, subCode);
        case SEC_ERR_SSL_HANDSHAKE:
        case SEC_ERR_SSL_ALERT:
            // Below 200 the value is a TLS alert number, and numbers missing from the table (e.g.
            // 11) give UNKNOWN_ERR. From 200 up it is treated as a packed library code.
            return subCode < 200 ? lookup(kAlerts, subCode, "UNKNOWN_ERR") : "SSL_LIB_ERR";
        case SEC_ERR_SSL_LIB:
            return "SSL_LIB_ERR";
        case SEC_ERR_CTL:
            return indexed(kCtlSub, subCode);
        case SEC_ERR_VERIFY:
            return indexed(kVerifySub, subCode);
        case SEC_ERR_CAPF:
            return indexed(kCapfSub, subCode);
        // Covers NONE, TFTP and unrecognised codes, none of which have sub-code names.
        default:
            return "N/A";
    }
}
