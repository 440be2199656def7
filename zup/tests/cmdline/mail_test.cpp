/*
 * Runs sendByMail against shell scripts that stand in for sendmail and xdg-email, and checks the
 * arguments, message text, console output and fate of the archive. The fixture puts the scripts
 * first in PATH and points the console at a file in the same scratch directory. Each test creates
 * an archive, sends it, then reads back what the scripts and the console wrote.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zup/driver/cmd_mail.h"
#include "zup/driver/console.h"

namespace zup {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Stand-ins for the system's mail programs: they record their arguments and input in the
// scratch directory and exit with $FAKE_MAIL_RC.
class Mail : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zup_mail_XXXXXX";
    dir_ = mkdtemp(pattern);
    for (const char* tool : {"sendmail", "xdg-email"}) {
      const fs::path script = dir_ / tool;
      // printf repeats its format, so each argument lands on its own line, and ">" keeps only the
      // latest call. The temporary stream closes at the end of the statement, so the script is
      // complete before it is run.
      std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir_ / tool).string()
                            << ".args\"\ncat > \"" << (dir_ / tool).string()
                            << ".input\"\nexit ${FAKE_MAIL_RC:-0}\n";
      fs::permissions(script, fs::perms::owner_all);
    }
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The old PATH stays behind the scratch directory because the scripts still need cat.
    setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
    unsetenv("FAKE_MAIL_RC");
    errPath_ = dir_ / "stderr";
    errFd_ = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    setConsoleDescriptors(0, errFd_, errFd_);
  }
  void TearDown() override {
    // Restored before the close, so the console never holds a closed descriptor.
    setConsoleDescriptors(0, 1, 2);
    ::close(errFd_);
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("FAKE_MAIL_RC");
    fs::remove_all(dir_);
  }
  fs::path archive(const std::string& content) {
    const fs::path path = dir_ / "arc.zup";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
  std::string oldPath_;
  fs::path errPath_;
  int errFd_ = -1;
};

TEST_F(Mail, AddressesGoToSendmailWithTheArchiveAttached) {
  const fs::path arc = archive(std::string(100, 'A'));
  ASSERT_TRUE(sendByMail(arc.string(), "a@b.c;  d@e.f,g@h.i"));
  EXPECT_EQ(readFile(dir_ / "sendmail.args"), "-oi\n--\na@b.c\nd@e.f\ng@h.i\n");
  const std::string message = readFile(dir_ / "sendmail.input");
  EXPECT_NE(message.find("To: a@b.c, d@e.f, g@h.i\r\n"), std::string::npos) << message;
  EXPECT_EQ(message.find("Subject"), std::string::npos);
  EXPECT_NE(message.find("filename=\"arc.zup\""), std::string::npos);
  // 57 bytes per 76-character line.
  std::string expected;
  // The 100 bytes split into 57 + 43. The first line is 57 / 3 = 19 groups of "AAA", each "QUFB";
  // the second is 14 groups plus one left-over byte, "QQ==".
  for (int i = 0; i < 19; ++i) expected += "QUFB";
  expected += "\r\n";
  for (int i = 0; i < 14; ++i) expected += "QUFB";
  expected += "QQ==\r\n";
  EXPECT_NE(message.find("\r\n\r\n" + expected + "--"), std::string::npos) << message;
  EXPECT_TRUE(fs::exists(arc));
}

TEST_F(Mail, LeadingDotDeletesTheArchiveOnlyAfterSuccess) {
  const fs::path arc = archive("hello world");
  ASSERT_TRUE(sendByMail(arc.string(), ".x@y.z"));
  EXPECT_EQ(readFile(dir_ / "sendmail.args"), "-oi\n--\nx@y.z\n");
  EXPECT_NE(readFile(dir_ / "sendmail.input").find("aGVsbG8gd29ybGQ="), std::string::npos);
  EXPECT_FALSE(fs::exists(arc));

  const fs::path kept = archive("data");
  setenv("FAKE_MAIL_RC", "1", 1);
  EXPECT_FALSE(sendByMail(kept.string(), ".x@y.z"));
  EXPECT_TRUE(fs::exists(kept));
  // The file also covers the first send, so equality shows that the successful one printed
  // nothing.
  EXPECT_EQ(readFile(errPath_), "\nCannot email the file " + kept.string());
}

TEST_F(Mail, NoAddressOpensTheComposer) {
  const fs::path arc = archive("x");
  ASSERT_TRUE(sendByMail(arc.string(), "@"));
  EXPECT_EQ(readFile(dir_ / "xdg-email.args"), "--attach\n" + arc.string() + "\n");
  ASSERT_TRUE(sendByMail(arc.string(), "."));
  EXPECT_FALSE(fs::exists(arc)) << "\".\" alone: no address, delete after sending";
}

TEST_F(Mail, FailuresAreReported) {
  const fs::path arc = archive("x");
  EXPECT_FALSE(sendByMail(arc.string(), "-oX@evil")) << "an address cannot become an option";
  // The script creates this file whenever it runs, so its absence shows that sendmail was not
  // started.
  EXPECT_FALSE(fs::exists(dir_ / "sendmail.args"));
  EXPECT_FALSE(sendByMail((dir_ / "missing.zup").string(), "a@b.c"));
  setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(sendByMail(arc.string(), "a@b.c"));
  EXPECT_NE(readFile(errPath_).find("Cannot email the file"), std::string::npos);
}

}  // namespace
}  // namespace zup
