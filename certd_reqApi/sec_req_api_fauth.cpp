// File authentication and decryption: certd checks (and, for an encrypted
// file, decrypts in place) a file cfgfetch downloaded.  Only cfgfetch uses it.
#include "certd/sec_req_fauth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "handset/cxx/peer.h"
#include "handset/cxx/unique_fd.h"
#include "sec_req_internal.h"

namespace {

using namespace certd::detail;
namespace off = certd::off;
namespace len = certd::len;

constexpr int kVerifyTimeout = 120;
constexpr const char* kFunc = "secReq_Auth_N_Decr";

// Lines are logged under the request's name, also from its helpers.
#define FAUTH_LOG(type, ...)                                           \
    do {                                                               \
        secLog_setLocation(SEC_LOG_##type, __FILE__, __LINE__, kFunc); \
        secLog_print(__VA_ARGS__);                                     \
    } while (0)
constexpr size_t kVerifyText = 128;  // path and expected name fields, zero included

int localFailure(int32_t code, int32_t subCode, const char* desc) {
    secErr_setLast(code, subCode, desc);
    return 1;
}

// Present texts that fit their field with the terminator; a longer one is
// refused rather than cut, since a cut path would have certd check another file.
bool fitsField(const char* text) {
    return text && *text && strnlen(text, kVerifyText) < kVerifyText;
}

// certd's group: the group that owns its request socket, when root owns the
// socket.  The file is opened to that group (never to everyone) while certd
// reads and rewrites it.
gid_t certdGroup(gid_t fallback) {
    struct stat st {};
    return handset::cxx::rootSocket(certd::kServerSockPath, &st) ? st.st_gid : fallback;
}

// The file's mode and group for the time of the check; the originals are put
// back when the check is over.  The file is opened once, without following a
// link, and changed and restored only through that descriptor: a link swapped
// in at the path while certd holds the request never has its target changed.
class CheckAccess {
  public:
    explicit CheckAccess(const char* path) : path_(path) {}
    // Every path of the request restores first and reports a failure; this
    // one only catches a path that did not.
    ~CheckAccess() { static_cast<void>(restore()); }
    CheckAccess(const CheckAccess&) = delete;
    CheckAccess& operator=(const CheckAccess&) = delete;

    // 0, or 1 with the last error set.  Only a plain file with one name is
    // checked: a link, a device or a second name could be another's file.
    int open() {
        fd_.reset(::open(path_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd_.get() < 0 && errno == ENOENT) {
            FAUTH_LOG(EROR, "File not exists %s\n", path_);
            return localFailure(SEC_ERR_SYS, ENOENT, "specified file not found");
        }
        struct stat st {};
        if (fd_.get() < 0 || fstat(fd_.get(), &st) != 0)
            return localFailure(SEC_ERR_SYS, errno, "stat() on file failed");
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
            return localFailure(SEC_ERR_SYS, S_ISREG(st.st_mode) ? EMLINK : EINVAL,
                                "stat() on file failed");
        mode_ = st.st_mode & 07777;
        gid_ = st.st_gid;
        if (fchown(fd_.get(), static_cast<uid_t>(-1), certdGroup(st.st_gid)) != 0)
            return localFailure(SEC_ERR_SYS, errno, "chmod() on file failed");
        changed_ = true;
        if (fchmod(fd_.get(), 0660) != 0)
            return localFailure(SEC_ERR_SYS, errno, "chmod() on file failed");
        return 0;
    }

    // Puts the mode and group back (once): 0, or 1 with the last error set
    // to kSecFauthNotRestored.  The group first, since a change of group
    // clears the set-id bits; the mode also when the group failed, so that
    // the file is at least not left open to certd's group for writing.
    int restore() {
        if (!changed_) return 0;
        changed_ = false;
        int error = 0;
        if (fchown(fd_.get(), static_cast<uid_t>(-1), gid_) != 0) error = errno;
        if (fchmod(fd_.get(), mode_) != 0 && error == 0) error = errno;
        if (error == 0) return 0;
        FAUTH_LOG(WARN, "failed to restore original permission of file <%s>, errno %d", path_,
                  error);
        return localFailure(SEC_ERR_SYS, error, kSecFauthNotRestored);
    }

  private:
    const char* path_;
    handset::cxx::UniqueFd fd_;
    mode_t mode_ = 0;
    gid_t gid_ = 0;
    bool changed_ = false;
};

// The request for an opened file and certd's answer (see secReq_Auth_N_Decr).
int askCertd(SecReqSlot* slot, const char* path, const char* expectedName, int encrypted) {
    auto* req = reinterpret_cast<uint8_t*>(&slot->req);
    std::memset(req + off::kVerifyPath, 0, kVerifyText);
    std::memcpy(req + off::kVerifyPath, path, std::strlen(path));
    std::memset(req + off::kVerifyName, 0, kVerifyText);
    std::memcpy(req + off::kVerifyName, expectedName, std::strlen(expectedName));
    write32(req, off::kVerifyEncr, encrypted);
    slot->reqLen = len::kVerify;
    if (sendSecReq(slot, SEC_REQ_VERIFY_FILE, kVerifyTimeout) != 0) return slot->rep.hdr.status;

    bool replied;
    const int st = recvReply(slot, replied);
    if (replied && st == SEC_ST_OK && slot->repLen < minReplyLength(SEC_REQ_VERIFY_FILE)) {
        FAUTH_LOG(EROR, "rcvd bad sized reply");
        return failReply(slot, SEC_ERR_INTERNAL, SEC_INT_BAD_REP, "bad reply size");
    }
    if (st != SEC_ST_OK) return st;
    return read32(reinterpret_cast<const uint8_t*>(&slot->rep), off::kRepVerifyResult);
}

}  // namespace

int secReq_Auth_N_Decr(const char* path, const char* expectedName, int encrypted) {
    secErr_clear();
    SecReqSlot* slot = secReq_acquireSlot();
    if (!slot) {
        FAUTH_LOG(EROR, "** resource busy, last request pending");
        return localFailure(SEC_ERR_INTERNAL, SEC_INT_RESOURCE_BUSY, "resource busy");
    }
    struct Release {
        SecReqSlot* slot;
        ~Release() { freeSecReq(slot); }
    } release{slot};

    if (!fitsField(path)) return localFailure(SEC_ERR_INTERNAL, SEC_INT_BAD_ARG, "bad filepath");
    if (!fitsField(expectedName))
        return localFailure(SEC_ERR_INTERNAL, SEC_INT_BAD_ARG, "bad expected filename");
    CheckAccess access(path);
    const int answer = access.open() != 0 ? 1 : askCertd(slot, path, expectedName, encrypted);
    // Whatever certd said, a file left open to its group is no checked file.
    if (access.restore() != 0) return 1;
    return answer;
}

bool secReq_fileAccessNotRestored() {
    const SecErr e = secErr_getLast();
    return e.code == SEC_ERR_SYS && std::strcmp(e.desc, kSecFauthNotRestored) == 0;
}

int authorizeFileByName(const char* path, const char* expectedName, int* verdict) {
    const bool encrypted = expectedName && (std::strstr(expectedName, ".encr.sgn") ||
                                            std::strstr(expectedName, ".ENCR.SGN"));
    int result = secReq_Auth_N_Decr(path, expectedName, encrypted ? 1 : 0);
    switch (result) {
        case SEC_ST_VFY_SUCCESS:
        case SEC_ST_VFY_DECR_SUCCESS:
            secLog_noFormat("secReq_Auth_N_Decr(%s) OK returned %d\n", path, result);
            result = SEC_ST_VFY_SUCCESS;
            break;
        case SEC_ST_VFY_FAILED:
        case SEC_ST_FILE_NOT_ENCR:
        case SEC_ST_PKEY_MISMATCH:
        case SEC_ST_DECR_FAILED:
            secLog_noFormat("secReq_Auth_N_Decr(%s) returned %d\n", path, result);
            result = SEC_ST_VFY_FAILED;
            break;
        default:
            secLog_noFormat("secReq_Auth_N_Decr(%s) returned %d\n", path, result);
            break;
    }
    if (verdict) *verdict = result == SEC_ST_VFY_SUCCESS ? 0 : -1;
    return result;
}
