// The settings application inside gui, with the configuration store
// stand-in in this sandbox: 200 draws each of the main menu ("SETTINGS")
// of the network-profile list ("LISTSELECT") and of a full ring list of the
// longest names in the lines view ("SEL_RINGTONE", the largest request), each timed from the
// request posted to the frame composed and written to the frame buffer.
// Then 200 of the once-a-second refreshes of the network statistics and of
// the site survey (the adapter's queries answered by the WLAN simulator's
// library core, formatting, parsing, drawing), associated to one of 16
// access points.
// p50 and p99 are given as multiples of a 77,440-byte memcpy (one frame)
// measured in the same run (run by ./run-bench on the release build).
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/basic.h"
#include "browser/browser.h"
#include "cfgstore_process.h"
#include "font/btfntdrv.h"
#include "gui_records.h"
#include "handset/fifo.h"
#include "libhandset.h"
#include "locale/phrase_loader.h"
#include "render/render.h"
#include "tiwlan/ti_adapter.h"
#include "ui/mainloop.h"
#include "ui/shell.h"
#include "world.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDraws = 200;
constexpr size_t kFrameBytes = 77'440;

// Microseconds of each draw of `request`, from the post to the frame.
std::vector<double> draws(const char* request) {
    std::vector<double> us;
    AppSession* session = findSession("settings");
    for (int i = -5; i < kDraws; ++i) {  // five to warm up
        const auto t0 = Clock::now();
        postRequest(session, request);
        pump();
        const auto t1 = Clock::now();
        if (i >= 0) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    return us;
}

std::vector<double> copies() {
    static std::vector<char> from(kFrameBytes, 1), to(kFrameBytes);
    std::vector<double> us;
    for (int i = -5; i < kDraws; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), kFrameBytes);
        asm volatile("" : : "r"(to.data()) : "memory");
        const auto t1 = Clock::now();
        if (i >= 0) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    return us;
}

}  // namespace

// Sixteen access points of one network, the first the strongest.
std::string sixteenAccessPoints() {
    std::string text;
    for (int i = 0; i < 16; ++i) {
        char ap[160];
        std::snprintf(ap, sizeof ap,
                      "ap P%d\n bssid 02:00:00:00:02:%02x\n ssid handset\n channel %d\n"
                      " rssi %d\n utilisation %d\n",
                      i, i, 1 + i % 11, -40 - i, 10 * i);
        text += ap;
    }
    return text;
}

int main() {
    // The settings' adapters open on the simulator's world, associated.
    auto world =
        std::make_shared<wlansim::World>(wlansim::parseScenario(sixteenAccessPoints()), [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       Clock::now().time_since_epoch())
                .count();
        });
    world->onCounters([] { return wlansim::Counters{123456, 7, 900, 1, 654321, 3}; });
    tiwlan::useDriver(world);
    {
        tiwlan::Bytes ssid(TIWLAN_SSID_RECORD_SIZE, 0);
        ssid[0] = 7;
        std::memcpy(ssid.data() + 4, "handset", 7);
        world->command(TIWLAN_CMD_SET_SSID, ssid, 0);
    }
    const pid_t store = startConfigStore();
    initGVCMPVarStruct();
    createGuiQueue();
    tickDisable(kRecSecondTick);
    loadEnglishPhrases();
    if (T2K_Init() != 0) {
        std::fprintf(stderr, "no font engine\n");
        return 1;
    }
    mainLoopFirstStart();
    SIG3_setRegisterOk(1);
    postRequest(nullptr, "event=APP_REQUEST&amp;target=basic");
    postRequest(nullptr, "event=APP_REQUEST&amp;target=settings");
    pump();
    if (findSession("settings") == nullptr) {
        std::fprintf(stderr, "the settings did not open\n");
        return 1;
    }
    const std::vector<double> memcpyUs = copies();
    const std::vector<double> menuUs = draws("event=SETTINGS");
    const std::vector<double> listUs = draws("event=LISTSELECT&amp;src=netpro");
    static RingList rings{};
    rings.count = RING_ENTRIES;
    for (int i = 0; i < RING_ENTRIES; ++i) {
        std::snprintf(rings.displayNames[i], RING_NAME_LEN, "%02d %s", i,
                      std::string(RING_NAME_LEN - 4, 'w').c_str());
        std::snprintf(rings.fileNames[i], RING_NAME_LEN, "r%02d.raw", i);
    }
    RingList* loaded = ringList;
    ringList = &rings;
    postRequest(findSession("settings"), "event=CUR_RINGTONE");
    pump();
    const std::vector<double> ringUs = draws("event=SEL_RINGTONE&amp;line=1");
    ringList = loaded;
    AppSession* settings = findSession("settings");
    postRequest(settings, "event=NETSTAT");
    pump();
    const std::vector<double> netstatUs = draws("event=NETSTAT&amp;rep=1");
    postRequest(settings, "event=STATUS");
    postRequest(settings, "event=SURVEY&amp;repeat=0");
    pump();
    const std::vector<double> surveyUs = draws("event=SURVEY&amp;repeat=1");
    const double copy50 = std::max(percentile(memcpyUs, 0.5), 0.001);
    std::printf("memcpy of %zu bytes: p50 %.2f us\n", kFrameBytes, copy50);
    for (const auto& [what, us] :
         {std::pair{"main menu", menuUs}, std::pair{"profile list", listUs},
          std::pair{"ring list", ringUs}, std::pair{"network statistics refresh", netstatUs},
          std::pair{"survey refresh", surveyUs}})
        std::printf("%s: p50 %.0f us (%.0f memcpy), p99 %.0f us (%.0f memcpy)\n", what,
                    percentile(us, 0.5), percentile(us, 0.5) / copy50, percentile(us, 0.99),
                    percentile(us, 0.99) / copy50);
    kill(store, SIGTERM);
    waitpid(store, nullptr, 0);
    return 0;
}
