// The XML services in the running gui, beside the stand-ins: LEFT on the
// idle screen opens the services URL.  While the server there keeps quiet
// the request's card shows the progress icon (ImageMagick finds it on
// hs-shot's pictures); with no server the "Connection failed" card shows its
// warning icon; nginx serving the demo site logs the handset's request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devsim_process.h"
#include "run_tools.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using runtools::commandOutput;
using runtools::covered;
using runtools::hsKey;
using runtools::kGraphics;
using runtools::kSimTools;
using runtools::simTool;
using runtools::waitForShot;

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

// The handset's processes, each started once the one before is ready; idle()
// once the idle screen shows.
struct Handset {
    int idleBefore = testkit::countLogContaining("sigproc: event 85");  // of a handset before
    testkit::DevsimProcess devsim;
    testkit::Child evhub{after(devsim.ready(), nullptr, "evhub"), {"evhub"}};
    testkit::Child cfgstore{after(true, "/var/tmp/evhubsoc", "cfgstore"),
                            {"cfgstore", "-s", kSaved}};
    testkit::Child audiod{after(true, "/var/cfgstore.sd", "audiod"), {"audiod"}};
    testkit::Child sigproc{after(true, "/var/tmp/audevque", "sigproc"), {"sigproc"}};
    testkit::Child gui{after(true, "/var/tmp/skcpque", nullptr), {"gui"}};

    bool idle() const {
        return testkit::waitUntil(
            [this] { return testkit::countLogContaining("sigproc: event 85") > idleBefore; }, 10s);
    }
    // The program's path once the file the one before makes is there.
    static std::string after(bool, const char* made, const char* tool) {
        if (made != nullptr) testkit::waitUntil([made] { return access(made, F_OK) == 0; });
        return tool != nullptr ? std::string(kSimTools) + tool : "/usr/sbin/gui";
    }
};

int key(const std::string& names) {
    return hsKey(names);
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
    Handset handset;
    ASSERT_TRUE(handset.idle());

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
    EXPECT_EQ(handset.gui.stop(), 0);
}

// An image file that an object names is fetched, written as served and shown
// in the middle of the window.
TEST(SbxmlRun, ImageFileShowsItsPixels) {
    const std::string picture = "/usr/share/handset-sim/www/picture.png";
    mkdir("/tmp/imgsite", 0755);
    ASSERT_EQ(std::system(("cp " + picture + " /tmp/imgsite/picture.png").c_str()), 0);
    std::ofstream("/tmp/imgsite/object.xml")
        << "<OrvexIPPhoneImageFile><Title>Picture</Title>"
           "<URL>http://127.0.0.1:8099/picture.png</URL></OrvexIPPhoneImageFile>";
    std::ofstream(kSaved) << "[url]\nservicesUrl = \"http://127.0.0.1:8099/object.xml\"\n";
    std::ofstream("/tmp/imgsite-nginx.conf")
        << "user root; daemon off; pid /tmp/imgsite-nginx.pid; error_log stderr;\n"
           "events {}\n"
           "http {\n"
           "  types { text/xml xml; image/png png; }\n"
           "  client_body_temp_path /tmp/nb; proxy_temp_path /tmp/np;\n"
           "  fastcgi_temp_path /tmp/nf; uwsgi_temp_path /tmp/nu; scgi_temp_path /tmp/ns;\n"
           "  access_log off;\n"
           "  server { listen 127.0.0.1:8099; root /tmp/imgsite; }\n"
           "}\n";
    testkit::Child nginx("/usr/sbin/nginx",
                         {"nginx", "-e", "stderr", "-c", "/tmp/imgsite-nginx.conf"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/tmp/imgsite-nginx.pid", F_OK) == 0; }));
    Handset handset;
    ASSERT_TRUE(handset.idle());
    ASSERT_EQ(key("LEFT"), 0);
    // 60 x 40 pixels, centred in the 140-pixel window below the 43-pixel top.
    EXPECT_TRUE(waitForShot([](const std::string& shot) {
        return covered(shot, "../handset-sim/www/picture.png", (176 - 60) / 2, 43 + (140 - 40) / 2,
                       60, 40) == 0;
    }));
    EXPECT_EQ(testkit::readFile("/var/tmp/imagefile.png"), testkit::readFile(picture));
    EXPECT_EQ(handset.gui.stop(), 0);
}

}  // namespace
