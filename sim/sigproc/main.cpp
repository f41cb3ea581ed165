// Stand-in of the call-signalling process: creates the signalling area as the
// real process does (loading the call logs from /etc/), sets the call state,
// registration, the primary line, the servers and the date and time templates
// it is given, records every key event and TSPEC answer read from
// /var/tmp/skcpque, and plays the signalling side of one call at a time, as
// far as the basic deck needs, with a far end that rings and answers by
// itself.  Ends cleanly on SIGTERM or SIGINT.
//
//   sigproc [--call-state N] [--registered N] [--time-template T] [--date-template D]
//           [--primary SERVER] [--standby SERVER] [--fbrs SERVER]
//           [--line NUMBER] [--label TEXT] [--ring-after S] [--answer-after S]
//           (defaults: 2 idle, 1, "H:i", "d M"; an empty template shows no date;
//           no servers; no primary line; the far end rings 1 s after the
//           call is placed and answers 4 s later; 0 leaves it to a script line)
//   SERVER is NAME@ADDRESS[:PORT] (port 2000 when left out); the name may be
//   empty, the address is dotted.
//
// Script lines, one a line on the pipe /run/sigproc/script (sim/hs-call
// writes them; the answer goes to the log as "script: LINE: ANSWER"):
//   incoming NUMBER [NAME]   a call comes in and rings (only while idle)
//   ring                     the far end of the call placed rings now
//   answer                   the far end answers now
//   hangup                   the far end hangs up (or gives up ringing)
//
// The call script.  Events are those gui's basic application and call log
// forward (SK_handleEvent); screens are posted to gui the way the real
// process does: cards through postDynamicCard (CARD_MSG, key bindings as
// KEYBIND_MSG), the basic deck's cards and requests for the basic
// application through HREF_MSG, the call's progress as a status prompt of
// level 1 (it replaces the network daemon's "Network up", which is of the
// same level and kind).
//
//   idle (call state 2)
//     a digit, STAR or POUND     -> number: the digit
//     DIAL_EDITDIAL, DIAL_PREDDIAL (41), AUTODIAL (103) with a number ->
//                                   calling it (41 is the Dial of a directory
//                                   and the pick of the edited number)
//     MISSED_CID, PLACED_CID, RECEIVED_CID (19-21) -> calling the number of
//                                   that entry of the list
//     KEY_OFFHOOK, DIAL          -> off hook, no number yet
//     script "incoming"          -> ringing (call state 4)
//   number (call state 2)
//     a digit, STAR or POUND     -> the digit added (at most 31)
//     KEY_DELETE                 -> the last one removed; with none left, idle
//     DIAL, ABBRDIAL, KEY_OFFHOOK -> calling the number
//     41, 103, 19-21             -> as on idle
//     TIMEOUT, KEY_ONHOOK, DROP  -> idle
//   off hook (call state 3)
//     a digit, STAR or POUND     -> the digit added; 3 s after the last one
//                                   the number is called
//   calling, far end ringing, connected (call state 3)
//     the far end rings after --ring-after, answers after --answer-after;
//     once connected the call card carries the call timer
//     a digit, STAR or POUND     -> the digit added to the number shown
//     script "hangup"            -> idle, "Call ended"
//   ringing (call state 4)
//     KEY_OFFHOOK, ANSWER        -> connected (on the received list)
//     DROP, TIMEOUT, script "hangup" -> idle (on the missed list)
//     KEY_ONHOOK                 -> still ringing (gui has silenced the ringer)
//   any other call: TIMEOUT, KEY_ONHOOK, DROP -> idle
//   any state: SK_GUIREFRESH shows the state's screen again (the basic
//   application has just put its own card over it); SK_SKCHECKRESET shows
//   the state's key bindings again.
//
// Screens:
//   idle    HREF_MSG "card=idle" (doIdle), then "event=BASIC_CANCEL", on
//           which the basic application shows its services card, the idle
//           key bindings among it.
//   number  a card with the number as the highlighted item, whose pick
//           dials (the off-hook key of "newonkeys" picks it), then
//           HREF_MSG "card=newonkeys" with the abbreviated-dial softkey.
//   call    a card with the off-hook icon and the number (connected: the
//           call timer below), then HREF_MSG "card=dialingkeys".
//   ringing a card with the on-hook icon, the number and the name, then
//           KEYBIND_MSG with Answer and Ignore; the on-hook key is bound to
//           nothing.
//
// Every call goes on its list (placed, received or missed) when it starts;
// its duration is added when it ends.  Tests change the state later through
// the library's setters.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "handset/cxx/unique_fd.h"
#include "libhandset.h"
#include "sim/dial_number.h"
#include "sim/script_lines.h"
#include "sim/stop_signals.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Event codes of the library's event table.
enum : int {
    kOnhook = 2,
    kOffhook = 3,
    kDelete = 5,
    kAnswer = 7,
    kDrop = 14,
    kDial = 15,
    kMissedCid = 19,  // MISSED_CID, PLACED_CID, RECEIVED_CID: the value is the
    kPlacedCid = 20,  // entry's position in its list
    kReceivedCid = 21,
    kTimeout = 22,
    kDigit = 23,     // DIGIT, STAR, POUND: the character is the value
    kKey = 24,       // KEY_0 to KEY_9, KEY_STAR, KEY_POUND: the same
    kEditDial = 41,  // DIAL_EDITDIAL and DIAL_PREDDIAL, with the number
    kAbbrDial = 78,
    kGuiRefresh = 85,
    kCheckReset = 98,
    kAutoDial = 103,  // with the number
};

