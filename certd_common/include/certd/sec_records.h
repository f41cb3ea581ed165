// Records exchanged with the security daemon over /tmp/secSrvrSock: the
// request and reply headers, the codes they carry, and the typed payloads.
// Every field is little-endian on the wire; the handset and the host are both
// little-endian, so the records are used in place.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Compilation stops on a big-endian host, since the records are read and written in place with no
// byte swapping.
static_assert(std::endian::native == std::endian::little, "certd records are little-endian");

namespace certd {

inline constexpr const char* kServerSockPath = "/tmp/secSrvrSock";
inline constexpr const char* kClientSockPrefix = "/tmp/secClnt";
// SecReq and SecRep each fill exactly this many bytes.
inline constexpr int kMaxDatagram = 512;
inline constexpr int kReqHeaderSize = 16;
// The reply header is 20 bytes of fields followed by the 64-byte error text.
inline constexpr int kRepHeaderSize = 84;
// Same size as SecRepHdr::errDesc and SecErr::desc.
inline constexpr int kErrDescSize = 64;

}  // namespace certd

// Request types.
enum SecReqType : int32_t {
    SEC_REQ_SET_MODE = 1,
    SEC_REQ_CTL_UPDATE = 2,
    SEC_REQ_CTL_DELETE = 3,
    SEC_REQ_LOOKUP_SRVR = 4,
    SEC_REQ_VERIFY_FILE = 5,
    SEC_REQ_CTL_INFO = 6,
    SEC_REQ_CERT_INFO = 7,
    SEC_REQ_ADD_ENTITY = 8,
    SEC_REQ_DEL_ENTITY = 9,
    SEC_REQ_CTL_ITEM = 10,
    SEC_REQ_CAPF_CLEAR = 11,
    SEC_REQ_CAPF_SET = 12,
    SEC_REQ_CAPF_GET = 13,
    SEC_REQ_CAPF_START = 14,
    SEC_REQ_CAPF_CANCEL = 15,
    SEC_REQ_CAPF_STATUS = 16,
    SEC_REQ_RAND_BYTES = 17,
};

// Reply status; 4..17 also appear as results inside payloads.
enum SecStatus : int32_t {
    SEC_ST_OK = 0,
    SEC_ST_FAILED = 1,
    SEC_ST_WAITING = 2,
    SEC_ST_ABORTED = 3,
    SEC_ST_FAILED_NO_CTL = 4,
    SEC_ST_CTL_FAILED = 5,
    SEC_ST_OK_INITIAL = 6,
    SEC_ST_CTL_OK = 7,
    SEC_ST_UPDATED = 8,
    SEC_ST_SECURE = 9,
    SEC_ST_NONSECURE = 10,
    SEC_ST_NOT_FOUND = 11,
    SEC_ST_VFY_SUCCESS = 12,
    SEC_ST_VFY_FAILED = 13,
    SEC_ST_VFY_DECR_SUCCESS = 14,
    SEC_ST_FILE_NOT_ENCR = 15,
    SEC_ST_PKEY_MISMATCH = 16,
    SEC_ST_DECR_FAILED = 17,
};

// Error codes of a reply and of the last error.
enum SecErrCode : int32_t {
    SEC_ERR_NONE = 0,
    SEC_ERR_INTERNAL = 1,
    SEC_ERR_SYS = 2,
    SEC_ERR_CERT = 3,
    SEC_ERR_SSL_HANDSHAKE = 4,
    SEC_ERR_SSL_ALERT = 5,
    SEC_ERR_SSL_LIB = 6,
    SEC_ERR_CTL = 7,
    SEC_ERR_VERIFY = 8,
    SEC_ERR_TFTP = 9,
    SEC_ERR_CAPF = 10,
    SEC_ERR_UNKNOWN = 11,
};

