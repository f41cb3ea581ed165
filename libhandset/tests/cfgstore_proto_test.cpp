// The store's setters and the cfgstore socket seen from cfgstore's side: the
// test creates the block and its semaphores as cfgstore does, listens on
// "/var/cfgstore.sd" itself and checks every message byte for byte.

#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "cfg_errs.h"
#include "handset/cfgstore.h"
#include "testkit.h"

namespace {

using Words = std::vector<int32_t>;

// Matches semctl's optional fourth argument, which the caller has to define itself; SETALL reads
// the array member.
union SemArg {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

// The fixture stands in for cfgstore for the whole suite. Its static members keep one block, one
// listening socket and one accepted connection across tests, so a message one test leaves unread
// is what the next test reads first.
class CfgProto : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The keys, the 8916-byte size and the 14 semaphores match what the library attaches to.
        // Every semaphore starts at 1 so the first lock taken by a getter or setter succeeds
        // instead of blocking.
        int shmid = shmget(ftok("/tmp", 'y'), 8916, IPC_CREAT | 0666);
        ASSERT_GE(shmid, 0);
        block = static_cast<PhoneCfg*>(shmat(shmid, nullptr, 0));
        int semid = semget(ftok("/tmp", 'x'), 14, IPC_CREAT | 0666);
        ASSERT_GE(semid, 0);
        unsigned short ones[14];
        for (auto& v : ones) v = 1;
        SemArg arg;
        arg.array = ones;
        ASSERT_EQ(0, semctl(semid, 0, SETALL, arg));
        // Profile 2 becomes the selected one; ProfilesCarryIndexOrSelection relies on this and
        // restores it after changing it.
        block->status.selected_profile = 2;
    }

    void SetUp() override {
        // Listening restarts only after stopListening has set listener to -1, so tests that run
        // after UnreachableCfgstoreStillStoresButResetFails get a socket again.
        if (listener < 0) listen();
    }

    static void listen() {
        listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, "/var/cfgstore.sd");
        // A path left by an earlier run would make bind fail with EADDRINUSE, so it is removed
        // first.
        unlink(a.sun_path);
        ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
        ASSERT_EQ(0, ::listen(listener, 4));
    }

    // Closing the accepted connection as well as the listener leaves the library with a socket
    // whose peer is gone. Removing the path makes its reconnect fail.
    static void stopListening() {
        close(listener);
        listener = -1;
        unlink("/var/cfgstore.sd");
        if (peer >= 0) close(peer);
        peer = -1;
    }

    // The connection the library opened, accepted on first use.
    static int conn() {
        // Waits three seconds for the library to connect. If it never does, -1 is returned and
        // readWords and reply fail their expectations instead of hanging.
        if (peer < 0) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 3000) != 1) return -1;
            peer = accept(listener, nullptr, nullptr);
        }
        return peer;
    }

    // Collects exactly nbytes, looping because a stream read can return fewer bytes than asked,
    // with at most three seconds per wait. Only whole words received are copied, so after a short
    // read the remaining words stay zero and the comparison fails. Example: readWords(24) yields
    // six words.
    static Words readWords(size_t nbytes) {
        std::vector<uint8_t> buf(nbytes);
        size_t got = 0;
        int fd = conn();
        while (fd >= 0 && got < nbytes) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) != 1) break;
            ssize_t n = read(fd, buf.data() + got, nbytes - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        EXPECT_EQ(nbytes, got);
        Words w(nbytes / 4);
        std::memcpy(w.data(), buf.data(), got / 4 * 4);
        return w;
    }

    // Words go out in host byte order, the same order readWords decodes them in.
    static void reply(Words words) {
        ASSERT_EQ(static_cast<ssize_t>(words.size() * 4),
                  write(conn(), words.data(), words.size() * 4));
    }

    // Returns all 128 bytes, NULs included, so a comparison checks the padding after the text as
    // well as the text.
    static std::string text(const Words& w, size_t wordOffset) {
        return std::string(reinterpret_cast<const char*>(w.data() + wordOffset), 128);
    }

    static inline PhoneCfg* block = nullptr;
    static inline int listener = -1;
    static inline int peer = -1;
};

