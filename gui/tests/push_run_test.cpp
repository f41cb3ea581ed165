// Pushes to the running gui through webd with sim/hs-push (curl), checked
// against nginx: a screenshot holds the pixels of hs-shot's picture
// (ImageMagick), a pushed Execute dials (sigproc logs the number) and is
// answered with a Response object that xmllint accepts, the same pair again
// is not checked again, an object to show is reported accepted, a wrong
// password is answered 401 (and hs-push says what that means), and without a
// password or a terminal hs-push says so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "frame_recorder.h"
#include "run_handset.h"
#include "run_tools.h"
#include "testkit.h"

namespace {

using namespace std::chrono_literals;
using runtools::commandOutput;
using runtools::kSimTools;

constexpr const char* kSaved = "/tmp/push-run-saved.conf";
constexpr const char* kAccessLog = "/tmp/push-run-nginx.log";

// The handset with the web server, which ipmand would start.
struct Handset : runtools::Handset {
    Handset() : runtools::Handset(kSaved) {}
    testkit::Child webd{after(true, "/var/tmp/XMLMSG", "webd"), {"webd", "80"}};
};

// hs-push with the password in its environment; its exit status, and what it
// printed (standard error after standard output).
int hsPush(const std::string& password, const std::string& args, std::string* printed = nullptr) {
    const std::string command =
        "HS_PUSH_PASSWORD='" + password + "' " + HS_PUSH + " --user anna " + args + " 2>&1";
    std::string out;
    int status = -1;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        status = pclose(p);
    }
    if (printed != nullptr) *printed = out;
    return status;
}

int postsLogged() {
    const std::string log = testkit::readFile(kAccessLog);
    int n = 0;
    for (size_t at = log.find("POST "); at != std::string::npos; at = log.find("POST ", at + 1))
        ++n;
    return n;
}

// Differing pixels between two pictures, or -1 when compare failed.
int pixelsDiffer(const std::string& a, const std::string& b) {
    int differing = -1;
    std::sscanf(commandOutput("compare -metric AE " + a + " " + b + " null: 2>&1").c_str(), "%d",
                &differing);
    return differing;
}

// Differing pixels between the pushed screenshot and the closest of the
// pictures the frame buffer showed across the push (as hs-shot makes them):
// the screenshot is the one gui had drawn when it took it, whatever else came
// before or after (the idle clock turns a minute, an icon blinks, the icons
// settle while the handset starts).  -1 when nothing could be compared.
int screenshotDiffers(runtools::FrameRecorder& screen) {
    if (!screen.caughtUp() || screen.count() == 0) {
        fprintf(stderr, "no picture in the frame buffer before the push\n");
        return -1;
    }
    const size_t before = screen.count();
    std::string printed;
    if (hsPush("right", "--screenshot /tmp/pushed.bmp", &printed) != 0) {
        fprintf(stderr, "hs-push failed: %s\n", printed.c_str());
        return -1;
    }
    screen.caughtUp();
    const size_t after = screen.count();
    int least = -1;
    for (size_t i = before - 1; i < after && least != 0; ++i) {
        const int differing = pixelsDiffer("/tmp/pushed.bmp", screen.png(i));
        if (differing >= 0 && (least < 0 || differing < least)) least = differing;
    }
    if (least != 0)
        fprintf(stderr,
                "the screenshot is none of the %zu pictures shown across the push "
                "(the closest differs in %d pixels)\n",
                after - before + 1, least);
    return least;
}

