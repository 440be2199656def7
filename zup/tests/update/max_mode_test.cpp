// zup a -mx through the real program: a tree of every kind of data (text, source, an executable,
// an image, audio, logs, compressed data) and of adversarial inputs (runs, noise, kinds that
// alternate, periods, tiny files) packs and extracts to the same bytes, solid and not; the
// archive is the same on one thread or several and whether -mx comes from the command line or
// from ZUP; it is smaller than -m5; a later -m<N> takes the level back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

std::string randomText(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s.push_back(static_cast<char>(rng()));
  s.resize(n);
  return s;
}

std::string sourceCode(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i)
    s += "static int handle_" + std::to_string(i % 97) + "(struct state* st, int value) {\n  if (value > " +
         std::to_string(i * 13 % 1000) + ") return st->count += value;\n  return 0;\n}\n";
  s.resize(n);
  return s;
}

std::string logLines(size_t n) {
  static const char* kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  std::string s;
  for (int i = 0; s.size() < n; ++i)
    s += "2026-12-0" + std::to_string(1 + i % 9) + "T10:" + std::to_string(10 + i % 50) + ":" +
         std::to_string(10 + i * 7 % 50) + " host" + std::to_string(i % 4) + " " + kLevels[i % 4] +
         " request " + std::to_string(i * 7919 % 100000) + " served in " + std::to_string(i % 300) + " ms\n";
  s.resize(n);
  return s;
}

// A 24-bit bitmap: smooth gradients with a little noise, rows padded to 4 bytes.
std::string image(int width, int height) {
  std::mt19937 rng(5);
  const int row = (width * 3 + 3) & ~3;
  std::string s = "BM";
  s.resize(54, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      s.push_back(static_cast<char>((x + y) / 3 + rng() % 4));
      s.push_back(static_cast<char>(x / 2 + rng() % 3));
      s.push_back(static_cast<char>(y + rng() % 5));
    }
    s.append(static_cast<size_t>(row - width * 3), '\0');
  }
  return s;
}

// 16-bit stereo samples of two tones.
std::string audio(size_t samples) {
  std::string s;
  for (size_t i = 0; i < samples; ++i) {
    for (double f : {0.013, 0.021}) {
      const auto v = static_cast<int16_t>(9000 * std::sin(static_cast<double>(i) * f) + 300 * std::sin(i * 0.7));
      s.push_back(static_cast<char>(v & 0xFF));
      s.push_back(static_cast<char>(v >> 8));
    }
  }
  return s;
}

std::string alternating() {
  std::string s;
  for (int i = 0; i < 30; ++i) {
    const size_t n = 900 + 500 * (i % 5);
    s += i % 3 == 0 ? makeData(n, i, true) : i % 3 == 1 ? randomText(n, i) : std::string(n, static_cast<char>(i));
  }
  return s;
}

void makeCorpus(const fs::path& root) {
  fs::create_directories(root / "small");
  writeFile(root / "text.txt", makeData(200000, 1, true));
  writeFile(root / "source.c", sourceCode(150000));
  const std::string ls = readFile("/bin/ls");
  writeFile(root / "program", ls.substr(0, 200000));
  writeFile(root / "image.bmp", image(200, 150));
  writeFile(root / "audio.raw", audio(60000));
  writeFile(root / "server.log", logLines(150000));
  writeFile(root / "compressed.bin", randomText(60000, 2));
  writeFile(root / "zeros", std::string(300000, '\0'));
  writeFile(root / "alternating", alternating());
  std::string period;
  for (int i = 0; i < 50000; ++i) period.push_back("abcdefghijklmnopq"[i % 17]);
  writeFile(root / "period", period);
  writeFile(root / "empty", "");
  for (int i = 0; i < 40; ++i) writeFile(root / "small" / ("f" + std::to_string(i)), makeData(i * 3 % 50, i, i % 2 == 0));
}

class MaxMode : public ::testing::Test {
 protected:
  void SetUp() override { makeCorpus(dir_.path() / "tree"); }

