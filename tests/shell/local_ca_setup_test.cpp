// The local authority as the user handles it: made in the settings folder on first use,
// trusted in the browsers' NSS database only by the install action, taken out by remove.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "capture/tls_bridge.h"
#include "shell/local_ca_setup.h"
#include "shell/settings.h"
#include "shell_fixture.h"

namespace sg::shell {
namespace {

using test::ShellFixture;

// The fixture's box stands in for the home and settings folders, so files made here stay inside
// it.
class LocalCaSetupTest : public ShellFixture {};

// Answers every call with one exit status (-1: the program cannot be started).
class ScriptedCertutil : public sysint::CommandRunner {
 public:
  explicit ScriptedCertutil(int exit_code) : exit_code_(exit_code) {}
  // Records each command line and returns the fixed exit status with empty output.
  sysint::CommandResult Run(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    return {exit_code_, ""};
  }
  std::vector<std::vector<std::string>> calls;

 private:
  int exit_code_;
};

// An empty path means "make or reuse the authority in the settings folder". Its key must be
// readable by the owner only, and the browsers' database under home/.pki must stay untouched.
TEST_F(LocalCaSetupTest, RecordingMakesTheAuthorityInTheSettingsFolderAndInstallsNothing) {
  std::string error;
  auto https = PrepareHttpsRecording({}, error);
  ASSERT_TRUE(https) << error;
  EXPECT_EQ(https->ca->CertPath(), box / "config/sitegrab/ca/sitegrab-ca.pem");
  struct stat st;
  ASSERT_EQ(::stat((box / "config/sitegrab/ca/sitegrab-ca-key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing touched the browsers' database.
  EXPECT_NE(::stat((box / "home/.pki").c_str(), &st), 0);
  error.clear();
  // A certificate path that does not exist fails, and the error names that path.
  EXPECT_FALSE(PrepareHttpsRecording(box / "no-such.pem", error));
  EXPECT_NE(error.find("no-such.pem"), std::string::npos);
}

// Install makes a new database with an empty password, deletes any earlier entry of the nickname,
// and then adds the certificate with CA trust "C,,". Remove checks with -L before deleting.
TEST_F(LocalCaSetupTest, InstallAndRemoveTalkToCertutilWithOneNickname) {
  std::string db = box / "home/.pki/nssdb";
  ScriptedCertutil ok(0);
  EXPECT_TRUE(InstallLocalCa(ok, "/ca.pem", db).ok);
  EXPECT_TRUE(RemoveLocalCa(ok, db).ok);
  std::vector<std::vector<std::string>> want = {
      {"certutil", "-N", "-d", "sql:" + db, "--empty-password"},  // a new database, made private
      {"certutil", "-D", "-d", "sql:" + db, "-n", kCaNickname},
      {"certutil", "-A", "-d", "sql:" + db, "-n", kCaNickname, "-t", "C,,", "-i", "/ca.pem"},
      {"certutil", "-L", "-d", "sql:" + db, "-n", kCaNickname},
      {"certutil", "-D", "-d", "sql:" + db, "-n", kCaNickname},
  };
  EXPECT_EQ(ok.calls, want);
  struct stat st;
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  // The database directory grants no group or other permissions.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // A missing certutil says which package brings it; a failing one is a failure.
  for (int code : {-1, 255}) {
    ScriptedCertutil failing(code);
    CaOutcome r = InstallLocalCa(failing, "/ca.pem", db);
    EXPECT_FALSE(r.ok) << code;
    // Only exit status -1, meaning certutil cannot be started, leads to the message about the
    // package that provides it.
    EXPECT_EQ(r.message.find("libnss3-tools") != std::string::npos, code == -1) << r.message;
  }
}

TEST_F(LocalCaSetupTest, RealCertutilTrustsTheAuthorityAndForgetsItAgain) {
  sysint::SpawnRunner real(60);
  // An exit status of -1 for the help call means certutil is not installed, so the test is
  // skipped.
  if (real.Run({"certutil", "-H"}).exit_code == -1) GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  std::string error;
  auto https = PrepareHttpsRecording({}, error);
  ASSERT_TRUE(https) << error;
  // The user's NSS database lies under the fixture's home in the box.
  std::string db = UserNssDatabase();
  EXPECT_EQ(db, box / "home/.pki/nssdb");
  auto listed = [&] { return real.Run({"certutil", "-L", "-d", "sql:" + db, "-n", kCaNickname}); };
  CaOutcome in = InstallLocalCa(real, https->ca->CertPath(), db);
  ASSERT_TRUE(in.ok) << in.message;
  sysint::CommandResult l = listed();
  EXPECT_EQ(l.exit_code, 0);
  EXPECT_NE(l.output.find("Trusted CA"), std::string::npos) << l.output;
  // Installing twice must still succeed; the delete step before -A keeps only one entry.
  EXPECT_TRUE(InstallLocalCa(real, https->ca->CertPath(), db).ok);  // again: replaced, not doubled
  EXPECT_TRUE(RemoveLocalCa(real, db).ok);
  EXPECT_NE(listed().exit_code, 0);
  // Removing an authority that is absent still succeeds, and the message says so.
  CaOutcome again = RemoveLocalCa(real, db);
  EXPECT_TRUE(again.ok);
  EXPECT_NE(again.message.find("not in"), std::string::npos);
}

TEST(PortList, ReadsCommaSeparatedPorts) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int> ports;
  } cases[] = {{"8443", true, {8443}},      {"8443, 9443", true, {8443, 9443}}, {"", false, {}},
               {"0", false, {}},           {"65536", false, {}},               {"8443,", false, {}},
               {"84a3", false, {}},        {"-1", false, {}},                  {"1,65535", true, {1, 65535}}};
  for (const Case& c : cases) {
    // The vector starts with a 7, so the compare on success shows the parse replaced the contents
    // rather than appending to them.
    std::vector<int> ports{7};
    EXPECT_EQ(ParsePortList(c.text, ports), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ports, c.ports) << c.text;
    }
  }
}

// Recording HTTPS is off in fresh settings and follows every write.
TEST_F(LocalCaSetupTest, HttpsSettingIsOffUntilWritten) {
  Settings settings;
  EXPECT_FALSE(settings.RecordHttps());
  EXPECT_TRUE(settings.WriteRecordHttps(true));
  EXPECT_TRUE(settings.RecordHttps());
  EXPECT_TRUE(settings.WriteRecordHttps(false));
  EXPECT_FALSE(settings.RecordHttps());
}

}  // namespace
}  // namespace sg::shell