// Sub-codes of SEC_ERR_INTERNAL (the ones the client itself reports).
enum SecInternalErr : int32_t {
    SEC_INT_NONE = 0,
    SEC_INT_BAD_ARG = 1,
    SEC_INT_RESOURCE_BUSY = 2,
    SEC_INT_ERR_INIT = 3,
    SEC_INT_BAD_REQ = 4,
    SEC_INT_BAD_REP = 5,
    SEC_INT_WRONG_REP = 6,
    SEC_INT_TIMEOUT = 7,
    SEC_INT_TOO_SMALL = 8,
    SEC_INT_TOO_BIG = 9,
    SEC_INT_BAD_ADDR = 10,
    SEC_INT_UNSUPPORTED = 11,
    SEC_INT_ERR_EXIT = 12,
    SEC_INT_NO_SERVICE = 13,
    SEC_INT_NOT_ALLOWED = 14,
    SEC_INT_NO_RESOURCE = 15,
    SEC_INT_UNKNOWN_ERR = 16,
};

enum SecSrvrType : int32_t {
    SEC_SRVR_TFTP = 1,
    SEC_SRVR_OSB = 2,
    SEC_SRVR_FBRS = 3,
    SEC_SRVR_CAPF = 4
};
enum SecCertType : int32_t { SEC_CERT_MIC = 0, SEC_CERT_LSC = 1 };
enum SecCapfAuthMode : int32_t {
    CAPF_AUTH_DEFAULT = 1,
    CAPF_AUTH_LSC_PRECED = 2,
    CAPF_AUTH_MIC_PRECED = 3,
};
enum SecCapfReason : int32_t {
    CAPF_REASON_MANUAL = 1,
    CAPF_REASON_AUTO = 2,
    CAPF_REASON_PKEY_MISMATCH = 3,
    CAPF_REASON_DECR_FAILURE = 4,
};
// CAPF_END_NA, the only negative value here, needs the signed base type.
enum SecCapfEnd : int32_t { CAPF_END_NA = -1, CAPF_END_NO_ACTION = 0, CAPF_END_CERT_UPDATE = 1 };

// The 16-byte request header; the payload follows at offset 16.
struct SecReqHdr {
    // One type byte and three zero bytes keep reqId on a 4-byte boundary at offset 4.
    uint8_t reqType;
    uint8_t zero[3];
    uint32_t reqId;
    uint32_t clntPid;
    uint32_t maxSec;
};
// The offset checks pin the wire layout: any field change that moves a byte stops the build.
static_assert(sizeof(SecReqHdr) == 16);
static_assert(offsetof(SecReqHdr, reqType) == 0);
static_assert(offsetof(SecReqHdr, reqId) == 4);
static_assert(offsetof(SecReqHdr, clntPid) == 8);
static_assert(offsetof(SecReqHdr, maxSec) == 12);

// The 84-byte reply header; the payload follows at offset 84.
struct SecRepHdr {
    uint8_t reqType;
    uint8_t zero1[3];
    uint32_t reqId;
    // Three zero bytes after status put errCode at offset 12.
    uint8_t status;
    uint8_t zero2[3];
    int32_t errCode;
    int32_t errSubCode;
    // 64 bytes at offset 20 end the header at 84.
    char errDesc[64];
};
static_assert(sizeof(SecRepHdr) == 84);
static_assert(offsetof(SecRepHdr, reqType) == 0);
static_assert(offsetof(SecRepHdr, reqId) == 4);
static_assert(offsetof(SecRepHdr, status) == 8);
static_assert(offsetof(SecRepHdr, errCode) == 12);
static_assert(offsetof(SecRepHdr, errSubCode) == 16);
static_assert(offsetof(SecRepHdr, errDesc) == 20);

struct SecReq {
    SecReqHdr hdr;
    // 512 − 16 = 496 payload bytes.
    uint8_t payload[certd::kMaxDatagram - sizeof(SecReqHdr)];
};
static_assert(sizeof(SecReq) == 512);

struct SecRep {
    SecRepHdr hdr;
    // 512 − 84 = 428 payload bytes; the longest minimum reply below, 344, fits.
    uint8_t payload[certd::kMaxDatagram - sizeof(SecRepHdr)];
};
static_assert(sizeof(SecRep) == 512);