TEST_F(CfgProto, ChangedSectionIsStoredAndAnnouncedEqualOneIsNot) {
    MiscSettings m{};
    std::strcpy(m.greetingMsg, "hi");
    ASSERT_EQ(1, setMiscSettings(&m));
    // Six words, 24 bytes: type 1, length 16 for the four words after the two-word header, code 5
    // for this section, then flag, arg and spare, named as cfgstore's log prints them.
    EXPECT_EQ((Words{1, 16, 5, 0, 0, 0}), readWords(24));
    EXPECT_EQ(0, std::memcmp(&block->misc, &m, sizeof m));

    ASSERT_EQ(1, setMiscSettings(&m));  // unchanged: nothing may be sent
    // Had the unchanged set sent anything, this read would find code 5 first; reading code 99
    // proves nothing came in between.
    ASSERT_EQ(0, send_event_cfgstore(1, 99));
    EXPECT_EQ((Words{1, 16, 99, 0, 0, 0}), readWords(24));

    MiscSettings got;
    ASSERT_EQ(1, getMiscSettings(&got));
    EXPECT_STREQ("hi", got.greetingMsg);
}

// Each setter gets one nonzero field so its section differs from the stored one and a message goes
// out; only the code word differs between cases.
TEST_F(CfgProto, EveryGenericSetterSendsItsCode) {
    struct Case {
        int (*set)();
        int32_t code;
    } cases[] = {
        {[] {
             VCMPSettings s{};
             s.fbrsPort = 1;
             return setVCMPSettings(&s);
         },
         4},
        {[] {
             SyslogSettings s{};
             s.fileSize = 10;
             s.numFiles = 1;
             return setSyslogSettings(&s);
         },
         7},
        {[] {
             UISettings s{};
             s.brightness = 3;
             return setUISettings(&s);
         },
         8},
        {[] {
             URLSettings s{};
             s.idleTimeout = 5;
             return setURLSettings(&s);
         },
         9},
        {[] {
             SecuritySettings s{};
             s.deviceSecurityMode = 1;
             return setSecuritySettings(&s);
         },
         10},
        {[] {
             USBSettings s{};
             s.useStatic = 1;
             return setUSBSettings(&s);
         },
         13},
        {[] {
             GlobalModeSettings s{};
             s.lcdBrightness = 4;
             return setGlobalModeSettings(&s);
         },
         25},
        {[] {
             GlobalWlanConfig s{};
             s.regDomain5 = 9;
             return setGlobalWlanConfig(&s);
         },
         27},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(1, c.set());
        EXPECT_EQ((Words{1, 16, c.code, 0, 0, 0}), readWords(24)) << c.code;
    }
}

TEST_F(CfgProto, ProfilesCarryIndexOrSelection) {
    WlanProfile w{};
    w.minPhyRate = 2000000;
    ASSERT_EQ(1, setWlanProfile(&w, 1));
    // For a WLAN profile the code is 2, flag is 1 and arg carries the index written, here 1.
    EXPECT_EQ((Words{1, 16, 2, 1, 1, 0}), readWords(24));
    EXPECT_EQ(2000000, block->wlanProfiles[1].minPhyRate);

    // Indexes 4 and -1 and a null profile are refused with 0 before anything is sent, since the
    // next read finds the network profile message.
    EXPECT_EQ(0, setWlanProfile(&w, 4));
    EXPECT_EQ(0, setWlanProfile(&w, -1));
    EXPECT_EQ(0, setNetworkProfile(nullptr, 9));

    NetworkProfile n{};
    n.modifiable = 1;
    // Writing the selected network profile sends code 3, while writing index 1 sends code 0.
    ASSERT_EQ(1, setNetworkProfile(&n, 2));  // profile 2 is the selected one
    EXPECT_EQ((Words{1, 16, 3, 0, 0, 0}), readWords(24));
    ASSERT_EQ(1, setNetworkProfile(&n, 1));
    EXPECT_EQ((Words{1, 16, 0, 0, 0, 0}), readWords(24));

    w.minPhyRate = 3000000;
    // The selected setter writes to status.selected_profile, index 2, and sends the same shape as
    // for index 1 with arg 2.
    ASSERT_EQ(1, setSelectedWlanProfile(&w));
    EXPECT_EQ((Words{1, 16, 2, 1, 2, 0}), readWords(24));
    EXPECT_EQ(3000000, block->wlanProfiles[2].minPhyRate);

    WlanProfile got{};
    ASSERT_EQ(1, getWlanProfile(&got, 7));  // above 3: the selected profile
    EXPECT_EQ(3000000, got.minPhyRate);

    // 42 is a marker that survives only if the getter copies nothing. The selected setter has no
    // target and returns 0, and restoring 2 keeps later tests on the same selection.
    block->status.selected_profile = -1;
    got.minPhyRate = 42;
    EXPECT_EQ(1, getWlanProfile(&got, 4));
    EXPECT_EQ(42, got.minPhyRate);  // nothing selected: nothing copied
    EXPECT_EQ(0, setSelectedNetworkProfile(&n));
    block->status.selected_profile = 2;
}