TEST(PushRun, PushesThroughWebd) {
    std::ofstream(kSaved) << "[url]\nauthenticationUrl = \"http://127.0.0.1:8097/authorize\"\n";
    std::ofstream("/tmp/push-run-nginx.conf")
        << "user root; daemon off; pid /tmp/push-run-nginx.pid; error_log stderr;\n"
           "events {}\n"
           "http {\n"
           "  default_type text/plain;\n"
           "  client_body_temp_path /tmp/nb; proxy_temp_path /tmp/np;\n"
           "  fastcgi_temp_path /tmp/nf; uwsgi_temp_path /tmp/nu; scgi_temp_path /tmp/ns;\n"
           "  log_format t '$request';\n"
           "  access_log "
        << kAccessLog
        << " t;\n"
           "  map $request_body $verdict {\n"
           "    \"~^UserID=anna&Password=right&\" AUTHORIZED; default REFUSED; }\n"
           "  server { listen 127.0.0.1:8097;\n"
           "    location = /authorize { proxy_pass http://127.0.0.1:8096/verdict;\n"
           "                            proxy_set_header X-Verdict $verdict; } }\n"
           "  server { listen 127.0.0.1:8096; access_log off;\n"
           "    location = /verdict { return 200 $http_x_verdict; } }\n"
           "}\n";
    testkit::Child nginx("/usr/sbin/nginx",
                         {"nginx", "-e", "stderr", "-c", "/tmp/push-run-nginx.conf"});
    ASSERT_TRUE(testkit::waitUntil([] { return access("/tmp/push-run-nginx.pid", F_OK) == 0; }));
    runtools::FrameRecorder screen;
    Handset handset;
    ASSERT_TRUE(handset.idle());
    ASSERT_TRUE(testkit::waitUntil([] { return access("/var/run/webd.pid", F_OK) == 0; }));

    // The screenshot: 116,214 bytes, 176 x 220 in 24 bits, hs-shot's pixels.
    EXPECT_EQ(screenshotDiffers(screen), 0);
    struct stat st {};
    ASSERT_EQ(stat("/tmp/pushed.bmp", &st), 0);
    EXPECT_EQ(st.st_size, 116214);
    EXPECT_EQ(commandOutput("identify -format '%m %w %h %z' /tmp/pushed.bmp"), "BMP3 176 220 8");
    const std::string bmp = testkit::readFile("/tmp/pushed.bmp");
    ASSERT_GT(bmp.size(), 29u);
    EXPECT_EQ(bmp[28] | bmp[29] << 8, 24);  // bits a pixel
    const int checked = postsLogged();
    EXPECT_EQ(checked, 1);  // the later screenshots came from the cache

    // A pushed Execute dials; its Response object is well-formed.
    std::ofstream("/tmp/dial.xml") << "<OrvexIPPhoneExecute><ExecuteItem URL=\"Dial:5551234\"/>"
                                      "</OrvexIPPhoneExecute>";
    std::string response;
    EXPECT_EQ(hsPush("right", "/tmp/dial.xml", &response), 0);
    EXPECT_NE(response.find("<ResponseItem Status=\"0\" Data=\"Success\" URL=\"Dial:5551234\"/>"),
              std::string::npos)
        << response;
    std::ofstream("/tmp/response.xml") << response;
    EXPECT_EQ(std::system("xmllint --noout /tmp/response.xml"), 0);
    EXPECT_TRUE(testkit::waitForLogContaining("text \"5551234\""));  // sigproc's dial event
    EXPECT_EQ(postsLogged(), checked);

    // An object to show has no answer text: hs-push says it was taken.
    std::ofstream("/tmp/text.xml") << "<OrvexIPPhoneText><Text>Pushed</Text></OrvexIPPhoneText>";
    std::string shown;
    EXPECT_EQ(hsPush("right", "/tmp/text.xml", &shown), 0);
    EXPECT_EQ(shown, "hs-push: 200: accepted (no answer text: the handset shows the object)\n");

    // A wrong password: refused by the server, 401 from webd.
    std::string refused;
    EXPECT_NE(hsPush("wrong", "/tmp/dial.xml", &refused), 0);
    EXPECT_EQ(refused,
              "hs-push: 401: refused: the authentication URL's server did not accept "
              "user \"anna\" and this password (result 5)\n");
    EXPECT_EQ(postsLogged(), checked + 1);

    // No password and no terminal to ask on: said so, nothing sent.
    const std::string noTty = commandOutput(std::string("env -u HS_PUSH_PASSWORD setsid -w ") +
                                            HS_PUSH + " --user anna /tmp/dial.xml 2>&1");
    EXPECT_EQ(
        noTty,
        "hs-push: no password: set HS_PUSH_PASSWORD (there is no terminal to ask for it on)\n");
    EXPECT_EQ(postsLogged(), checked + 1);
    EXPECT_EQ(handset.gui.stop(), 0);
}

}  // namespace
