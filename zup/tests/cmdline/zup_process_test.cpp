// The zup program run as a process: help, unknown options, list files, configuration sources and
// the routing of the message channel.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Spawns the built program in a fresh scratch directory per test and compares its exit code and
// both output streams with expected text. The fixture creates and removes the directory; run()
// prepares environment and arguments, points the three standard streams at files there, waits for
// the child and returns a Result. Tests that need a configuration file first call privateCopy()
// and hand the copy it returns to run(). Help output goes through expectHelp(), which checks the
// title line apart from the fixed text. The list declared here is the test's own environment,
// which run() copies from.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The help as it must be printed, line for line (each line follows a newline).
const std::string kHelp = R"HELP(
Usage:     zup <command> -<switch 1> -<switch N> <archive> <files...>
               <@listfiles...> <path_to_extract\>

<Commands>
  a             Add files to archive
  c             Add archive comment
  cf            Add files comment
  cw            Write archive comment to file
  d             Delete files from archive
  e             Extract files to current directory
  f             Freshen files in archive
  i[par]=<str>  Find string in archives
  k             Lock archive
  l[t,b]        List archive [technical, bare]
  m[f]          Move to archive [files only]
  p             Print file to stdout
  r             Repair archive
  rc            Reconstruct missing volumes
  rn            Rename archived files
  rr[N]         Add data recovery record
  rv[N]         Create recovery volumes
  s[name|-]     Convert archive to or from SFX
  t             Test archive files
  u             Update files in archive
  v[t,b]        Verbosely list archive [technical,bare]
  x             Extract files with full path

<Switches>
  -             Stop switches scanning
  ac            Clear Archive attribute after compression or extraction
  ad            Append archive name to destination path
  ag[format]    Generate archive name using the current date
  ao            Add files with Archive attribute set
  ap<path>      Set path inside archive
  as            Synchronize archive contents
  c-            Disable comments show
  cfg-          Disable read configuration
  cl            Convert names to lower case
  cu            Convert names to upper case
  df            Delete files after archiving
  dh            Open shared files
  ds            Disable name sort for solid archive
  e<attr>       Set file exclude attributes
  ed            Do not add empty directories
  en            Do not put 'end of archive' block
  ep            Exclude paths from names
  ep1           Exclude base directory from names
  ep2           Expand paths to full
  f             Freshen files
  hp[password]  Encrypt both file data and headers
  idp           Disable percentage display
  ieml[addr]    Send archive by email
  ierr          Send all messages to stderr
  ilog[name]    Log errors to file
  inul          Disable all messages
  ioff          Turn PC off after completing an operation
  isnd          Enable sound
  k             Lock archive
  kb            Keep broken extracted files
  m<0..5>       Set compression level (0-store...3-default...5-maximal)
  mc<par>       Set advanced compression parameters
  md<size>      Dictionary size in KB (64,128,256,512,1024,2048,4096 or A-G)
  ms[ext;ext]   Specify file types to store
  o+            Overwrite existing files
  o-            Do not overwrite existing files
  os            Save NTFS streams
  ow            Save or restore file owner and group
  p[password]   Set password
  p-            Do not query password
  r             Recurse subdirectories
  r0            Recurse subdirectories for wildcard names only
  rr[N]         Add data recovery record
  rv[N]         Create recovery volumes
  s[<N>,v[-],e] Create solid archive
  s-            Disable solid archiving
  sfx[name]     Create SFX archive
  si[name]      Read data from standard input (stdin)
  t             Test files after archiving
  ta<date>      Process files modified after <date> in YYYYMMDDHHMMSS format
  tb<date>      Process files modified before <date> in YYYYMMDDHHMMSS format
  tk            Keep original archive time
  tl            Set archive time to latest file
  tn<time>      Process files newer than <time>
  to<time>      Process files older than <time>
  ts<m,c,a>[N]  Save or restore file time (modification, creation, access)
  u             Update files
  v             Create volumes with size autodetection or list all volumes
  v<size>[k,b]  Create volumes with size=<size>*1000 [*1024, *1]
  vd            Erase disk contents before creating volume
  ver[n]        File version control
  vn            Use the old style volume naming scheme
  vp            Pause before each volume
  w<path>       Assign work directory
  x<file>       Exclude specified file
  x@            Read file names to exclude from stdin
  x@<list>      Exclude files in specified list file
  y             Assume Yes on all queries
  z<file>       Read archive comment from file)HELP";

// exitCode stays -1 when the child could not be spawned or was ended by a signal, so neither case
// can pass for the 0, 6 or 7 the tests expect.
struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps each byte as the child wrote it. A file that cannot be opened yields an empty
// string, not an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// $ZUP_BIN/zup, or the program in the build's bin folder next to this test's folder.
fs::path zupBinary() {
  const char* dir = std::getenv("ZUP_BIN");
  // An empty ZUP_BIN counts as unset.
  if (dir != nullptr && *dir != '\0') return fs::path(dir) / "zup";
  // For a test at /build/tests/zup_process_test the two parent steps give /build, and so
  // /build/bin/zup.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "zup";
}

