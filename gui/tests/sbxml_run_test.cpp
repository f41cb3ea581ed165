// The XML services in the running gui, beside the stand-ins: LEFT on the
// idle screen opens the services URL.  While the server there keeps quiet
// the request's card shows the progress icon (found on hs-shot's pictures);
// with no server the "Connection failed" card shows its warning icon
// (ImageMagick finds it); nginx serving the demo site logs the handset's request.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devsim_process.h"
#include "run_handset.h"
#include "run_tools.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using runtools::covered;
using runtools::hsKey;
using runtools::kGraphics;
using runtools::kSimTools;
using runtools::simTool;
using runtools::waitForShot;

constexpr const char* kSaved = "/tmp/sbxml-run-saved.conf";
constexpr const char* kAccessLog = "/tmp/sbxml-run-nginx.log";

// A PNG file as 8-bit RGBA rows; 0 x 0 when it cannot be read.
struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * width + x) * 4]; }
};

Rgba readRgba(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    Rgba out;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    out.width = int(image.width);
    out.height = int(image.height);
    return out;
}

// True when the 16 x 16 frame at frameX of the strip, laid over the shot at
// x, y, changes no colour by more than 6 % (the screen keeps 16-bit colour).
bool frameAt(const Rgba& shot, const Rgba& strip, int frameX, int x, int y) {
    if (shot.width < x + 16 || shot.height < y + 16 || strip.width < frameX + 16 ||
        strip.height < 16)
        return false;
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 16; ++column) {
            const uint8_t* s = shot.at(x + column, y + row);
            const uint8_t* f = strip.at(frameX + column, row);
            for (int c = 0; c < 3; ++c) {
                const int want = (f[c] * f[3] + s[c] * (255 - f[3]) + 127) / 255;
                if (std::abs(want - s[c]) > 255 * 6 / 100) return false;
            }
        }
    }
    return true;
}

// A frame of the progress animation shows where the prompt line puts the
// card's instruction icon: at 4,192, or 4,184 beside the instruction's text.
// Compared here rather than by ImageMagick: 24 places a shot, each of them
// four programs, took too long for a loaded machine to catch the icon.
bool progressShown(const std::string& shot) {
    static const Rgba strip = readRgba(std::string(kGraphics) + "icon_progress.png");
    const Rgba picture = readRgba(shot);
    for (int y : {192, 184})
        for (int frame = 0; frame < 12; ++frame)
            if (frameAt(picture, strip, 16 * frame, 4, y)) return true;
    return false;
}

struct Handset : runtools::Handset {
    Handset() : runtools::Handset(kSaved) {}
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

// Resident memory of a process, in KiB (0 when it cannot be read).
long residentKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// A services page whose object names 400 pictures and, a second later,
// refreshes into a server that redirects to itself: gui fetches one picture,
// follows the loop 20 times and shows the failure card, and its resident
// memory stays flat for the 30 s that follow.
TEST(SbxmlRun, MemoryStaysFlatUnderManyPicturesAndARedirectLoop) {
    constexpr const char* kLog = "/tmp/memsite-nginx.log";
    mkdir("/tmp/memsite", 0755);
    std::string object = "<OrvexIPPhoneImageFile><Title>Many</Title>";
    // Port 1 refuses at once, so the page's refresh finds the client idle.
    for (int i = 0; i < 400; ++i)
        object += "<URL>http://127.0.0.1:1/p" + std::to_string(i) + ".png</URL>";
    std::ofstream("/tmp/memsite/many.xml") << object << "</OrvexIPPhoneImageFile>";
    std::ofstream(kSaved) << "[url]\nservicesUrl = \"http://127.0.0.1:8099/many.xml\"\n"
                          << runtools::kGuiDebugLog;
    std::ofstream("/tmp/memsite-nginx.conf")
        << "user root; daemon off; pid /tmp/memsite-nginx.pid; error_log stderr;\n"
           "events {}\n"
           "http {\n"
           "  types { text/xml xml; }\n"
           "  client_body_temp_path /tmp/nb; proxy_temp_path /tmp/np;\n"
           "  fastcgi_temp_path /tmp/nf; uwsgi_temp_path /tmp/nu; scgi_temp_path /tmp/ns;\n"
           "  log_format t '$uri';\n"
           "  access_log "
        << kLog
        << " t;\n"
           "  server { listen 127.0.0.1:8099; root /tmp/memsite;\n"
           "    location = /many.xml { add_header Refresh \"1; url=http://127.0.0.1:8099/loop\"; "
           "}\n"
           "    location = /loop { return 302 http://127.0.0.1:8099/loop; } }\n"
           "}\n";
    testkit::Child nginx("/usr/sbin/nginx",
                         {"nginx", "-e", "stderr", "-c", "/tmp/memsite-nginx.conf"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/tmp/memsite-nginx.pid", F_OK) == 0; }));
    const auto fetched = [&](const std::string& uri) {
        const std::string log = testkit::readFile(kLog);
        int n = 0;
        for (size_t at = log.find(uri + "\n"); at != std::string::npos;
             at = log.find(uri + "\n", at + 1))
            n += at == 0 || log[at - 1] == '\n';
        return n;
    };
    Handset handset;
    ASSERT_TRUE(handset.idle());
    const pid_t gui = handset.gui.pid();
    const long before = residentKib(gui);
    ASSERT_GT(before, 0);
    const int refused = testkit::countLogContaining("failed to connect to 127.0.0.1");
    ASSERT_EQ(key("LEFT"), 0);
    ASSERT_TRUE(testkit::waitUntil([&] { return fetched("/loop") > 0; }, 60s))
        << testkit::readFile(kLog);
    long most = before;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        most = std::max(most, residentKib(gui));
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_LT(most - before, 10 * 1024) << "KiB before " << before << ", at most " << most;
    // The chain has ended once its failure card shows; the server logs each
    // request as it ends, so its log may still trail the last answer.
    EXPECT_TRUE(testkit::waitForLogLine("7 GUI: card httpfail of sbxml shown"));
    EXPECT_TRUE(testkit::waitUntil([&] { return fetched("/loop") >= 21; }));
    EXPECT_EQ(fetched("/many.xml"), 1);
    EXPECT_EQ(fetched("/loop"), 21);
    EXPECT_EQ(testkit::countLogContaining("failed to connect to 127.0.0.1"), refused + 1);
    EXPECT_EQ(handset.gui.stop(), 0);
}

}  // namespace
