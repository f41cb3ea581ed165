// The audio client: records on the audio server's pipe, the audio values in
// the audio area, and answers on the program's reply queue.
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "handset/cxx/msg_queue.h"
#include "sigfixture.h"
#include "testkit.h"

namespace {

using sigtest::Pipe;
using sigtest::Record;

// One row: a label for failures, the call, the record id it must produce and the first three words
// expected.
struct NamedCase {
    const char* what;
    std::function<int()> call;
    int code;
    int a, b, c;
};

// Every entry point that sends one named event, with the code it must reach.
const NamedCase kNamed[] = {
    {"Ring_PlayTemp", AUD_Ring_PlayTemp, 19, 0, 0, 0},
    {"Ring_PlaySaved", AUD_Ring_PlaySaved, 20, 0, 0, 0},
    {"Ring_Select", AUD_Ring_Select, 90, 0, 0, 0},
    {"CallWaiting", AUD_Play_CallWaiting_Tone, 96, 0, 0, 0},
    {"KeyPadTone_Stop", AUD_KeyPadTone_Stop, 24, 0, 0, 0},
    {"LowBattery_Stop", AUD_LowBattery_Stop, 26, 0, 0, 0},
    {"MsgToneStop", AUD_MsgToneStop, 86, 0, 0, 0},
    {"CallBackAlertStop", AUD_CallBackAlertStop, 88, 0, 0, 0},
    {"StopRing", AUD_StopRing, 44, 0, 0, 0},
    {"PlayPcm", [] { return AUD_MT_PlayPcm(1, 2, 3); }, 98, 1, 2, 3},
    {"Mute", [] { return AUD_MT_Mute(1); }, 22, 1, 0, 0},
    {"SleepTimer", [] { return AUD_MT_SleepTimer(4); }, 93, 4, 0, 0},
    {"SetLocalIPAddr", [] { return AUD_MT_SetLocalIPAddr(0x0100007f); }, 31, 0x0100007f, 0, 0},
    {"GetNumberOfEgress", [] { return AUD_MT_GetNumberOfEgressChannels(1); }, 33, 1, 0, 0},
    {"GetNumberOfIngress", [] { return AUD_MT_GetNumberOfIngressChannels(1); }, 36, 1, 0, 0},
    {"UseLowBandwidth", [] { return AUD_MT_UseLowBandwidthCodecOnly(1); }, 41, 1, 0, 0},
    {"SetRingPath", [] { return AUD_MT_SetRingPath(2); }, 69, 2, 0, 0},
    {"SetState", [] { return AUD_MT_SetState(1); }, 83, 1, 0, 0},
    {"DtmfConfiguration", [] { return AUD_MT_DtmfConfiguration(5); }, 74, 5, 0, 0},
    {"GetVolumeSteps", [] { return AUD_MT_GetVolumeSteps(6); }, 52, 6, 0, 0},
    {"SetSideTone", [] { return AUD_MT_SetSideTone(7); }, 56, 7, 0, 0},
    {"SetLocalIPPorts", [] { return AUD_MT_SetLocalIPPorts(1, 2); }, 75, 1, 2, 0},
    {"CloseHnhEgress", [] { return AUD_MT_CloseHootNHollerEgressChannel(2, 0); }, 62, 2, 0, 0},
    {"CloseHnhIngress", [] { return AUD_MT_CloseHootNHollerIngressChannel(2, 1); }, 64, 2, 1, 0},
    {"GetMediaCapabilities", [] { return AUD_MT_GetMediaCapabilities(1, 2); }, 40, 1, 2, 0},
    {"SetCallback", [] { return AUD_MT_SetCallback(1, 2); }, 45, 1, 2, 0},
    {"StartTone", [] { return AUD_MT_StartTone(1, 2); }, 46, 1, 2, 0},
    {"DtmfOn", [] { return AUD_MT_DtmfOn(1, 2); }, 50, 1, 2, 0},
    {"CloseEgress", [] { return AUD_MT_CloseEgressChannel(1, 2, 3); }, 35, 1, 2, 3},
    {"CloseIngress", [] { return AUD_MT_CloseIngressChannel(1, 2, 3); }, 38, 1, 2, 3},
    {"DtmfBurst", [] { return AUD_MT_DtmfBurst(1, 2, 3); }, 68, 1, 2, 3},
    {"ChannelMixOn", [] { return AUD_MT_ChannelMixOn(1, 2, 3); }, 58, 1, 2, 3},
    {"ChannelMixOff", [] { return AUD_MT_ChannelMixOff(1, 2, 3); }, 59, 1, 2, 3},
    {"doorextSignon", AUD_MT_doorextSignon, 27, 0, 0, 0},
    {"Start", AUD_MT_Start, 28, 0, 0, 0},
    {"Stop", AUD_MT_Stop, 29, 0, 0, 0},
    {"CheckHeadset", AUD_MT_CheckHeadset, 94, 0, 0, 0},
    {"GetLastError", AUD_MT_GetLastError, 32, 0, 0, 0},
    {"GetNumMediaCapabilities", AUD_MT_GetNumMediaCapabilities, 39, 0, 0, 0},
    {"StopTone", AUD_MT_StopTone, 48, 0, 0, 0},
    {"StartCustomTone", AUD_MT_StartCustomTone, 47, 0, 0, 0},
    {"UpdateToneTable", AUD_MT_UpdateToneTable, 49, 0, 0, 0},
    {"DtmfOff", AUD_MT_DtmfOff, 51, 0, 0, 0},
    {"SetVolume", AUD_MT_SetVolume, 53, 0, 0, 0},
    {"SetVolumeDefault", AUD_MT_SetVolumeDefault, 54, 0, 0, 0},
    {"GetVolumeDefault", AUD_MT_GetVolumeDefault, 67, 0, 0, 0},
    {"TraceDsp", AUD_MT_TraceDsp, 60, 0, 0, 0},
    {"GetVideoCapabilities", AUD_MT_GetVideoCapabilities, 65, 0, 0, 0},
    {"GetAudioCapabilities", AUD_MT_GetAudioCapabilities, 66, 0, 0, 0},
    {"DeepSleep", AUD_MT_DeepSleep, 76, 0, 0, 0},
    {"ReStart", AUD_MT_ReStart, 77, 0, 0, 0},
    {"Sleep", AUD_MT_Sleep, 78, 0, 0, 0},
    {"Wakeup", AUD_MT_Wakeup, 79, 0, 0, 0},
    {"GetBatteryLevel", AUD_MT_GetBatteryLevel, 80, 0, 0, 0},
    {"PrintBatteryLevel", AUD_MT_PrintBatteryLevel, 99, 0, 0, 0},
    {"CalibrateBatteryLevel", AUD_MT_CalibrateBatteryLevel, 100, 0, 0, 0},
    {"StartDsp", AUD_MT_StartDsp, 81, 0, 0, 0},
    {"StopDsp", AUD_MT_StopDsp, 82, 0, 0, 0},
    {"Init", AUD_MT_Init, 95, 0, 0, 0},
    {"KeyPadTone_Start", [] { return AUD_KeyPadTone_Start(0x135, 80); }, 23, 0, 0x35, 80},
    {"DTMFTone_Start", [] { return AUD_DTMFTone_Start('#'); }, 23, 1, '#', 150},
};

// A named event must be 20 words: three arguments, then seventeen zeros.
void expectNamed(const Record& r, int code, int a, int b, int c, const char* what) {
    EXPECT_EQ(code, r.id) << what;
    ASSERT_EQ(20u, r.words()) << what;
    EXPECT_EQ(a, r.word(0)) << what;
    EXPECT_EQ(b, r.word(1)) << what;
    EXPECT_EQ(c, r.word(2)) << what;
    for (size_t i = 3; i < 20; ++i) EXPECT_EQ(0, r.word(i)) << what << " word " << i;
}

// Each entry point must return 0 and put one record on the pipe; the empty pipe at the end shows
// that none sent a second one.
TEST(AudioEvents, EveryNamedEntryPointSendsItsEvent) {
    Pipe pipe(AUD_QUEUE_PATH);
    for (const auto& c : kNamed) {
        EXPECT_EQ(0, c.call()) << c.what;
        auto r = pipe.next();
        ASSERT_TRUE(r) << c.what;
        expectNamed(*r, c.code, c.a, c.b, c.c, c.what);
    }
    EXPECT_TRUE(pipe.empty());
}

TEST(AudioEvents, NamesMatchExactly) {
    Pipe pipe(AUD_QUEUE_PATH);
    // A name in other case, a name cut short and a null name each return 0 and send nothing.
    EXPECT_EQ(0, AUD_handleEvent("aud_setstate", 1, 0, 0));
    EXPECT_EQ(0, AUD_handleEventWithRsp("AUD_SetStat", 1, 0, 0, 0, nullptr));
    EXPECT_EQ(0, AUD_handleEvent(nullptr, 0, 0, 0));
    EXPECT_TRUE(pipe.empty());
    // Only the exact name is sent, as code 71 with its three arguments, and it is logged.
    EXPECT_EQ(0, AUD_handleEventWithRsp("AUD_Diagnostics", 7, 8, 9, 0, nullptr));
    auto r = pipe.next();
    ASSERT_TRUE(r);
    expectNamed(*r, 71, 7, 8, 9, "Diagnostics");
    EXPECT_TRUE(testkit::waitForLogContaining("AUD Event = AUD_Diagnostics: 7 8 9 "));

    // The table ends at a row with a null name; 97 rows come before it.
    size_t rows = 0;
    while (audEventTable[rows].name != nullptr) ++rows;
    EXPECT_EQ(97u, rows);
}

TEST(AudioEvents, OlderFormPacksItsWords) {
    Pipe pipe(AUD_QUEUE_PATH);
    // The older form returns 1 when the name is found and 0 when it is not.
    EXPECT_EQ(1, AUD_handleEvent_old("AUD_SetVolume", 5, 0x12345, 3));
    auto r = pipe.next();
    ASSERT_TRUE(r);
    // Its id packs the code above 20: 53*65536 + 20.
    EXPECT_EQ(53 * 65536 + 20, r->id);
    ASSERT_EQ(10u, r->words());
    EXPECT_EQ(r->id, r->word(0));
    EXPECT_EQ(5, r->word(1));
    // The second argument keeps only its low 16 bits, and the third sits above them: 0x12345 and 3
    // give 0x2345 + 0x30000.
    EXPECT_EQ(0x2345 + 3 * 65536, r->word(2));
    EXPECT_EQ(0, AUD_handleEvent_old("nope", 0, 0, 0));
}

// The payload bytes of a direct request: lead byte, text, zeros to the end.
std::string payload(const Record& r) {
    return std::string(r.bytes.begin(), r.bytes.end());
}

TEST(AudioRequests, RingingTonesAndLed) {
    Pipe pipe(AUD_QUEUE_PATH);
    // A ring start sets the ring state to 1, then sends the LED record (id 255, 4 words, word 1
    // set to 5) and after it the ring request.
    AUD_Ring_Start(3, "chirp.raw");
    EXPECT_EQ(1, LD_getRingState());
    auto led = pipe.next();
    ASSERT_TRUE(led);
    EXPECT_EQ(255, led->id);
    ASSERT_EQ(4u, led->words());
    EXPECT_EQ(5, led->word(1));
    auto ring = pipe.next();
    ASSERT_TRUE(ring);
    EXPECT_EQ(17, ring->id);
    // The ring body is the first argument as a lead byte, then the name, then zeros: 1 + 9 + 30 =
    // 40 bytes.
    EXPECT_EQ(std::string("\x03"
                          "chirp.raw") +
                  std::string(30, '\0'),
              payload(*ring));

    AUD_Ring_Play("abcde");
    EXPECT_EQ(2, LD_getRingState());
    auto play = pipe.next();
    ASSERT_TRUE(play);
    EXPECT_EQ(89, play->id);
    // A played ring has no lead byte: 5 characters and 15 zeros make 20 bytes, and the ring state
    // becomes 2.
    EXPECT_EQ(std::string("abcde") + std::string(15, '\0'), payload(*play));

    AUD_CallBackAlertStart("x");
    auto alert = pipe.next();
    ASSERT_TRUE(alert);
    EXPECT_EQ(87, alert->id);
    // A one-character text is padded to one 4-byte word.
    EXPECT_EQ(std::string("x\0\0\0", 4), payload(*alert));

    AUD_LowBattery_Start();
    auto tone = pipe.next();
    ASSERT_TRUE(tone);
    EXPECT_EQ(91, tone->id);
    const std::string path = "/audio/LowBattery.raw";
    // The low-battery body has one word more than the path has characters: 21 characters give 22
    // words, or 88 bytes, made of the lead byte 6, the path and 66 zeros.
    EXPECT_EQ(path.size() + 1, tone->words());
    EXPECT_EQ(
        std::string("\x06") + path + std::string(4 * (path.size() + 1) - path.size() - 1, '\0'),
        payload(*tone));

    // Stopping sets the ring state to 0 and sends the LED record, with word 2 now 2, before the
    // named stop event 18.
    AUD_Ring_Stop();
    EXPECT_EQ(0, LD_getRingState());
    led = pipe.next();
    ASSERT_TRUE(led);
    EXPECT_EQ(255, led->id);
    EXPECT_EQ(2, led->word(2));
    auto stop = pipe.next();
    ASSERT_TRUE(stop);
    expectNamed(*stop, 18, 0, 0, 0, "RING_STOP");

    // Starting the ringer sets state 1, and the next record on the pipe is 43.
    AUD_MT_StartRinger();
    EXPECT_EQ(1, LD_getRingState());
    stop = pipe.next();
    ASSERT_TRUE(stop);
    EXPECT_EQ(43, stop->id);
}

class AudioArea : public ::testing::Test {
  protected:
    // Each test gets a fresh shared audio area, which is removed again afterwards.
    void SetUp() override {
        ASSERT_EQ(1, init_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0));
    }
    void TearDown() override { rm_shstruct(GAUDIOVAR_KEY, GAUDIOVAR_SIZE, GAUDIOVAR_KEY, 1, 0); }
    static int32_t areaWord(int offset) {
        // Seeded with -7, so a read that writes nothing shows up.
        int32_t v = -7;
        getGAudioVarVal(SHM_KIND_INT, offset, &v);
        return v;
    }
};