// Each byte array is paired with a length field telling how many of its bytes count; 228 bytes at
// offset 84 give the 312-byte minimum reply kRepCtlInfo.
struct CtlInfo {
    int32_t hasCtl;
    int32_t isValid;
    int32_t numEntries;
    uint8_t hash[20];
    int32_t hashLen;
    uint8_t signer[80];
    int32_t signerLen;
    uint8_t issuer[64];
    int32_t issuerLen;
    uint8_t serial[32];
    int32_t serialLen;
    uint32_t timestamp;
};
static_assert(sizeof(CtlInfo) == 228);
static_assert(offsetof(CtlInfo, hasCtl) == 0);
static_assert(offsetof(CtlInfo, isValid) == 4);
static_assert(offsetof(CtlInfo, numEntries) == 8);
static_assert(offsetof(CtlInfo, hash) == 12);
static_assert(offsetof(CtlInfo, hashLen) == 32);
static_assert(offsetof(CtlInfo, signer) == 36);
static_assert(offsetof(CtlInfo, signerLen) == 116);
static_assert(offsetof(CtlInfo, issuer) == 120);
static_assert(offsetof(CtlInfo, issuerLen) == 184);
static_assert(offsetof(CtlInfo, serial) == 188);
static_assert(offsetof(CtlInfo, serialLen) == 220);
static_assert(offsetof(CtlInfo, timestamp) == 224);

// 248 bytes at offset 84 give kRepCertInfo, 332.
struct CertInfo {
    int32_t certType;
    int32_t hasCert;
    int32_t isValid;
    uint8_t hash[20];
    int32_t hashLen;
    uint8_t subject[80];
    int32_t subjectLen;
    uint8_t issuer[80];
    int32_t issuerLen;
    uint8_t serial[32];
    int32_t serialLen;
    uint32_t notBefore;
    uint32_t notAfter;
};
static_assert(sizeof(CertInfo) == 248);
static_assert(offsetof(CertInfo, certType) == 0);
static_assert(offsetof(CertInfo, hasCert) == 4);
static_assert(offsetof(CertInfo, isValid) == 8);
static_assert(offsetof(CertInfo, hash) == 12);
static_assert(offsetof(CertInfo, hashLen) == 32);
static_assert(offsetof(CertInfo, subject) == 36);
static_assert(offsetof(CertInfo, subjectLen) == 116);
static_assert(offsetof(CertInfo, issuer) == 120);
static_assert(offsetof(CertInfo, issuerLen) == 200);
static_assert(offsetof(CertInfo, serial) == 204);
static_assert(offsetof(CertInfo, serialLen) == 236);
static_assert(offsetof(CertInfo, notBefore) == 240);
static_assert(offsetof(CertInfo, notAfter) == 244);

// 112 bytes at offset 84 give kRepCtlItem, 196.
struct CtlItem {
    int32_t index;
    int32_t hasItem;
    int32_t itemType;
    char ipAddr[32];
    char dnsName[64];
    int32_t hasCert;
};
static_assert(sizeof(CtlItem) == 112);
static_assert(offsetof(CtlItem, index) == 0);
static_assert(offsetof(CtlItem, hasItem) == 4);
static_assert(offsetof(CtlItem, itemType) == 8);
static_assert(offsetof(CtlItem, ipAddr) == 12);
static_assert(offsetof(CtlItem, dnsName) == 44);
static_assert(offsetof(CtlItem, hasCert) == 108);

// 96 bytes: in a request at offset 16 it gives kCapfSet, 112; in a reply at offset 88 it gives
// kRepCapfGet, 184.
struct CapfServer {
    char ipAddr[20];
    char dnsName[64];
    int32_t port;
    int32_t priority;
    int32_t valid;
};
static_assert(sizeof(CapfServer) == 96);
static_assert(offsetof(CapfServer, ipAddr) == 0);
static_assert(offsetof(CapfServer, dnsName) == 20);
static_assert(offsetof(CapfServer, port) == 84);
static_assert(offsetof(CapfServer, priority) == 88);
static_assert(offsetof(CapfServer, valid) == 92);

