// Object to screen: the XML services inside this process (the gui's code,
// with the configuration store stand-in in this sandbox) show a 99-item menu,
// a text wrapped to 97 lines and a ten-icon menu, each pushed while the
// services show and timed from GUI record 47 (the object's copy) until the
// frame is composed and written to the frame buffer.  p50 and p99 are given as
// multiples of the markup reader's pass over the same text with empty
// handlers (every element in the grammar's unknown state, whose handler does
// nothing), measured in the same run.  Each round also opens the call log and
// its three lists of 30 calls; the resident set after the 100th and the
// 1,000th round shows any leak (the first rounds fill caches and grow the
// allocator's arena once; run by ./run-bench on the release build).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "apps/basic.h"
#include "browser/browser.h"
#include "cards/cardmodel.h"
#include "cfgstore_process.h"
#include "font/btfntdrv.h"
#include "gui_records.h"
#include "handset/signalling.h"
#include "libhandset.h"
#include "locale/phrase_loader.h"
#include "markup/btxml.h"
#include "markup/grammar.h"
#include "render/render.h"
#include "services/sbxml.h"
#include "ui/mainloop.h"
#include "ui/shell.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 1000;
constexpr int kWarmRounds = 100;

double residentMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

std::string menu99() {
    std::string text = "<OrvexIPPhoneMenu><Title>Menu</Title>";
    for (int i = 0; i < 99; ++i)
        text += "<MenuItem><Name>Entry number " + std::to_string(i) +
                "</Name><URL>http://192.0.2.1/menu?item=" + std::to_string(i) + "</URL></MenuItem>";
    return text + "</OrvexIPPhoneMenu>";
}

// Enough words for more than the 97 lines a text keeps.
std::string text97() {
    std::string text = "<OrvexIPPhoneText><Title>Text</Title><Prompt>Read on</Prompt><Text>";
    for (int i = 0; i < 130; ++i)
        text += "Line " + std::to_string(i) + " of words that wrap at the edge\n";
    return text + "</Text></OrvexIPPhoneText>";
}

std::string iconMenu10() {
    std::string text = "<OrvexIPPhoneIconMenu><Title>Icons</Title>";
    for (int i = 0; i < 10; ++i)
        text += "<MenuItem><IconIndex>" + std::to_string(i) + "</IconIndex><Name>Icon " +
                std::to_string(i) + "</Name><URL>http://192.0.2.1/icon</URL></MenuItem>";
    for (int i = 0; i < 10; ++i)
        text += "<IconItem><Index>" + std::to_string(i) +
                "</Index><Width>16</Width><Height>16</Height><Depth>2</Depth><Data>" +
                std::string(64, "0123456789ABCDEF"[i]) + "</Data></IconItem>";
    return text + "</OrvexIPPhoneIconMenu>";
}

double microseconds(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

void fillCallLists() {
    mkdir("/tmp/calllog-bench", 0755);
    SIG3GUI_InitCallLogs("/tmp/calllog-bench");
    for (int list = 0; list < 3; ++list)
        for (int i = 0; i < 30; ++i) {
            CidEntry e{};
            std::snprintf(e.name1, sizeof e.name1, "Caller %d", i);
            std::snprintf(e.number1, sizeof e.number1, "55501%02d", i);
            e.month = 3;
            e.day = uint8_t(1 + i % 28);
            e.hour = 9;
            e.minute = uint8_t(i);
            SIG3GUI_addToCidList(list, &e);
        }
}

void browseCallLists() {
    postRequest(nullptr, "event=APP_REQUEST&amp;target=skclog&amp;src=basic");
    pump();
    for (const char* list : {"event=MISSED", "event=RECV", "event=PLACED"}) {
        postRequest(findSession("skclog"), list);
        pump();
    }
    releaseSession("skclog");
    pump();
}

struct Object {
    const char* name;
    std::string text;
    std::vector<double> shown, parsed;
    int items;  // the main list's items once shown
};

}  // namespace

int main() {
    const pid_t store = startConfigStore();
    mkfifo("/var/tmp/evhubque", 0666);
    initGVCMPVarStruct();
    createGuiQueue();
    tickDisable(kRecSecondTick);
    loadEnglishPhrases();
    if (T2K_Init() != 0 || FontLoadDefault(FONT_DEFAULT_PATH) != 0) {
        std::fprintf(stderr, "no font engine\n");
        return 1;
    }
    mainLoopFirstStart();
    std::vector<uint16_t> device(kScreenBytes / 2);
    frameBuffer = device.data();  // the flush writes here as to the mapped device
    SIG3_setRegisterOk(1);
    postRequest(nullptr, "event=APP_REQUEST&amp;target=basic");
    pump();
    fillCallLists();

    Object objects[] = {{"99-item menu", menu99(), {}, {}, 99},
                        {"97-line text", text97(), {}, {}, 0},
                        {"ten-icon menu", iconMenu10(), {}, {}, 10}};
    // The samples' room is taken before the first round: their growth (48
    // bytes a round) would show in the resident set.
    for (Object& o : objects) {
        o.shown.reserve(kRounds);
        o.parsed.reserve(kRounds);
    }
    double warmMb = 0;
    for (int round = 0; round < kRounds; ++round) {
        // A pushed object opens the services; the next ones go as record 47.
        sbxmlShowObject(objects[0].text.c_str(), 0);
        pump();
        if (findSession("sbxml") == nullptr) {
            std::fprintf(stderr, "the XML services did not open\n");
            kill(store, SIGTERM);
            waitpid(store, nullptr, 0);
            return 1;
        }
        for (Object& o : objects) {
            sbxmlShowObject(o.text.c_str(), 0);  // record 47 with the object's copy
            const auto t0 = Clock::now();
            pump();
            const auto t1 = Clock::now();
            std::memset(markupText, 0, markupTextSize);
            const char* p = o.text.c_str();
            const auto t2 = Clock::now();
            const int parsed = BTXML_Parse(&p, BTXML_UNKNOWN_STATE);
            const auto t3 = Clock::now();
            if (parsed != 1) std::fprintf(stderr, "%s did not parse\n", o.name);
            if (round == 0 && mainList.count != o.items)
                std::fprintf(stderr, "%s shows %d items\n", o.name, int(mainList.count));
            o.shown.push_back(microseconds(t0, t1));
            o.parsed.push_back(microseconds(t2, t3));
        }
        releaseSession("sbxml");
        pump();
        browseCallLists();
        if (round == kWarmRounds - 1) warmMb = residentMb();
    }
    const double lastMb = residentMb();

    for (const Object& o : objects) {
        const double parse50 = std::max(percentile(o.parsed, 0.5), 0.001);
        std::printf(
            "%s: p50 %.0f us (%.1f x reading it with empty handlers, %.1f us), p99 %.0f us "
            "(%.1f x)\n",
            o.name, percentile(o.shown, 0.5), percentile(o.shown, 0.5) / parse50, parse50,
            percentile(o.shown, 0.99), percentile(o.shown, 0.99) / parse50);
    }
    std::printf("resident set after round %d: %.1f MB, after round %d: %.1f MB (growth %.2f MB)\n",
                kWarmRounds, warmMb, kRounds, lastMb, lastMb - warmMb);
    kill(store, SIGTERM);
    waitpid(store, nullptr, 0);
    return 0;
}
