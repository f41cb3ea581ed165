// GetIEs against the driver's records, well-formed and not: a blob is taken
// only from inside what the driver handed over, and a bad scan list ends
// the walk.
#include "associate.h"

#include "fixture.h"

namespace wlauthd::test {
namespace {

struct Case {
    const char* name;
    uint32_t mode;
    tiwlan::Reply info, list;
    std::string taken;  // q: the request's elements, s: the response's, a: the access point's
    const char* trace;
};

// Returns a copy of b with four bytes at offset at replaced by v in host byte order, leaving the
// caller's record untouched; the cases use it to break one length or count field in an otherwise
// well-formed record.
Bytes withWord(Bytes b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
    return b;
}

// Each case starts from well-formed driver records and spoils one field; the expected blobs show
// which of the three GetIEs still fills and which it leaves empty.
TEST(GetIEs, TakesOnlyWhatLiesInsideTheDriversRecords) {
    const Bytes info = assocInfo(kRequestIEs, kResponseIEs);
    const Bytes ap1 = scanEntry(kAp1, "handset", kApIEs);
    // The list holds a non-matching entry for kAp2 with a one-byte element blob before ap1, so the
    // walk must step over one entry to reach the access point it is asked about.
    const tiwlan::Reply good{0, scanList({scanEntry(kAp2, "handset", {1}), ap1})};
    const tiwlan::Reply whole{0, info}, failed{EIO, {}};
    auto list = [](Bytes b) { return tiwlan::Reply{0, std::move(b)}; };
    // clang-format off
    const Case kCases[] = {
        {"both records whole", 2, whole, good, "qsa", nullptr},
        {"ad hoc: no association information", 1, failed, good, "a", nullptr},
        {"no association information", 2, failed, good, "", "GetAssociationInfo is FAILED"},
        {"short association information", 2, {0, Bytes(40, 0)}, good, "",
         "GetAssociationInfo is FAILED"},
        {"request past the record", 2, {0, withWord(info, 22, 1000)}, good, "sa", nullptr},
        {"fixed part claimed short", 2, {0, withWord(info, 0, 40)}, good, "a", nullptr},
        {"response past the record", 2, {0, withWord(info, 36, 200)}, good, "qa", nullptr},
        {"no scan list", 2, whole, failed, "qs", "ERROR 1 with get"},
        {"empty scan list", 2, whole, list(scanList({})), "qs", "nNumberOfItems == 0"},
        {"entry of length 0", 2, whole, list(scanList({withWord(ap1, 0, 0), ap1})), "qs", nullptr},
        {"entry past the list", 2, whole, list(scanList({withWord(ap1, 0, 4000)})), "qs", nullptr},
        {"count past the entries", 2, whole, list(withWord(scanList({ap1}), 0, 9)), "qsa", nullptr},
        {"other SSID", 2, whole, list(scanList({scanEntry(kAp1, "handsets", kApIEs)})), "qs",
         nullptr},
        {"elements past the entry", 2, whole,
         list(scanList({withWord(ap1, 114, static_cast<uint32_t>(ap1.size()))})), "qs", nullptr},
    };
    // clang-format on
    SetTraceHook(onTrace);
    CreateLibLinux();
    // The driver's SSID form: a u32 length of 7, then the text "handset", in a 36-byte record; an
    // entry named "handsets" must therefore not match.
    const uint8_t driverSsid[36] = {7, 0, 0, 0, 'h', 'a', 'n', 'd', 's', 'e', 't'};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        {
            // The trace is cleared for each case so that traced() sees only the lines GetIEs wrote
            // for this case.
            std::lock_guard lock(gTraceMutex);
            gTrace.clear();
        }
        // A fresh recorder for each case, so the command count checked below covers this case
        // alone.
        auto recorder = std::make_shared<tiwlan::Recorder>();
        recorder->script(TIWLAN_CMD_GET_ASSOCIATION_INFO, c.info);
        recorder->script(TIWLAN_CMD_GET_BSSID_LIST, c.list);
        tiwlan::useDriver(recorder);
        CTI_WLAN_AdapterAPI adapter("tiwlan0");
        // Every blob starts as {9}, so an expected empty blob shows that GetIEs emptied it rather
        // than leaving it alone.
        ElementBlobs blobs{{9}, {9}, {9}};
        GetIEs(adapter, c.mode, kAp1.data(), driverSsid, blobs);
        // Yields the given bytes when the case's taken string holds the letter, else empty; for
        // "qa" the request and access point blobs are expected and the response blob is empty.
        auto expect = [&](char blob, const Bytes& bytes) {
            return c.taken.find(blob) == std::string::npos ? Bytes{} : bytes;
        };
        EXPECT_EQ(expect('q', kRequestIEs), blobs.request);
        EXPECT_EQ(expect('s', kResponseIEs), blobs.response);
        EXPECT_EQ(expect('a', kApIEs), blobs.ap);
        if (c.trace) {
            EXPECT_TRUE(SupplicantTest::traced(c.trace));
        }
        // Association information is requested exactly once in mode 2 and never in any other mode.
        EXPECT_EQ(c.mode == 2 ? 1u : 0u,
                  recorder->commands(TIWLAN_CMD_GET_ASSOCIATION_INFO).size());
    }
    tiwlan::useDriver(nullptr);
    SetTraceHook(nullptr);
    DestroyLibLinux();
}

}  // namespace
}  // namespace wlauthd::test
