/*
 * Checks which exit code wins when several errors are recorded, and how the process ends on fatal
 * errors and signals. Precedence is tested in this process on shared state, which is reset first.
 * Paths that end the process run in a forked child that executes the probe, and its exit status
 * and output are compared with a table. The probe creates the named file before it takes its way
 * out, so whether the file still exists shows if the cleanup ran.
 */
#include "zup/driver/error_state.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace zup {
namespace {

struct PrecedenceCase {
  std::vector<ExitCode> codes;
  int expected;
};

class ErrorCodePrecedence : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(ErrorCodePrecedence, KeepsTheCodeThatWins) {
  resetErrorState();
  for (const ExitCode code : GetParam().codes) setErrorCode(code);
  EXPECT_EQ(exitCode(), GetParam().expected);
  // Each call counts, even one whose code loses.
  EXPECT_EQ(errorCount(), GetParam().codes.size());
}

using E = ExitCode;
// In these rows CrcError and OpenError replace each other, so the later one wins: 3 then 6 gives
// 6, the reverse gives 3. FatalError replaces Warning but not a more specific code, and Warning
// replaces nothing. UserBreak does not displace a code set earlier, yet once set it holds against
// Warning.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorCodePrecedence,
    ::testing::Values(PrecedenceCase{{}, 0}, PrecedenceCase{{E::Warning}, 1},
                      PrecedenceCase{{E::CrcError, E::Warning}, 3}, PrecedenceCase{{E::Warning, E::CrcError}, 3},
                      PrecedenceCase{{E::Warning, E::FatalError}, 2}, PrecedenceCase{{E::CrcError, E::FatalError}, 3},
                      PrecedenceCase{{E::OpenError, E::CrcError}, 3}, PrecedenceCase{{E::CrcError, E::OpenError}, 6},
                      PrecedenceCase{{E::UserBreak, E::Warning}, 255}, PrecedenceCase{{E::Warning, E::UserBreak}, 1},
                      PrecedenceCase{{E::FatalError, E::UserBreak}, 2}, PrecedenceCase{{E::CreateError, E::FatalError}, 9},
                      PrecedenceCase{{E::WriteError, E::Warning, E::FatalError}, 5}));

TEST(ErrorState, UserBreakIgnoredWhileBreaksDisabled) {
  resetErrorState();
  setBreakEnabled(false);
  exitProcess(ExitCode::UserBreak);  // returns without effect
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(errorCount(), 0u);
  // The flag is shared by the whole test program, so it must be switched back on for later tests.
  setBreakEnabled(true);
}

// Runs the probe with stdout/stderr captured; optionally sends a signal once it is ready.
struct ProbeResult {
  // Stays -1 until the child has been waited for.
  int exitStatus = -1;
  std::string out, err;
};

