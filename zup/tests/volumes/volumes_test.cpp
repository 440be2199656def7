// Volume sets through the real program: names, exact sizes, round trips from any volume, the
// other naming scheme, missing and damaged volumes, the pause question and the guard.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

// The names of the archive's files in `dir` (those starting with `stem`), sorted.
std::vector<std::string> volumeFiles(const fs::path& dir, const std::string& stem = "arc") {
  // The dot after the stem keeps other names out: arc.part1.zup matches, archive.zup and src do
  // not.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string().rfind(stem + ".", 0) == 0)
      names.push_back(e.path().filename().string());
  // A directory is read in no fixed order, so callers rely on this sort. Zero-padded part numbers
  // then come in volume order, but in the old scheme arc.zup, the first volume, sorts last,
  // because '0' comes before 'u'.
  std::sort(names.begin(), names.end());
  return names;
}

// Sizes come back in the order of `names`, so index i means the same volume in both lists. A name
// that is missing on disk throws.
std::vector<uint64_t> sizesOf(const fs::path& dir, const std::vector<std::string>& names) {
  std::vector<uint64_t> sizes;
  for (const std::string& n : names) sizes.push_back(fs::file_size(dir / n));
  return sizes;
}

// A tree of large and small files, incompressible so that sizes are predictable.
void makeTree(const fs::path& root, size_t large, int smalls) {
  // With large = 400000 and 40 small files this makes 400000 random bytes, 133333 of text and
  // 36860 in files of 200 to 1643 bytes. Each file has its own seed, so mixed-up contents show.
  fs::create_directories(root / "d" / "sub");
  writeFile(root / "d" / "large.bin", makeData(large, 1, false));
  writeFile(root / "d" / "text.txt", makeData(large / 3, 2, true));
  for (int i = 0; i < smalls; ++i)
    writeFile(root / "d" / "sub" / ("s" + std::to_string(i) + ".bin"), makeData(200 + 37 * i, 10 + i, false));
}

// Each test gets its own directory, and zup runs inside it, so the relative archive and output
// names in the tests all land there and go away with dir_.
class Volumes : public ::testing::Test {
 protected:
  RunResult zup(const std::vector<std::string>& args, const std::string& input = {}) {
    return runZup(dir_.path(), args, input);
  }
  fs::path root() const { return dir_.path(); }
  TempDir dir_;
};

