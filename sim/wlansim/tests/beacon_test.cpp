// The simulator's beacons read by tshark's 802.11 dissector: the elements
// carry the fields the scenario set.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "elements.h"

namespace wlansim {
namespace {

// A is a psk access point on 2.4 GHz with an RSN element listing two pairwise and two AKM suites.
// B has no security line, so it is open, on 5 GHz, with a WPA element and the default beacon
// interval. The two rows therefore cover both bands, both elements and both privacy cases.
const char* kScenario = R"(
ap A
  bssid 02:00:00:00:00:0a
  ssid "lobby net"
  channel 6
  beacon-interval 200
  security psk "pass phrase"
  rsn group=ccmp pairwise=ccmp,tkip akm=psk,8021x
  wmm uapsd
  tim 3
  country DE 1-13-20
ap B
  bssid 02:00:00:00:00:0b
  ssid office
  channel 36
  wpa group=tkip pairwise=tkip akm=psk
  wmm
  tim 1
  country US 1-11-30 36-4-17
)";

// A capture file of 802.11 frames without radio headers (link type 105).
void writeCapture(const std::string& path, const std::vector<Bytes>& frames) {
    // Follows the classic pcap layout in host byte order; readers detect the order from the magic
    // number.
    std::ofstream out(path, std::ios::binary);
    // Magic, version 2.4, zero time zone and accuracy, a 65535 snapshot length and link type 105.
    const uint32_t head[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 105};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    for (const Bytes& f : frames) {
        // Record header: timestamp 1 s 0 us, then the captured and original lengths, both the
        // whole frame.
        const uint32_t rec[4] = {1, 0, static_cast<uint32_t>(f.size()),
                                 static_cast<uint32_t>(f.size())};
        out.write(reinterpret_cast<const char*>(rec), sizeof rec);
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
}

// Runs a shell command and returns its output lines without their newlines; if popen fails the
// result is empty and the comparison below fails.
std::vector<std::string> lines(const std::string& command) {
    std::vector<std::string> out;
    FILE* p = popen(command.c_str(), "r");
    char buf[1024];
    while (p && fgets(buf, sizeof buf, p)) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        out.push_back(l);
    }
    if (p) pclose(p);
    return out;
}

TEST(Beacons, TsharkDecodesTheScenarioFields) {
    Scenario sc = parseScenario(kScenario);
    // The frames are written in scenario order, so tshark's first row is A and its second is B.
    writeCapture("/tmp/beacons.pcap", {beaconFrame(sc.aps[0]), beaconFrame(sc.aps[1])});
    // wlan.wfa.ie.wpa.type is this dissector's name of the WPA AKM type.
    std::string fields;
    // The order of the -e fields sets the order of the '|' columns in the expected rows.
    for (const char* f :
         {"wlan.ssid", "wlan.ds.current_channel", "wlan.fixed.beacon",
          "wlan.fixed.capabilities.privacy", "wlan.tim.dtim_period", "wlan.country_info.code",
          "wlan.country_info.fnm.fcn", "wlan.country_info.fnm.nc", "wlan.country_info.fnm.mtpl",
          "wlan.rsn.gcs.type", "wlan.rsn.pcs.type", "wlan.rsn.akms.type",
          "wlan.wfa.ie.wpa.mcs.type", "wlan.wfa.ie.wpa.ucs.type", "wlan.wfa.ie.wpa.type",
          "wlan.wfa.ie.wme.qos_info.ap.u_apsd"})
        fields += std::string(" -e ") + f;
    auto got =
        lines("tshark -r /tmp/beacons.pcap -T fields -E separator='|'" + fields + " 2>/dev/null");
    // A's privacy is 1 from psk. B is open, so capabilityBits gives 0x0001 and privacy is 0, and
    // B's beacon interval is the default 100. Columns are empty where a beacon lacks the element
    // (WPA in A, RSN in B). Several values join with commas: A's pairwise ccmp,tkip becomes 4,2
    // and its akm psk,8021x becomes 2,1.
    EXPECT_EQ((std::vector<std::string>{
                  // The SSID as tshark shows it: its bytes in hex.
                  "6c6f626279206e6574|6|200|1|3|DE|1|13|20|4|4,2|2,1||||1",
                  "6f6666696365|36|100|0|1|US|1,36|11,4|30,17||||2|2|2|0",
              }),
              got);
}

}  // namespace
}  // namespace wlansim
