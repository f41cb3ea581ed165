// Stand-in of the call-signalling process: creates the signalling area as the
// real process does (loading the call logs from /etc/), sets the call state,
// registration and the date and time templates it is given, records every
// key event and TSPEC answer read from /var/tmp/skcpque, and plays the
// signalling side of one call, as far as the basic deck needs.  Ends cleanly
// on SIGTERM or SIGINT.
//
//   sigproc [--call-state N] [--registered N] [--time-template T] [--date-template D]
//           [--primary SERVER] [--standby SERVER] [--fbrs SERVER]
//           (defaults: 2 idle, 1, "H:i", "d M"; an empty template shows no date;
//           no servers)
//   SERVER is NAME@ADDRESS[:PORT] (port 2000 when left out); the name may be
//   empty, the address is dotted.
//
// The call script.  Events are those gui's basic application forwards
// (SK_handleEvent); screens are posted to gui the way the real process does:
// cards through postDynamicCard (CARD_MSG), the basic deck's cards and
// requests for the basic application through HREF_MSG.
//
//   idle (call state 2)
//     a digit, STAR or POUND     -> number: the digit
//     KEY_OFFHOOK, DIAL          -> call, no number yet
//   number (call state 2)
//     a digit, STAR or POUND     -> the digit added (at most 31)
//     KEY_DELETE                 -> the last one removed; with none left, idle
//     DIAL, ABBRDIAL, KEY_OFFHOOK -> call with the number
//     TIMEOUT, KEY_ONHOOK, DROP  -> idle
//   call (call state 3)
//     a digit, STAR or POUND     -> the digit added to the number shown
//     TIMEOUT, KEY_ONHOOK, DROP  -> idle
//   any state: SK_GUIREFRESH shows the state's screen again (the basic
//   application has just put its own card over it).
//
// Screens:
//   idle    HREF_MSG "card=idle" (doIdle), then "event=BASIC_CANCEL", on
//           which the basic application shows its services card, the idle
//           key bindings among it.
//   number  a card with the number as the highlighted item, whose pick
//           dials (the off-hook key of "newonkeys" picks it), then
//           HREF_MSG "card=newonkeys" with the abbreviated-dial softkey.
//   call    a card with the off-hook icon and the number, then HREF_MSG
//           "card=dialingkeys".
//
// Tests change the state later through the library's setters.
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include <string>

#include "handset/cxx/unique_fd.h"
#include "libhandset.h"
#include "sim/serve_queue.h"
#include "sim/stop_signals.h"

namespace {

// Event codes of the library's event table.
enum : int {
    kOnhook = 2,
    kOffhook = 3,
    kDelete = 5,
    kDrop = 14,
    kDial = 15,
    kTimeout = 22,
    kDigit = 23,  // DIGIT, STAR, POUND: the character is the value
    kKey = 24,    // KEY_0 to KEY_9, KEY_STAR, KEY_POUND: the same
    kAbbrDial = 78,
    kGuiRefresh = 85,
};

constexpr int kIdleState = 2;
constexpr int kCallState = 3;
constexpr size_t kMaxNumber = 31;

enum class Phase { Idle, Number, Call };

// A call placed goes on the placed list, as the signalling process keeps it.
void addPlaced(const std::string& number) {
    if (number.empty()) return;
    CidEntry entry{};
    std::snprintf(entry.number1, sizeof entry.number1, "%s", number.c_str());
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    entry.month = uint8_t(local.tm_mon + 1);
    entry.day = uint8_t(local.tm_mday);
    entry.hour = uint8_t(local.tm_hour);
    entry.minute = uint8_t(local.tm_min);
    SIG3GUI_addToCidList(1, &entry);
}

class Call {
  public:
    void event(int code, int value) {
        switch (code) {
            case kKey:
            case kDigit:
                if (!isDialChar(value)) return;
                if (number_.size() < kMaxNumber) number_ += char(value);
                if (phase_ == Phase::Idle) phase_ = Phase::Number;
                show();
                return;
            case kDelete:
                if (phase_ != Phase::Number) return;
                if (!number_.empty()) number_.pop_back();
                if (number_.empty()) return toIdle();
                show();
                return;
            case kOffhook:
            case kDial:
            case kAbbrDial:
                if (phase_ == Phase::Call) return;
                phase_ = Phase::Call;
                setCurrentCallState(kCallState);
                syslog(LOG_INFO, "call to \"%s\"", number_.c_str());
                addPlaced(number_);
                show();
                return;
            case kOnhook:
            case kDrop:
            case kTimeout:
                if (phase_ != Phase::Idle) toIdle();
                return;
            case kGuiRefresh:
                if (phase_ != Phase::Idle) show();
                return;
            default:
                return;
        }
    }