TEST_F(AudioArea, EgressChannelCarriesThePortNotAnAddress) {
    Pipe pipe(AUD_QUEUE_PATH);
    const uint16_t port = 0xBEEF;
    const uint8_t key1[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    const uint8_t key2[4] = {0xaa, 0xbb, 0xcc, 0xdd};
    // The port goes in by pointer, and the key length 20 is longer than the key field.
    AUD_MT_OpenEgressChannel(11, 12, 13, 14, 15, &port, 17, 18, 20, 4, key1, key2, 23);
    EXPECT_EQ(0xBEEF, areaWord(GAUDIO_EGRESS_PORT));
    auto r = pipe.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(34, r->id);
    ASSERT_EQ(76u, r->words());
    // Body layout: the five leading ints at 0 to 16, the port at 20, a zero word, 17 and 18, two
    // 16-bit lengths at 36 and 38, 16 key bytes at 40, 4 at 56, zeros to 72, then 23; everything
    // else up to 304 bytes (76 words) is zero.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(11 + i, r->wordAt(4 * i));
    EXPECT_EQ(0xBEEF, r->wordAt(20));
    EXPECT_EQ(0, r->wordAt(24));
    EXPECT_EQ(17, r->wordAt(28));
    EXPECT_EQ(18, r->wordAt(32));
    EXPECT_EQ(16, r->halfAt(36));  // a longer key is kept to its field
    EXPECT_EQ(4, r->halfAt(38));
    EXPECT_EQ(0, memcmp(key1, &r->bytes[40], 16));
    EXPECT_EQ(0, memcmp(key2, &r->bytes[56], 4));
    EXPECT_EQ(std::vector<uint8_t>(12, 0), std::vector<uint8_t>(&r->bytes[60], &r->bytes[72]));
    EXPECT_EQ(23, r->wordAt(72));
    EXPECT_EQ(std::vector<uint8_t>(304 - 76, 0),
              std::vector<uint8_t>(&r->bytes[76], &r->bytes[304]));
}

TEST(AudioChannels, IngressAndOneWayBodies) {
    Pipe pipe(AUD_QUEUE_PATH);
    // Only three key bytes are set; the rest are zero.
    const uint8_t key[16] = {9, 8, 7};
    AUD_MT_OpenIngressChannel(1, 2, 3, 4, 0x1234, 6, 7, 8, 9, 10, 3, 0, key, nullptr, 15);
    auto r = pipe.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(37, r->id);
    ASSERT_EQ(80u, r->words());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(1 + i, r->wordAt(4 * i));
    EXPECT_EQ(0x1234, r->wordAt(16));  // u16 port and two zero bytes
    for (int i = 0; i < 5; ++i) EXPECT_EQ(6 + i, r->wordAt(20 + 4 * i));
    EXPECT_EQ(3, r->halfAt(40));
    EXPECT_EQ(0, r->halfAt(42));
    // The key bytes 9, 8, 7, 0 read as one little-endian word give 0x00070809.
    EXPECT_EQ(0x00070809, r->wordAt(44));
    EXPECT_EQ(0, r->wordAt(60));
    EXPECT_EQ(15, r->wordAt(76));

    // The two HootNHoller bodies take the same arguments in different layouts: egress puts the
    // port at 24 and the address at 28, ingress the address at 12 and the port at 16.
    AUD_MT_OpenHootNHollerEgressChannel(1, 2, 3, 4, 0x0a0b0c0d, 0x5678, 7);
    r = pipe.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(61, r->id);
    ASSERT_EQ(76u, r->words());
    const std::vector<std::pair<int, int32_t>> egress = {
        {0, 1}, {4, 2}, {8, 0}, {12, 3}, {16, 4}, {20, 0}, {24, 0x5678}, {28, 0x0a0b0c0d}, {32, 7}};
    for (auto [off, v] : egress) EXPECT_EQ(v, r->wordAt(off)) << "egress at " << off;

    AUD_MT_OpenHootNHollerIngressChannel(1, 2, 3, 4, 0x0a0b0c0d, 0x5678, 7);
    r = pipe.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(63, r->id);
    ASSERT_EQ(80u, r->words());
    const std::vector<std::pair<int, int32_t>> ingress = {
        {0, 1}, {4, 2}, {8, 0}, {12, 0x0a0b0c0d}, {16, 0x5678}, {20, 3}, {24, 4}, {28, 7}, {32, 0}};
    for (auto [off, v] : ingress) EXPECT_EQ(v, r->wordAt(off)) << "ingress at " << off;
}

TEST_F(AudioArea, ValuesVolumesAndPaths) {
    // Value ids with their offsets in the area: id 10 at 4, and ids 17 to 22 at 8 to 28.
    const std::pair<int, int> ids[] = {{10, 4},  {17, 8},  {18, 12}, {19, 16},
                                       {20, 20}, {21, 24}, {22, 28}};
    for (auto [id, offset] : ids) {
        EXPECT_EQ(0, AUD_setValue(id, id * 3));
        EXPECT_EQ(id * 3, areaWord(offset)) << id;
        EXPECT_EQ(id * 3, AUD_getValue(id));
    }
    // Ids outside the table, such as 23 and 9, give -1 both ways.
    EXPECT_EQ(-1, AUD_setValue(23, 1));
    EXPECT_EQ(-1, AUD_getValue(9));

    Pipe pipe(AUD_QUEUE_PATH);
    // Each volume type maps to a value id and to the event it sends; types 13 and 15 send none,
    // which a wait of only 50 ms checks.
    const struct {
        int type, volume, result, id, event;  // event -1: nothing sent
    } volumes[] = {
        {11, 4, 0, 18, 7}, {12, 5, 0, 20, 8},  {13, 6, 0, 19, -1},
        {14, 2, 0, 17, 6}, {15, 9, 0, 22, -1}, {16, 1, 0, 21, 10},
    };
    for (const auto& v : volumes) {
        EXPECT_EQ(v.result, AUD_setVolume(v.type, v.volume)) << v.type;
        EXPECT_EQ(v.volume, AUD_getValue(v.id)) << v.type;
        EXPECT_EQ(v.volume, AUD_getVolume(v.type)) << v.type;
        auto r = pipe.next(v.event < 0 ? 50 : 1000);
        if (v.event < 0) {
            EXPECT_FALSE(r) << v.type;
        } else {
            ASSERT_TRUE(r) << v.type;
            expectNamed(*r, v.event, v.volume, 0, 0, "volume");
        }
    }
    const int before = AUD_getValue(19);
    // The unknown type 9 returns 9, reads back -1, and leaves value 19 and the pipe untouched.
    EXPECT_EQ(9, AUD_setVolume(9, 3));
    EXPECT_EQ(-1, AUD_getVolume(9));
    EXPECT_EQ(before, AUD_getValue(19));
    EXPECT_TRUE(pipe.empty());

    // Audio paths with the events they send; path 3 is remembered but sends nothing.
    const struct { int path, event; } paths[] = {{0, 2}, {1, 3}, {2, 1}, {6, 4}, {3, -1}};
    for (const auto& p : paths) {
        AUD_setAudioPath(p.path);
        EXPECT_EQ(p.path, AUD_getAudioPath());
        auto r = pipe.next(p.event < 0 ? 50 : 1000);
        if (p.event < 0) {
            EXPECT_FALSE(r) << p.path;
        } else {
            ASSERT_TRUE(r) << p.path;
            expectNamed(*r, p.event, 0, 0, 0, "path");
        }
    }
}

TEST_F(AudioArea, InitialVolumesComeFromTheModeSettings) {
    sigtest::CfgBlock cfg;
    cfg.create();
    GlobalModeSettings gm{};
    gm.speakerVolume = 1;
    gm.handsetVolume = 2;
    gm.headsetVolume = 9;  // out of range: corrected by the settings reader
    gm.ringVolume = 4;
    gm.dockSpeakerVolume = 7;
    gm.dockRingVolume = 8;
    cfg.put(offsetof(PhoneCfg, globalMode), gm);
    AUD_setInitValues();
    EXPECT_EQ(1, AUD_getValue(17));
    EXPECT_EQ(2, AUD_getValue(18));
    EXPECT_EQ(4, AUD_getValue(19));
    // The out-of-range headset volume 9 reads back as 3.
    EXPECT_EQ(3, AUD_getValue(20));
    EXPECT_EQ(7, AUD_getValue(21));
    EXPECT_EQ(8, AUD_getValue(22));
}

TEST(AudioValues, MissingAreaIsReported) {
    // Without the fixture there is no area, so both calls give -1 and log their result.
    EXPECT_EQ(-1, AUD_getValue(17));
    EXPECT_EQ(-1, AUD_setValue(17, 1));
    EXPECT_TRUE(testkit::waitForLogContaining(">> in getValue, rc=-1, errno="));
    EXPECT_TRUE(testkit::waitForLogContaining(">> in setValue, rc=-1, errno="));
}

TEST(AudioSend, FallsBackToTheTestPipe) {
    // With the main pipe gone, the record goes to the test pipe and the fallback is logged.
    unlink(AUD_QUEUE_PATH);
    Pipe test(AUD_TEST_QUEUE_PATH);
    EXPECT_EQ(0, LED_Set_Status_Color(1, 2, 3, 4));
    auto r = test.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(255, r->id);
    EXPECT_EQ(4, r->word(3));
    EXPECT_TRUE(testkit::waitForLogContaining("sendAudioEventMsgQueue failed![-1] Try alt-QUEUE"));
}

TEST(AudioSend, NeitherPipeIsAFailure) {
    unlink(AUD_QUEUE_PATH);
    unlink(AUD_TEST_QUEUE_PATH);
    // With neither pipe there, sending fails with -1 and is logged.
    EXPECT_EQ(-1, sendAudioEventMsgQueue(255, 0, nullptr));
    EXPECT_TRUE(testkit::waitForLogContaining("sendAudioEventTestQueue failed![-1]"));
}

// Plays the audio server for requests that carry a reply queue: answers the
// n-th request with the n-th text, as many bytes as it has.
class Answerer {
  public:
    // For each answer it waits up to 5 s for a request and stops if none comes; otherwise it sends
    // a type-1 message to the queue whose id is word 4 of the request. The size given to msgsnd
    // counts only the text after the long.
    Answerer(Pipe& pipe, std::vector<std::string> answers)
        : thread_([&pipe, answers = std::move(answers), this] {
              for (const auto& a : answers) {
                  auto r = pipe.next(5000);
                  if (!r) return;
                  requests.push_back(*r);
                  std::vector<char> msg(sizeof(long) + a.size());
                  long type = 1;
                  memcpy(msg.data(), &type, sizeof(type));
                  memcpy(msg.data() + sizeof(long), a.data(), a.size());
                  msgsnd(r->word(4), msg.data(), a.size(), 0);
              }
          }) {}
    // Joins so that the thread cannot outlive the pipe it refers to.
    ~Answerer() { join(); }
    // The requests it answered, once it is done.
    const std::vector<Record>& join() {
        // requests is written by the thread without a lock, and the join orders those writes
        // before any read.
        if (thread_.joinable()) thread_.join();
        return requests;
    }
    std::vector<Record> requests;

  private:
    std::thread thread_;
};

TEST(AudioAnswers, RequestsGetTheirOwnAnswers) {
    Pipe pipe(AUD_QUEUE_PATH);
    // Little-endian 0x1770 is 6000; "junk" adds four bytes more than are asked for.
    std::string port("\x70\x17\0\0", 4);  // 6000
    std::string longer("ABCDEFGHIJKL", 12);
    std::string stats(312, '\0');
    stats[0] = 1;
    stats[12] = 4;
    int portResult, versionResult, statsResult;
    uint8_t statsBuf[312];
    {
        Answerer audiod(pipe, {port + "junk", longer, stats});
        portResult = AUD_MT_RTPGetPortNumber();
        versionResult = AUD_MT_GetVersion();
        statsResult = AUD_MT_GetStreamStats(5, statsBuf);
        const auto& requests = audiod.join();
        ASSERT_EQ(3u, requests.size());
        EXPECT_EQ(97, requests[0].id);
        // Word 3 of a request carries the length asked for and word 4 the reply queue.
        EXPECT_EQ(4, requests[0].word(3));
        EXPECT_EQ(g_AudEventRspQueue, requests[0].word(4));
        EXPECT_EQ(12, requests[1].word(3));
        // The stream number goes in word 0.
        EXPECT_EQ(5, requests[2].word(0));
        EXPECT_EQ(312, requests[2].word(3));
    }
    // A longer answer is cut to the length asked for and does not linger
    // for the next request.
    EXPECT_EQ(6000, portResult);
    EXPECT_EQ(12, versionResult);
    EXPECT_EQ(312, statsResult);
    EXPECT_EQ(0, memcmp(stats.data(), statsBuf, 312));
    // The log shows the first four 32-bit words: byte 0 is 1, and byte 12 starts word 3, which is
    // 4.
    EXPECT_TRUE(testkit::waitForLogContaining("AUD_MT_GetStreamStats = 1 0 0 4"));
    EXPECT_NE(-1, g_AudEventRspQueue);
    EXPECT_TRUE(testkit::waitForLogContaining("AUD RSP Q Name /var/tmp/audrspq-"));
}

TEST(AudioAnswers, ShortPegsBufferIsReadOnlyAsFarAsAsked) {
    Pipe pipe(AUD_QUEUE_PATH);
    int32_t pegs[1] = {0};
    {
        Answerer audiod(pipe, {std::string("\x05\0\0\0\x09\0\0\0", 8)});
        // Only 4 bytes are asked for the one-int buffer, so of the 8-byte answer only the 5 lands.
        EXPECT_EQ(4, AUD_MT_GetJitterPegs(0, 4, pegs));
    }
    EXPECT_EQ(5, pegs[0]);
    EXPECT_TRUE(testkit::waitForLogContaining("AUD_GetJitterPegs = 5 0 0 0"));
}

TEST(AudioAnswers, PollingTheReplyQueue) {
    Pipe pipe(AUD_QUEUE_PATH);
    {
        Answerer audiod(pipe, {std::string("\x01\0\0\0", 4)});
        AUD_MT_RTPGetPortNumber();  // sets the queue up
    }
    char out[8] = {};
    // With nothing waiting, the poll returns -1 at once rather than blocking.
    EXPECT_EQ(-1, rcvAudioEventRspQueue(out, sizeof(out)));
    struct {
        long type;
        char text[3];
    } msg{2, {'h', 'i', '!'}};
    // A message of any type, here 2, is taken.
    ASSERT_EQ(0, msgsnd(g_AudEventRspQueue, &msg, 3, 0));
    EXPECT_EQ(3, rcvAudioEventRspQueue(out, sizeof(out)));
    // out started zeroed, so the three copied bytes read as a string.
    EXPECT_STREQ("hi!", out);
}

// The reply queue's file as the library names it: the last path component
// of the first 19 characters of the command line.
std::string replyQueueFile() {
    // Keeps the first 19 bytes, then cuts at the first NUL so that only the program path is left.
    std::string cmd = testkit::readFile("/proc/self/cmdline").substr(0, 19);
    cmd = cmd.substr(0, cmd.find('\0'));
    // With no slash, rfind gives npos, and npos + 1 is 0, so the whole name is kept.
    return AUD_RSP_QUEUE_PREFIX + cmd.substr(cmd.rfind('/') + 1);
}

// Asks for the RTP port on a thread of its own and answers the request if
// one goes out, so that a request sent by fault fails the test rather than
// waiting for ever.  The call's result, and whether a request was sent.
std::pair<int, bool> askForPort(Pipe& pipe) {
    std::atomic<bool> done{false};
    int result = 0;
    std::thread asker([&] {
        uint8_t port[4];
        result = AUD_handleEventWithRsp("AUD_RTPGetPortNumber", 0, 0, 0, 4, port);
        done = true;
    });
    bool sent = false;
    EXPECT_TRUE(testkit::waitUntil([&] {  // until the call returns
        // next(0) polls without waiting, so the loop keeps checking whether the call has returned.
        if (auto r = pipe.next(0)) {
            sent = true;
            struct {
                long type;
                char port[4];
            } answer{1, {}};
            // The reply, four zero bytes, goes to the queue named in word 4 of the request.
            msgsnd(r->word(4), &answer, sizeof answer.port, 0);
        }
        return done.load();
    }));
    asker.join();
    return {result, sent};
}

// The reply queue's file lies in the shared /var/tmp.  What is found at its
// name and is not root's own plain file (a link, another user's file or
// pipe, a second name of a file of root's elsewhere) is neither followed nor
// changed: the queue cannot be had, which is said once, and no request goes
// out.  Once the name is free the file is made, root's, and keys the queue.
TEST(AudioAnswers, ReplyQueueFileOnlyRootsOwn) {
    const std::string path = replyQueueFile();
    const char* linkTarget = "/tmp/audio_test_made";
    const char* rootsFile = "/var/tmp/audio_test_roots";
    struct Case {
        const char* what;
        bool byOtherUser;
        std::function<int()> plant;
    };
    // Each case plants something at the queue's file name; the byOtherUser ones are made as
    // another user.
    const Case cases[] = {
        {"a link", true, [&] { return symlink(linkTarget, path.c_str()); }},
        {"another user's file", true,
         [&] {
             const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
             return fd >= 0 && close(fd) == 0 ? 0 : 1;
         }},
        {"another user's pipe", true, [&] { return mkfifo(path.c_str(), 0666); }},
        {"a second name of root's file", false,
         [&] {
             const int fd = open(rootsFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
             // Root makes the second name, of a file root created with mode 0600.
             return fd >= 0 && close(fd) == 0 ? link(rootsFile, path.c_str()) : 1;
         }},
    };
    Pipe pipe(AUD_QUEUE_PATH);
    // The line the library logs when it refuses the file; each case must add exactly one.
    const std::string failed = "3 " + std::string(program_invocation_short_name) +
                               ": AudRspQueue_init, failed to create file " + path + ": ";
    // No queue to ask with: 255, no request sent, the line logged once.
    const auto expectNoQueue = [&](const std::string& line) {
        // Counts the line before asking, so exactly one new one can be checked.
        const int logged = testkit::countLogContaining(line);
        const auto [result, sent] = askForPort(pipe);
        EXPECT_EQ(255, result);
        EXPECT_FALSE(sent);
        EXPECT_EQ(-1, g_AudEventRspQueue);
        EXPECT_TRUE(
            testkit::waitUntil([&] { return testkit::countLogContaining(line) == logged + 1; }));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path.c_str());
        unlink(rootsFile);
        unlink(linkTarget);
        ASSERT_EQ(c.byOtherUser ? testkit::asOtherUser(c.plant) : c.plant(), 0);
        g_AudEventRspQueue = -1;  // as in a process that has not asked yet
        struct stat before {};
        // lstat does not follow a link, so the planted entry itself is recorded and later compared
        // for inode, mode and owner.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        expectNoQueue(failed);
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_uid, after.st_uid);
        // The link's target must not have been created.
        EXPECT_NE(0, access(linkTarget, F_OK)) << "followed the link";
    }
    unlink(rootsFile);
    unlink(linkTarget);
    // Made 0644 whatever the umask: under 0 another user could otherwise
    // give it a second name, and so deny it.
    for (const mode_t mask : {0, 077}) {
        SCOPED_TRACE(mask);
        unlink(path.c_str());
        // Removes the queue of the previous round so that file and queue are made again.
        if (g_AudEventRspQueue != -1) msgctl(g_AudEventRspQueue, IPC_RMID, nullptr);
        g_AudEventRspQueue = -1;
        const mode_t was = umask(mask);
        {
            Answerer audiod(pipe, {std::string("\x01\0\0\0", 4)});
            EXPECT_EQ(1, AUD_MT_RTPGetPortNumber());
        }
        umask(was);
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        // A plain file, mode 0644, owned by root, with one name.
        EXPECT_EQ(S_IFREG | 0644u, st.st_mode);
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_EQ(1u, st.st_nlink);
        // Another user then cannot give it a second name.
        EXPECT_EQ(EPERM, testkit::asOtherUser([&] {
                      return link(path.c_str(), "/var/tmp/audio_test_second") == 0 ? 0 : errno;
                  }));
        unlink("/var/tmp/audio_test_second");
    }
    // The queue is keyed by the file through ftok with id 0.
    const key_t key = ftok(path.c_str(), 0);
    EXPECT_EQ(g_AudEventRspQueue, msgget(key, 0));

    // The queue is nobody else's to read or forge into.  One another user
    // made first at the key anybody can work out, or left open, is no reply
    // queue: root removes it and makes its own.
    msqid_ds ds{};
    ASSERT_EQ(msgctl(g_AudEventRspQueue, IPC_STAT, &ds), 0);
    // Root's queue is 0600.
    EXPECT_EQ(0600u, ds.msg_perm.mode & 0777u);
    for (const int mode : {0600, 0666}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(msgctl(g_AudEventRspQueue, IPC_RMID, nullptr), 0);
        g_AudEventRspQueue = -1;
        // Another user takes the key first, with mode 0600 or 0666; the library must replace that
        // queue with one made by root, 0600.
        ASSERT_EQ(testkit::asOtherUser(
                      [&] { return msgget(key, IPC_CREAT | IPC_EXCL | mode) >= 0 ? 0 : 1; }),
                  0);
        // The other user's queue id, so the test can show the library did not keep it.
        const int theirs = msgget(key, 0);
        {
            Answerer audiod(pipe, {std::string("\x01\0\0\0", 4)});
            EXPECT_EQ(1, AUD_MT_RTPGetPortNumber());
        }
        EXPECT_NE(theirs, g_AudEventRspQueue);
        EXPECT_EQ(g_AudEventRspQueue, msgget(key, 0));
        ASSERT_EQ(msgctl(g_AudEventRspQueue, IPC_STAT, &ds), 0);
        EXPECT_EQ(0u, ds.msg_perm.cuid);
        EXPECT_EQ(0600u, ds.msg_perm.mode & 0777u);
    }
    EXPECT_TRUE(testkit::waitForLogContaining("was not root's own: made again"));

    // Another user who makes the queue at the key again each time it is
    // removed (three processes at it) does not keep root without a reply
    // queue of its own.
    ASSERT_EQ(msgctl(g_AudEventRspQueue, IPC_RMID, nullptr), 0);
    g_AudEventRspQueue = -1;
    int stopRacer[2];
    ASSERT_EQ(pipe2(stopRacer, O_NONBLOCK | O_CLOEXEC), 0);
    std::vector<std::thread> racers;
    // Three threads, each as another user, recreate the queue at the key in bursts of 1000 until a
    // byte can be read from the non-blocking pipe.
    for (int i = 0; i < 3; ++i)
        racers.emplace_back([&] {
            testkit::asOtherUser([&] {
                for (char c; read(stopRacer[0], &c, 1) != 1;)
                    for (int n = 0; n < 1000; ++n) msgget(key, IPC_CREAT | 0666);
                return 0;
            });
        });
    // Waits until a racer's queue holds the key, so the library starts against it.
    EXPECT_TRUE(testkit::waitUntil([&] {
        const int theirs = msgget(key, 0);
        return theirs >= 0 && msgctl(theirs, IPC_STAT, &ds) == 0 && ds.msg_perm.cuid != 0;
    }));
    {
        Answerer audiod(pipe, {std::string("\x01\0\0\0", 4)});
        EXPECT_EQ(1, AUD_MT_RTPGetPortNumber());
    }
    // Even with the racers, the library ends with a queue that ownQueue accepts at 0600.
    EXPECT_TRUE(handset::cxx::ownQueue(g_AudEventRspQueue, 0600));
    // Three bytes, one for each racer to read before it stops.
    ASSERT_EQ(write(stopRacer[1], "xxx", 3), 3);
    for (auto& racer : racers) racer.join();
    close(stopRacer[0]);
    close(stopRacer[1]);
    // A queue a racer left at the key is removed along with root's.
    if (const int left = msgget(key, 0); left >= 0 && left != g_AudEventRspQueue)
        msgctl(left, IPC_RMID, nullptr);
    msgctl(g_AudEventRspQueue, IPC_RMID, nullptr);
    g_AudEventRspQueue = -1;
}

