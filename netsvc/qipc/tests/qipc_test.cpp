// Queue table and helpers: keys and modes of the queues as another process
// sees them, the failure lines, and the text utilities.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qipc/qipc.h"
#include "testkit.h"

namespace {

// Needs the sandbox because it makes and removes real System V queues. Each row's id must match a
// key built from "/tmp" and 'a' plus its index, with mode 0660. Opening must return that same id,
// and after destroyIPCID a lookup by key must fail.
TEST(QueueTable, EveryRowIsKeyedFromTmpAndItsLetterWithOwnerAndGroupAccess) {
    ASSERT_TRUE(testkit::inSandbox());
    for (int i = 0; i < IPC_QUEUE_COUNT; ++i) {
        SCOPED_TRACE(ipcQueueNames[i]);
        int id = -1;
        ASSERT_EQ(createIPCID("test", i, &id), 0);
        EXPECT_EQ(msgget(ftok("/tmp", 'a' + i), 0), id);
        msqid_ds info{};
        ASSERT_EQ(msgctl(id, IPC_STAT, &info), 0);
        EXPECT_EQ(info.msg_perm.mode & 0777, 0660u);
        int opened = -1;
        EXPECT_EQ(openIPCID("test", i, &opened), 0);
        EXPECT_EQ(opened, id);
        EXPECT_EQ(destroyIPCID("test", i), 0);
        EXPECT_EQ(msgget(ftok("/tmp", 'a' + i), 0), -1);
    }
    // Letter 'e' is 'a'+4, so IPMAND_MESSAGE_QUE is row 4; 'l' puts PING_RSP_QUE at row 11.
    EXPECT_STREQ(ipcQueueNames[IPMAND_MESSAGE_QUE], "IPMAND_MESSAGE_QUE");
    EXPECT_EQ(ipcQueueKey(IPMAND_MESSAGE_QUE), ftok("/tmp", 'e'));
    EXPECT_STREQ(ipcQueueNames[PING_RSP_QUE], "PING_RSP_QUE");
    EXPECT_EQ(ipcQueueKey(PING_RSP_QUE), ftok("/tmp", 'l'));
}

// With no queue at the key, msgget's ENOENT is returned as is and *id keeps 1234. The leading "4 "
// is the LOG_WARNING level. The key is formatted with the same "%0x" as the log line ('f' means
// TFTP_MESSAGE_QUE is row 5).
TEST(QueueTable, MissingQueueIsReportedWithItsNameAndKey) {
    int id = 1234;
    EXPECT_EQ(openIPCID("tftpStatusResponse", TFTP_MESSAGE_QUE, &id), ENOENT);
    EXPECT_EQ(id, 1234);
    char key[16];
    snprintf(key, sizeof key, "%0x", static_cast<unsigned>(ftok("/tmp", 'f')));
    EXPECT_TRUE(
        testkit::waitForLogLine(std::string("4 ") + program_invocation_short_name +
                                ": tftpStatusResponse():msgget(TFTP_MESSAGE_QUE_key=" + key +
                                "):failed due to the following reason No such file or "
                                "directory."));
    // destroyIPCID goes through openIPCID, so a missing queue returns open's ENOENT and adds the
    // info line.
    EXPECT_EQ(destroyIPCID("destroyMessageQues", QDP_RSP_QUE), ENOENT);
    EXPECT_TRUE(testkit::waitForLogContaining(
        "destroyMessageQues():destroyIPCID(QDP_RSP_QUE): Couldn't retrieve the associated msgid"));
}

// The table's queues are made by root (ipmand, the DHCP client and the
// others); a client that opens one by key takes only such a queue.  One that
// another user made first, was handed, or that anybody may reach would read
// what the client sends there, or hold it by staying full.
TEST(QueueTable, OnlyAQueueOfRootsOwnIsOpened) {
    const key_t key = ipcQueueKey(DHCP_PROC_MESSAGE_QUE);
    char keyText[16];
    snprintf(keyText, sizeof keyText, "%0x", static_cast<unsigned>(key));
    const std::string refused = std::string("4 ") + program_invocation_short_name +
                                ": dhcpc():DHCP_PROC_MESSAGE_QUE_key=" + keyText +
                                " is another user's queue: not used";
    // Only the last case, root's own queue at 0660 that was never handed on, may be opened. A
    // queue handed on through IPC_SET keeps root as creator but not as owner.
    struct Case {
        const char* what;
        bool byOtherUser;
        int mode;
        bool handedOn;  // its owner made another user by IPC_SET
        bool opened;
    } cases[] = {
        {"another user's, open to all", true, 0666, false, false},
        {"another user's alone", true, 0600, false, false},
        {"root's, handed to another user", false, 0660, true, false},
        {"root's, open to all", false, 0666, false, false},
        {"root's", false, 0660, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // IPC_EXCL makes each case start from a fresh queue; it only works because every case
        // removes its queue at the end.
        const auto make = [&] { return msgget(key, IPC_CREAT | IPC_EXCL | c.mode) >= 0 ? 0 : 1; };
        ASSERT_EQ(c.byOtherUser ? testkit::asOtherUser(make) : make(), 0);
        const int qid = msgget(key, 0);
        if (c.handedOn) {
            msqid_ds ds{};
            ASSERT_EQ(msgctl(qid, IPC_STAT, &ds), 0);
            ds.msg_perm.uid = testkit::kOtherUser;
            ASSERT_EQ(msgctl(qid, IPC_SET, &ds), 0);
        }
        // Earlier cases log the same refusal text, so the count taken before the call lets the
        // wait demand exactly one new line.
        const int logged = testkit::countLogContaining(refused);
        int id = 1234;
        EXPECT_EQ(openIPCID("dhcpc", DHCP_PROC_MESSAGE_QUE, &id), c.opened ? 0 : ENOENT);
        EXPECT_EQ(id, c.opened ? qid : 1234);
        if (!c.opened) {
            EXPECT_TRUE(testkit::waitUntil(
                [&] { return testkit::countLogContaining(refused) == logged + 1; }));
        }
        ASSERT_EQ(msgctl(qid, IPC_RMID, nullptr), 0);
    }
}

TEST(QueueTable, CommandRecordTravelsWithTheHandsetTextLayout) {
    int id = -1;
    ASSERT_EQ(createIPCID("test", IPMAND_MESSAGE_QUE, &id), 0);
    IpmandCmdMsg out{};
    out.mtype = 4321;
    out.type = IPMAND_CMD_TFTPRSP;
    out.data[0] = 0x11;
    out.data[IPMAND_CMD_DATA_LEN - 1] = 0x22;
    // The length given to msgsnd covers only the text after mtype: the type word plus the payload.
    ASSERT_EQ(msgsnd(id, &out, IPMAND_CMD_TEXT_LEN, 0), 0);
    // Seen as raw text: the type word at text offset 0, the payload from 4 on.
    struct {
        long mtype;
        unsigned char text[IPMAND_CMD_TEXT_LEN];
    } raw{};
    // IPC_NOWAIT makes a missing message fail at once rather than block the test.
    ASSERT_EQ(msgrcv(id, &raw, sizeof raw.text, 0, IPC_NOWAIT),
              static_cast<ssize_t>(IPMAND_CMD_TEXT_LEN));
    EXPECT_EQ(raw.mtype, 4321);
    EXPECT_EQ(raw.text[0], IPMAND_CMD_TFTPRSP);
    EXPECT_EQ(raw.text[4], 0x11);
    // The payload's last byte sits at the text's last byte and the payload starts at offset 4, so
    // IPMAND_CMD_DATA_LEN must be IPMAND_CMD_TEXT_LEN minus 4.
    EXPECT_EQ(raw.text[IPMAND_CMD_TEXT_LEN - 1], 0x22);
    destroyIPCID("test", IPMAND_MESSAGE_QUE);
}

TEST(TextUtilities, UintToTextWritesDigitsAndReturnsTheEnd) {
    struct Case {
        unsigned value;
        int base;
        const char* text;
    };
    // uintToText first finds the highest power not above the value, then writes one digit per
    // power. For 255 in base 16 the power stops at 16 (255/16 is 15, below 16), giving 'f' then
    // 'f'. Comparing value/power with the base keeps power*b from overflowing, so UINT_MAX in base
    // 2 reaches 2^31. Bases 1 and 37 give an empty string.
    const Case cases[] = {{0, 10, "0"},
                          {255, 16, "ff"},
                          {5, 2, "101"},
                          {35, 36, "z"},
                          {36, 36, "10"},
                          {UINT_MAX, 10, "4294967295"},
                          {UINT_MAX, 2, "11111111111111111111111111111111"},
                          {7, 1, ""},
                          {7, 37, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " base " + std::to_string(c.base));
        char out[40];
        // Filling with 'x' makes a missing terminator show up as extra characters in the
        // comparison.
        std::memset(out, 'x', sizeof out);
        char* end = uintToText(c.value, out, c.base);
        EXPECT_STREQ(out, c.text);
        // The returned pointer must sit on the terminator, ready for more text to be appended.
        EXPECT_EQ(end, out + std::strlen(c.text));
    }
}

// makeEnvEntry returns a strdup copy, which the caller frees.
TEST(TextUtilities, EnvEntryIsAHeapCopyCutToItsBuffer) {
    char* entry = makeEnvEntry(0, "interface", "tiwlan0");
    EXPECT_STREQ(entry, "interface=tiwlan0");
    free(entry);
    const std::string longValue(400, 'v');
    entry = makeEnvEntry(0, "new_domain_name", longValue.c_str());
    // The 256-byte buffer keeps one byte for the zero, so the entry is cut to 255 characters.
    EXPECT_EQ(std::string(entry), ("new_domain_name=" + longValue).substr(0, 255));
    free(entry);
}

TEST(TextUtilities, AddressTextLogAndConsoleLine) {
    const uint32_t address = htonl(0xC0000201);  // 192.0.2.1
    EXPECT_STREQ(ipToText(address), "192.0.2.1");
    // logIpAddress reads the address at byte offset 8, which is the third 32-bit word here.
    const uint32_t record[3] = {0, 0, address};
    logIpAddress(record);
    // The leading "6 " is the LOG_INFO level.
    EXPECT_TRUE(testkit::waitForLogLine(std::string("6 ") + program_invocation_short_name +
                                        ": ip_address = 192.0.2.1"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(setnetwork4(address), 0);
    // CaptureStdout takes what reaches descriptor 1, so printf's buffered line has to be flushed
    // before the capture is read.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "setnetwork4(192.0.2.1)\n");
}

}  // namespace