  private:
    static bool isDialChar(int c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

    void toIdle() {
        if (phase_ == Phase::Call) syslog(LOG_INFO, "call ended");
        phase_ = Phase::Idle;
        number_.clear();
        setCurrentCallState(kIdleState);
        doIdle();
        SendMsgToGuiNamedQ(GUI_MSG_PIPE, HREF_MSG, "event=BASIC_CANCEL");
    }

    // The number holds dial characters only, so it needs no escaping.
    void show() {
        std::string card;
        const char* keys;
        if (phase_ == Phase::Number) {
            card =
                "<card><window width=\"wide\"><title>Dial</title>"
                "<item type=\"menu\" flags=\"x\" onpick=\"event=DIAL\">" +
                number_ + "</item></window></card>";
            keys = "card=newonkeys&amp;abbrid=ABBR&amp;abbrdial=AbbrDial&amp;abbrevent=ABBRDIAL";
        } else {
            card =
                "<card><window width=\"wide\"><title>Call</title>"
                "<icon id=\"icon_offhook.png\"/> " +
                number_ + "</window></card>";
            keys = "card=dialingkeys";
        }
        postDynamicCard(card.c_str(), CARD_MSG);
        SendMsgToGuiNamedQ(GUI_MSG_PIPE, HREF_MSG, keys);
    }

    Phase phase_ = Phase::Idle;
    std::string number_;
};

Call call;

void record(const EvqMsg& msg) {
    const int32_t* w = msg.data;
    if (msg.id == SK_TSPEC_ID && msg.nwords == SK_TSPEC_WORDS) {
        syslog(LOG_INFO, "tspec accepted=%d value=%d", w[1], w[2]);
        return;
    }
    if (msg.nwords != SK_EVENT_WORDS || (w[0] & 0xffff) != 9) {
        syslog(LOG_WARNING, "record %d with %d words ignored", msg.id, msg.nwords);
        return;
    }
    SkEventMsg ev{};
    memcpy(&ev, &msg, sizeof ev);
    int code = (ev.event >> 16) & 0xff;
    int value = (ev.event >> 24) & 0xff;
    if (code == 103 || code == 41) {
        std::string text(ev.data, strnlen(ev.data, sizeof ev.data));
        syslog(LOG_INFO, "event %d value %d text \"%s\"", code, value, text.c_str());
    } else {
        syslog(LOG_INFO, "event %d value %d", code, value);
    }
    call.event(code, value);
}

// The call-control server a --primary, --standby or --fbrs option names;
// false when the text is not NAME@ADDRESS[:PORT].
struct ServerOption {
    std::string name;
    int32_t address = 0;
    uint16_t port = 0;
};
bool parseServer(const std::string& text, ServerOption& server) {
    const size_t at = text.rfind('@');
    if (at == std::string::npos || at >= GVCMP_SERVER_NAME_SIZE) return false;
    server.name = text.substr(0, at);
    std::string address = text.substr(at + 1);
    long port = 2000;
    if (const size_t colon = address.find(':'); colon != std::string::npos) {
        char* end = nullptr;
        port = strtol(address.c_str() + colon + 1, &end, 10);
        if (*end != '\0' || port < 1 || port > 65535) return false;
        address.resize(colon);
    }
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    server.address = int32_t(a.s_addr);
    server.port = uint16_t(port);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    openlog("sigproc", 0, LOG_DAEMON);
    int callState = kIdleState;
    int registered = 1;
    std::string timeTemplate = "H:i", dateTemplate = "d M";
    struct {
        const char* option;
        int (*set)(const char*, int32_t, uint16_t);
        ServerOption server;
        bool given;
    } servers[] = {{"--primary", SIG3GUI_setPrimaryOSB, {}, false},
                   {"--standby", SIG3GUI_setStandbyOSB, {}, false},
                   {"--fbrs", SIG3GUI_setFBRS, {}, false}};
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--call-state")
            callState = atoi(argv[i + 1]);
        else if (opt == "--registered")
            registered = atoi(argv[i + 1]);
        else if (opt == "--time-template")
            timeTemplate = argv[i + 1];
        else if (opt == "--date-template")
            dateTemplate = argv[i + 1];
        for (auto& s : servers) {
            if (opt != s.option) continue;
            s.given = parseServer(argv[i + 1], s.server);
            if (!s.given) {
                fprintf(stderr, "sigproc: %s wants NAME@ADDRESS[:PORT], not \"%s\"\n", s.option,
                        argv[i + 1]);
                return 2;
            }
        }
    }

    handset::cxx::UniqueFd stop = sim::stopSignalFd();
    if (stop.get() < 0) {
        syslog(LOG_ERR, "signalfd failed: %s", strerror(errno));
        return 1;
    }
    if (!initGVCMPVarStruct()) {
        syslog(LOG_ERR, "can't create the signalling area");
        return 1;
    }
    setCurrentCallState(callState);
    SIG3_setRegisterOk(registered);
    SIG3GUI_setTimeTemplate(timeTemplate.c_str());
    SIG3GUI_setDateTemplate(dateTemplate.c_str());
    for (const auto& s : servers)
        if (s.given) s.set(s.server.name.c_str(), s.server.address, s.server.port);
    handset::cxx::UniqueFd queue(fifoCreate(SK_QUEUE_PATH, 0));
    if (queue.get() < 0) {
        syslog(LOG_ERR, "can't create %s", SK_QUEUE_PATH);
        return 1;
    }
    syslog(LOG_INFO, "call state %d, registered %d; reading %s", callState, registered,
           SK_QUEUE_PATH);

    sim::serveQueue(queue.get(), stop.get(), record);
    SIG3GUI_updateCidListToFlash();
    fifoDelete(SK_QUEUE_PATH);
    rmGVCMPVarStruct();
    syslog(LOG_INFO, "stopped");
    return 0;
}