TEST(AudioMisc, FloatTextRingStateAndLoggers) {
    const struct {
        int a, b;
        const char* text;
    } floats[] = {{1, 3, "0.3333"}, {10, 4, "2.5000"}, {7, 0, "0.0000"}, {-1, 1, "-1.0000"}};
    for (const auto& f : floats) {
        char buf[32];
        EXPECT_STREQ(f.text, formatFloatValue(buf, sizeof(buf), f.a, f.b)) << f.a << "/" << f.b;
    }

    EXPECT_EQ(7, LD_setRingType(7));
    EXPECT_EQ(7, LD_getRingType());
    ringState = 2;
    // LD_ring(0) takes state 2 to 0 and LD_ring(5) sets 1, while from -1 LD_ring(0) leaves it as
    // it is; the call with 5 is logged.
    LD_ring(0);
    EXPECT_EQ(0, ringState);
    LD_ring(5);
    EXPECT_EQ(1, ringState);
    ringState = -1;
    LD_ring(0);
    EXPECT_EQ(-1, ringState);
    EXPECT_TRUE(testkit::waitForLogLine(std::string("3 ") + program_invocation_short_name +
                                        ": *** LD_ring(5) <== should be removed"));

    // Both only log their arguments; OpenRtpRxPortEX returns -1 and SetG723Mode returns 0.
    EXPECT_EQ(-1, OpenRtpRxPortEX(1, 2, 3));
    EXPECT_EQ(0, SetG723Mode(1, 2, 3, 4, 5));
    EXPECT_TRUE(testkit::waitForLogContaining("*** OpenRtpRxPortEX(ch=1, addr=2, port=3)"));
    EXPECT_TRUE(testkit::waitForLogContaining("*** SetG723Mode(1, 2, 3, 4, 5)"));
}

}  // namespace