// 28 bytes at offset 84 give kRepCapfStatus, 112.
struct CapfStatus {
    char ipAddr[20];
    int32_t status;
    int32_t reason;
};
static_assert(sizeof(CapfStatus) == 28);
static_assert(offsetof(CapfStatus, ipAddr) == 0);
static_assert(offsetof(CapfStatus, status) == 20);
static_assert(offsetof(CapfStatus, reason) == 24);

// Payload offsets, counted from the start of the datagram.
namespace certd::off {
// requests
inline constexpr int kSetModeMode = 16;
// The 64-byte name runs from 20 to 83, which makes kLookup 84.
inline constexpr int kLookupType = 16, kLookupName = 20;                      // name: 64 bytes
// Path and name fill 16–143 and 144–271; the field at 272 is 4 bytes, as kVerify, 276, shows.
inline constexpr int kVerifyPath = 16, kVerifyName = 144, kVerifyEncr = 272;  // texts: 128 bytes
inline constexpr int kCertInfoType = 16;
// Type 4 bytes, ip 20 (20–39), dns 64 (40–103), cert file 128 (104–231), has-hash 4, hash 16
// (236–251) and persist 4, ending at 256, kAddEntity.
inline constexpr int kAddType = 16, kAddIp = 20, kAddDns = 40, kAddCertFile = 104,
                     kAddHasHash = 232, kAddHash = 236, kAddPersist = 252;
// The IP field spans 20–39, which makes kDelEntity 40.
inline constexpr int kDelType = 16, kDelIp = 20;
inline constexpr int kCtlItemIndex = 16;
inline constexpr int kCapfSetServer = 16;
inline constexpr int kCapfGetIndex = 16;
// The auth text of kAuthStrSize bytes at 24 ends at 88, kCapfStart.
inline constexpr int kCapfStartMode = 16, kCapfStartReason = 20, kCapfStartAuth = 24;
inline constexpr int kRandCount = 16;
inline constexpr int kAuthStrSize = 64;
// replies
inline constexpr int kRepUpdateResult = 84;
// The 64-byte name from 88 to 151 puts the result at 152, and kRepLookup at 156.
inline constexpr int kRepLookupType = 84, kRepLookupName = 88, kRepLookupResult = 152;
// Texts of 128 bytes from 84 and 212 put the result at 340, and kRepVerify at 344.
inline constexpr int kRepVerifyPath = 84, kRepVerifyName = 212, kRepVerifyResult = 340;
inline constexpr int kRepRecord = 84;  // CtlInfo, CertInfo, CtlItem, CapfStatus
inline constexpr int kRepCapfGetIndex = 84, kRepCapfGetServer = 88;
// kRepRand, 344, leaves 256 bytes after the count at 88.
inline constexpr int kRepRandCount = 84, kRepRandBytes = 88;
}  // namespace certd::off

// Request lengths and minimum reply lengths by type.
namespace certd::len {
// Each request length is the end of its last field; a header-only request is just the 16 header
// bytes.
inline constexpr int kSetMode = 20, kHeaderOnly = 16, kLookup = 84, kVerify = 276, kCertInfo = 20,
                     kAddEntity = 256, kDelEntity = 40, kCtlItem = 20, kCapfSet = 112,
                     kCapfGet = 20, kCapfStart = 88, kRand = 20;
// Each minimum reply length is the end of its last field: kRepUpdate is the result at 84 plus 4
// bytes, 88.
inline constexpr int kRepUpdate = 88, kRepLookup = 156, kRepVerify = 344, kRepCtlInfo = 312,
                     kRepCertInfo = 332, kRepCtlItem = 196, kRepCapfGet = 184, kRepCapfStatus = 112,
                     kRepRand = 344;
}  // namespace certd::len
