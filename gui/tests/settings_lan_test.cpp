// The network page of the selected profile against the real network side:
// ipmand with its DHCP client takes a lease from Debian's dnsmasq, the page
// shows it, and a DHCP release saved on the page makes the client give the
// lease back, which dnsmasq records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstring>
#include <string>

#include "apps/settings/settings_app.h"
#include "browser/browser.h"
#include "cards/deckstore.h"
#include "font/btfntdrv.h"
#include "handset/evhub.h"
#include "libhandset.h"
#include "record_loop.h"
#include "testkit.h"
#include "ui/mainloop.h"
#include "ui/shell.h"

namespace {

using namespace std::chrono_literals;
// Directory of the helper programs started below.
const std::string kSim = "/usr/libexec/handset-sim/";

// True only when stat succeeds; the waits below poll it.
bool exists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

// Same as the fixture's helpers, but this test builds its own GUI and has no fixture.
void post(const std::string& text, AppSession* session = nullptr) {
    postRequest(session, text.c_str());
    pumpGuiRecords();
}
void event(const std::string& text) {
    post("event=" + text, settings::session());
}

// Each helper is waited for, by its socket or file, before the next one starts.
TEST(SettingsOnLan, LeaseShownAndReleased) {
    ASSERT_TRUE(testkit::inSandbox());
    testkit::Child devsim(kSim + "devsim", {"devsim"});
    ASSERT_TRUE(testkit::waitUntil([] { return exists("/run/devsim/socket"); }));
    testkit::Child evhub(kSim + "evhub", {"evhub"});
    ASSERT_TRUE(testkit::waitUntil([] { return exists(EVHUB_SOCKET_PATH); }));
    testkit::Child cfgstore(kSim + "cfgstore", {"cfgstore"});
    ASSERT_TRUE(testkit::waitUntil([] { return exists("/var/cfgstore.sd"); }));
    testkit::Child dnsmasq(
        "/usr/sbin/ip",
        {"ip", "netns", "exec", "lan", "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
         "--user=root", "--interface=tiwlan0peer", "--bind-interfaces", "--port=0",
         "--dhcp-range=192.0.2.50,192.0.2.60,255.255.255.0,1h", "--dhcp-leasefile=/tmp/leases"});
    testkit::Child ipmand("/usr/sbin/ipmand", {"ipmand"});
    // Network up: init hears command 16 with the interface's name.
    ASSERT_TRUE(testkit::waitUntil(
        [] {
            return testkit::readFile("/var/log/init.log")
                       .find("command 16 length 16 data 7469776c616e30") != std::string::npos;
        },
        60s));

    // The same GUI start as the fixture's suite set-up, done only once the network is up.
    openlog("GUI", 0, 0);
    initGVCMPVarStruct();
    createGuiQueue();
    tickDisable(kRecSecondTick);
    ASSERT_EQ(T2K_Init(), 0);
    mainLoopFirstStart();
    for (const char* card : {"init", "back"})
        DeckStore_Put("basic", card, "<card/>", std::strlen("<card/>"));
    SIG3_setRegisterOk(1);
    post("event=APP_REQUEST&amp;target=basic");
    post("event=APP_REQUEST&amp;target=settings");
    ASSERT_NE(settings::session(), nullptr);

    StatusInfo status{};
    ASSERT_EQ(getStatusInfo(&status), 1);
    const int selected = status.selected_profile;
    // A negative index would mean that no profile is selected and there is nothing to edit.
    ASSERT_GE(selected, 0);
    // Opens the profile list, unlocks it, edits the selected profile and goes to its network page.
    event("LISTSELECT&amp;src=netpro");
    event("LDK_UNLOCK");
    event("LIST_SELECT&amp;src=netpro&amp;reason=edit&amp;sel=" + std::to_string(selected));
    event("NETCFG");
    ASSERT_EQ(settings::state().page, settings::kPageNetwork);
    // The address shown must come from dnsmasq's range and be in its lease file.
    const std::string address = settings::findRow(settings::networkTable, "IPAddr")->value;
    EXPECT_EQ(address.rfind("192.0.2.", 0), 0u) << address;
    EXPECT_NE(testkit::readFile("/tmp/leases").find(address), std::string::npos);

    // Marks the release, then saves. Only the save sends it to the DHCP client, and the logs show
    // the release from both dnsmasq and the client.
    event("NCEDIT&amp;var=DHCP_REL");
    event("CFGSAVE&amp;src=net");
    EXPECT_TRUE(testkit::waitForLogContaining("DHCPRELEASE(tiwlan0peer) " + address));
    EXPECT_TRUE(testkit::waitForLogContaining("release ip"));
    post("event=APP_RELEASE&amp;href=settings");
}

}  // namespace
