// tshark's 802.11 dissector reads a 4-way handshake whose messages 2 and 4
// the key handler wrote: given the PMK it derives the PTK from them and
// decrypts message 3's key data down to the GTK; given another PMK it shows
// none.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <string>

#include "../keyhost.h"
#include "handshake_vectors.h"
#include "odstk/script.h"

namespace {

using odstk::Bytes;
namespace h = hsvec;

// An 802.11 data frame carrying an EAPOL body, to (toAp) or from the
// access point.
Bytes dataFrame(bool toAp, const Bytes& body) {
    Bytes f = {0x08, uint8_t(toAp ? 0x01 : 0x02), 0, 0};
    const Bytes& a1 = toAp ? h::kAa : h::kSpa;
    const Bytes& a2 = toAp ? h::kSpa : h::kAa;
    for (const Bytes* a : {&a1, &a2, &h::kAa}) f.insert(f.end(), a->begin(), a->end());
    f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E});  // sequence, LLC/SNAP
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A capture file of 802.11 frames without radio headers (link type 105).
void writeCapture(const std::string& path, const std::vector<Bytes>& frames) {
    std::ofstream out(path, std::ios::binary);
    const uint32_t head[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 105};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    uint32_t second = 1;
    for (const Bytes& f : frames) {
        const uint32_t record[4] = {second++, 0, uint32_t(f.size()), uint32_t(f.size())};
        out.write(reinterpret_cast<const char*>(record), sizeof record);
        out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    }
}

std::string hexOf(const Bytes& b) {
    std::string out;
    char two[3];
    for (uint8_t v : b) {
        snprintf(two, sizeof two, "%02x", v);
        out += two;
    }
    return out;
}

// The GTKs tshark shows with this PMK, one line per frame that has one.
std::string gtksWith(const std::string& capture, const Bytes& pmk) {
    const std::string command = "tshark -n -r " + capture +
                                " -o wlan.enable_decryption:TRUE"
                                " -o 'uat:80211_keys:\"wpa-psk\",\"" +
                                hexOf(pmk) +
                                "\"' -Y wlan.rsn.ie.gtk_kde.gtk -T fields"
                                " -e wlan.rsn.ie.gtk_kde.gtk 2>/dev/null";
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) text += buffer;
        pclose(p);
    }
    return text;
}

TEST(Tshark, DecryptsTheGtkOfTheHandshakeTheKeyHandlerAnswered) {
    std::vector<Bytes> sent;
    odstk::LinkKeys keys([&](ODSTK_CB_RECORD& r) {
        const uintptr_t* d = ODSTK_CB_DataWords(&r);
        const auto* frame = reinterpret_cast<const uint8_t*>(d[0]);
        if (r.words[1] == ODSTK_CB_TRANSMIT_EAPOL) sent.emplace_back(frame, frame + d[1]);
    });
    Bytes own = h::kOwnRsn;
    ODSTK_NETWORK_INFO info{};
    info.assocRequestIEs = {own.data(), uint32_t(own.size())};
    memcpy(info.aOwnMac, h::kSpa.data(), 6);
    memcpy(info.aBSSID, h::kAa.data(), 6);
    keys.setPassphrase("password", reinterpret_cast<const uint8_t*>("IEEE"), 4);
    keys.associate(info);
    odstk::scriptNonce(h::kSNonce);
    keys.receiveEapol(h::kMsg1.data(), uint32_t(h::kMsg1.size()));
    keys.receiveEapol(h::kMsg3.data(), uint32_t(h::kMsg3.size()));
    ASSERT_EQ(sent.size(), 2u);

    const std::string capture = "/tmp/handshake.pcap";
    writeCapture(capture, {dataFrame(false, h::kMsg1), dataFrame(true, sent[0]),
                           dataFrame(false, h::kMsg3), dataFrame(true, sent[1])});
    EXPECT_EQ(gtksWith(capture, h::kPmk), hexOf(h::kGtk) + "\n");
    Bytes wrong = h::kPmk;
    wrong[0] ^= 1;
    EXPECT_EQ(gtksWith(capture, wrong), "");
}

}  // namespace