// GoogleTest makes a new fixture for each test, so tests share no files. Several runs within one
// test do share dir_, and what one leaves there the next can see.
class ZupProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zup_process_XXXXXX";
    dir_ = mkdtemp(pattern);
    // A fatal failure in SetUp keeps the test body from running, so a missing program is reported
    // once instead of through every later check.
    ASSERT_TRUE(fs::exists(zupBinary())) << zupBinary() << " is not built";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `program` with `args` in the scratch directory; `zupVariable` is the ZUP variable
  // (unset when nullptr). Standard input holds `input`.
  Result run(const std::vector<std::string>& args, const char* zupVariable = nullptr, fs::path program = {},
             const std::string& input = {}) {
    if (program.empty()) program = zupBinary();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // An inherited ZUP variable would add switches to every run and change the results. The '='
      // belongs to the prefix so that ZUP_BIN and similar names are kept.
      if (std::string(*e).rfind("ZUP=", 0) != 0) env.emplace_back(*e);
    }
    if (zupVariable != nullptr) env.push_back(std::string("ZUP=") + zupVariable);
    std::vector<char*> envp;
    // The pointers refer into the strings of env, so they are taken only after the last push_back:
    // growing the vector could move the strings. argStore and argv below follow the same order.
    // Both pointer lists must end with a null pointer.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = {program.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    const fs::path outPath = dir_ / ".stdout", errPath = dir_ / ".stderr", inPath = dir_ / ".stdin";
    // The temporary stream is closed at the end of this statement, so the input is on disk before
    // the child opens it. Empty input gives an empty file, and the child then meets the end of
    // input at once instead of waiting on a terminal.
    std::ofstream(inPath, std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const fs::path old = fs::current_path();
    // The child inherits the current directory at the moment of spawning, so names such as
    // "missing.lst" resolve in the scratch directory. The change affects this whole process and is
    // undone right after the spawn. The program path is looked up after the change, so it has to
    // be absolute.
    fs::current_path(dir_);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    fs::current_path(old);
    posix_spawn_file_actions_destroy(&actions);
    Result result;
    // posix_spawn returns its error number directly. The Result then keeps its defaults, and there
    // is no child to wait for.
    if (rc != 0) return result;
    int status = 0;
    // The output files are complete only once the child has ended, so the wait comes before the
    // reads. There is no time limit: a child that hangs also hangs the test.
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
  }

  // A copy of the program in its own directory, so that a "zup.ini" can be placed beside it.
  fs::path privateCopy(const std::string& iniText) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(zupBinary(), bin / "zup", fs::copy_options::overwrite_existing);
    std::ofstream(bin / "zup.ini") << iniText;
    return bin / "zup";
  }

  fs::path dir_;
};

// The title line, then the help, then a newline.
void expectHelp(const std::string& text, const std::string& label) {
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  ASSERT_EQ(text.rfind("\nZUP 3.30", 0), 0u) << label << ": " << text.substr(0, 80);
  // The search starts at 1 to skip the newline before the title, so it finds the one that ends the
  // title line.
  const std::size_t titleEnd = text.find('\n', 1);
  ASSERT_NE(titleEnd, std::string::npos) << label;
  EXPECT_NE(text.substr(0, titleEnd).find("22 Jan 2004"), std::string::npos) << label;
  // kHelp itself begins with a newline, so the comparison starts at the title's own line end and
  // not after it.
  EXPECT_EQ(text.substr(titleEnd), kHelp + "\n") << label;
}

// Help is expected for no arguments, switches without a command, a command without its archive and
// unknown command words. In "x -? -q" the help request comes before the unknown -q and wins; the
// next test has the reverse order and expects an error.
TEST_F(ZupProcess, HelpIsPrintedExactlyAndEndsWithZero) {
  const std::vector<std::vector<std::string>> cases = {
      {},           {"-?"},        {"/?"},        {"x", "-?", "-q"}, {"l"}, {"xy", "arc"}, {"TT", "arc"},
      {"q", "arc"}, {"cx", "arc"}, {"rq", "arc"}, {"-y", "-r"},
  };
  for (const auto& args : cases) {
    std::string label = "zup";
    for (const auto& a : args) label += " " + a;
    if (!args.empty() && args[0] == "/?") {
      // A leading '/' starts a path name here, so "/?" is a command word that names no command.
      const Result r = run(args);
      EXPECT_EQ(r.exitCode, 0) << label;
      continue;
    }
    const Result r = run(args);
    EXPECT_EQ(r.exitCode, 0) << label;
    expectHelp(r.out, label);
    EXPECT_EQ(r.err, "") << label;
  }
}