enum : int { kMissedList = 0, kPlacedList = 1, kReceivedList = 2 };

constexpr int kIdleState = 2;
constexpr int kCallState = 3;
constexpr int kRingingState = 4;
constexpr size_t kMaxNumber = sim::kMaxDialChars;
constexpr auto kDialPause = seconds(3);  // after the last digit dialled off hook
constexpr int kEndedPromptSeconds = 3;
constexpr const char* kScriptDir = "/run/sigproc";
constexpr const char* kScriptPipe = "/run/sigproc/script";

enum class Phase { Idle, Number, OffHook, Calling, FarRinging, Connected, Ringing };

using sim::dialChars;
using sim::isDialChar;

// Texts from a script line go into cards: markup characters are left out.
std::string plainText(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '<' && c != '>' && c != '&' && c != '"' && static_cast<unsigned char>(c) >= ' ')
            out += c;
    return out;
}

// The call's line in the prompt line: level 1, id 0 and the low mask, as the
// network daemon's status texts; an empty text takes them away.
void prompt(const char* text, int timeout = 0) {
    SendStatusPromptMsgToGui(1, 0, 0, timeout, 0, text);
}

class Call {
  public:
    int ringAfter = 1;    // seconds; 0: only the script line makes it ring
    int answerAfter = 4;  // seconds of ringing; 0: only the script line

    void event(int code, int value, const std::string& text) {
        switch (code) {
            case kKey:
            case kDigit:
                return digit(value);
            case kDelete:
                if (phase_ != Phase::Number) return;
                if (!number_.empty()) number_.pop_back();
                if (number_.empty()) return toIdle();
                show();
                return;
            case kEditDial:
            case kAutoDial:
                if (!idleOrNumber() || dialChars(text).empty()) return;
                number_ = dialChars(text);
                return place();
            case kMissedCid:
            case kPlacedCid:
            case kReceivedCid:
                return dialEntry(code - kMissedCid, value);
            case kOffhook:
                if (phase_ == Phase::Ringing) return answer();
                [[fallthrough]];
            case kDial:
            case kAbbrDial:
                if (phase_ == Phase::Number) return place();
                if (phase_ != Phase::Idle) return;
                phase_ = Phase::OffHook;
                setCurrentCallState(kCallState);
                prompt("Dial tone");
                show();
                return;
            case kAnswer:
                if (phase_ == Phase::Ringing) answer();
                return;
            case kOnhook:
                // On a ringing call the on-hook key only silences the
                // ringer, which gui has done; the call rings on.
                if (phase_ == Phase::Ringing) return;
                [[fallthrough]];
            case kDrop:
            case kTimeout:
                if (phase_ != Phase::Idle) toIdle();
                return;
            case kGuiRefresh:
                if (phase_ != Phase::Idle) show();
                return;
            case kCheckReset:
                if (phase_ != Phase::Idle) showKeys();
                return;
            default:
                return;
        }
    }

