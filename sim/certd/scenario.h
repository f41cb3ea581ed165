// certd stand-in: what it knows and how it misbehaves, read from a scenario
// file a test writes.  One statement a line; words are key=value ("..." for a
// value with blanks, hex for binary fields); '#' starts a comment.
//
//   ctl [valid=1] [timestamp=N] [hash=HEX] [signer=HEX] [issuer=HEX] [serial=HEX]
//   item type=N [ip=A] [dns=NAME] [cert=1]           one CTL entry (0 SAST .. 4 CAPF)
//   cert type=0|1 [valid=1] [hash=HEX] [subject=HEX] [issuer=HEX] [serial=HEX]
//        [notbefore=N] [notafter=N]
//   capf [ip=A] [dns=NAME] [port=N] [prio=N]         one CAPF server (index = order)
//   capfstatus [ip=A] status=N [reason=N]
//   update result=N                                  CTL_UPDATE result
//   lookup name=N result=N                           LOOKUP_SRVR answer for a server
//                                                    (result 1: a failed reply)
//   verify path=P result=N                           VERIFY_FILE result for a file
//                                                    (P may hold shell wildcards)
//   on TYPE [silent] [delay=MS] [wrongid=N] [len=N] [status=N] [err=N] [sub=N]
//        [desc=TEXT] [poke=OFFSET:HEX]...            per request type behaviour
//
// Without a scenario the stand-in has no CTL, no certificates and no CAPF
// server, and answers every request.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "certd/sec_records.h"

namespace certdsim {

struct Behaviour {
    bool silent = false;
    int delayMs = 0;
    int wrongIds = 0;
    std::optional<int> length;
    std::optional<int> status, err, sub;
    std::optional<std::string> desc;
    std::vector<std::pair<int, std::vector<uint8_t>>> pokes;
};

struct Entity {
    int type = 0;
    std::string ip;
    std::string dns;
};

struct Model {
    bool hasCtl = false;
    CtlInfo ctl{};
    std::vector<CtlItem> items;
    std::map<int, CertInfo> certs;  // by certificate type
    std::vector<CapfServer> capf;
    CapfStatus capfStatus{{}, 0, CAPF_END_NA};
    std::optional<int> updateResult;
    std::map<std::string, int> lookups;  // server name -> answer, before the CTL
    std::map<std::string, int> verify;   // file path -> result
    std::map<int, Behaviour> on;         // request type -> behaviour
    std::vector<Entity> entities;
    int mode = 0;
};

// Parses a scenario; a bad line is reported in `error` and skipped.
Model parseScenario(const std::string& text, std::string* error = nullptr);

}  // namespace certdsim