TEST_F(ZupProcess, UnknownOptionsEndWithSeven) {
  const std::vector<std::string> options = {"q",   "fx", "h",  "hx", "m",  "m6", "mdX", "md100",
                                            "md0", "ox", "ol", "tq", "ux", "yy", "",    "Q1 and more"};
  for (const auto& option : options) {
    const Result r = run({"x", "-" + option, "-?", "arc"});
    EXPECT_EQ(r.exitCode, 7) << option;
    // Comparing the whole of stdout also shows that neither title nor help was printed, although
    // -? follows. "Q1 and more" is one argument and is reported with its blanks.
    EXPECT_EQ(r.out, "\nERROR: Unknown option: " + option)
        << option << " stdout: " << r.out << " stderr: " << r.err;
  }
}

TEST_F(ZupProcess, UnreadableListFileEndsWithSix) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"x", "arc", "@missing.lst"},
                                               std::vector<std::string>{"x", "-x@missing.lst", "arc"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.exitCode, 6) << args[1];
    // The streams are joined because this test does not fix which one carries the message.
    EXPECT_NE((r.out + r.err).find("Cannot open missing.lst"), std::string::npos) << r.out << r.err;
  }
}

TEST_F(ZupProcess, ChannelSwitchesRouteTheHelp) {
  Result r = run({"-inul", "-?"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");

  r = run({"-ierr"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  expectHelp(r.err, "-ierr");
}

TEST_F(ZupProcess, ConfigurationFileEnvironmentAndCommandLineInThatOrder) {
  // The switches= lines of zup.ini beside the program apply; blanks stay inside an argument.
  fs::path zup = privateCopy("; settings\nswitches=-y -Q1 and more\nother=-q\n");
  // A switch ends only where a blank is followed by a dash, so the line yields "-y" and "-Q1 and
  // more".
  Result r = run({"x", "arc"}, nullptr, zup);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_NE(r.out.find("Unknown option: Q1 and more"), std::string::npos) << r.out;

  // -cfg- anywhere, even after "--", suppresses both the file and the variable.
  r = run({"-?", "--", "-cfg-"}, "-q", zup);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  expectHelp(r.out, "-cfg-");

  // Every switches= line applies in file order; the variable overrides the file and the command
  // line overrides the variable.
  zup = privateCopy("SWITCHES=-inul\nswitches=-ierr\n");
  // The later -ierr undoes the -inul before it, and the upper-case key is accepted. In the next
  // two runs the variable silences the help again, then the command line brings it back on stderr.
  r = run({"-?"}, nullptr, zup);
  EXPECT_EQ(r.out, "");
  expectHelp(r.err, "zup.ini");
  r = run({"-?"}, "-inul", zup);
  EXPECT_EQ(r.out + r.err, "");
  r = run({"-ierr", "-?"}, "-inul", zup);
  EXPECT_EQ(r.out, "");
  expectHelp(r.err, "-ierr over ZUP=-inul");

  // The variable alone.
  r = run({"x", "arc"}, "-y   -qz x");
  EXPECT_EQ(r.exitCode, 7) << r.out;
  EXPECT_NE(r.out.find("Unknown option: qz x"), std::string::npos) << r.out;
}

TEST_F(ZupProcess, PasswordSwitchAsksTwiceUntilBothAgree) {
  // The four lines make two rounds: "first" and "second" differ and cause the error, then "same"
  // twice ends the dialogue. The prompts go to stderr, apart from the help.
  const Result r = run({"-p", "-?"}, nullptr, {}, "first\nsecond\nsame\nsame\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "\nEnter password (will not be echoed): \nReenter password: \nERROR: Passwords do not match\n"
            "\nEnter password (will not be echoed): \nReenter password: ");
  ASSERT_EQ(r.out.rfind("\n", 0), 0u) << "a newline follows the dialogue";
  // Dropping the dialogue's newline leaves the one that belongs to the title, which expectHelp()
  // requires.
  expectHelp(r.out.substr(1), "-p");

  // At the end of input the dialogue gives up instead of asking forever.
  const Result ended = run({"-hp", "-?"});
  EXPECT_EQ(ended.exitCode, 0);
  expectHelp(ended.out.substr(1), "-hp");
}

TEST_F(ZupProcess, MissingArchiveIsAnOpenError) {
  Result r = run({"l", "missing"});
  EXPECT_EQ(r.exitCode, 6);
  // A name without an extension is tried with .zup added, so the message names missing.zup.
  EXPECT_NE(r.err.find("Cannot open missing.zup"), std::string::npos) << r.err;

  // A directory where the archive should be: said, not only in the exit code.
  fs::create_directory(dir_ / "folder.zup");
  r = run({"x", "folder.zup"});
  EXPECT_EQ(r.exitCode, 6);
  EXPECT_NE(r.err.find("\nCannot open folder.zup\nIs a directory"), std::string::npos) << r.err;

  // A mask that matches nothing names no archive in particular.
  r = run({"l", "*.none"});
  // No match counts as success here, unlike the plain name above, which ends with 6.
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