// Starts the probe with input from a file, errors to a file and standard output through a pipe, so
// that the parent can react to "ready" while the probe still runs. An argument in extra follows
// the mode and file name.
ProbeResult runProbe(const std::string& mode, const std::string& file, int signal = 0, const std::string& input = "",
                     std::vector<std::string> extra = {}) {
  test::TempDir io;
  const std::string outPath = io.file("out"), errPath = io.file("err"), inPath = io.file("in");
  test::writeFile(inPath, input);
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(ready[1], 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(DRIVER_PROBE));
    argv.push_back(const_cast<char*>(mode.c_str()));
    argv.push_back(const_cast<char*>(file.c_str()));
    for (auto& e : extra) argv.push_back(e.data());
    argv.push_back(nullptr);
    execv(DRIVER_PROBE, argv.data());
    // Reached only if execv() fails. _exit() keeps the child from running the test program's exit
    // handlers or flushing its copied buffers.
    _exit(127);
  }
  // The parent must drop its write end, or read() would never report the end of output once the
  // probe has exited.
  close(ready[1]);
  ProbeResult r;
  char buf[4096];
  // With no signal to send, this starts out true and the search for "ready" is skipped.
  bool signalled = signal == 0;
  for (;;) {
    pollfd p{ready[0], POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;  // bounded: a hung probe fails the test below
    const ssize_t n = read(ready[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
    // Searches all the text so far, since one read may deliver only part of the word. The probe
    // prints it after installing its handler and creating the file, so the signal cannot come too
    // early.
    if (!signalled && r.out.find("ready\n") != std::string::npos) {
      kill(pid, signal);
      signalled = true;
    }
  }
  close(ready[0]);
  int status = 0;
  // Polls for at most 200 * 50 ms, about 10 seconds, after the output has ended.
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // 0 means the child is still running. If the loop has already collected it, waitpid() returns -1
  // here, status keeps its value and nothing is killed.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // A death by signal becomes a negative number, so it cannot match an expected exit code.
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  // Read only after the child is gone, when the file is complete.
  r.err = test::readFile(errPath);
  return r;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// One way out of the probe; signal 0 means that none is sent.
struct FatalCase {
  const char* mode;
  int signal;
  int exitStatus;
  const char* stdoutText;  // expected somewhere in standard output
  const char* stderrText;  // expected somewhere in standard error
  bool fileRemains;
};

class FatalPath : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalPath, ExitsWithCodeAndCleansUp) {
  const FatalCase& c = GetParam();
  test::TempDir dir;
  const std::string file = dir.file("being-created.bin");
  const ProbeResult r = runProbe(c.mode, file, c.signal);
  EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
  // An empty expected text is found at position 0, so such a row checks nothing about that stream.
  EXPECT_NE(r.out.find(c.stdoutText), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(c.stderrText), std::string::npos) << r.err;
  EXPECT_EQ(exists(file), c.fileRemains);
}

// "crc-then-fatal" records CrcError and then calls exitProcess(FatalError): the status is 2, the
// code passed, where setErrorCode() would have kept 3. The file remains in two rows: "kept" clears
// removeOnAbort, and "finish" closes the file before ending with its recorded Warning.
INSTANTIATE_TEST_SUITE_P(
    Table, FatalPath,
    ::testing::Values(FatalCase{"break", SIGINT, 255, "\nUser break\n", "", false},
                      FatalCase{"break", SIGTERM, 255, "\nUser break\n", "", false},
                      FatalCase{"break", SIGHUP, 255, "\nUser break\n", "", false},
                      FatalCase{"read-error", 0, 2, "\nProgram aborted\n", "\nRead error in the file ", false},
                      FatalCase{"write-error", 0, 5, "\nProgram aborted\n", "\nWrite error in the file ", false},
                      FatalCase{"memory", 0, 8, "\nProgram aborted\n", "\nNot enough memory", false},
                      FatalCase{"unknown-option", 0, 7, "\nERROR: Unknown option: zz", "", false},
                      FatalCase{"crc-then-fatal", 0, 2, "", "", false},
                      FatalCase{"kept", 0, 2, "", "", true},
                      FatalCase{"open-exit", 0, 6, "", "\nCannot open ", false},
                      FatalCase{"create-exit", 0, 9, "", "\nCannot create ", false},
                      FatalCase{"finish", 0, 1, "", "", true}));

// The probe passes EIO, so the system's text for that error must appear on a line of its own.
TEST(FatalPath, SystemReasonFollowsTheMessage) {
  test::TempDir dir;
  const ProbeResult r = runProbe("read-error", dir.file("f"));
  EXPECT_NE(r.err.find("\nInput/output error"), std::string::npos) << r.err;
}

// Forks directly instead of using runProbe(), which waits for the probe to end and kills it if it
// does not; here staying alive is the expected result.
TEST(BreakHandler, IgnoredWhileBreaksAreDisabled) {
  test::TempDir dir;
  const std::string file = dir.file("f");
  // The probe disables breaks, prints "still running" and waits; a SIGINT must not end it.
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execl(DRIVER_PROBE, DRIVER_PROBE, "break-disabled", file.c_str(), nullptr);
    _exit(127);
  }
  // The file appears before the probe disables breaks, so after at most about 2 seconds of polling
  // a further pause gives it time to get there.
  for (int i = 0; i < 100 && !exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  // With WNOHANG, 0 means the child is still running; its process id would mean it has ended.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the break ended the process";
  // SIGKILL cannot be caught or ignored, so the blocking wait that follows is sure to return.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

TEST(RetryQuestion, AnswersFromStandardInput) {
  test::TempDir dir;
  // "r" is item 1 of the retry menu and "a" item 2; the probe prints the decision as retry=1 or
  // retry=0.
  const ProbeResult retry = runProbe("retry-read", dir.file("f"), 0, "r\n");
  EXPECT_NE(retry.out.find("retry=1"), std::string::npos);
  EXPECT_NE(retry.err.find("Read error in the file "), std::string::npos);
  EXPECT_NE(retry.err.find(" [R]etry, [A]bort "), std::string::npos) << retry.err;
  EXPECT_NE(runProbe("retry-read", dir.file("f"), 0, "a\n").out.find("retry=0"), std::string::npos);
  // At the end of input there is no answer: no retry, and no loop.
  EXPECT_NE(runProbe("retry-read", dir.file("f"), 0, "").out.find("retry=0"), std::string::npos);
  // Silent (-y): no question at all.
  const ProbeResult silent = runProbe("retry-read", dir.file("f"), 0, "r\n", {"silent"});
  EXPECT_NE(silent.out.find("retry=0"), std::string::npos);
  EXPECT_EQ(silent.err.find("[R]etry"), std::string::npos);
}

}  // namespace
}  // namespace zup