  // Packs the tree with `switches`; the archive's bytes.
  std::string pack(const std::string& name, std::vector<std::string> switches, const std::string& zupVariable = {}) {
    std::vector<std::string> args = {"a", "-r", "-idq"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {name, "tree"});
    RunOptions options;
    options.zupVariable = zupVariable;
    const RunResult added = runZup(dir_.path(), args, options);
    EXPECT_EQ(added.exitCode, 0) << added.all();
    return readFile(dir_.path() / name);
  }
  void expectExtractsToTheTree(const std::string& name) {
    const fs::path out = dir_.path() / ("out-" + name);
    fs::create_directories(out);
    const RunResult extracted = runZup(out, {"x", "-y", "-idq", "../" + name});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.all();
    const Tree expected = readTree(dir_.path() / "tree");
    const Tree actual = readTree(out / "tree");
    ASSERT_EQ(expected.size(), actual.size()) << name;
    for (const auto& [entry, e] : expected) EXPECT_TRUE(actual.count(entry) && actual.at(entry).data == e.data) << name << ": " << entry;
  }

  TempDir dir_;
};

TEST_F(MaxMode, RoundTripsSolidAndNot) {
  const std::string solid = pack("solid.zup", {"-mx", "-s"});
  const std::string plain = pack("plain.zup", {"-mx", "-mt1"});
  expectExtractsToTheTree("solid.zup");
  expectExtractsToTheTree("plain.zup");
  const ArchiveContents contents = readArchive(dir_.path() / "solid.zup");
  ASSERT_TRUE(contents.ok);
  EXPECT_EQ(contents.method.at("tree/text.txt"), 0x35) << "stored as method 5";
  // The same archive on several threads, and with -mx from ZUP.
  EXPECT_TRUE(pack("threads.zup", {"-mx", "-mt4"}) == plain);
  EXPECT_TRUE(pack("variable.zup", {"-mt1"}, "-mx") == plain);
  EXPECT_TRUE(pack("solid-threads.zup", {"-mx", "-s", "-mt3"}) == solid);
  // Smaller than -m5; a later -m5 is -m5 again.
  const std::string m5 = pack("m5.zup", {"-m5", "-s"});
  EXPECT_LT(solid.size(), m5.size());
  EXPECT_TRUE(pack("back-to-m5.zup", {"-mx", "-m5", "-s"}) == m5);
}

// A solid archive of tiny files costs no more than a non-solid one (whose tiny files are stored);
// with a password the data keeps its padding for the cipher and still tests OK.
TEST_F(MaxMode, SolidTinyFilesCostNoMoreThanNonSolid) {
  fs::remove_all(dir_.path() / "tree");
  fs::create_directories(dir_.path() / "tree");
  for (int i = 0; i < 400; ++i) writeFile(dir_.path() / "tree" / ("f" + std::to_string(i)), "v" + std::to_string(i * 7) + "\n");
  const std::string solid = pack("solid.zup", {"-mx", "-s"});
  const std::string plain = pack("plain.zup", {"-mx"});
  EXPECT_LE(solid.size(), plain.size());
  expectExtractsToTheTree("solid.zup");
  (void)pack("secret.zup", {"-mx", "-s", "-psecret"});
  const RunResult tested = runZup(dir_.path(), {"t", "-idq", "-psecret", "secret.zup"});
  EXPECT_EQ(tested.exitCode, 0) << tested.all();
}

// Records of random fields: PPM packs them best at a low order.
std::string table(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n)
    s += std::to_string(rng() % 100000) + ";code" + std::to_string(rng() % 700) + ";" + std::to_string(rng() % 1000) + "\n";
  s.resize(n);
  return s;
}

// Files of a solid stream that want other PPM orders, in this order: source that LZ alone packs
// best, a short table that starts the model at a low order, a table of more than 1 MB that
// starts a model of its own at another order, and log lines that continue it. The archive
// extracts to the tree, the same on three threads.
TEST_F(MaxMode, PpmOrderPerFileInASolidStream) {
  fs::remove_all(dir_.path() / "tree");
  fs::create_directories(dir_.path() / "tree");
  writeFile(dir_.path() / "tree" / "a-source.dat", sourceCode(150000));
  writeFile(dir_.path() / "tree" / "b-short.dat", table(90000, 5));
  writeFile(dir_.path() / "tree" / "c-large.dat", table(0x110000, 4));
  writeFile(dir_.path() / "tree" / "d-log.dat", logLines(120000));
  const std::string solid = pack("solid.zup", {"-mx", "-s"});
  expectExtractsToTheTree("solid.zup");
  EXPECT_TRUE(pack("solid-threads.zup", {"-mx", "-s", "-mt3"}) == solid);
  EXPECT_LT(solid.size(), pack("m5.zup", {"-m5", "-s"}).size());
}

TEST_F(MaxMode, WrongFormIsAnUnknownSwitch) {
  const RunResult r = runZup(dir_.path(), {"a", "-mxx", "arc.zup", "tree"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "arc.zup"));
}

}  // namespace
}  // namespace zup::test