TEST_F(CfgProto, FailedValidationIsLoggedStoredAndSent) {
    MiscSettings m{};
    std::memset(m.greetingMsg, 'x', sizeof m.greetingMsg);  // fills its field: too long
    cfg_errno = 0;
    // Failing validation does not stop the set. It still returns 1, stores the section byte for
    // byte, sends code 5 and sets cfg_errno, which cfgErrorText turns into the logged reason.
    ASSERT_EQ(1, setMiscSettings(&m));
    EXPECT_STREQ("config misc greeting msg", cfgErrorText(cfg_errno));
    EXPECT_EQ((Words{1, 16, 5, 0, 0, 0}), readWords(24));
    EXPECT_TRUE(
        testkit::waitForLogContaining("Misc settings validation failed: config misc greeting msg"));
    EXPECT_EQ(0, std::memcmp(&block->misc, &m, sizeof m));

    m.greetingMsg[0] = '\0';  // a changed section that passes clears it
    ASSERT_EQ(1, setMiscSettings(&m));
    EXPECT_EQ(0, cfg_errno);
    EXPECT_EQ((Words{1, 16, 5, 0, 0, 0}), readWords(24));
}

TEST_F(CfgProto, SyslogSettingsAlsoGoToTheFile) {
    SyslogSettings s{};
    s.fileSize = 50;
    s.numFiles = 3;
    s.moduleLevels[16] = 7;
    ASSERT_EQ(1, setSyslogSettings(&s));
    EXPECT_EQ((Words{1, 16, 7, 0, 0, 0}), readWords(24));
    std::string file = testkit::readFile("/etc/syslog.cfg");
    // The file holds exactly the first 116 bytes of the section as raw memory, not as text.
    ASSERT_EQ(116u, file.size());
    EXPECT_EQ(0, std::memcmp(file.data(), &s, 116));
}

TEST_F(CfgProto, ClientBindsItsOwnPath) {
    // Type 2 here, where earlier events used 1, shows that the first argument becomes the message
    // type.
    ASSERT_EQ(0, send_event_cfgstore(2, 11));
    EXPECT_EQ((Words{2, 16, 11, 0, 0, 0}), readWords(24));
    sockaddr_un a{};
    socklen_t len = sizeof a;
    // The peer address of the accepted connection is the path the library bound its own end to,
    // built from its process id.
    ASSERT_EQ(0, getpeername(conn(), reinterpret_cast<sockaddr*>(&a), &len));
    EXPECT_EQ("/var/libcfg." + std::to_string(getpid()) + ".sd", a.sun_path);
}

TEST_F(CfgProto, ResetWaitsForTheReply) {
    struct Case {
        int (*call)();
        int32_t kind;
        Words reply;
        int result;
    } cases[] = {
        {setFactoryDefaults, 0, {7, 4, 0}, 1},
        {setNetworkConfigDefaults, 1, {7, 4, 5}, 0},
        {setUserConfigDefaults, 2, {8, 4, 5}, 1},  // not a reply: counts as sent
    };
    for (const auto& c : cases) {
        // A reset blocks until cfgstore answers, so it runs on another thread while the test reads
        // the 12-byte request: type 5, length 4 and the reset kind.
        auto result = std::async(std::launch::async, c.call);
        EXPECT_EQ((Words{5, 4, c.kind}), readWords(12));
        // A reply is type 7, length 4 and a status. Status 0 makes the call return 1 and status 5
        // makes it return 0.
        reply(c.reply);
        EXPECT_EQ(c.result, result.get()) << c.kind;
    }
    CfgstoreMsg msg{};
    msg.type = 5;
    msg.length = 4;
    msg.payload.resetKind = 0;
    // Called with 1, send_message returns the reply's status itself, 5 here, rather than mapping
    // it to 0 or 1.
    auto status = std::async(std::launch::async, [&] { return send_message(&msg, 1); });
    readWords(12);
    reply({7, 4, 5});
    EXPECT_EQ(5, status.get());
}

