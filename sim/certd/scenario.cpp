/*
 * Builds a certdsim::Model from scenario text, one line at a time. parseScenario cuts each line at
 * '#', splitLine breaks the rest into a command, key=value words, bare flags and poke values, and
 * statement applies them to the model through helpers that turn numbers, hex strings and texts
 * into fixed-size record fields. Anything statement throws, including errors from the standard
 * number conversions, becomes a numbered message while later lines are still read, so a faulty
 * file yields a partly filled model. The CTL entry count is set only after every line has been
 * read.
 */
#include "scenario.h"

#include <cstring>
#include <sstream>

#include "certd/sec_err.h"

namespace certdsim {
namespace {

using Words = std::map<std::string, std::string>;

// Splits a line into its command and key=value words ("..." may hold blanks).
bool splitLine(const std::string& line, std::string& cmd, Words& words,
               std::vector<std::string>& flags, std::vector<std::string>& pokes) {
    // The cursor i is shared by both lambdas, so each call resumes where the last one stopped. A
    // word without '=' becomes a flag, a word whose key is exactly "poke" is appended to pokes in
    // order, and any other key goes into words, where a repeated key keeps its last value.
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    // Quotes may open anywhere inside a token and are dropped from the result: desc="no reply"
    // gives the single token desc=no reply.
    auto token = [&]() -> std::string {
        std::string out;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            if (line[i] == '"') {
                const size_t end = line.find('"', i + 1);
                if (end == std::string::npos) return out + line.substr(i + 1);
                out += line.substr(i + 1, end - i - 1);
                i = end + 1;
            } else {
                out += line[i++];
            }
        }
        return out;
    };
    skipBlanks();
    cmd = token();
    for (skipBlanks(); i < line.size(); skipBlanks()) {
        std::string w = token();
        const size_t eq = w.find('=');
        if (eq == std::string::npos)
            flags.push_back(w);
        else if (w.compare(0, eq, "poke") == 0)
            pokes.push_back(w.substr(eq + 1));
        else
            words[w.substr(0, eq)] = w.substr(eq + 1);
    }
    // A blank or comment-only line has an empty command, and parseScenario skips it without an
    // error.
    return !cmd.empty();
}

// Two hex digits make one byte through stoul, so "0a1" gives the single byte 0x0a and an odd last
// digit is dropped; a pair stoul can't parse throws, and parseScenario reports that line.
std::vector<uint8_t> hexBytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Base 0 takes decimal, 0x hex or leading-zero octal: delay=0x10 gives 16.
int num(const Words& w, const char* key, int fallback) {
    auto it = w.find(key);
    return it == w.end() ? fallback : static_cast<int>(std::stoll(it->second, nullptr, 0));
}

std::string text(const Words& w, const char* key) {
    auto it = w.find(key);
    return it == w.end() ? std::string() : it->second;
}

// Zero-filled first, so a shorter value ends in a zero, while a value of size bytes or more fills
// the field with no terminator and is cut to size.
void putText(char* field, size_t size, const std::string& value) {
    std::memset(field, 0, size);
    std::memcpy(field, value.data(), std::min(value.size(), size));
}

// Binary field and its length word.
void putBin(uint8_t* field, size_t size, int32_t& length, const Words& w, const char* key) {
    // A missing key yields no bytes, so the field keeps its zeroed contents and the length word is
    // 0; hex longer than the field is cut, and the length counts only the bytes kept.
    const auto bytes = hexBytes(text(w, key));
    const size_t n = std::min(bytes.size(), size);
    if (n) std::memcpy(field, bytes.data(), n);
    length = static_cast<int32_t>(n);
}

// Compares the name with secTypeName of each type from SEC_REQ_SET_MODE through
// SEC_REQ_RAND_BYTES; 0 means no name matched, which statement reports.
int typeByName(const std::string& name) {
    for (int t = SEC_REQ_SET_MODE; t <= SEC_REQ_RAND_BYTES; ++t)
        if (name == secTypeName(t)) return t;
    return 0;
}

void statement(Model& m, const std::string& cmd, const Words& w,
               const std::vector<std::string>& flags, const std::vector<std::string>& pokes) {
    // Each ctl line rewrites the CTL header, while item lines before or after it are kept.
    if (cmd == "ctl") {
        m.hasCtl = true;
        m.ctl.hasCtl = 1;
        m.ctl.isValid = num(w, "valid", 1);
        m.ctl.timestamp = static_cast<uint32_t>(num(w, "timestamp", 0));
        putBin(m.ctl.hash, sizeof m.ctl.hash, m.ctl.hashLen, w, "hash");
        putBin(m.ctl.signer, sizeof m.ctl.signer, m.ctl.signerLen, w, "signer");
        putBin(m.ctl.issuer, sizeof m.ctl.issuer, m.ctl.issuerLen, w, "issuer");
        putBin(m.ctl.serial, sizeof m.ctl.serial, m.ctl.serialLen, w, "serial");
    } else if (cmd == "item") {
        CtlItem it{};
        it.index = static_cast<int32_t>(m.items.size());
        it.hasItem = 1;
        it.itemType = num(w, "type", 0);
        putText(it.ipAddr, sizeof it.ipAddr, text(w, "ip"));
        putText(it.dnsName, sizeof it.dnsName, text(w, "dns"));
        it.hasCert = num(w, "cert", 0);
        m.items.push_back(it);
    } else if (cmd == "cert") {
        CertInfo c{};
        c.certType = num(w, "type", 0);
        c.hasCert = 1;
        c.isValid = num(w, "valid", 1);
        putBin(c.hash, sizeof c.hash, c.hashLen, w, "hash");
        putBin(c.subject, sizeof c.subject, c.subjectLen, w, "subject");
        putBin(c.issuer, sizeof c.issuer, c.issuerLen, w, "issuer");
        putBin(c.serial, sizeof c.serial, c.serialLen, w, "serial");
        c.notBefore = static_cast<uint32_t>(num(w, "notbefore", 0));
        c.notAfter = static_cast<uint32_t>(num(w, "notafter", 0));
        // Keyed by type, so a later cert line of the same type replaces the earlier one.
        m.certs[c.certType] = c;
    } else if (cmd == "capf") {
        CapfServer s{};
        putText(s.ipAddr, sizeof s.ipAddr, text(w, "ip"));
        putText(s.dnsName, sizeof s.dnsName, text(w, "dns"));
        s.port = num(w, "port", 3804);
        s.priority = num(w, "prio", 0);
        s.valid = 1;
        m.capf.push_back(s);
    } else if (cmd == "capfstatus") {
        putText(m.capfStatus.ipAddr, sizeof m.capfStatus.ipAddr, text(w, "ip"));
        m.capfStatus.status = num(w, "status", 0);
        m.capfStatus.reason = num(w, "reason", CAPF_END_NA);
    } else if (cmd == "update") {
        m.updateResult = num(w, "result", SEC_ST_CTL_OK);
    } else if (cmd == "lookup") {
        m.lookups[text(w, "name")] = num(w, "result", SEC_ST_SECURE);
    } else if (cmd == "verify") {
        m.verify[text(w, "path")] = num(w, "result", SEC_ST_VFY_SUCCESS);
    } else if (cmd == "on") {
        const int type = flags.empty() ? 0 : typeByName(flags[0]);
        if (!type) throw std::invalid_argument("unknown request type");
        // A second on line for the same type updates the same Behaviour: delay and wrongid fall
        // back to 0 when omitted, optional fields keep earlier values, silent stays set once
        // given, and pokes are appended.
        Behaviour& b = m.on[type];
        for (size_t i = 1; i < flags.size(); ++i)
            if (flags[i] == "silent") b.silent = true;
        b.delayMs = num(w, "delay", 0);
        b.wrongIds = num(w, "wrongid", 0);
        if (w.count("len")) b.length = num(w, "len", 0);
        if (w.count("status")) b.status = num(w, "status", 0);
        if (w.count("err")) b.err = num(w, "err", 0);
        if (w.count("sub")) b.sub = num(w, "sub", 0);
        if (w.count("desc")) b.desc = text(w, "desc");
        for (const auto& p : pokes) {
            const size_t colon = p.find(':');
            if (colon == std::string::npos) throw std::invalid_argument("poke needs OFFSET:HEX");
            // poke=4:ff00 becomes offset 4 with bytes ff 00; stoi reads the offset with base 0 and
            // throws on a non-number.
            b.pokes.emplace_back(std::stoi(p.substr(0, colon), nullptr, 0),
                                 hexBytes(p.substr(colon + 1)));
        }
    } else {
        throw std::invalid_argument("unknown statement");
    }
}

}  // namespace

Model parseScenario(const std::string& scenario, std::string* error) {
    Model m;
    std::istringstream in(scenario);
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        // Everything from '#' is cut, even inside a quoted value.
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::string cmd;
        Words words;
        std::vector<std::string> flags, pokes;
        if (!splitLine(line, cmd, words, flags, pokes)) continue;
        try {
            statement(m, cmd, words, flags, pokes);
        } catch (const std::exception& e) {
            if (error) *error += "line " + std::to_string(lineNo) + ": " + e.what() + "\n";
        }
    }
    // Set after the loop so the count covers every item line wherever the ctl line stands.
    m.ctl.numEntries = static_cast<int32_t>(m.items.size());
    return m;
}

}  // namespace certdsim