    // A script line; the answer for the log.
    std::string script(const std::string& line) {
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "incoming") {
            if (phase_ != Phase::Idle) return "error: not idle";
            const size_t gap = rest.find(' ');
            const std::string number = sim::incomingNumber(rest);
            if (number.empty()) return "error: incoming NUMBER [NAME]";
            number_ = number;
            name_ = gap == std::string::npos ? "" : plainText(rest.substr(gap + 1));
            ring();
            return "ok";
        }
        if (word == "ring") {
            if (phase_ != Phase::Calling) return "error: no call being placed";
            farRinging();
            return "ok";
        }
        if (word == "answer") {
            if (phase_ != Phase::Calling && phase_ != Phase::FarRinging)
                return "error: no call being placed";
            connect();
            return "ok";
        }
        if (word == "hangup") {
            if (phase_ == Phase::Idle || phase_ == Phase::Number) return "error: no call";
            toIdle(true);
            return "ok";
        }
        return "error: incoming NUMBER [NAME] | ring | answer | hangup";
    }

    // Milliseconds until the next timed step, -1 for none.
    int timeout() const {
        if (!due_) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due_ - Clock::now());
        return int(std::max<int64_t>(0, left.count()));
    }

    // The timed step that is due, if any.
    void tick() {
        if (!due_ || Clock::now() < *due_) return;
        due_.reset();
        switch (phase_) {
            case Phase::OffHook:
                if (!number_.empty()) place();
                return;
            case Phase::Calling:
                return farRinging();
            case Phase::FarRinging:
                return connect();
            default:
                return;
        }
    }

  private:
    bool idleOrNumber() const { return phase_ == Phase::Idle || phase_ == Phase::Number; }

    void after(int secs) {
        if (secs > 0)
            due_ = Clock::now() + seconds(secs);
        else
            due_.reset();
    }

    void digit(int c) {
        if (!isDialChar(c) || phase_ == Phase::Ringing) return;
        if (number_.size() < kMaxNumber) number_ += char(c);
        if (phase_ == Phase::Idle) phase_ = Phase::Number;
        if (phase_ == Phase::OffHook) due_ = Clock::now() + kDialPause;
        show();
    }

    void dialEntry(int list, int position) {
        if (!idleOrNumber()) return;
        CidEntry entry{};
        if (SIG3GUI_getCidFromCidList(list, &entry, position) != 1) {
            syslog(LOG_WARNING, "no entry %d in list %d", position, list);
            return;
        }
        const std::string number =
            dialChars(std::string(entry.number1, strnlen(entry.number1, sizeof entry.number1)));
        if (number.empty()) return;
        number_ = number;
        name_ = std::string(entry.name1, strnlen(entry.name1, sizeof entry.name1));
        place();
    }

    // The call is placed: on the placed list, the far end rings in a moment.
    void place() {
        phase_ = Phase::Calling;
        setCurrentCallState(kCallState);
        syslog(LOG_INFO, "call to \"%s\"", number_.c_str());
        logEntry(kPlacedList);
        prompt("Calling");
        show();
        after(ringAfter);
    }

    void farRinging() {
        phase_ = Phase::FarRinging;
        syslog(LOG_INFO, "far end ringing");
        prompt("Ringing");
        after(answerAfter);
    }

    void connect() {
        phase_ = Phase::Connected;
        due_.reset();
        connected_ = Clock::now();
        setCurrentCallState(kCallState);
        setCallStateStatus(1);
        syslog(LOG_INFO, "connected");
        prompt("Connected");
        show();
    }

    void ring() {
        phase_ = Phase::Ringing;
        due_.reset();
        setCurrentCallState(kRingingState);
        syslog(LOG_INFO, "call from \"%s\"", number_.c_str());
        prompt("Incoming call");
        show();
    }

    void answer() {
        logEntry(kReceivedList);
        connect();
    }

    // farEnd: the other side ended it.
    void toIdle(bool farEnd = false) {
        const Phase was = phase_;
        if (was == Phase::Ringing) logEntry(kMissedList);
        if (was == Phase::Connected) {
            entry_.duration =
                int32_t(std::chrono::duration_cast<seconds>(Clock::now() - connected_).count());
            SIG3GUI_updateDurationCidList(list_, &entry_);
            setCallStateStatus(0);
        }
        if (was != Phase::Idle && was != Phase::Number) {
            syslog(LOG_INFO, "call ended%s", farEnd ? " by the far end" : "");
            SIG3GUI_updateCidListToFlash();
        }
        phase_ = Phase::Idle;
        due_.reset();
        number_.clear();
        name_.clear();
        setCurrentCallState(kIdleState);
        if (was != Phase::Number) prompt(farEnd ? "Call ended" : "", kEndedPromptSeconds);
        doIdle();
        SendMsgToGuiNamedQ(GUI_MSG_PIPE, HREF_MSG, "event=BASIC_CANCEL");
    }

    // The call goes on a list as the signalling process keeps them.
    void logEntry(int list) {
        entry_ = CidEntry{};
        std::snprintf(entry_.number1, sizeof entry_.number1, "%s", number_.c_str());
        std::snprintf(entry_.name1, sizeof entry_.name1, "%s", name_.c_str());
        const time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        entry_.month = uint8_t(local.tm_mon + 1);
        entry_.day = uint8_t(local.tm_mday);
        entry_.hour = uint8_t(local.tm_hour);
        entry_.minute = uint8_t(local.tm_min);
        list_ = list;
        SIG3GUI_addToCidList(list, &entry_);
    }

    // The number holds dial characters only and the name no markup, so
    // neither needs escaping.
    void show() {
        std::string card;
        if (phase_ == Phase::Number) {
            card =
                "<card><window width=\"wide\"><title>Dial</title>"
                "<item type=\"menu\" flags=\"x\" onpick=\"event=DIAL\">" +
                number_ + "</item></window></card>";
        } else if (phase_ == Phase::Ringing) {
            card =
                "<card><window width=\"wide\"><title>Call</title>"
                "<icon id=\"icon_onhook.png\"/> " +
                number_ + "<br/>" + name_ + "</window></card>";
        } else {
            card =
                "<card><window width=\"wide\"><title>Call</title>"
                "<icon id=\"icon_offhook.png\"/> " +
                number_;
            if (phase_ == Phase::Connected) {
                // The timer goes on from the time connected when shown again.
                const auto held = std::chrono::duration_cast<seconds>(Clock::now() - connected_);
                char value[24];
                std::snprintf(value, sizeof value, "%lld:%02lld",
                              static_cast<long long>(held.count() / 60),
                              static_cast<long long>(held.count() % 60));
                // White, as the timer's picture is dark.
                card += std::string("<br/><font fore=\"WHITE\"><calltimer value=\"") + value +
                        "\" callid=\"1\"/></font>";
            }
            card += "</window></card>";
        }
        postDynamicCard(card.c_str(), CARD_MSG);
        showKeys();
    }

    void showKeys() {
        if (phase_ == Phase::Number) {
            SendMsgToGuiNamedQ(
                GUI_MSG_PIPE, HREF_MSG,
                "card=newonkeys&amp;abbrid=ABBR&amp;abbrdial=AbbrDial&amp;abbrevent=ABBRDIAL");
        } else if (phase_ == Phase::Ringing) {
            postDynamicCard(
                "<card><keybindings>"
                "<item id=\"ANSWER\" onpick=\"event=ANSWER\">Answer</item>"
                "<item id=\"DROP\" onpick=\"event=DROP\">Ignore</item>"
                "<item id=\"KEY_OFFHOOK\" onpick=\"event=KEY_OFFHOOK\"/>"
                "<item id=\"KEY_ONHOOK\" onpick=\"null\"/>"
                "</keybindings></card>",
                KEYBIND_MSG);
        } else {
            SendMsgToGuiNamedQ(GUI_MSG_PIPE, HREF_MSG, "card=dialingkeys");
        }
    }

    Phase phase_ = Phase::Idle;
    std::string number_, name_;
    std::optional<Clock::time_point> due_;
    Clock::time_point connected_;
    CidEntry entry_{};  // the call's entry, for its duration
    int list_ = kPlacedList;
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
    std::string text;
    if (code == kAutoDial || code == kEditDial) {
        text.assign(ev.data, strnlen(ev.data, sizeof ev.data));
        syslog(LOG_INFO, "event %d value %d text \"%s\"", code, value, text.c_str());
    } else {
        syslog(LOG_INFO, "event %d value %d", code, value);
    }
    call.event(code, value, text);
}