TEST_F(CfgProto, ImportExportTextsAreSwappedBoundedAndUnchanged) {
    std::string longText(200, 'L');
    char first[] = "/tmp/first";
    auto result =
        std::async(std::launch::async, [&] { return exportPhoneConfig(first, longText.c_str()); });
    // 264 bytes: an 8-byte header with length 256, then two 128-byte texts. The second argument
    // lands first, at word 2, and the path second, at word 34 (byte 136).
    Words w = readWords(264);
    reply({7, 4, 0});
    EXPECT_EQ(1, result.get());
    EXPECT_EQ(3, w[0]);
    EXPECT_EQ(256, w[1]);
    // The 200-byte text is cut to 127 bytes plus a NUL so it fits its 128-byte slot.
    EXPECT_EQ(std::string(127, 'L') + '\0', text(w, 2));
    EXPECT_EQ(std::string("/tmp/first") + std::string(118, '\0'), text(w, 34));
    // The caller's path buffer is left as it was.
    EXPECT_STREQ("/tmp/first", first);

    result = std::async(std::launch::async, [] { return importPhoneConfig("a", nullptr); });
    w = readWords(264);
    reply({7, 4, 0});
    EXPECT_EQ(1, result.get());
    EXPECT_EQ(4, w[0]);
    // A null text becomes 128 NUL bytes.
    EXPECT_EQ(std::string(128, '\0'), text(w, 2));
    EXPECT_EQ('a', text(w, 34)[0]);

    // Types 8 and 9 take only a path, so their text slot stays zero; reply status 2 makes both
    // return 0.
    for (int type : {8, 9}) {
        result = std::async(std::launch::async, [type] {
            return type == 8 ? exportXMLPhoneConfig("/x.xml") : importXMLPhoneConfig("/x.xml");
        });
        w = readWords(264);
        reply({7, 4, 2});
        EXPECT_EQ(0, result.get());
        EXPECT_EQ(type, w[0]);
        EXPECT_EQ(256, w[1]);
        EXPECT_EQ(std::string(128, '\0'), text(w, 2));
        EXPECT_EQ(std::string("/x.xml") + std::string(122, '\0'), text(w, 34));
    }
}

TEST_F(CfgProto, StatusMinusOneDropsTheConnectionAndTheNextMessageReconnects) {
    auto result = std::async(std::launch::async, [] { return sendResetFactoryMessage(0); });
    readWords(12);
    // Status -1 makes the call return 0 and makes the library close its connection and remove its
    // bound path.
    reply({7, 4, -1});
    EXPECT_EQ(0, result.get());
    char c;
    EXPECT_EQ(0, read(conn(), &c, 1));  // the library closed its end
    // The test drops its accepted end too, so conn accepts the connection the library opens next.
    close(peer);
    peer = -1;
    std::string path = "/var/libcfg." + std::to_string(getpid()) + ".sd";
    // access fails because the client path was removed.
    EXPECT_NE(0, access(path.c_str(), F_OK));

    ASSERT_EQ(0, send_event_cfgstore(1, 8));
    EXPECT_EQ((Words{1, 16, 8, 0, 0, 0}), readWords(24));  // on a new connection
}

TEST_F(CfgProto, UnreachableCfgstoreStillStoresButResetFails) {
    // This send makes sure the library holds an open connection before cfgstore disappears.
    ASSERT_EQ(0, send_event_cfgstore(1, 1));
    readWords(24);
    stopListening();  // cfgstore gone: the next write hits a closed peer
    UISettings u{};
    u.brightness = 77;
    EXPECT_EQ(1, setUISettings(&u));  // survives the broken pipe, stores anyway
    EXPECT_EQ(77, block->ui.brightness);
    // The setter logs the failed send instead of returning an error.
    EXPECT_TRUE(testkit::waitForLogContaining("libcfg unable to send the message: "));
    // A reset needs a connection and a reply, so with nothing listening it logs the connect error
    // and returns 0; a plain event send returns -1.
    EXPECT_EQ(0, setFactoryDefaults());
    EXPECT_TRUE(testkit::waitForLogContaining("libcfg Unable to connect to cfgstore: "));
    EXPECT_EQ(-1, send_event_cfgstore(1, 5));
}

TEST_F(CfgProto, UnknownTypesAreLoggedAndIgnored) {
    char buf[1024];
    // Type 5 for the getter and 11 for the setter are logged as unknown, and each call still
    // returns 1.
    EXPECT_EQ(1, getCfgData(buf, 0, 5));
    EXPECT_EQ(1, setCfgData(buf, 11));
    EXPECT_EQ(1, setCfgData(buf, 0));
    EXPECT_TRUE(testkit::waitForLogContaining("Unknown data type specified 11"));
    EXPECT_TRUE(testkit::waitForLogContaining("Unknown data type specified 5"));
}

}  // namespace