TEST_F(Volumes, NamesFollowTheSizeOfTheSet) {
  struct Case {
    const char* what;
    size_t data;
    const char* size;
    const char* archive;
    bool oldNames;
    std::vector<std::string> first, last;
    // A count of 0 means the number of volumes is not checked, and an empty `last` skips the check
    // of the last name.
    size_t count;
  };
  // The data is random and so does not shrink. 250000 bytes at 102400 a volume need 3 volumes and
  // one digit; 1100000 bytes need 11 and two digits; at 10240 a volume they need at least 108,
  // hence three digits.
  const Case cases[] = {
      {"fits one volume", 5000, "-v100k", "arc.zup", false, {"arc.zup"}, {"arc.zup"}, 1},
      {"one digit", 250000, "-v100k", "arc.zup", false, {"arc.part1.zup"}, {"arc.part3.zup"}, 3},
      {"two digits", 1100000, "-v100k", "arc.zup", false, {"arc.part01.zup"}, {"arc.part11.zup"}, 11},
      {"three digits", 1100000, "-v10k", "arc.zup", false, {"arc.part001.zup"}, {}, 0},
      {"exe", 250000, "-v100k", "arc.exe", false, {"arc.part1.exe"}, {"arc.part3.zup"}, 3},
      {"old style", 250000, "-v100k", "arc.zup", true, {"arc.z00", "arc.z01", "arc.zup"}, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory for each case, as volumes left by an earlier case would be counted here too.
    TempDir dir;
    writeFile(dir.path() / "f.bin", makeData(c.data, 5, false));
    std::vector<std::string> args = {"a", "-m1", c.size, c.archive, "f.bin"};
    // Switches go right behind the command letter, ahead of the archive name.
    if (c.oldNames) args.insert(args.begin() + 1, "-vn");
    const RunResult r = runZup(dir.path(), args);
    ASSERT_EQ(r.exitCode, 0) << r.all();
    const std::vector<std::string> names = volumeFiles(dir.path());
    if (c.count != 0) {
      EXPECT_EQ(names.size(), c.count);
    }
    // Fatal on purpose: the loop below indexes names by the positions in c.first.
    ASSERT_GE(names.size(), c.first.size());
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(names[i], c.first[i]);
    if (!c.last.empty()) {
      EXPECT_EQ(names.back(), c.last.back());
    }
    // Testing has to begin at the first volume. In the old scheme that is arc.zup, although
    // arc.z00 heads the sorted list.
    const RunResult t = runZup(dir.path(), {"t", names.front() == "arc.z00" ? "arc.zup" : names.front()});
    EXPECT_EQ(t.exitCode, 0) << t.all();
    EXPECT_NE(t.out.find("All OK"), std::string::npos);
  }
}

TEST_F(Volumes, FullVolumesHaveExactlyTheirSize) {
  struct Case {
    const char* what;
    std::vector<std::string> switches;
    std::vector<uint64_t> sizes;  // of the volumes in order; the last size repeats
    bool manySmall;
    bool encryptedHeaders;
  };
  const Case cases[] = {
      {"floppy", {"-v1440f"}, {1457664}, false, false},
      {"floppy, encrypted headers", {"-v1440f", "-hpsecret"}, {1457664}, false, true},
      {"growing sizes", {"-v10k", "-v20k", "-v30k"}, {10240, 20480, 30720}, false, false},
      {"small files", {"-v10k"}, {10240}, true, false},
      {"small files, encrypted headers", {"-v10k", "-hpsecret"}, {10240}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.manySmall) {
      for (int i = 0; i < 120; ++i) writeFile(dir.path() / ("s" + std::to_string(i)), makeData(150 + 13 * i, i, false));
    } else {
      // Enough data for at least two full volumes and a rest: 3200000 bytes over 1457664 make 3
      // volumes. With 10240, 20480 and then 30720 a volume, 150000 bytes make about 6, so the
      // repeating last size is reached as well.
      writeFile(dir.path() / "f.bin", makeData(c.sizes.front() > 100000 ? 3200000 : 150000, 7, false));
    }
    std::vector<std::string> args = {"a", "-m1"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back("arc.zup");
    args.push_back(c.manySmall ? "s*" : "f.bin");
    const RunResult r = runZup(dir.path(), args);
    ASSERT_EQ(r.exitCode, 0) << r.all();
    const std::vector<std::string> names = volumeFiles(dir.path());
    // Fewer than three volumes would leave at most one full volume to compare below.
    ASSERT_GE(names.size(), 3u);
    const std::vector<uint64_t> sizes = sizesOf(dir.path(), names);
    // The last volume only holds what remains, so it is left out here and checked against an upper
    // limit after the loop.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) {
      // The index stops at the last listed size. For {10240, 20480, 30720} the third volume and
      // every later one must be 30720.
      const uint64_t want = c.sizes[std::min(i, c.sizes.size() - 1)];
      // Encrypted, the end block is never padded: a volume whose next header did not fit ends
      // short by less than that header's space.
      if (c.encryptedHeaders) {
        EXPECT_LE(sizes[i], want) << names[i];
        // For 10240 this accepts sizes from 10112 to 10240.
        EXPECT_GE(sizes[i] + 128, want) << names[i];
      } else {
        EXPECT_EQ(sizes[i], want) << names[i];
      }
    }
    EXPECT_LE(sizes.back(), c.sizes.back());
    std::vector<std::string> test = {"t"};
    // An archive made with -hp is opened with -p and the same password.
    if (c.encryptedHeaders) test.push_back("-psecret");
    test.push_back(names.front());
    const RunResult t = runZup(dir.path(), test);
    EXPECT_EQ(t.exitCode, 0) << t.all();
  }
}

// About ten volumes of a tree with large and small files, in every kind of archive; extracted
// and tested from the first volume and from one in the middle (which starts over at the
// first).
TEST_F(Volumes, SetsExtractFromTheFirstAndFromAMiddleVolume) {
  makeTree(root() / "src", 400000, 40);
  // Taken before any archive is made, and compared in full later: kinds, data, permission bits and
  // modification times must all survive the round trip.
  const Tree original = readTree(root() / "src");
  struct Case {
    const char* what;
    std::vector<std::string> switches;
  };
  const Case cases[] = {
      {"plain", {}},
      {"solid", {"-s"}},
      {"password", {"-psecret"}},
      {"encrypted headers, solid", {"-hpsecret", "-s"}},
      {"stored", {"-m0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share root(), so the previous set has to go first. Otherwise its files would be
    // counted, and the new command would meet volumes that already exist.
    for (const std::string& n : volumeFiles(root())) fs::remove(root() / n);
    // -ep1 with "src/" keeps the src prefix out of the stored names, so the tree under out/ can be
    // compared directly with the one under src.
    std::vector<std::string> add = {"a", "-v60k", "-ep1", "-r"};
    add.insert(add.end(), c.switches.begin(), c.switches.end());
    add.push_back("arc.zup");
    add.push_back("src/");
    const RunResult a = zup(add);
    ASSERT_EQ(a.exitCode, 0) << a.all();
    const std::vector<std::string> names = volumeFiles(root());
    // The random data alone, 436860 bytes at 61440 a volume, needs 8 volumes even if the text
    // packed to nothing. This makes sure that the middle volume chosen below is a later one.
    ASSERT_GE(names.size(), 8u);
    std::vector<std::string> password;
    // Both password switches become -p for reading. The text after the first 'p' is the password,
    // so -psecret and -hpsecret each give -psecret, and -s and -m0 give nothing.
    for (const std::string& s : c.switches)
      if (s.rfind("-p", 0) == 0 || s.rfind("-hp", 0) == 0) password.push_back("-p" + s.substr(s.find('p') + 1));
    for (const std::string& from : {names.front(), names[names.size() / 2]}) {
      SCOPED_TRACE(from);
      const fs::path out = root() / "out";
      // Without this, files from the previous pass could make the comparison succeed even if
      // nothing was extracted.
      fs::remove_all(out);
      std::vector<std::string> x = {"x", "-y"};
      x.insert(x.end(), password.begin(), password.end());
      x.push_back(from);
      x.push_back("out/");
      const RunResult r = zup(x);
      EXPECT_EQ(r.exitCode, 0) << r.all();
      EXPECT_EQ(readTree(out), original);
      std::vector<std::string> t = {"t"};
      t.insert(t.end(), password.begin(), password.end());
      t.push_back(from);
      const RunResult tr = zup(t);
      EXPECT_EQ(tr.exitCode, 0) << tr.all();
      EXPECT_NE(tr.out.find("All OK"), std::string::npos);
    }
  }
}

// A set of three volumes for tests that rename, remove or damage some of them. The sources stay
// beside the set, so extracted files can be compared with them.
class SmallSet : public Volumes {
 protected:
  void SetUp() override {
    // 250000 random bytes at 102400 a volume run through all three volumes. after.txt is added
    // second, so it lies whole in the third, behind the end of big.bin. Many tests below depend on
    // this layout.
    writeFile(root() / "big.bin", makeData(250000, 3, false));
    writeFile(root() / "after.txt", "after the split file\n");
    const RunResult r = zup({"a", "-m1", "-v100k", "arc.zup", "big.bin", "after.txt"});
    // A fatal failure in SetUp keeps the test body from running, so no test works on a set with
    // another layout.
    ASSERT_EQ(r.exitCode, 0) << r.all();
    ASSERT_EQ(volumeFiles(root()), (std::vector<std::string>{"arc.part1.zup", "arc.part2.zup", "arc.part3.zup"}));
  }
};

TEST_F(SmallSet, RenamedToTheOtherSchemeIsStillFollowed) {
  // Only the names change, not the bytes. After arc.zup there is no arc.part2.zup to be found, so
  // the reader must go on to arc.z00 and arc.z01 by the other scheme.
  fs::rename(root() / "arc.part1.zup", root() / "arc.zup");
  fs::rename(root() / "arc.part2.zup", root() / "arc.z00");
  fs::rename(root() / "arc.part3.zup", root() / "arc.z01");
  const RunResult r = zup({"x", "arc.zup", "out/"});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_EQ(readFile(root() / "out" / "big.bin"), readFile(root() / "big.bin"));
  EXPECT_EQ(readFile(root() / "out" / "after.txt"), "after the split file\n");
}

TEST_F(SmallSet, MissingMiddleVolumeLeavesNoSplitFile) {
  fs::remove(root() / "arc.part2.zup");
  const RunResult r = zup({"x", "arc.part1.zup", "out/"});
  EXPECT_NE(r.exitCode, 0) << r.all();
  // The message names the volume that was looked for, worked out from the name of the one before
  // it.
  EXPECT_NE(r.all().find("Cannot find volume arc.part2.zup"), std::string::npos) << r.all();
  EXPECT_EQ(r.all().find("All OK"), std::string::npos);
  // The first volume did supply a piece of big.bin, but an incomplete file is not left behind by
  // default.
  EXPECT_FALSE(fs::exists(root() / "out" / "big.bin"));
  // Kept on request, with what could be read.
  const RunResult kept = zup({"x", "-kb", "arc.part1.zup", "kept/"});
  EXPECT_NE(kept.exitCode, 0);
  EXPECT_TRUE(fs::exists(root() / "kept" / "big.bin"));
}

TEST_F(SmallSet, DamagedPartIsNamed) {
  // A byte in the middle of the second volume's packed data.
  const fs::path part = root() / "arc.part2.zup";
  std::string bytes = readFile(part);
  // The XOR value is not zero, so the byte surely changes. The second volume is full, and its
  // middle, near offset 51200, lies well inside the data of big.bin.
  bytes[bytes.size() / 2] ^= 0x55;
  writeFile(part, bytes);
  const RunResult r = zup({"x", "arc.part1.zup", "out/"});
  EXPECT_EQ(r.exitCode, 3) << r.all();
  // The checksum of the piece in each volume tells which volume is bad, where one for the whole
  // file could not. The padding after the name is part of the expected text.
  EXPECT_NE(r.all().find("big.bin              : packed data CRC failed in volume arc.part2.zup"), std::string::npos)
      << r.all();
  EXPECT_FALSE(fs::exists(root() / "out" / "big.bin"));
  // One bad file does not end the run: the next one, in the third volume, is still extracted, and
  // the exit code stays 3.
  EXPECT_EQ(readFile(root() / "out" / "after.txt"), "after the split file\n");
}

TEST_F(SmallSet, LaterVolumeWithoutTheFirst) {
  fs::remove(root() / "arc.part1.zup");
  const RunResult r = zup({"x", "arc.part2.zup", "out/"});
  // big.bin cannot be unpacked without its beginning and is skipped with a message. after.txt
  // starts in the third volume and needs nothing from the lost one, so it still comes out.
  EXPECT_EQ(r.exitCode, 1) << r.all();
  EXPECT_NE(r.all().find("You need to start extraction from a previous volume to unpack big.bin"), std::string::npos);
  EXPECT_EQ(r.all().find("All OK"), std::string::npos);
  EXPECT_FALSE(fs::exists(root() / "out" / "big.bin"));
  EXPECT_EQ(readFile(root() / "out" / "after.txt"), "after the split file\n");
}

TEST_F(SmallSet, ListingShowsOneVolumeUnlessAskedForAll) {
  const RunResult one = zup({"l", "arc.part2.zup"});
  EXPECT_EQ(one.exitCode, 0) << one.all();
  EXPECT_NE(one.out.find("big.bin"), std::string::npos);
  // The second volume holds nothing but a middle piece of big.bin. Seeing after.txt here would
  // mean that the listing had gone on to the third volume.
  EXPECT_EQ(one.out.find("after.txt"), std::string::npos);
  // For the command l, -v asks for all volumes; it is not a volume size as it is for a.
  const RunResult all = zup({"l", "-v", "arc.part1.zup"});
  EXPECT_EQ(all.exitCode, 0) << all.all();
  EXPECT_NE(all.out.find("after.txt"), std::string::npos);
}

TEST_F(SmallSet, VolumesCannotBeModified) {
  writeFile(root() / "new.txt", "new");
  const std::string before = readFile(root() / "arc.part1.zup");
  // The refusal must not depend on the command, on whether -v is given, or on which volume of the
  // set is named.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"a", "arc.part1.zup", "new.txt"},
                                               std::vector<std::string>{"a", "-v100k", "arc.part1.zup", "new.txt"},
                                               std::vector<std::string>{"u", "-v50k", "arc.part2.zup", "new.txt"}}) {
    const RunResult r = zup(args);
    EXPECT_EQ(r.exitCode, 4) << r.all();
    EXPECT_NE(r.all().find("ERROR: Cannot modify volume"), std::string::npos);
  }
  // The refusal has to come before anything is written: the first volume keeps its bytes, no
  // volume is added and no interim archive remains.
  EXPECT_EQ(readFile(root() / "arc.part1.zup"), before);
  EXPECT_EQ(volumeFiles(root()).size(), 3u);
  EXPECT_TRUE(interimFiles(root()).empty());
}

TEST_F(SmallSet, NamedFilesAfterASplitOneAreExtracted) {
  // big.bin continues in the second and third volumes, and after.txt follows only there. The
  // search must therefore go on through the whole set after the first name has matched. The last
  // argument is the destination, marked by its slash.
  const RunResult r = zup({"x", "arc.part1.zup", "big.bin", "after.txt", "out/"});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_EQ(readFile(root() / "out" / "big.bin"), readFile(root() / "big.bin"));
  EXPECT_EQ(readFile(root() / "out" / "after.txt"), "after the split file\n");
}

// A volume whose end block is gone still leads to the next one while a file goes on there.
TEST_F(SmallSet, VolumeWithoutItsEndBlockIsFollowed) {
  const fs::path first = root() / "arc.part1.zup";
  fs::resize_file(first, fs::file_size(first) - 18);
  // Only after.txt is asked for, so big.bin is passed over without unpacking. The way to the next
  // volume must then come from the header of big.bin, which says that the file continues.
  const RunResult r = zup({"x", "arc.part1.zup", "after.txt", "out/"});
  // A warning about the cut volume is accepted, a harder failure is not.
  EXPECT_LE(r.exitCode, 1) << r.all();
  EXPECT_EQ(readFile(root() / "out" / "after.txt"), "after the split file\n");
}

TEST_F(SmallSet, PrintsTheSplitFileWhole) {
  // Standard output must carry the bytes of the file and nothing else, so -inul turns the messages
  // off.
  const RunResult r = zup({"p", "-inul", "arc.part1.zup", "big.bin"});
  EXPECT_EQ(r.exitCode, 0);
  // A plain comparison in EXPECT_TRUE keeps 250000 binary bytes out of the log when it fails.
  EXPECT_TRUE(r.out == readFile(root() / "big.bin"));
}

// The first volume behind a self-extracting module is named .exe; a later volume finds it.
TEST_F(Volumes, SelfExtractingFirstVolumeIsFound) {
  // Any bytes will do as a module, since the resulting .exe is only read here and never run.
  writeFile(root() / "module.sfx", makeData(3000, 9, false));
  writeFile(root() / "f.bin", makeData(250000, 8, false));
  const RunResult a = zup({"a", "-m1", "-v100k", "-sfxmodule.sfx", "-t", "arc.exe", "f.bin"});
  ASSERT_EQ(a.exitCode, 0) << a.all();
  EXPECT_NE(a.out.find("All OK"), std::string::npos) << a.all();
  EXPECT_EQ(volumeFiles(root()), (std::vector<std::string>{"arc.part1.exe", "arc.part2.zup", "arc.part3.zup"}));
  // Begun at the third volume, zup has to go back to the first. No arc.part1.zup exists, so the
  // .exe name must be tried too.
  const RunResult x = zup({"x", "arc.part3.zup", "out/"});
  EXPECT_EQ(x.exitCode, 0) << x.all();
  EXPECT_NE(x.out.find("Extracting from arc.part1.exe"), std::string::npos) << x.all();
  EXPECT_EQ(readFile(root() / "out" / "f.bin"), readFile(root() / "f.bin"));
}

TEST_F(Volumes, NextVolumeThatCannotBeCreated) {
  writeFile(root() / "f.bin", makeData(250000, 4, false));
  // A directory that already bears the name of the second volume makes creating that file fail for
  // every user, even one whom permissions would not stop.
  fs::create_directory(root() / "arc.part2.zup");
  const RunResult r = zup({"a", "-y", "-m1", "-v100k", "arc.zup", "f.bin"});
  // With -y the question about a retry must still come to an end with exit code 2 and not repeat
  // without limit.
  EXPECT_EQ(r.exitCode, 2) << r.all();
  EXPECT_NE(r.all().find("Cannot create arc.part2.zup. Retry ?"), std::string::npos) << r.all();
}

// The archive comment is in the first volume and shown from any.
TEST_F(Volumes, CommentOfASet) {
  writeFile(root() / "f.bin", makeData(250000, 4, false));
  writeFile(root() / "c.txt", "The set's comment\n");
  ASSERT_EQ(zup({"a", "-m1", "-v100k", "-zc.txt", "arc.zup", "f.bin"}).exitCode, 0);
  // Started at the second volume, yet the comment must appear, so the set has to be opened from
  // its first volume.
  const RunResult t = zup({"t", "arc.part2.zup"});
  EXPECT_EQ(t.exitCode, 0) << t.all();
  EXPECT_NE(t.out.find("The set's comment"), std::string::npos) << t.all();
}

// A comment stays whole in the first volume: one larger than that volume's room is refused
// and leaves no file behind; a first volume large enough keeps its size exactly.
TEST_F(Volumes, CommentLargerThanTheFirstVolume) {
  writeFile(root() / "f.bin", makeData(60000, 4, false));
  // Random letters in lines: text that packs to well over 10 KB.
  std::string comment;
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same comment on
  // every run.
  uint32_t seed = 7;
  for (int i = 0; i < 30000; ++i) {
    seed = seed * 1103515245 + 12345;
    // Each line has 60 letters and a line break. About 29500 letters from an alphabet of 26 hold
    // some 4.7 bits each, so they cannot be expected to pack below about 17 KB: too much for a
    // volume of 10240 bytes, but not for one of 30720.
    comment += i % 61 == 60 ? '\n' : static_cast<char>('a' + (seed >> 16) % 26);
  }
  writeFile(root() / "c.txt", comment);
  for (const char* password : {"", "-hpsecret"}) {
    SCOPED_TRACE(password);
    std::vector<std::string> args = {"a", "-m1", "-v10k", "-zc.txt", "arc.zup", "f.bin"};
    if (*password != '\0') args.insert(args.begin() + 1, password);
    const RunResult r = zup(args);
    EXPECT_EQ(r.exitCode, 2) << r.all();
    EXPECT_NE(r.all().find("ERROR: The archive comment ("), std::string::npos) << r.all();
    // The message shows the archive name as it was given, without a part number.
    EXPECT_NE(r.all().find(" bytes packed) does not fit in the first volume arc.zup"), std::string::npos);
    EXPECT_TRUE(volumeFiles(root()).empty());
    EXPECT_TRUE(interimFiles(root()).empty());
    // Position 2 is ahead of -v10k with or without the password switch, so the first volume gets
    // 30720 bytes and the later ones 10240.
    args.insert(args.begin() + 2, "-v30k");
    const RunResult fits = zup(args);
    ASSERT_EQ(fits.exitCode, 0) << fits.all();
    const std::vector<std::string> names = volumeFiles(root());
    ASSERT_GE(names.size(), 3u);
    const std::vector<uint64_t> sizes = sizesOf(root(), names);
    EXPECT_LE(sizes[0], 30720u);
    // Up to 15 bytes less are accepted, as encrypted headers can leave a volume slightly short.
    EXPECT_GE(sizes[0], 30720u - 15);
    EXPECT_LE(sizes[1], 10240u);
    EXPECT_GE(sizes[1], 10240u - 15);
    std::vector<std::string> t = {"t", "arc.part1.zup"};
    if (*password != '\0') t.insert(t.begin() + 1, "-psecret");
    const RunResult tr = zup(t);
    EXPECT_EQ(tr.exitCode, 0) << tr.all();
    // The first 60 characters are the whole first line of the comment, up to its line break.
    EXPECT_NE(tr.out.find(comment.substr(0, 60)), std::string::npos);
    // The next pass uses the same directory and expects to find no volumes after its refused
    // command.
    for (const std::string& n : names) fs::remove(root() / n);
  }
}

// -v alone: the free space of the target's file system, far more than this archive needs.
TEST_F(Volumes, DetectedSizeIsTheFreeSpace) {
  writeFile(root() / "f.bin", makeData(100000, 6, false));
  const RunResult r = zup({"a", "-v", "arc.zup", "f.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.all();
  // A set that ends after one volume keeps the plain name, without a part number.
  EXPECT_EQ(volumeFiles(root()), std::vector<std::string>{"arc.zup"});
}

TEST_F(Volumes, PauseAsksBeforeEachVolume) {
  writeFile(root() / "f.bin", makeData(250000, 4, false));
  // Three volumes need two answers, because the first one is created without a question.
  const RunResult yes = zup({"a", "-m1", "-v100k", "-vp", "arc.zup", "f.bin"}, "Y\nY\n");
  EXPECT_EQ(yes.exitCode, 0) << yes.all();
  EXPECT_NE(yes.all().find("Create next volume ?"), std::string::npos);
  EXPECT_EQ(volumeFiles(root()).size(), 3u);
  for (const std::string& n : volumeFiles(root())) fs::remove(root() / n);
  // The refusal comes at the first question, before the second volume, and ends the program with
  // 255.
  const RunResult no = zup({"a", "-m1", "-v100k", "-vp", "arc.zup", "f.bin"}, "N\n");
  EXPECT_EQ(no.exitCode, 255) << no.all();
}

// An archive that exists is updated as one file whatever -v asks: a, u, f and m keep it whole
// (stored, packed, solid, encrypted, with a comment), and the result tests and extracts.
TEST_F(Volumes, ExistingArchiveIsUpdatedAsOneFile) {
  struct Case {
    const char* what;
    std::vector<std::string> create;  // switches of the archive's creation
    const char* command;
    std::vector<std::string> update;  // switches of the update, beside -v100k
    std::vector<std::string> password;
  };
  const Case cases[] = {
      {"stored", {"-m0"}, "a", {"-m0"}, {}},
      {"packed", {"-m1"}, "u", {"-m3"}, {}},
      {"solid append", {"-m2", "-s"}, "a", {"-m2"}, {}},
      {"solid repack", {"-m2", "-s"}, "f", {"-m2"}, {}},
      {"password", {"-m1", "-psecret"}, "a", {"-m1", "-psecret"}, {"-psecret"}},
      {"encrypted headers", {"-m1", "-hpsecret"}, "u", {"-m1", "-hpsecret"}, {"-psecret"}},
      {"with a comment", {"-m1"}, "m", {"-m1", "-zc.txt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path src = dir.path() / "src";
    makeTree(src, 150000, 5);
    // zup runs inside src while the archive lies one level up, so the stored names start with d/
    // and the archive can never be added to itself.
    const auto run = [&](std::vector<std::string> args) { return runZup(src, args); };
    std::vector<std::string> a = {"a", "-r"};
    a.insert(a.end(), c.create.begin(), c.create.end());
    a.insert(a.end(), {"../one.zup", "d"});
    ASSERT_EQ(run(a).exitCode, 0);
    // f replaces a file that is newer on disk; the others add one that is new.
    const std::string text = makeData(60000, 20, true);
    writeFile(src / "d" / "text.txt", text);
    // This time is the start of the year 2100 in UTC, so the file is newer than its archived copy
    // whenever the test runs. u and f need that to replace it.
    setMtime(src / "d" / "text.txt", 4102444800, 0);
    writeFile(src / "new.bin", makeData(250000, 21, false));
    writeFile(src / "c.txt", "Updated comment\n");
    std::vector<std::string> u = {c.command, "-v100k", "-y"};
    u.insert(u.end(), c.update.begin(), c.update.end());
    u.insert(u.end(), {"../one.zup", "d/text.txt", "new.bin"});
    const RunResult ur = run(u);
    ASSERT_EQ(ur.exitCode, 0) << ur.all();
    EXPECT_EQ(volumeFiles(dir.path(), "one"), std::vector<std::string>{"one.zup"});
    // Shows that the size limit really was passed over: 100k is 102400 bytes. large.bin alone
    // brings 150000 random bytes, so this holds for f too, which does not add new.bin.
    EXPECT_GT(fs::file_size(dir.path() / "one.zup"), 102400u);
    EXPECT_TRUE(interimFiles(dir.path()).empty());
    // m deletes the files it has archived. The checks below therefore compare with `text` and with
    // newly made data, not with the files on disk.
    if (std::string(c.command) == "m") {
      EXPECT_FALSE(fs::exists(src / "new.bin"));
      EXPECT_FALSE(fs::exists(src / "d" / "text.txt"));
    }
    std::vector<std::string> t = {"t"};
    t.insert(t.end(), c.password.begin(), c.password.end());
    t.push_back("one.zup");
    const RunResult tr = runZup(dir.path(), t);
    EXPECT_EQ(tr.exitCode, 0) << tr.all();
    EXPECT_NE(tr.out.find("All OK"), std::string::npos);
    if (std::string(c.what) == "with a comment") {
      EXPECT_NE(tr.out.find("Updated comment"), std::string::npos);
    }
    std::vector<std::string> x = {"x"};
    x.insert(x.end(), c.password.begin(), c.password.end());
    x.insert(x.end(), {"one.zup", "out/"});
    const RunResult xr = runZup(dir.path(), x);
    EXPECT_EQ(xr.exitCode, 0) << xr.all();
    EXPECT_EQ(readFile(dir.path() / "out" / "d" / "large.bin"), readFile(src / "d" / "large.bin"));
    EXPECT_EQ(readFile(dir.path() / "out" / "d" / "text.txt"), text);
    EXPECT_EQ(readFile(dir.path() / "out" / "d" / "sub" / "s4.bin"), readFile(src / "d" / "sub" / "s4.bin"));
    // f only refreshes names the archive already has, so new.bin is not expected after it.
    if (std::string(c.command) != "f") {
      EXPECT_EQ(readFile(dir.path() / "out" / "new.bin"), makeData(250000, 21, false));
    }
  }
}

// An archive of only a marker and an empty main header holds nothing: it is made anew, and
// with -v as a set of volumes of exactly the asked size.
TEST_F(Volumes, EmptyArchiveIsMadeAnewAsVolumes) {
  writeFile(root() / "f.bin", makeData(250000, 4, false));
  writeFile(root() / "g.txt", "small\n");
  ASSERT_EQ(zup({"a", "-m0", "plain.zup", "g.txt"}).exitCode, 0);
  // Cutting a real archive gives a marker and main header that zup itself wrote, with the entry
  // for g.txt removed.
  writeFile(root() / "arc.zup", readFile(root() / "plain.zup").substr(0, 20));
  const RunResult r = zup({"a", "-m0", "-v100k", "arc.zup", "f.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.all();
  const std::vector<std::string> names = volumeFiles(root());
  // The full list must match, so the empty arc.zup has to be gone as well; left in place, it would
  // show up as a fourth name.
  ASSERT_EQ(names, (std::vector<std::string>{"arc.part1.zup", "arc.part2.zup", "arc.part3.zup"}));
  const std::vector<uint64_t> sizes = sizesOf(root(), names);
  EXPECT_EQ(sizes[0], 102400u);
  EXPECT_EQ(sizes[1], 102400u);
  // The first two volumes take at most 204800 of the 250000 bytes, so the third holds only the
  // rest.
  EXPECT_LT(sizes[2], 102400u);
  const RunResult x = zup({"x", "arc.part1.zup", "out/"});
  EXPECT_EQ(x.exitCode, 0) << x.all();
  EXPECT_EQ(readFile(root() / "out" / "f.bin"), readFile(root() / "f.bin"));
}

}  // namespace
}  // namespace zup::test