void readScript(int fd, std::string& pending) {
    sim::readScriptLines(fd, pending, [](const std::string& line) {
        const std::string answer = call.script(line);
        syslog(LOG_INFO, "script: %s: %s", line.c_str(), answer.c_str());
    });
}

// The script pipe: the one the sandbox shares with the host when there is
// one, else made here.  Read-write, so that it never reports an end.
handset::cxx::UniqueFd openScriptPipe() {
    mkdir(kScriptDir, 0755);
    struct stat st;
    if (stat(kScriptPipe, &st) != 0 && mkfifo(kScriptPipe, 0666) != 0) {
        syslog(LOG_ERR, "cannot create %s: %m", kScriptPipe);
        return handset::cxx::UniqueFd();
    }
    chmod(kScriptPipe, 0666);
    return handset::cxx::UniqueFd(open(kScriptPipe, O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

void serve(int queue, int stop, int script) {
    std::string pending;
    for (;;) {
        pollfd fds[3] = {{queue, POLLIN, 0}, {stop, POLLIN, 0}, {script, POLLIN, 0}};
        if (poll(fds, script >= 0 ? 3 : 2, call.timeout()) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents & POLLIN) {
            EvqMsg* msg = nullptr;
            if (fifoRead(queue, &msg, 1) == 0 && msg != nullptr) record(*msg);
            evqMsgFree(msg);
        }
        if (script >= 0 && (fds[2].revents & POLLIN)) readScript(script, pending);
        call.tick();
    }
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

// A whole number of seconds from 0 to 3600; false otherwise.
bool parseSeconds(const char* text, int& out) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 3600) return false;
    out = int(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    openlog("sigproc", 0, LOG_DAEMON);
    int callState = kIdleState;
    int registered = 1;
    std::string timeTemplate = "H:i", dateTemplate = "d M";
    std::string lineNumber, lineLabel;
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
        else if (opt == "--line")
            lineNumber = argv[i + 1];
        else if (opt == "--label")
            lineLabel = argv[i + 1];
        if ((opt == "--ring-after" && !parseSeconds(argv[i + 1], call.ringAfter)) ||
            (opt == "--answer-after" && !parseSeconds(argv[i + 1], call.answerAfter))) {
            fprintf(stderr, "sigproc: %s wants seconds (0 to 3600), not \"%s\"\n", opt.c_str(),
                    argv[i + 1]);
            return 2;
        }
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
    if (!lineNumber.empty() || !lineLabel.empty())
        setPrimaryLineNumber(lineNumber.c_str(), lineLabel.c_str());
    for (const auto& s : servers)
        if (s.given) s.set(s.server.name.c_str(), s.server.address, s.server.port);
    handset::cxx::UniqueFd script = openScriptPipe();
    handset::cxx::UniqueFd queue(fifoCreate(SK_QUEUE_PATH, 0));
    if (queue.get() < 0) {
        syslog(LOG_ERR, "can't create %s", SK_QUEUE_PATH);
        return 1;
    }
    syslog(LOG_INFO, "call state %d, registered %d; reading %s", callState, registered,
           SK_QUEUE_PATH);

    serve(queue.get(), stop.get(), script.get());
    SIG3GUI_updateCidListToFlash();
    fifoDelete(SK_QUEUE_PATH);
    rmGVCMPVarStruct();
    syslog(LOG_INFO, "stopped");
    return 0;
}
