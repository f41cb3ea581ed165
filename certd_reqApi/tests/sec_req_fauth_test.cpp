// The file check: the request's bytes, certd's answers, the file's mode and
// group while certd holds it, and the local failures that send nothing
// (among them what another user could plant at the path).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "certd/sec_req_fauth.h"
#include "certd_fixture.h"
#include "fail_restore.h"

namespace {

namespace off = certd::off;

constexpr const char* kFile = "/tmp/fauth.cfg";

void makeFile(mode_t mode, gid_t group) {
    std::ofstream(kFile) << "config";
    // chown first: it clears the set-id bits.
    ASSERT_EQ(chown(kFile, static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(chmod(kFile, mode), 0);
}

struct stat statOf(const char* path) {
    struct stat st {};
    EXPECT_EQ(stat(path, &st), 0);
    return st;
}

TEST(SecReqFauth, AnswersRequestBytesAndAccessDuringCheck) {
    struct Case {
        int answer;
        int encrypted;
    } cases[] = {{12, 0}, {13, 0}, {14, 1}, {15, 1}, {16, 0}, {17, 1}};
    unsigned group = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        SimCertd sim(std::string("verify path=") + kFile + " result=" + std::to_string(c.answer));
        // certd's group is the one owning its socket.
        ++group;
        ASSERT_EQ(chown(certd::kServerSockPath, static_cast<uid_t>(-1), group), 0);
        makeFile(04705, 5);
        EXPECT_EQ(secReq_Auth_N_Decr(kFile, "SEP1234.cnf.xml.enc.sgn", c.encrypted), c.answer);

        const auto reqs = SimCertd::requests();
        ASSERT_EQ(reqs.size(), 1u);
        const auto& r = reqs[0];
        ASSERT_EQ(r.size(), 276u);
        EXPECT_EQ(r[0], SEC_REQ_VERIFY_FILE);
        EXPECT_EQ(le32(r, 12), 120);
        EXPECT_EQ(textAt(r, off::kVerifyPath, 128), kFile);
        EXPECT_EQ(textAt(r, off::kVerifyName, 128), "SEP1234.cnf.xml.enc.sgn");
        EXPECT_EQ(le32(r, off::kVerifyEncr), c.encrypted);
        // Owner and certd's group only while certd holds it; restored after.
        EXPECT_TRUE(testkit::waitForLogLine("6 certd: check /tmp/fauth.cfg mode 0660 group " +
                                            std::to_string(group) + " encrypted " +
                                            std::to_string(c.encrypted)));
        const struct stat after = statOf(kFile);
        EXPECT_EQ(after.st_mode & 07777, 04705u);
        EXPECT_EQ(after.st_gid, 5u);
    }
}

TEST(SecReqFauth, LocalFailuresSendNothingAndLeaveTheFile) {
    SimCertd sim("verify path=/tmp/fauth.cfg result=12");
    makeFile(0640, 0);
    const std::string longPath = "/tmp/" + std::string(123, 'p');  // 128 characters
    const std::string longName(128, 'n');
    struct Case {
        const char* path;
        const char* name;
        int code, subCode;
        const char* desc;
    } cases[] = {
        {nullptr, "a.sgn", 1, 1, "bad filepath"},
        {"", "a.sgn", 1, 1, "bad filepath"},
        {longPath.c_str(), "a.sgn", 1, 1, "bad filepath"},
        {kFile, nullptr, 1, 1, "bad expected filename"},
        {kFile, "", 1, 1, "bad expected filename"},
        {kFile, longName.c_str(), 1, 1, "bad expected filename"},
        {"/tmp/none.cfg", "a.sgn", 2, ENOENT, "specified file not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(secReq_Auth_N_Decr(c.path, c.name, 0), 1);
        const SecErr e = secErr_getLast();
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.subCode, c.subCode);
        EXPECT_STREQ(e.desc, c.desc);
    }
    EXPECT_TRUE(SimCertd::requests().empty());
    EXPECT_EQ(statOf(kFile).st_mode & 07777, 0640u);
    // A path of 127 characters still fits its field.
    const std::string fits = "/tmp/" + std::string(122, 'f');
    std::ofstream(fits) << "x";
    EXPECT_EQ(secReq_Auth_N_Decr(fits.c_str(), "a.sgn", 0), SEC_ST_VFY_FAILED);
    EXPECT_EQ(SimCertd::requests().size(), 1u);
}

// Another local user's folder: what stands at the path there is never
// changed through a link or a second name, and nothing goes to certd.
TEST(SecReqFauth, OnlyAPlainFileWithOneNameIsOpenedToCertd) {
    SimCertd sim("verify path=/tmp/user/f.cfg result=12");
    std::ofstream("/tmp/rootfile") << "root's own";
    ASSERT_EQ(chmod("/tmp/rootfile", 0600), 0);
    mkdir("/tmp/user", 0755);
    ASSERT_EQ(chown("/tmp/user", testkit::kOtherUser, testkit::kOtherGroup), 0);
    ASSERT_EQ(testkit::asOtherUser([] { return symlink("/tmp/rootfile", "/tmp/user/f.cfg"); }), 0);
    EXPECT_EQ(secReq_Auth_N_Decr("/tmp/user/f.cfg", "f.cfg.sgn", 0), 1);
    EXPECT_EQ(secErr_getLast().subCode, ELOOP);
    unlink("/tmp/user/f.cfg");
    ASSERT_EQ(link("/tmp/rootfile", "/tmp/user/f.cfg"), 0);
    EXPECT_EQ(secReq_Auth_N_Decr("/tmp/user/f.cfg", "f.cfg.sgn", 0), 1);
    EXPECT_EQ(secErr_getLast().subCode, EMLINK);
    EXPECT_STREQ(secErr_getLast().desc, "stat() on file failed");
    EXPECT_TRUE(SimCertd::requests().empty());
    EXPECT_EQ(statOf("/tmp/rootfile").st_mode & 07777, 0600u);
    EXPECT_EQ(statOf("/tmp/rootfile").st_gid, 0u);
}

// Another local user bound at certd's path while certd is down is not
// asked, does not get the file opened to its group, and is not believed
// when the path looks like root's.
TEST(SecReqFauth, AnImpostorAtCertdsPathIsNeitherAskedNorBelieved) {
    makeFile(0600, 0);
    unlink(certd::kServerSockPath);
    {
        SimCertd impostor(std::string("verify path=") + kFile + " result=12", true);
        {
            VirtualClock clock;  // the client's waits for certd to appear
            EXPECT_EQ(secReq_Auth_N_Decr(kFile, "a.sgn", 0), 1);
        }
        EXPECT_STREQ(secErr_getLast().desc, "certd not running");
        EXPECT_TRUE(SimCertd::requests().empty());
        // As if the socket had been root's when the client looked, with a
        // client socket others may write to (a umask of 0): the answer comes
        // back, and is refused.
        ASSERT_EQ(chown(certd::kServerSockPath, 0, 0), 0);
        ASSERT_EQ(secReq_initClient(), 0);
        const std::string client =
            std::string(certd::kClientSockPrefix) + "_" + secLog_clientName();
        ASSERT_EQ(chmod(client.c_str(), 0666), 0);
        EXPECT_EQ(secReq_Auth_N_Decr(kFile, "a.sgn", 0), 1);
        EXPECT_STREQ(secErr_getLast().desc, "reply not from certd");
    }
    unlink(certd::kServerSockPath);
    EXPECT_EQ(statOf(kFile).st_mode & 07777, 0600u);
    EXPECT_EQ(statOf(kFile).st_gid, 0u);
}

TEST(SecReqFauth, CertdFailureAndAbsence) {
    makeFile(0644, 0);
    {
        SimCertd sim("on VERIFY_FILE status=5 err=8 sub=3");
        EXPECT_EQ(secReq_Auth_N_Decr(kFile, "a.sgn", 0), 5);
    }
    // Nobody at the socket: a local failure, and the file's mode is put back.
    EXPECT_EQ(secReq_Auth_N_Decr(kFile, "a.sgn", 0), 1);
    EXPECT_EQ(statOf(kFile).st_mode & 07777, 0644u);
}

// A mode or group that cannot be put back fails the check whatever certd
// answered, before the answer is returned: a file left open to certd's group
// is no checked file.  The mode is put back also when the group is not.
TEST(SecReqFauth, AFailedRestoreFailsTheCheck) {
    constexpr gid_t kCertdGroup = 77;
    struct Case {
        const char* scenario;
        bool chownFails, chmodFails;
        mode_t mode;  // after the check
        gid_t group;
    } cases[] = {
        {"result=12", false, true, 0660, 5},  // certd's yes, 12, was the answer
        {"result=12", true, false, 0600, kCertdGroup},
        {"result=13", false, true, 0660, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + (c.chownFails ? " fchown" : " fchmod"));
        SimCertd sim(std::string("verify path=") + kFile + " " + c.scenario);
        ASSERT_EQ(chown(certd::kServerSockPath, static_cast<uid_t>(-1), kCertdGroup), 0);
        makeFile(0600, 5);
        {
            const failrestore::Failing failing(c.chownFails, c.chmodFails);
            EXPECT_EQ(secReq_Auth_N_Decr(kFile, "a.sgn", 0), 1);
        }
        EXPECT_EQ(SimCertd::requests().size(), 1u);
        const SecErr e = secErr_getLast();
        EXPECT_EQ(e.code, SEC_ERR_SYS);
        EXPECT_EQ(e.subCode, EPERM);
        EXPECT_STREQ(e.desc, kSecFauthNotRestored);
        EXPECT_TRUE(secReq_fileAccessNotRestored());
        const struct stat st = statOf(kFile);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_gid, c.group);
    }
    // Nor is another local failure taken for one.
    EXPECT_EQ(secReq_Auth_N_Decr("/tmp/none.cfg", "a.sgn", 0), 1);
    EXPECT_FALSE(secReq_fileAccessNotRestored());
}

TEST(SecReqFauth, ByNameTakesEncryptionFromTheNameAndFoldsAnswers) {
    struct Case {
        const char* name;
        int answer, encrypted, result, verdict;
    } cases[] = {
        {"a.cnf.encr.sgn", 14, 1, 12, 0}, {"A.CNF.ENCR.SGN", 16, 1, 13, -1},
        {"a.cnf.sgn", 12, 0, 12, 0},      {"a.cnf.enc.sgn", 15, 0, 13, -1},
        {"a.cnf.sgn", 13, 0, 13, -1},
    };
    makeFile(0644, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimCertd sim(std::string("verify path=") + kFile + " result=" + std::to_string(c.answer));
        int verdict = 99;
        EXPECT_EQ(authorizeFileByName(kFile, c.name, &verdict), c.result);
        EXPECT_EQ(verdict, c.verdict);
        const auto reqs = SimCertd::requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(le32(reqs[0], off::kVerifyEncr), c.encrypted);
    }
}

}  // namespace
