// Two testers in two network namespaces joined by a veth pair: this world's
// side (10.29.0.1 on rtpa) and the namespace "rtpb" (10.29.0.2 on rtpb0).
// tshark captures the link and decodes the datagrams as RTP, so the stream's
// format, rhythm and DSCP are checked by a dissector nobody here wrote.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

constexpr const char* kPcap = "/tmp/rtp.pcap";

pid_t spawn(std::vector<const char*> argv, const char* out) {
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execvp(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    return pid;
}

int stop(pid_t pid, int sig) {
    if (pid <= 0) return -1;
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

// The events a tester printed, between its start lines and its report.
std::string events(const std::string& out) {
    const std::string head = "setRTPStatus...\n";
    size_t from = out.find(head);
    size_t to = out.find("\n\ntotal received");
    if (from == std::string::npos || to == std::string::npos) return "";
    from += head.size();
    return out.substr(from, to - from);
}

struct Packet {
    double time;
    std::vector<std::string> fields;  // as listed in kFields, after the time
};

const char* const kFields[] = {"ip.dsfield.dscp", "udp.srcport", "udp.dstport", "udp.length",
                               "rtp.version",     "rtp.marker",  "rtp.p_type",  "rtp.timestamp",
                               "rtp.ssrc",        "rtp.seq"};

class TwoNamespaces : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const char* cmd : {
                 "ip netns add rtpb",
                 "ip link add rtpa type veth peer name rtpb0 netns rtpb",
                 "ip addr add 10.29.0.1/24 dev rtpa",
                 "ip link set rtpa up",
                 "ip -n rtpb addr add 10.29.0.2/24 dev rtpb0",
                 "ip -n rtpb link set rtpb0 up",
                 "ip -n rtpb link set lo up",
             })
            ASSERT_EQ(0, std::system(cmd)) << cmd;
        tshark =
            spawn({"tshark", "-i", "rtpa", "-F", "pcap", "-w", kPcap, "udp"}, "/tmp/tshark.log");
        ASSERT_TRUE(testkit::waitUntil([] {
            struct stat st {};
            return stat(kPcap, &st) == 0 && st.st_size >= 24;
        })) << testkit::readFile("/tmp/tshark.log");

        // a first, b once a has sent ten packets (a slow start must not let
        // b hear a's first): b's first packets are a run of ">".
        a = spawn({RTPBURST, "10.29.0.2"}, "/tmp/a.out");
        ASSERT_TRUE(testkit::waitUntil([] {
            const std::string e = events(testkit::readFile("/tmp/a.out") + "\n\ntotal received");
            return std::count(e.begin(), e.end(), 's') >= 10;
        })) << testkit::readFile("/tmp/a.out");
        b = spawn({"ip", "netns", "exec", "rtpb", RTPBURST, "10.29.0.1"}, "/tmp/b.out");
        ASSERT_TRUE(testkit::waitUntil([] {
            return testkit::readFile("/tmp/b.out").find(" |\n") != std::string::npos;
        })) << testkit::readFile("/tmp/b.out");
        aStatus = stop(a, SIGTERM);
        bStatus = stop(b, SIGINT);
        a = b = -1;
        usleep(300 * 1000);  // let the last frames reach the file
        stop(tshark, SIGINT);
        tshark = -1;

        std::istringstream in(run(std::string("tshark -r ") + kPcap +
                                  " -d udp.port==29000,rtp -T fields -E separator=/t"
                                  " -e ip.src -e frame.time_epoch" +
                                  [] {
                                      std::string f;
                                      for (const char* x : kFields) f += std::string(" -e ") + x;
                                      return f;
                                  }() +
                                  " 2>/dev/null"));
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> cols;
            std::istringstream l(line);
            for (std::string c; std::getline(l, c, '\t');) cols.push_back(c);
            if (cols.size() != 2 + std::size(kFields)) continue;
            packets[cols[0]].push_back({std::stod(cols[1]), {cols.begin() + 2, cols.end()}});
        }
    }

    static void TearDownTestSuite() {
        stop(a, SIGTERM);
        stop(b, SIGTERM);
        stop(tshark, SIGINT);
    }

    static inline pid_t tshark = -1, a = -1, b = -1;
    static inline int aStatus = -1, bStatus = -1;
    static inline std::map<std::string, std::vector<Packet>> packets;  // by source address
};

TEST_F(TwoNamespaces, BothStreamsDecodeAsTheSpecifiedRtp) {
    ASSERT_EQ(2u, packets.size()) << testkit::readFile("/tmp/tshark.log");
    for (const auto& [source, list] : packets) {
        SCOPED_TRACE(source);
        ASSERT_GE(list.size(), 40u);
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& f = list[i].fields;
            // DSCP 46, port to port, 172 bytes of RTP version 2, payload type 0.
            EXPECT_EQ("46", f[0]);
            EXPECT_EQ("29000", f[1]);
            EXPECT_EQ("29000", f[2]);
            EXPECT_EQ("180", f[3]);
            EXPECT_EQ("2", f[4]);
            EXPECT_TRUE(f[5] == "0" || f[5] == "False") << f[5];
            EXPECT_EQ("0", f[6]);
            EXPECT_EQ("16909060", f[7]);  // 01 02 03 04
            EXPECT_EQ("0x00003dfc", f[8]);
            EXPECT_EQ(std::to_string(i), f[9]) << "packet " << i;
        }
    }
}

TEST_F(TwoNamespaces, PacketsLeaveEveryTwentyMilliseconds) {
    for (const auto& [source, list] : packets) {
        SCOPED_TRACE(source);
        ASSERT_GE(list.size(), 40u);
        // The first packets may wait for address resolution; from the third on
        // the grid holds on average, and the typical gap is 20 ms.
        std::vector<double> gaps;
        for (size_t i = 3; i < list.size(); ++i) gaps.push_back(list[i].time - list[i - 1].time);
        double mean = (list.back().time - list[2].time) / static_cast<double>(gaps.size());
        EXPECT_NEAR(0.020, mean, 0.001);
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        EXPECT_NEAR(0.020, gaps[gaps.size() / 2], 0.002);
    }
}

TEST_F(TwoNamespaces, EachSideCountsThePeersStream) {
    EXPECT_EQ(0, aStatus);
    EXPECT_EQ(0, bStatus);
    // a heard b from its first packet: nothing lost or late.
    const std::string ea = events(testkit::readFile("/tmp/a.out"));
    EXPECT_EQ(std::string::npos, ea.find_first_not_of("sr +|\n")) << ea;
    EXPECT_NE(std::string::npos, ea.find('r')) << ea;
    // b started late: a run of ">" up to a's first packet it heard, then in order.
    const std::string eb = events(testkit::readFile("/tmp/b.out"));
    const size_t firstR = eb.find('r');
    ASSERT_NE(std::string::npos, firstR) << eb;
    EXPECT_NE(std::string::npos, eb.substr(0, firstR).find(">>>")) << eb;
    EXPECT_EQ(std::string::npos, eb.substr(firstR).find_first_of("<>")) << eb;
}

}  // namespace
