// linkmgr's security configuration, sent for real by its adapter library,
// received by wlauthd's socket and applied at the SSID: the identity the
// toolkit gets and the settings the driver gets, for each kind of profile.
#include <sys/stat.h>

#include "entries.h"
#include "fixture.h"
#include "manager.h"
#include "security.h"
#include "testkit.h"
#include "toolkit_log.h"

namespace wlauthd::test {
namespace {

using linkmgr::BssidEntry;
using linkmgr::SecurityStatus;
using linkmgr::test::EntryBytes;
namespace entry = linkmgr::entry;
using Strings = std::vector<std::string>;

const EntryBytes kRsnAes8021x{48,   20,   1, 0, 0x00, 0x0f, 0xac, 4,    1, 0, 0x00,
                              0x0f, 0xac, 4, 1, 0,    0x00, 0x0f, 0xac, 1, 0, 0};
const EntryBytes kRsnAesPsk{48,   20,   1, 0, 0x00, 0x0f, 0xac, 4,    1, 0, 0x00,
                            0x0f, 0xac, 4, 1, 0,    0x00, 0x0f, 0xac, 2, 0, 0};
const EntryBytes kWpaTkipFhkm{221, 22, 0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 2,
                              1,   0,  0x00, 0x50, 0xf2, 2, 1, 0, 0x00, 0x40, 0x96, 0};

// Every profile carries the same SSID, user name, password and pass phrase, and every WEP key has
// key length 40 with ten characters of material, so mode alone tells the cases apart.
WlanProfile profile(int mode) {
    WlanProfile p{};
    p.securityMode = mode;
    std::strcpy(p.ssid, "handset");
    p.ssidLength = 7;
    std::strcpy(p.userName, "bob");
    std::strcpy(p.password, "hunter2");
    std::strcpy(p.passPhrase, "long pass phrase");
    for (auto& k : p.wepKeys) {
        k.keyLength = 40;
        std::memcpy(k.keyMaterial, "0a1B2c3D4e", 10);
    }
    return p;
}

class Contract : public SupplicantTest {
  protected:
    void SetUp() override {
        prepare();
        ResetSettings(true);
        // Any mkdir failure is ignored, so an existing directory does no harm.
        mkdir("/var/run", 0755);
        ASSERT_EQ(0, ipc_SetupConfigSocket());
        ASSERT_EQ(0, ipc_CreateInterface());
        // OnConfigMessage is registered as the config handler, so datagrams from linkmgr's adapter
        // library reach wlauthd.
        const TI_ConfigHandlerRecord record{0, OnConfigMessage, 0};
        ASSERT_EQ(0, ipc_RegisterConfigHandler(&record));
        linkmgr = TI_AdapterInit("tiwlan0");
        ASSERT_EQ(0, TI_StartSM(linkmgr));
        // Waits until exactly one toolkit waiter is idle before the cases start.
        ASSERT_TRUE(testkit::waitUntil([] { return odstk::idleWaiters() == 1; }));
        settle();
    }
    void TearDown() override {
        // The state machine is stopped, and the test waits for the manager to finish, before
        // events are drained and the adapter is released; the final check requires that no toolkit
        // object is still alive.
        TI_StopSM(linkmgr);
        ASSERT_TRUE(testkit::waitUntil([] { return !ManagerStarted(); }));
        tiwlan::drainEvents();
        TI_AdapterDeinit(linkmgr);
        ipc_CloseConfigSocket();
        DestroyLibLinux();
        tiwlan::useDriver(nullptr);
        SetTraceHook(nullptr);
        EXPECT_EQ(0, odstk::liveObjects());
    }
    TI_HANDLE linkmgr = nullptr;
};

TEST_F(Contract, LinkmgrsDatagramsBuildTheIdentityAndSetTheDriver) {
    // Open, WEP and pre-shared profiles carry EAP type 0xFFFFFFFF, which marks
    // EAP settings: an identity without user and with method -1 (kept so).
    const Strings kNoUser{"ODSTK_IDENTITY_SetUserName none", "ODSTK_IDENTITY_SetPassword none",
                          "ODSTK_IDENTITY_SetOuterIdentity none", "ODSTK_IDENTITY_SetMethods 0 -1"};
    // Mode 1 is replaced by 2 for the "shared WEP" case, which keeps the profile's WEP keys.
    WlanProfile shared = profile(1);
    shared.securityMode = 2;
    struct Case {
        const char* name;
        WlanProfile profile;
        EntryBytes elements;
        uint8_t privacy;
        Strings identity;  // the toolkit's identity calls after its creation
        Strings driver;    // the driver's settings
    } cases[] = {
        {"open",
         profile(0),
         {},
         0,
         {"ODSTK_IDENTITY_SetUserName none", "ODSTK_IDENTITY_SetPassword none",
          "ODSTK_IDENTITY_SetOuterIdentity none", "ODSTK_IDENTITY_SetMethods 0 -1"},
         {"0x223494 0", "0x2234ac 0", "0x222034 1", "0x222040 0", "0x223410 1"}},
        {"shared WEP",
         shared,
         {},
         0x10,
         kNoUser,
         {"0x223494 0", "0x2234ac 0", "0x222034 1", "0x222040 1", "0x223410 0", "0x223404 slot 0",
          "0x223404 slot 1", "0x223404 slot 2", "0x223404 slot 3"}},
        {"LEAP with WPA TKIP and FHKM",
         profile(3),
         kWpaTkipFhkm,
         0x10,
         {"ODSTK_IDENTITY_SetUserName bob", "ODSTK_IDENTITY_SetPassword <hidden text>",
          "ODSTK_IDENTITY_SetOuterIdentity none", "ODSTK_IDENTITY_SetMethods 0 17"},
         {"0x22348c 7", "0x223494 1", "0x2234ac 0", "0x222034 1", "0x222040 3", "0x223410 4"}},
        {"EAP-FAST on RSN AES",
         profile(4),
         kRsnAes8021x,
         0x10,
         {"ODSTK_IDENTITY_SetUserName bob", "ODSTK_IDENTITY_SetPassword <hidden text>",
          "ODSTK_IDENTITY_SetOuterIdentity anonymous", "ODSTK_IDENTITY_SetMethods 0 43"},
         {"0x223494 1", "0x2234ac 0", "0x222034 1", "0x222040 6", "0x223410 6"}},
        {"pre-shared key on RSN AES",
         profile(5),
         kRsnAesPsk,
         0x10,
         {"ODSTK_IDENTITY_SetUserName none", "ODSTK_IDENTITY_SetPassword none",
          "ODSTK_IDENTITY_SetOuterIdentity none", "ODSTK_IDENTITY_SetMethods 0 -1"},
         {"0x223494 0", "0x2234ac 0", "0x222034 1", "0x222040 7", "0x223410 6"}},
    };
    SecurityStatus status = {0, 0, 0, 5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sets();
        calls();
        // The access point's scan entry is built from the case's elements, with the capability
        // byte set to the case's privacy value: 0 for open, 0x10 for the others.
        EntryBytes ap = linkmgr::test::entryBytes(c.elements);
        ap[entry::kCapability] = c.privacy;
        ASSERT_EQ(
            0, wlan_security_request(linkmgr, c.profile, BssidEntry(ap.data(), ap.size()), status));
        ASSERT_EQ(0, TI_SetSSID(linkmgr, "handset"));
        // The case is applied only once the driver's last SET_SSID command shows "handset".
        ASSERT_TRUE(testkit::waitUntil([&] {
            auto ssid = recorder->commands(TIWLAN_CMD_SET_SSID);
            return !ssid.empty() && show(ssid.back()) == "0x222014 handset";
        }));
        settle();
        Strings driver;
        // Both SSID settings are dropped so that only the security settings are compared.
        for (const std::string& s : sets())
            if (s != "0x222014 05150d111e" && s != "0x222014 handset") driver.push_back(s);
        EXPECT_EQ(c.driver, driver);
        Strings identity = callsOf("ODSTK_IDENTITY_Set");
        // Only the first four identity setter calls are compared; resize cuts longer lists and
        // never pads shorter ones.
        identity.resize(std::min<size_t>(identity.size(), 4));
        EXPECT_EQ(c.identity, identity);
        // Clears the toolkit call log so that the next case's identity calls start empty.
        odstk::clearCallLog();
    }
}

}  // namespace
}  // namespace wlauthd::test
