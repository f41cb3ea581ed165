// The recording back end: logs every command it receives and answers from a
// script (results, output bytes, and events that follow a command).  Unit
// tests drive it directly; the host build's default back end is a recorder
// that takes its script from a file and writes its log to one (FileRecorder).
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tiwlan/driver.h"

namespace tiwlan {

class Recorder : public Driver {
  public:
    struct Command {
        uint32_t code;
        Bytes in;
    };

    Reply command(uint32_t code, const Bytes& in, size_t outSize) override;
    void attach(EventSink sink) override;
    void detach() override;

    // The next command with this code answers reply (replies queue in order).
    void script(uint32_t code, Reply reply);
    // What a command with this code answers when nothing is queued for it
    // (without one: result 0 and zero bytes).
    void setDefault(uint32_t code, Reply reply);
    // After the next command with afterCode the event is queued.
    void scriptEvent(uint32_t afterCode, uint32_t id, Bytes data = {});
    // Queues an event now, as the driver would on its own.
    void postEvent(uint32_t id, Bytes data = {});

    std::vector<Command> commands() const;
    std::vector<Command> commands(uint32_t code) const;
    void clearCommands();

  protected:
    // Called for each command, with the recorder's lock held.
    virtual void logCommand(uint32_t /*code*/, const Bytes& /*in*/, int32_t /*result*/) {}
    // Called before each command, without the lock: a subclass may script.
    virtual void beforeCommand() {}

  private:
    mutable std::mutex mutex_;
    EventSink sink_;
    std::vector<Command> commands_;
    std::map<uint32_t, std::deque<Reply>> queued_;
    std::map<uint32_t, Reply> defaults_;
    std::map<uint32_t, std::deque<std::pair<uint32_t, Bytes>>> events_;
};

// A recorder scripted through "<dir>/script" and logging to
// "<dir>/commands", for programs run whole in the sandbox.  Script lines,
// read as they are appended:
//   result CODE VALUE [HEX]   the next command CODE answers VALUE (and bytes)
//   default CODE VALUE [HEX]  every later command CODE answers so
//   event CODE ID [HEX]       after the next command CODE, event ID follows
//   # comment
// Log lines: "CODE HEX -> RESULT", codes in 0x hex; key material, pass
// phrases and passwords as "<hidden text>".
class FileRecorder : public Recorder {
  public:
    explicit FileRecorder(std::string dir);

  protected:
    void logCommand(uint32_t code, const Bytes& in, int32_t result) override;
    void beforeCommand() override;

  private:
    std::string dir_;
    std::mutex fileMutex_;
    size_t scriptRead_ = 0;  // bytes of the script already taken
};

// One command as a log line, "0x222008 001122334455 -> 0": key material,
// pass phrases and passwords as "<hidden text>", frames by their length.
std::string commandLogLine(uint32_t code, const Bytes& in, int32_t result);

// Little-endian 32-bit words as the driver takes them.
Bytes words(std::initializer_list<uint32_t> values);

// "0a0b" <-> {0x0a, 0x0b}; a bad digit ends the parse.
std::string toHex(const Bytes& bytes);
Bytes fromHex(const std::string& hex);

}  // namespace tiwlan
