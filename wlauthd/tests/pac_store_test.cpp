// The PAC store against files written by hand: record bytes, order,
// eviction, replacement, and readers of damaged files.
#include "pac_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian 16-bit value, low byte first: 0x0102 gives {0x02, 0x01}. The record header and the
// TLV heads use this form.
Bytes le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}
// One field as type, 16-bit length and value, for example tlv(3, {9}) gives 03 00 01 00 09. The
// length is cast to uint16_t, so values must stay under 65536 bytes.
Bytes tlv(uint16_t type, const Bytes& value) {
    Bytes out = le16(type);
    Bytes n = le16(uint16_t(value.size()));
    out.insert(out.end(), n.begin(), n.end());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// Two's complement, little-endian, so i32(-2) gives FE FF FF FF. This is how the expiration,
// result and attempts fields are stored.
Bytes i32(int32_t v) {
    auto u = uint32_t(v);
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}
// Concatenates the parts in the order given. The tests use it to chain fields into records and
// records into a whole file.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A record around fields; headerLength overrides the computed length.
Bytes record(const Bytes& fields, int headerLength = -1, uint16_t type = 1) {
    // The length override lets a test write headers that disagree with their fields: 0, 8 (shorter
    // than the fields) or 300 (past the end of the file).
    return cat(
        {le16(type), le16(uint16_t(headerLength < 0 ? fields.size() : headerLength)), fields});
}
// Fields go in type order 1 to 6. A null identity leaves out TLV 1, which is the record that the
// store matches against any identity.
Bytes pacRecord(const char* identity, const Bytes& aId, const Bytes& pac, int32_t expiration,
                int32_t result = 0, int32_t attempts = 0) {
    return record(cat({identity ? tlv(1, text(identity)) : Bytes{}, tlv(2, aId), tlv(3, pac),
                       tlv(4, i32(expiration)), tlv(5, i32(result)), tlv(6, i32(attempts))}));
}

// Drops the final byte, so the record's last field claims one byte more than the file holds. `b`
// must not be empty.
Bytes cut(Bytes b) {
    b.pop_back();
    return b;
}

// The two A-IDs are the same length and differ only in their last byte, so a match must compare
// every byte.
const Bytes kAid{0xA1, 0xD0};
const Bytes kAid2{0xA1, 0xD1};

class PacStore : public ::testing::Test {
  protected:
    // Each test gets its own temporary directory. The queue is forgotten after the path is set, so
    // nothing loaded in memory carries over from an earlier test.
    void SetUp() override {
        char dir[] = "/tmp/pacsXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/eap-fast-pacs";
        SetPacStorePath(path_.c_str());
        ForgetPacQueue();
    }
    // The queue is forgotten before the path is cleared. Only the store file is unlinked, so rmdir
    // fails if a test leaves any other file behind.
    void TearDown() override {
        ForgetPacQueue();
        SetPacStorePath(nullptr);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // The stream is opened in truncating mode, so the new content fully replaces any earlier file.
    void writeFile(const Bytes& content) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    }
    // When the file is missing the stream fails to open and the iterator yields nothing, so a
    // missing file reads as empty bytes.
    Bytes file() {
        std::ifstream in(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    bool fileExists() { return access(path_.c_str(), F_OK) == 0; }
    // An expiration of 7 matches the pacRecord(..., 7) expectations that tests compare with the
    // file.
    void cache(const char* identity, const Bytes& aId, const Bytes& pac, int32_t expiration = 7) {
        CachePac(identity, aId.data(), uint32_t(aId.size()), pac.data(), uint32_t(pac.size()),
                 expiration);
    }
    PACDATA* find(const char* identity, const Bytes& aId) {
        return FindCachedPac(identity, aId.data(), uint32_t(aId.size()));
    }
    // The queue as "identity:first PAC byte", head first.
    std::vector<std::string> queue() {
        std::vector<std::string> out;
        // Walks pNext from the head, so the vector runs from most to least recently used.
        for (const PAC_Q_ELEMENT* e = PacQueueHead(); e; e = e->pNext) {
            const PACDATA* p = e->pPacData;
            // The PAC byte prints in decimal, so 0x88 shows as "136". "-" marks an entry with no
            // identity and "none" marks a zero-length PAC.
            out.push_back(std::string(p->pszIdentity ? p->pszIdentity : "-") + ":" +
                          (p->nPacLength ? std::to_string(p->pPac[0]) : "none"));
        }
        return out;
    }
    // Loads the file into the queue (through a find that hits nothing).
    void load() {
        // No record uses A-ID 0xEE, so the find misses but still makes the store read its file.
        const Bytes none{0xEE};
        find("nobody", none);
    }

    std::string dir_, path_;
};

TEST_F(PacStore, WritesRecordsMostRecentFirstByteForByte) {
    // The second cache becomes the head, so the file holds its record before alice's. An entry
    // with no identity is written without TLV 1.
    cache("alice", kAid, {0x11, 0x12}, 1000);
    cache(nullptr, kAid2, {0x21}, -2);  // no identity: no TLV 1
    EXPECT_EQ(file(), cat({pacRecord(nullptr, kAid2, {0x21}, -2),
                           pacRecord("alice", kAid, {0x11, 0x12}, 1000)}));
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A leftover ".new" file would mean the store did not rename its temporary file into place.
    EXPECT_NE(access((path_ + ".new").c_str(), F_OK), 0);
    EXPECT_FALSE(PacQueueChanged());
}

TEST_F(PacStore, ReadsAHandWrittenFileAndMatches) {
    const std::string longName(150, 'n');  // kept whole, so still found
    Bytes content;
    // user i gets PAC byte i, expiration i and i % 3 incomplete attempts. These are 20 records
    // ahead of the two special ones.
    for (int i = 0; i < 20; ++i)
        content = cat({content, pacRecord(("user" + std::to_string(i)).c_str(), kAid, {uint8_t(i)},
                                          i, 0, i % 3)});
    content = cat({content, pacRecord(nullptr, kAid2, {0x77}, 5, 9, 1),
                   pacRecord(longName.c_str(), kAid, {0x88}, 6)});
    writeFile(content);

    PACDATA* p = find("user0", kAid);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PacQueueCount(), 22);
    EXPECT_EQ(p->pPac[0], 0);
    // user0 is the first record and so already the head. A hit that leaves the order unchanged
    // writes nothing, and the file keeps its bytes.
    EXPECT_FALSE(PacQueueChanged());  // already the head: nothing written
    EXPECT_EQ(file(), content);

    // The record for kAid2 has no identity, so any name finds it. The test then checks that result
    // 9 and 1 attempt came through.
    p = find("anyone", kAid2);  // no identity: any identity
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pPac[0], 0x77);
    EXPECT_EQ(p->tExpiration, 5);
    EXPECT_EQ(p->nAuthResult, 9);
    EXPECT_EQ(p->nIncompleteAttempts, 1);
    EXPECT_EQ(find(longName.c_str(), kAid)->pPac[0], 0x88);
    // A 99-character prefix of the stored identity misses, so identities must match in full.
    EXPECT_EQ(find(longName.substr(0, 99).c_str(), kAid), nullptr);
    // user1 exists with kAid, but {0xA1} is a different A-ID, one byte shorter.
    EXPECT_EQ(find("user1", Bytes{0xA1}), nullptr);  // same identity, other A-ID

    // Each hit moved to the head and the file follows.
    EXPECT_EQ(queue()[0], longName + ":136");
    EXPECT_EQ(queue()[1], "-:119");
    // Forgetting and reloading shows that the file was rewritten in the new order.
    ForgetPacQueue();
    load();
    EXPECT_EQ(queue()[0], longName + ":136");
    EXPECT_EQ(PacQueueCount(), 22);
}

TEST_F(PacStore, ReplacesOnlyItsOwnPac) {
    cache("alice", kAid, {1});
    cache("bob", kAid, {2});
    cache("alice", kAid2, {3});
    // The store hands back its own entry, so setting the attempts here changes the stored value.
    // The new cache below must reset it.
    find("bob", kAid)->nIncompleteAttempts = 2;
    cache("bob", kAid, {4});
    // Only bob's PAC under kAid is replaced; it moves to the head. Alice's two PACs, under
    // different A-IDs, both stay.
    EXPECT_EQ(queue(), (std::vector<std::string>{"bob:4", "alice:3", "alice:1"}));
    EXPECT_EQ(find("bob", kAid)->nIncompleteAttempts, 0);
    // Once the alice/kAid2 entry is freed, the reload below no longer finds it in the file.
    FreePacData(find("alice", kAid2));
    ForgetPacQueue();
    load();
    EXPECT_EQ(queue(), (std::vector<std::string>{"bob:4", "alice:1"}));
}

TEST_F(PacStore, EvictsTheLeastRecentlyUsed) {
    for (int i = 0; i < kPacQLimit; ++i)
        cache(("u" + std::to_string(i)).c_str(), kAid, {uint8_t(i)});
    // The hit on u0 leaves u1 at the tail, so u1 is the one the next cache evicts.
    ASSERT_NE(find("u0", kAid), nullptr);  // the oldest becomes the newest
    cache("new", kAid, {99});
    EXPECT_EQ(PacQueueCount(), kPacQLimit);
    EXPECT_EQ(find("u1", kAid), nullptr);
    const std::vector<std::string> q = queue();
    EXPECT_EQ(q[0], "new:99");
    EXPECT_EQ(q[1], "u0:0");
    // u2 is now the least recently used entry, directly behind where u1 was.
    EXPECT_EQ(q.back(), "u2:2");
}

TEST_F(PacStore, EvictsTheLastElementEvenWithAnEarlierTwin) {
    // The file holds 1 + (kPacQLimit - 2) + 1 records, which fills the queue. Both "twin" records
    // share the identity and kAid but have PACs 1 and 200.
    Bytes content = pacRecord("twin", kAid, {1}, 0);
    for (int i = 1; i < kPacQLimit - 1; ++i)
        content =
            cat({content, pacRecord(("u" + std::to_string(i)).c_str(), kAid, {uint8_t(i)}, 0)});
    content = cat({content, pacRecord("twin", kAid, {200}, 0)});
    writeFile(content);
    // A new key forces an eviction. The tail (twin:200) is dropped, not the earlier twin:1 that
    // shares its key.
    cache("new", kAid2, {50});
    EXPECT_EQ(PacQueueCount(), kPacQLimit);
    const std::vector<std::string> q = queue();
    EXPECT_EQ(q[0], "new:50");
    EXPECT_EQ(q[1], "twin:1");
    // The last u record is u(kPacQLimit - 2), so this expectation holds only for a kPacQLimit of
    // 30.
    EXPECT_EQ(q.back(), "u28:28");
}

// A stale new file, here a hard link to another file, is replaced, not
// written through.
TEST_F(PacStore, AStaleNewFileIsNotWrittenThrough) {
    const std::string other = dir_ + "/other";
    std::ofstream(other) << "someone else's";
    // A 0644 mode lets the check below show that the store's 0600 never reached the linked file.
    chmod(other.c_str(), 0644);
    // ".new" now shares its inode with "other", so writing through it would change "other".
    ASSERT_EQ(link(other.c_str(), (path_ + ".new").c_str()), 0);
    cache("alice", kAid, {1});
    EXPECT_EQ(file(), pacRecord("alice", kAid, {1}, 7));
    std::ifstream in(other);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    unlink(other.c_str());
}

TEST_F(PacStore, KeepsWhatDoesNotFitInMemory) {
    const Bytes big(4000, 0x5A);
    // Each PAC is 4000 bytes under its own one-byte A-ID.
    for (uint8_t i = 0; i < 4; ++i) cache("u", {i}, big);
    EXPECT_EQ(PacQueueCount(), 4);
    // All four records are the same size. The queue keeps four entries, but the file takes only
    // three of them.
    EXPECT_EQ(file().size(), 3 * pacRecord("u", {0}, big, 7).size());
}

TEST_F(PacStore, AFailedWriteKeepsTheChangeForTheNextOne) {
    // The directory is still empty, so rmdir removes it and the store's write fails.
    rmdir(dir_.c_str());
    cache("alice", kAid, {1});
    EXPECT_TRUE(PacQueueChanged());
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    // alice is already the head. The find still writes the change left pending by the failed
    // write, now that the directory exists again.
    ASSERT_NE(find("alice", kAid), nullptr);
    EXPECT_FALSE(PacQueueChanged());
    EXPECT_EQ(file(), pacRecord("alice", kAid, {1}, 7));
}

TEST_F(PacStore, ReadsDamagedFilesWithinTheirBytes) {
    const Bytes good = pacRecord("ok", kAid, {9}, 1);
    struct Case {
        const char* what;
        Bytes content;
        std::vector<std::string> queue;
    };
    // In "field past its record", the 8-byte length covers the 6-byte A-ID field and the PAC
    // field's type only, so the entry has no PAC and the good record is not loaded. In "a short
    // tail", 3 bytes cannot hold a 4-byte header and are ignored.
    const Case cases[] = {
        {"missing file", {}, {}},
        {"other header type skipped", cat({record(tlv(3, {1}), -1, 2), good}), {"ok:9"}},
        {"zero header length skipped", cat({record({}, 0), good}), {"ok:9"}},
        {"unknown field ends the record",
         cat({record(cat({tlv(2, kAid), tlv(3, {5}), tlv(9, {1}), tlv(1, text("x"))})), good}),
         {"-:5", "ok:9"}},
        {"unknown first field: no PAC", cat({record(tlv(7, {1})), good}), {"ok:9"}},
        {"field past its record ends it",
         cat({record(cat({tlv(2, kAid), tlv(3, {6, 6})}), 8), good}),
         {"-:none"}},
        {"field past the file",
         cat({good, cut(record(cat({tlv(2, kAid), tlv(3, {6, 7})})))}),
         {"ok:9", "-:none"}},
        {"header past the file", cat({good, record(cat({tlv(3, {8})}), 300)}), {"ok:9", "-:8"}},
        {"a short tail", cat({good, {1, 0, 0}}), {"ok:9"}},
        {"numbers of another width ignored",
         record(cat({tlv(2, kAid), tlv(3, {4}), tlv(4, {1, 2}), tlv(6, i32(2))})),
         {"-:4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetPacQueue();
        unlink(path_.c_str());
        // Empty content means no file at all, which is the "missing file" case.
        if (!c.content.empty()) writeFile(c.content);
        load();
        EXPECT_EQ(queue(), c.queue);
    }
    // The last case's numbers: a 2-byte expiration left it 0.
    ASSERT_NE(PacQueueHead(), nullptr);
    // tlv(4, {1, 2}) is two bytes, not four, so the expiration keeps its zero. The 4-byte attempts
    // field gives 2.
    EXPECT_EQ(PacQueueHead()->pPacData->tExpiration, 0);
    EXPECT_EQ(PacQueueHead()->pPacData->nIncompleteAttempts, 2);
}

}  // namespace
