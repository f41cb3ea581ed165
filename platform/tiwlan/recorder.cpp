// The recording back end and its file-scripted form.
#include "tiwlan/recorder.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <unistd.h>
#include <cstring>

#include <fstream>
#include <sstream>

#include "handset/cxx/unique_fd.h"
#include "tiwlan/ti_adapter.h"

namespace tiwlan {

// Each value becomes four bytes in host order, concatenated: words({1}) on a little-endian host is
// 01 00 00 00.
Bytes words(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values) {
        uint8_t x[4];
        std::memcpy(x, &v, 4);
        b.insert(b.end(), x, x + 4);
    }
    return b;
}

std::string toHex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High nibble first, lower case: 0xAB gives "ab".
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

Bytes fromHex(const std::string& hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    // Pairs are read until the first non-hex character; an odd last digit is dropped, so "0a0"
    // gives the one byte 0x0a and "zz" gives nothing.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

Reply Recorder::command(uint32_t code, const Bytes& in, size_t outSize) {
    // Called before mutex_ is taken: FileRecorder's hook feeds script, setDefault and scriptEvent,
    // each of which locks mutex_ itself.
    beforeCommand();
    std::lock_guard lock(mutex_);
    commands_.push_back({code, in});
    Reply reply;
    // A reply scripted for this code is used once, oldest first; when none is left the code's
    // default is used, and with neither the reply stays default-constructed, which the tests read
    // as success with no output.
    if (auto q = queued_.find(code); q != queued_.end() && !q->second.empty()) {
        reply = std::move(q->second.front());
        q->second.pop_front();
    } else if (auto d = defaults_.find(code); d != defaults_.end()) {
        reply = d->second;
    }
    // Output longer than the caller's buffer is cut to outSize.
    if (reply.out.size() > outSize) reply.out.resize(outSize);
    logCommand(code, in, reply.result);
    // At most one scripted event is released per command, oldest first, and only after the command
    // is logged.
    if (auto e = events_.find(code); e != events_.end() && !e->second.empty()) {
        auto [id, data] = std::move(e->second.front());
        e->second.pop_front();
        // Queued, not delivered: the adapter's thread runs the handler later.
        if (sink_) sink_(id, std::move(data));
    }
    return reply;
}

void Recorder::attach(EventSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void Recorder::detach() {
    std::lock_guard lock(mutex_);
    sink_ = nullptr;
}

void Recorder::script(uint32_t code, Reply reply) {
    std::lock_guard lock(mutex_);
    queued_[code].push_back(std::move(reply));
}

void Recorder::setDefault(uint32_t code, Reply reply) {
    std::lock_guard lock(mutex_);
    defaults_[code] = std::move(reply);
}

void Recorder::scriptEvent(uint32_t afterCode, uint32_t id, Bytes data) {
    std::lock_guard lock(mutex_);
    events_[afterCode].emplace_back(id, std::move(data));
}

void Recorder::postEvent(uint32_t id, Bytes data) {
    std::lock_guard lock(mutex_);
    // The sink runs under mutex_, so attach and detach cannot swap it mid-call.
    if (sink_) sink_(id, std::move(data));
}

std::vector<Recorder::Command> Recorder::commands() const {
    std::lock_guard lock(mutex_);
    // Returned as a copy, so the caller can read it while more commands arrive.
    return commands_;
}

std::vector<Recorder::Command> Recorder::commands(uint32_t code) const {
    std::lock_guard lock(mutex_);
    std::vector<Command> out;
    for (const auto& c : commands_)
        if (c.code == code) out.push_back(c);
    return out;
}

void Recorder::clearCommands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

FileRecorder::FileRecorder(std::string dir) : dir_(std::move(dir)) {}

void FileRecorder::beforeCommand() {
    std::lock_guard lock(fileMutex_);
    std::ifstream in(dir_ + "/script");
    if (!in) return;
    // scriptRead_ is the byte offset just past the last whole line taken, so each call reads only
    // what was appended since.
    in.seekg(static_cast<std::streamoff>(scriptRead_));
    std::string line;
    // Only whole lines: a line being written is taken next time.
    while (in.peek() != EOF) {
        std::streampos at = in.tellg();
        if (!std::getline(in, line)) break;
        // getline stopping at end of file means the last line has no newline yet: rewind to its
        // start and leave scriptRead_ before it.
        if (in.eof()) {
            in.clear();
            in.seekg(at);
            break;
        }
        scriptRead_ = static_cast<size_t>(in.tellg());
        std::istringstream words(line);
        std::string verb, code, value, hex;
        // Lines with fewer than three words, and those whose verb starts with '#', are skipped;
        // the hex word is optional and gives empty output when absent.
        if (!(words >> verb >> code >> value) || verb[0] == '#') continue;
        words >> hex;
        // Base 0 lets "0x223864" be read as hex and "-3" as a negative decimal.
        uint32_t c = static_cast<uint32_t>(std::stoul(code, nullptr, 0));
        long v = std::stol(value, nullptr, 0);
        if (verb == "result")
            script(c, {static_cast<int32_t>(v), fromHex(hex)});
        else if (verb == "default")
            setDefault(c, {static_cast<int32_t>(v), fromHex(hex)});
        else if (verb == "event")
            scriptEvent(c, static_cast<uint32_t>(v), fromHex(hex));
    }
}

std::string commandLogLine(uint32_t code, const Bytes& in, int32_t result) {
    std::string shown;
    switch (code) {
        case TIWLAN_CMD_SET_PSK:
        case TIWLAN_CMD_SET_PASSWORD:
            shown = "<hidden text>";
            break;
        case TIWLAN_CMD_ADD_KEY:  // the words before the key material
        case TIWLAN_CMD_ADD_KEY_RECORD:
            // Only the first 12 bytes are shown, or all of them if the input is shorter.
            shown = toHex(Bytes(in.begin(), in.begin() + std::min<size_t>(in.size(), 12))) +
                    " <hidden text>";
            break;
        case TIWLAN_CMD_SEND_PACKET:
            shown = "frame of " + std::to_string(in.size()) + " bytes";
            break;
        default:
            shown = toHex(in);
    }
    char head[32];
    snprintf(head, sizeof head, "0x%x ", code);
    // An empty input leaves two spaces after the code, as in "0x223864  -> 0".
    return head + shown + " -> " + std::to_string(result);
}

void FileRecorder::logCommand(uint32_t code, const Bytes& in, int32_t result) {
    std::string line = commandLogLine(code, in, result) + "\n";
    // The log is opened for each line in append mode; if opening fails the line is dropped and the
    // command still returns its reply.
    handset::cxx::UniqueFd fd(
        open((dir_ + "/commands").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd.get() >= 0) (void)!write(fd.get(), line.data(), line.size());
}

}  // namespace tiwlan
