// The XML services in the running gui, beside the stand-ins: LEFT on the
// idle screen opens the services URL.  While the server there keeps quiet
// the request's card shows the progress icon (ImageMagick finds it on
// hs-shot's pictures); with no server the "Connection failed" card shows its
// warning icon; nginx serving the demo site logs the handset's request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "devsim_process.h"
#include "run_tools.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using runtools::commandOutput;
using runtools::covered;
using runtools::kGraphics;
using runtools::kSimTools;
using runtools::simTool;

constexpr const char* kSaved = "/tmp/sbxml-run-saved.conf";
constexpr const char* kAccessLog = "/tmp/sbxml-run-nginx.log";

// A frame of the progress animation shows where the prompt line puts the
// card's instruction icon: at 4,192, or 4,184 beside the instruction's text.
bool progressShown(const std::string& shot) {
    for (int y : {192, 184}) {
        for (int frame = 0; frame < 12; ++frame) {
            const std::string out = commandOutput(
                "convert " + shot + " -crop 16x16+4+" + std::to_string(y) +
                " +repage /tmp/crop.png && convert " + std::string(kGraphics) +
                "icon_progress.png -crop 16x16+" + std::to_string(16 * frame) +
                "+0 +repage /tmp/frame.png && convert /tmp/crop.png /tmp/frame.png -composite "
                "/tmp/want.png && compare -metric AE -fuzz 6% /tmp/crop.png /tmp/want.png null: "
                "2>&1");
            int differing = -1;
            if (std::sscanf(out.c_str(), "%d", &differing) == 1 && differing == 0) return true;
        }
    }
    return false;
}

template <typename Check>
bool waitForShot(Check shows) {
    static int taken = 0;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        const std::string shot = "/tmp/sbxml" + std::to_string(taken++) + ".png";
        if (simTool("hs-shot " + shot) == 0 && shows(shot)) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

int key(const std::string& names) {
    return simTool("hs-key " + names);
}

TEST(SbxmlRun, ServicesFromTheIdleScreen) {
    // One services URL: a server that keeps quiet, then none, then nginx.
    std::ofstream(kSaved) << "[url]\nservicesUrl = \"http://127.0.0.1:8099/index.xml\"\n";
    std::ofstream("/tmp/sbxml-nginx.conf")
        << "user root; daemon off; pid /tmp/sbxml-nginx.pid; error_log stderr;\n"
           "events {}\n"
           "http {\n"
           "  types { text/xml xml; }\n"
           "  client_body_temp_path /tmp/nb; proxy_temp_path /tmp/np;\n"
           "  fastcgi_temp_path /tmp/nf; uwsgi_temp_path /tmp/nu; scgi_temp_path /tmp/ns;\n"
           "  log_format t '$request|$http_host';\n"
           "  access_log "
        << kAccessLog
        << " t;\n"
           "  server { listen 127.0.0.1:8099; root /usr/share/handset-sim/www; }\n"
           "}\n";
    auto quiet = std::make_unique<testkit::Child>(
        "/usr/bin/socat",
        std::vector<std::string>{"socat", "TCP-LISTEN:8099,bind=127.0.0.1,reuseaddr,fork",
                                 "EXEC:sleep 30"});
    testkit::DevsimProcess devsim;
    ASSERT_TRUE(devsim.ready());
    testkit::Child evhub(std::string(kSimTools) + "evhub", {"evhub"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/evhubsoc", F_OK) == 0; }));
    testkit::Child cfgstore(std::string(kSimTools) + "cfgstore", {"cfgstore", "-s", kSaved});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/cfgstore.sd", F_OK) == 0; }));
    testkit::Child audiod(std::string(kSimTools) + "audiod", {"audiod"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/audevque", F_OK) == 0; }));
    testkit::Child sigproc(std::string(kSimTools) + "sigproc", {"sigproc"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/tmp/skcpque", F_OK) == 0; }));
    testkit::Child gui("/usr/sbin/gui", {"gui"});
    ASSERT_TRUE(testkit::waitForLogContaining("sigproc: event 85", 10s));  // the idle screen

    // The server keeps quiet: the request's card shows the progress icon.
    ASSERT_EQ(key("LEFT"), 0);
    EXPECT_TRUE(waitForShot(progressShown));
    ASSERT_EQ(key("SOFTKEY2"), 0);  // Cancel, on the first page: the screen goes back
    quiet.reset();

    // No server: "Connection failed" under the warning icon.
    ASSERT_TRUE(waitForShot([](const std::string& shot) { return !progressShown(shot); }));
    ASSERT_EQ(key("LEFT"), 0);
    EXPECT_TRUE(waitForShot([](const std::string& shot) {
        return covered(shot, "icon_warning.png", 0, 23, 16, 16) == 0;
    }));
    EXPECT_TRUE(testkit::waitForLogContaining("failed to connect to 127.0.0.1"));
    ASSERT_EQ(key("SOFTKEY2"), 0);  // Exit
    ASSERT_TRUE(waitForShot([](const std::string& shot) {
        return covered(shot, "icon_warning.png", 0, 23, 16, 16) != 0;
    }));

    // The demo site: its menu is fetched with the handset's request text.
    testkit::Child nginx("/usr/sbin/nginx",
                         {"nginx", "-e", "stderr", "-c", "/tmp/sbxml-nginx.conf"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/tmp/sbxml-nginx.pid", F_OK) == 0; }));
    ASSERT_EQ(key("LEFT"), 0);
    EXPECT_TRUE(testkit::waitUntil([] {
        return testkit::readFile(kAccessLog).find("GET /index.xml?name=") != std::string::npos;
    }));
    EXPECT_NE(testkit::readFile(kAccessLog).find("|127.0.0.1:8099\n"), std::string::npos);
    EXPECT_EQ(gui.stop(), 0);
}

}  // namespace
