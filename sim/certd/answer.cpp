#include "answer.h"

#include <fnmatch.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>

#include <strings.h>
#include <algorithm>
#include <cstring>
#include <string>

namespace certdsim {
namespace {

namespace off = certd::off;
namespace len = certd::len;

// Host-order reads and writes through memcpy, so offsets need no alignment; wr32 needs the buffer
// to already reach o + 4.
int32_t rd32(const uint8_t* b, int o) {
    int32_t v;
    std::memcpy(&v, b + o, 4);
    return v;
}
void wr32(std::vector<uint8_t>& b, int o, int32_t v) {
    std::memcpy(b.data() + o, &v, 4);
}

// Reads a text field of at most size bytes that ends at its first NUL, so a full, unterminated
// field still stops at its end.
std::string field(const uint8_t* b, int o, int size) {
    return std::string(reinterpret_cast<const char*>(b + o),
                       strnlen(reinterpret_cast<const char*>(b + o), size));
}

// Starts as a zeroed reply header; every writer below grows the buffer to fit and never shrinks
// it.
struct Reply {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(certd::kRepHeaderSize);
    // The description is cut to 63 characters, so the zeroed 64-byte field always keeps a
    // terminator.
    void fail(int err, int sub, const char* desc) {
        bytes[offsetof(SecRepHdr, status)] = SEC_ST_FAILED;
        wr32(bytes, offsetof(SecRepHdr, errCode), err);
        wr32(bytes, offsetof(SecRepHdr, errSubCode), sub);
        std::memset(bytes.data() + offsetof(SecRepHdr, errDesc), 0, 64);
        std::memcpy(bytes.data() + offsetof(SecRepHdr, errDesc), desc, strnlen(desc, 63));
    }
    template <typename T>
    void record(int offset, const T& rec) {
        bytes.resize(std::max<size_t>(bytes.size(), offset + sizeof rec));
        std::memcpy(bytes.data() + offset, &rec, sizeof rec);
    }
    void word(int offset, int32_t v) { record(offset, v); }
    // Zero-fills the field and cuts the text to size; a text of exactly size bytes is left without
    // a terminator.
    void text(int offset, int size, const std::string& s) {
        bytes.resize(std::max<size_t>(bytes.size(), offset + size));
        std::memset(bytes.data() + offset, 0, size);
        std::memcpy(bytes.data() + offset, s.data(), std::min<size_t>(s.size(), size));
    }
};

// Server types a CTL item of each type vouches for.
bool itemServes(int itemType, int srvrType) {
    switch (srvrType) {
        case SEC_SRVR_TFTP:
            return itemType == 2 || itemType == 3;
        case SEC_SRVR_OSB:
            return itemType == 1 || itemType == 2;
        case SEC_SRVR_CAPF:
            return itemType == 4;
        default:
            return false;
    }
}

// A scripted result for the name wins even with no CTL; otherwise no CTL means nonsecure. Names
// are compared case-insensitively against both address and DNS name, so an item of type 2 makes a
// host secure for both TFTP and OSB.
int lookup(const Model& m, const std::string& name, int srvrType) {
    if (auto it = m.lookups.find(name); it != m.lookups.end()) return it->second;
    if (!m.hasCtl) return SEC_ST_NONSECURE;
    auto same = [&](const char* a) { return strcasecmp(a, name.c_str()) == 0; };
    // FBRS lookups use the added entities of type 1, not the CTL items.
    if (srvrType == SEC_SRVR_FBRS) {
        for (const auto& e : m.entities)
            if (e.type == 1 && (same(e.ip.c_str()) || same(e.dns.c_str()))) return SEC_ST_SECURE;
        return SEC_ST_NOT_FOUND;
    }
    for (const auto& it : m.items)
        if (itemServes(it.itemType, srvrType) && (same(it.ipAddr) || same(it.dnsName)))
            return SEC_ST_SECURE;
    return SEC_ST_NOT_FOUND;
}

void handle(Model& m, int type, const uint8_t* q, int n, Reply& r) {
    switch (type) {
        case SEC_REQ_SET_MODE:
            // n is the request's real length, so a request too short to hold the mode leaves the
            // mode as it was.
            if (n >= len::kSetMode) m.mode = rd32(q, off::kSetModeMode);
            break;
        case SEC_REQ_CTL_UPDATE:
            r.word(off::kRepUpdateResult,
                   m.updateResult.value_or(m.hasCtl ? SEC_ST_CTL_OK : SEC_ST_FAILED_NO_CTL));
            break;
        case SEC_REQ_CTL_DELETE:
            m.hasCtl = false;
            m.ctl = CtlInfo{};
            m.items.clear();
            break;
        case SEC_REQ_LOOKUP_SRVR: {
            const std::string name = field(q, off::kLookupName, 64);
            const int t = rd32(q, off::kLookupType);
            r.word(off::kRepLookupType, t);
            r.text(off::kRepLookupName, 64, name);
            const int result = lookup(m, name, t);
            // SEC_ST_FAILED can only come from a scripted lookup, and it turns into a failure
            // reply instead of a result word.
            if (result == SEC_ST_FAILED)
                r.fail(SEC_ERR_CTL, 1, "lookup failed");
            else
                r.word(off::kRepLookupResult, result);
            break;
        }
        case SEC_REQ_VERIFY_FILE: {
            const std::string path = field(q, off::kVerifyPath, 128);
            r.text(off::kRepVerifyPath, 128, path);
            r.text(off::kRepVerifyName, 128, field(q, off::kVerifyName, 128));
            struct stat st {};
            // A missing file fails before any scripted result is consulted.
            if (stat(path.c_str(), &st) != 0) {
                r.word(off::kRepVerifyResult, SEC_ST_VFY_FAILED);
                r.fail(SEC_ERR_VERIFY, 6, "file not found");
                break;
            }
            // What the file is open to while certd holds it, for tests.
            syslog(LOG_INFO, "check %s mode %04o group %u encrypted %d", path.c_str(),
                   static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_gid),
                   rd32(q, off::kVerifyEncr));
            // A scenario names a file whose folder is made afresh by a pattern.
            auto it = m.verify.find(path);
            // An exact path is tried first, then each entry as an fnmatch pattern in map order;
            // FNM_PATHNAME keeps * from crossing a /, and FNM_PERIOD keeps it from matching a
            // leading dot.
            if (it == m.verify.end())
                it = std::find_if(m.verify.begin(), m.verify.end(), [&](const auto& v) {
                    return fnmatch(v.first.c_str(), path.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0;
                });
            r.word(off::kRepVerifyResult, it == m.verify.end() ? SEC_ST_VFY_FAILED : it->second);
            break;
        }
        case SEC_REQ_CTL_INFO: {
            CtlInfo info = m.ctl;
            // The entry count always comes from the items actually held, whatever the stored CTL
            // record says.
            info.numEntries = static_cast<int32_t>(m.items.size());
            r.record(off::kRepRecord, info);
            break;
        }
        case SEC_REQ_CERT_INFO: {
            const int t = rd32(q, off::kCertInfoType);
            auto it = m.certs.find(t);
            CertInfo c{};
            c.certType = t;
            // A known type returns its stored record as is; an unknown one returns a zeroed record
            // with only certType set.
            if (it != m.certs.end()) c = it->second;
            r.record(off::kRepRecord, c);
            break;
        }
        case SEC_REQ_ADD_ENTITY:
            m.entities.push_back(
                {rd32(q, off::kAddType), field(q, off::kAddIp, 20), field(q, off::kAddDns, 64)});
            break;
        case SEC_REQ_DEL_ENTITY: {
            const int t = rd32(q, off::kDelType);
            const std::string ip = field(q, off::kDelIp, 20);
            // An empty address removes every entity of the type; otherwise only those with that
            // exact address are removed.
            std::erase_if(m.entities, [&](const Entity& e) {
                return e.type == t && (ip.empty() || e.ip == ip);
            });
            break;
        }
        case SEC_REQ_CTL_ITEM: {
            const int i = rd32(q, off::kCtlItemIndex);
            CtlItem item{i, 0, -1, {}, {}, 0};
            // An index out of range is answered with a default item carrying that index and -1 in
            // its third field, not with a failure.
            if (i >= 0 && i < static_cast<int>(m.items.size())) item = m.items[i];
            r.record(off::kRepRecord, item);
            break;
        }
        case SEC_REQ_CAPF_CLEAR:
            m.capf.clear();
            m.capfStatus = CapfStatus{{}, 0, CAPF_END_NA};
            break;
        case SEC_REQ_CAPF_SET: {
            CapfServer s;
            std::memcpy(&s, q + off::kCapfSetServer, sizeof s);
            // Marked valid whatever the request carried.
            s.valid = 1;
            m.capf.push_back(s);
            break;
        }
        case SEC_REQ_CAPF_GET: {
            const int i = rd32(q, off::kCapfGetIndex);
            r.word(off::kRepCapfGetIndex, i);
            CapfServer s{};
            if (i >= 0 && i < static_cast<int>(m.capf.size()))
                s = m.capf[i];
            else
                r.fail(SEC_ERR_CAPF, 9, "no such CAPF server");
            r.record(off::kRepCapfGetServer, s);
            break;
        }
        case SEC_REQ_CAPF_START: {
            const int mode = rd32(q, off::kCapfStartMode), reason = rd32(q, off::kCapfStartReason);
            const std::string auth = field(q, off::kCapfStartAuth, off::kAuthStrSize);
            // The checks run in this order, so a bad mode is reported even when the reason, the
            // auth string and the server list are also wrong.
            if (mode < CAPF_AUTH_DEFAULT || mode > CAPF_AUTH_MIC_PRECED)
                r.fail(SEC_ERR_CAPF, 4, "bad auth mode");
            else if (reason < CAPF_REASON_MANUAL || reason > CAPF_REASON_DECR_FAILURE)
                r.fail(SEC_ERR_CAPF, 10, "bad init reason");
            else if (reason == CAPF_REASON_MANUAL && auth.empty())
                r.fail(SEC_ERR_CAPF, 5, "bad auth string");
            else if (m.capf.empty())
                r.fail(SEC_ERR_CAPF, 9, "no CAPF server");
            else {
                // A started session takes the address of the first CAPF server set.
                m.capfStatus = CapfStatus{{}, 1, CAPF_END_NA};
                std::memcpy(m.capfStatus.ipAddr, m.capf.front().ipAddr, sizeof m.capfStatus.ipAddr);
            }
            break;
        }
        case SEC_REQ_CAPF_CANCEL:
            m.capfStatus.status = 11;
            m.capfStatus.reason = CAPF_END_NO_ACTION;
            break;
        case SEC_REQ_CAPF_STATUS:
            r.record(off::kRepRecord, m.capfStatus);
            break;
        case SEC_REQ_RAND_BYTES: {
            // The count is held to 0..256, so 300 becomes 256; the reply is always resized to the
            // full random-reply length, with unused bytes left zero.
            const int count = std::clamp(rd32(q, off::kRandCount), 0, 256);
            r.word(off::kRepRandCount, count);
            r.bytes.resize(len::kRepRand);
            if (count > 0 && getrandom(r.bytes.data() + off::kRepRandBytes, count, 0) != count)
                r.fail(SEC_ERR_SYS, 5, "no random bytes");
            break;
        }
        default:
            r.fail(SEC_ERR_INTERNAL, 11, "unsupported request");
            break;
    }
}

}  // namespace

Answer answer(Model& m, const uint8_t* q, int n) {
    Answer a;
    // A request shorter than the header gets no datagram at all.
    if (n < certd::kReqHeaderSize) return a;  // nothing to answer to
    SecReqHdr h;
    std::memcpy(&h, q, sizeof h);
    Reply r;
    r.bytes[0] = h.reqType;
    std::memcpy(r.bytes.data() + offsetof(SecRepHdr, reqId), &h.reqId, 4);
    // Payload fields beyond a short request read as zero.
    std::vector<uint8_t> req(q, q + n);
    // A request longer than the largest datagram is cut to it.
    req.resize(certd::kMaxDatagram);
    handle(m, h.reqType, req.data(), n, r);

    Behaviour b;
    // A type with no scripted behaviour gets a default Behaviour, so the reply built by handle()
    // goes out unchanged.
    if (auto it = m.on.find(h.reqType); it != m.on.end()) b = it->second;
    // A silent reply still leaves the model changed by handle().
    if (b.silent) return a;
    if (b.status) r.bytes[offsetof(SecRepHdr, status)] = static_cast<uint8_t>(*b.status);
    if (b.err) wr32(r.bytes, offsetof(SecRepHdr, errCode), *b.err);
    if (b.sub) wr32(r.bytes, offsetof(SecRepHdr, errSubCode), *b.sub);
    if (b.desc) {
        // Copied to the full field: a 64-character text arrives unterminated.
        std::memset(r.bytes.data() + offsetof(SecRepHdr, errDesc), 0, 64);
        std::memcpy(r.bytes.data() + offsetof(SecRepHdr, errDesc), b.desc->data(),
                    std::min<size_t>(b.desc->size(), 64));
    }
    for (const auto& [offset, bytes] : b.pokes) {
        // A poke that would reach past the largest datagram is skipped; one past the current end
        // grows the reply.
        if (offset < 0 || offset + bytes.size() > size_t(certd::kMaxDatagram)) continue;
        r.bytes.resize(std::max<size_t>(r.bytes.size(), offset + bytes.size()));
        std::memcpy(r.bytes.data() + offset, bytes.data(), bytes.size());
    }
    // The forced length is applied after the pokes, so it can cut them off or pad with zeros.
    if (b.length) r.bytes.resize(std::clamp(*b.length, 0, certd::kMaxDatagram));
    a.delayMs = b.delayMs;
    // Wrong-id copies go out before the real reply, so wrongIds of 2 gives three datagrams with
    // the correct one last. The id is only changed in a copy long enough to hold it.
    for (int i = 0; i < b.wrongIds; ++i) {
        auto wrong = r.bytes;
        if (wrong.size() >= 8) {
            const uint32_t id = h.reqId + 1;
            std::memcpy(wrong.data() + offsetof(SecRepHdr, reqId), &id, 4);
        }
        a.datagrams.push_back(std::move(wrong));
    }
    a.datagrams.push_back(std::move(r.bytes));
    return a;
}

}  // namespace certdsim
