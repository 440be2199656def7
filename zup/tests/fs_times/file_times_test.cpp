/*
 * Checks the archive time type and its encodings: the packed DOS form with two-second steps, the
 * 100-ns file time, and the extended field that restores what the DOS form loses. Later tests use
 * the same type for before and after limits and for reading and setting the times of a real file.
 * The extended field is tested by writing it, comparing bytes, and reading it back together with
 * the DOS time it refines. All calendar values rely on the time zone being set to UTC before any
 * test runs.
 */
#include "zup/fs/file_times.h"

#include <gtest/gtest.h>

#include "zup/tests/common/archive_time_fixture.h"
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zup {
namespace {

// Local time is the test's UTC so that calendar fields are predictable.
const bool kUtc = [] {
  // This runs during static initialisation, ahead of the tests; tzset makes the C library take up
  // the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

using testkit::makeTime;

TEST(ArchiveTimeTest, DosTimeOfTheMillennium) {
  // The year counts from 1980 in the top bits: 20 << 25 is 0x28000000, month 1 << 21 is 0x200000
  // and day 1 << 16 is 0x10000, which add up to 0x28210000.
  EXPECT_EQ(makeTime(2000, 1, 1, 0, 0, 0).ToDos(), 0x28210000u);
  ArchiveTime t;
  t.FromDos(0x28210000u);
  EXPECT_TRUE(t.Equal(makeTime(2000, 1, 1, 0, 0, 0)));
  EXPECT_EQ(t.WeekDay, 6u);  // a Saturday
  EXPECT_EQ(t.YearDay, 0u);
}

TEST(ArchiveTimeTest, DosTimeKeepsEvenSecondsAndDropsOddOnes) {
  ArchiveTime t;
  t.FromDos(makeTime(2021, 6, 15, 13, 45, 30).ToDos());
  EXPECT_EQ(t.Second, 30u);
  // Seconds are stored halved, so 31 becomes 15 and comes back as 30.
  t.FromDos(makeTime(2021, 6, 15, 13, 45, 31).ToDos());
  EXPECT_EQ(t.Second, 30u);
  EXPECT_EQ(t.Minute, 45u);
  EXPECT_EQ(t.Hour, 13u);
  // Days before 15 June 2021: 31 + 28 + 31 + 30 + 31 + 14 = 165, counted from 0.
  EXPECT_EQ(t.YearDay, 165u);
  // Years the DOS form cannot hold are clamped, and an unset time stays 0.
  EXPECT_EQ(makeTime(1975, 3, 1, 0, 0, 0).ToDos(), 0x00210000u);
  // The clamped value above is 1 January 1980, so month and day are reset along with the year.
  // Zero stays free to mean unset, since a real date has a month and a day of at least 1.
  EXPECT_EQ(ArchiveTime{}.ToDos(), 0u);
}

TEST(ArchiveTimeTest, FileTimeRoundTripWithFraction) {
  // 2000-01-01 00:00:00 UTC as a file time, plus 0.1234567 s.
  const uint64_t ft = kUnixEpochFileTime + 946684800ULL * 10000000ULL + 1234567;
  ArchiveTime t;
  t.FromFileTime(ft);
  EXPECT_TRUE(t.Equal(makeTime(2000, 1, 1, 0, 0, 0, 1234567)));
  EXPECT_EQ(t.ToFileTime(), ft);
  ArchiveTime unset;
  unset.FromFileTime(0);
  EXPECT_FALSE(unset.IsSet());
  EXPECT_EQ(unset.ToFileTime(), 0u);
  // Leap-year day of year: 2024-03-01 is day 60 (0-based).
  t.FromFileTime(kUnixEpochFileTime + 1709251200ULL * 10000000ULL);
  EXPECT_EQ(t.Month, 3u);
  // 31 + 29 = 60; in a common year 1 March would be day 59.
  EXPECT_EQ(t.YearDay, 60u);
}

TEST(ArchiveTimeTest, Comparisons) {
  // The two times differ by a single 100-ns unit, so a comparison that stopped at whole seconds
  // would fail here.
  const ArchiveTime a = makeTime(2020, 5, 1, 10, 0, 0, 5);
  const ArchiveTime b = makeTime(2020, 5, 1, 10, 0, 0, 6);
  EXPECT_TRUE(a.IsBefore(b));
  EXPECT_TRUE(b.IsAfter(a));
  EXPECT_FALSE(a.IsBefore(a));
  EXPECT_FALSE(a.Equal(b));
}

// One row of the table below; an empty expected vector means that no field is written at all, not
// even its flags.
struct ExtCase {
  const char* name;
  ArchiveTime mtime;
  int mode;
  std::vector<uint8_t> expected;
};

TEST(ExtendedTimeTest, ModificationTimeByPrecision) {
  // The first two bytes are little-endian flags with four bits per time, the modification time on
  // top. In those four bits 8 means present, 4 adds the odd second and the low two count the
  // fraction bytes, so 0xF0 is 8 + 4 + 3. Fraction bytes are the highest of a 24-bit value, stored
  // low byte first: for 0x123456 mode 2 keeps 0x12 and mode 3 keeps 0x34, 0x12. An even second
  // without a fraction needs nothing beyond the DOS time.
  const std::vector<ExtCase> cases = {
      {"even, no fraction, mode 4", makeTime(2020, 1, 2, 3, 4, 6), 4, {}},
      {"odd second, mode 4", makeTime(2020, 1, 2, 3, 4, 7), 4, {0x00, 0xC0}},
      {"odd second, mode 1", makeTime(2020, 1, 2, 3, 4, 7, 0x123456), 1, {0x00, 0xC0}},
      {"even with fraction, mode 1", makeTime(2020, 1, 2, 3, 4, 6, 0x123456), 1, {}},
      {"fraction, mode 2", makeTime(2020, 1, 2, 3, 4, 6, 0x123456), 2, {0x00, 0x90, 0x12}},
      {"fraction, mode 3", makeTime(2020, 1, 2, 3, 4, 6, 0x123456), 3, {0x00, 0xA0, 0x34, 0x12}},
      {"fraction, mode 4", makeTime(2020, 1, 2, 3, 4, 6, 0x123456), 4, {0x00, 0xB0, 0x56, 0x34, 0x12}},
      {"odd with fraction, mode 4",
       makeTime(2020, 1, 2, 3, 4, 7, 0x123456),
       4,
       {0x00, 0xF0, 0x56, 0x34, 0x12}},
      {"mode 0", makeTime(2020, 1, 2, 3, 4, 7, 0x123456), 0, {}},
  };
  for (const ExtCase& c : cases) {
    const ArchiveTime times[4] = {c.mtime, {}, {}, {}};
    TimeModes modes;
    modes.mode[0] = c.mode;
    EXPECT_EQ(WriteExtendedTime(times, modes), c.expected) << c.name;
    if (c.expected.empty()) continue;
    ArchiveTime back[4];
    // The field holds no date for the modification time, so the reader must be given its DOS time
    // as a base. Only seconds are compared, because lower modes cut the fraction.
    ASSERT_TRUE(ReadExtendedTime(c.expected.data(), c.expected.size(), c.mtime.ToDos(), back)) << c.name;
    EXPECT_EQ(back[0].Second, c.mtime.Second) << c.name;
  }
}

TEST(ExtendedTimeTest, CreationTimeAtPrecisionTwoKeepsTopByte) {
  const ArchiveTime ctime = makeTime(2019, 12, 31, 23, 59, 58, 0x7ABCDE);
  // The creation time uses the next four flag bits, hence 0x09 in the second byte: 8 for present
  // plus one fraction byte. Unlike the modification time it brings its own four-byte DOS time,
  // placed before the fraction.
  const ArchiveTime times[4] = {makeTime(2020, 1, 1, 0, 0, 0), ctime, {}, {}};
  TimeModes modes;
  modes.mode[1] = 2;
  const std::vector<uint8_t> field = WriteExtendedTime(times, modes);
  const uint32_t dos = ctime.ToDos();
  const std::vector<uint8_t> expected = {0x00,
                                         0x09,
                                         static_cast<uint8_t>(dos),
                                         static_cast<uint8_t>(dos >> 8),
                                         static_cast<uint8_t>(dos >> 16),
                                         static_cast<uint8_t>(dos >> 24),
                                         0x7A};
  EXPECT_EQ(field, expected);
  ArchiveTime back[4];
  ASSERT_TRUE(ReadExtendedTime(field.data(), field.size(), times[0].ToDos(), back));
  // The two dropped low bytes come back as zero, which limits this mode to steps of 65536 units,
  // about 6.55 ms.
  EXPECT_EQ(back[1].Fraction, 0x7A0000u);
  EXPECT_EQ(back[1].Fraction % 65536, 0u);
  EXPECT_EQ(back[1].Second, 58u);
  EXPECT_FALSE(back[2].IsSet());
  EXPECT_FALSE(back[3].IsSet());
}

TEST(ExtendedTimeTest, AllFourTimesRoundTrip) {
  // Three of the seconds are odd and one is even, so both states of the odd-second flag appear in
  // one field.
  const ArchiveTime times[4] = {
      makeTime(2001, 2, 3, 4, 5, 7, 1111111), makeTime(2002, 3, 4, 5, 6, 9, 2222222),
      makeTime(2003, 4, 5, 6, 7, 10, 3333333), makeTime(2004, 5, 6, 7, 8, 11, 4444444)};
  TimeModes modes;
  for (int& m : modes.mode) m = 4;
  const std::vector<uint8_t> field = WriteExtendedTime(times, modes);
  ArchiveTime back[4];
  ASSERT_TRUE(ReadExtendedTime(field.data(), field.size(), times[0].ToDos(), back));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(back[i].Equal(times[i])) << i;
  // Every cut of the field is detected, never read past.
  for (size_t n = 2; n < field.size(); ++n) EXPECT_FALSE(ReadExtendedTime(field.data(), n, 0, back)) << n;
}

TEST(TimeLimitsTest, BeforeAndAfterAreStrict) {
  const ArchiveTime t = makeTime(2022, 7, 1, 12, 0, 0);
  const ArchiveTime unset;
  // An unset limit excludes nothing; the first limit is the before one, the second the after one.
  EXPECT_TRUE(PassesTimeLimits(t, unset, unset));
  EXPECT_FALSE(PassesTimeLimits(t, t, unset));  // -tb with the file's exact time excludes it
  EXPECT_FALSE(PassesTimeLimits(t, unset, t));  // so does -ta
  EXPECT_TRUE(PassesTimeLimits(t, makeTime(2022, 7, 1, 12, 0, 1), unset));
  EXPECT_TRUE(PassesTimeLimits(t, unset, makeTime(2022, 7, 1, 11, 59, 59)));
  // Both limits must hold: this time is before 2023 but not after it.
  EXPECT_FALSE(PassesTimeLimits(t, makeTime(2023, 1, 1, 0, 0, 0), makeTime(2023, 1, 1, 0, 0, 0)));
  // The command line's form: 100-ns units since 1970.
  const int64_t unix100ns = static_cast<int64_t>(t.ToFileTime() - kUnixEpochFileTime);
  // One unit of 100 ns is enough to change the answer, so the conversion from the 1970 base may
  // not round.
  EXPECT_FALSE(PassesTimeLimits(t, std::optional<int64_t>(unix100ns), std::nullopt));
  EXPECT_TRUE(PassesTimeLimits(t, std::optional<int64_t>(unix100ns + 1), std::nullopt));
  EXPECT_TRUE(PassesTimeLimits(t, std::nullopt, std::optional<int64_t>(unix100ns - 1)));
}

TEST(FileTimesTest, SetAndGetByName) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("zup_times_" + std::to_string(getpid()));
  std::ofstream(file) << "x";
  // 1234500 units of 100 ns are exactly 123450 microseconds, so the equality check survives
  // storage at microsecond precision.
  const ArchiveTime mtime = makeTime(2010, 10, 10, 10, 10, 11, 1234500);
  const ArchiveTime atime = makeTime(2011, 11, 11, 11, 11, 12);
  ASSERT_TRUE(SetTimesByName(file.string(), &mtime, nullptr, &atime));
  ArchiveTime m, c, a;
  // The creation time is fetched but not compared, since none was set above.
  ASSERT_TRUE(GetTimesByName(file.string(), &m, &c, &a));
  EXPECT_TRUE(m.Equal(mtime));
  EXPECT_TRUE(a.Equal(atime));
  // An unset time leaves the file's time alone.
  const ArchiveTime unset;
  // Having nothing to change still counts as success.
  ASSERT_TRUE(SetTimesByName(file.string(), &unset, nullptr, nullptr));
  ASSERT_TRUE(GetTimesByName(file.string(), &m, nullptr, nullptr));
  EXPECT_TRUE(m.Equal(mtime));
  std::filesystem::remove(file);
  EXPECT_FALSE(GetTimesByName(file.string(), &m, nullptr, nullptr));
}

}  // namespace
}  // namespace zup
