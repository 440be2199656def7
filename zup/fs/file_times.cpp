/*
 * Converts file times between a local broken-down record, 100-ns ticks, POSIX stamps and MS-DOS
 * values, packs them into the extended-time field, and reads or sets them on disk. Ticks are the
 * hub: POSIX stamps pass through them both ways and ordering compares them, so results depend on
 * the time zone of the process. DOS values come straight from the record's fields. Year 0 means
 * not set, and tick 0 is kept for it.
 */
#include "zup/fs/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace zup {
namespace {

constexpr uint64_t kTicksPerSecond = 10000000ULL;

bool isLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// February counts 28 days in the table and the leap day is added only past it: 2024-03-01 gives 31
// + 28 + 1 = 60, counted from 0. Day 0, which a DOS date can hold, is taken as the first so the
// subtraction cannot wrap.
uint32_t dayOfYear(uint32_t year, uint32_t month, uint32_t day) {
  static constexpr uint32_t kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint32_t yday = day > 0 ? day - 1 : 0;
  for (uint32_t m = 1; m < month && m <= 12; ++m) yday += kMonthLength[m - 1];
  if (month > 2 && isLeapYear(year)) ++yday;
  return yday;
}

// Day of week (0 Sunday) by Sakamoto's method for the Gregorian calendar.
uint32_t dayOfWeek(uint32_t year, uint32_t month, uint32_t day) {
  static constexpr int kOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // DOS dates give the month four bits, so 0 and 13 to 15 can arrive here and would index outside
  // kOffset.
  if (month < 1 || month > 12) return 0;
  int y = static_cast<int>(year);
  // January and February count towards the previous year, which puts the leap day last. 2024-03-01
  // gives 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
  if (month < 3) --y;
  return static_cast<uint32_t>((y + y / 4 - y / 100 + y / 400 + kOffset[month - 1] + static_cast<int>(day)) %
                               7);
}

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void ArchiveTime::FromFileTime(uint64_t fileTime) {
  *this = ArchiveTime{};
  if (fileTime == 0) return;
  const int64_t sinceEpoch = static_cast<int64_t>(fileTime - kUnixEpochFileTime);
  int64_t seconds = sinceEpoch / static_cast<int64_t>(kTicksPerSecond);
  int64_t fraction = sinceEpoch % static_cast<int64_t>(kTicksPerSecond);
  // Division truncates toward zero, but Fraction must not be negative. One tick before 1970 gives
  // 0 and -1, which becomes second -1 and fraction 9999999.
  if (fraction < 0) {
    fraction += static_cast<int64_t>(kTicksPerSecond);
    --seconds;
  }
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return;
  Year = static_cast<uint32_t>(local.tm_year + 1900);
  Month = static_cast<uint32_t>(local.tm_mon + 1);
  Day = static_cast<uint32_t>(local.tm_mday);
  Hour = static_cast<uint32_t>(local.tm_hour);
  Minute = static_cast<uint32_t>(local.tm_min);
  Second = static_cast<uint32_t>(local.tm_sec);
  Fraction = static_cast<uint32_t>(fraction);
  WeekDay = static_cast<uint32_t>(local.tm_wday);
  YearDay = dayOfYear(Year, Month, Day);
}

uint64_t ArchiveTime::ToFileTime() const {
  if (!IsSet()) return 0;
  tm local{};
  local.tm_year = static_cast<int>(Year) - 1900;
  local.tm_mon = static_cast<int>(Month) - 1;
  local.tm_mday = static_cast<int>(Day);
  local.tm_hour = static_cast<int>(Hour);
  local.tm_min = static_cast<int>(Minute);
  local.tm_sec = static_cast<int>(Second);
  // Lets mktime decide whether daylight saving applied. In the hour repeated when clocks go back
  // the record cannot tell which pass was meant, so a round trip may shift by an hour.
  local.tm_isdst = -1;
  const time_t t = mktime(&local);
  const int64_t ticks = static_cast<int64_t>(t) * static_cast<int64_t>(kTicksPerSecond) +
                        static_cast<int64_t>(kUnixEpochFileTime) + Fraction;
  // A set time at or before the start of 1601 becomes 1, because 0 would read as not set.
  return ticks > 0 ? static_cast<uint64_t>(ticks) : 1;
}

void ArchiveTime::FromTimespec(const timespec& ts) {
  const int64_t ticks = static_cast<int64_t>(ts.tv_sec) * static_cast<int64_t>(kTicksPerSecond) +
                        ts.tv_nsec / 100 + static_cast<int64_t>(kUnixEpochFileTime);
  FromFileTime(ticks > 0 ? static_cast<uint64_t>(ticks) : 1);
}

// Check IsSet first, as fillTimes does: a record that is not set yields a stamp in 1601, not a
// zero one.
timespec ArchiveTime::ToTimespec() const {
  const int64_t ticks = static_cast<int64_t>(ToFileTime()) - static_cast<int64_t>(kUnixEpochFileTime);
  timespec ts{};
  int64_t seconds = ticks / static_cast<int64_t>(kTicksPerSecond);
  int64_t rest = ticks % static_cast<int64_t>(kTicksPerSecond);
  if (rest < 0) {
    rest += static_cast<int64_t>(kTicksPerSecond);
    --seconds;
  }
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

uint32_t ArchiveTime::ToDos() const {
  if (!IsSet()) return 0;
  if (Year < 1980) return (1U << 21) | (1U << 16);  // 1980-01-01 00:00:00
  if (Year > 2107) return (127U << 25) | (12U << 21) | (31U << 16) | (23U << 11) | (59U << 5) | 29U;
  // Halving drops the odd second: 31 is stored as 15 and comes back as 30. WriteExtendedTime keeps
  // the lost second in a flag.
  return ((Year - 1980) << 25) | ((Month & 0x0F) << 21) | ((Day & 0x1F) << 16) | ((Hour & 0x1F) << 11) |
         ((Minute & 0x3F) << 5) | ((Second / 2) & 0x1F);
}

// Fields are unpacked without range checks, so month 0 or second 62 can appear. Year is at least
// 1980, so even input 0 gives a record that counts as set.
void ArchiveTime::FromDos(uint32_t dosTime) {
  Second = (dosTime & 0x1F) * 2;
  Minute = (dosTime >> 5) & 0x3F;
  Hour = (dosTime >> 11) & 0x1F;
  Day = (dosTime >> 16) & 0x1F;
  Month = (dosTime >> 21) & 0x0F;
  Year = (dosTime >> 25) + 1980;
  Fraction = 0;
  YearDay = dayOfYear(Year, Month, Day);
  WeekDay = dayOfWeek(Year, Month, Day);
}

void ArchiveTime::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  FromTimespec(ts);
}

// A time that is not set counts as 0 and sorts before every set one, which gives at least 1.
bool ArchiveTime::IsBefore(const ArchiveTime& other) const { return ToFileTime() < other.ToFileTime(); }
bool ArchiveTime::IsAfter(const ArchiveTime& other) const { return ToFileTime() > other.ToFileTime(); }

bool ArchiveTime::Equal(const ArchiveTime& other) const {
  return Year == other.Year && Month == other.Month && Day == other.Day && Hour == other.Hour &&
         Minute == other.Minute && Second == other.Second && Fraction == other.Fraction;
}

// Each time has four flag bits, modification in the highest group: 8 present, 4 odd second, the
// low two the number of fraction bytes. A modification time with second 31 and no fraction, stored
// alone, gives group 12, flags 0xC000 and the bytes 00 C0.
std::vector<uint8_t> WriteExtendedTime(const ArchiveTime (&times)[4], const TimeModes& modes) {
  std::vector<uint8_t> data;
  uint16_t flags = 0;
  for (int i = 0; i < 4; ++i) {
    const ArchiveTime& t = times[i];
    const int m = modes.mode[i];
    if (m <= 0 || !t.IsSet()) continue;
    const bool odd = (t.Second & 1) != 0;
    // An even second without a fraction worth storing is already said by the DOS time.
    if (i == kTimeModification && !odd && (m == 1 || t.Fraction == 0)) continue;
    unsigned group = odd ? 12 : 8;
    if (i != kTimeModification) putLe32(data, t.ToDos());
    if (t.Fraction != 0) {
      // The fraction fits in 24 bits and is written lowest kept byte first. Mode 4 shifts by 0, 8
      // and 16, mode 3 by 8 and 16, mode 2 by 16 alone.
      for (int k = (m > 4 ? 4 : m); k >= 2; --k) {
        data.push_back(static_cast<uint8_t>(t.Fraction >> ((32 - 8 * k) % 32)));
        ++group;
      }
    }
    flags = static_cast<uint16_t>(flags | (group << (12 - 4 * i)));
  }
  if (flags == 0) return {};
  data.insert(data.begin(), {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)});
  return data;
}

bool ReadExtendedTime(const uint8_t* data, size_t size, uint32_t dosFileTime, ArchiveTime (&times)[4]) {
  for (ArchiveTime& t : times) t = ArchiveTime{};
  times[kTimeModification].FromDos(dosFileTime);
  if (size < 2) return size == 0;
  const unsigned flags = data[0] | (data[1] << 8);
  size_t pos = 2;
  for (int i = 0; i < 4; ++i) {
    const unsigned group = (flags >> (12 - 4 * i)) & 0x0F;
    if ((group & 8) == 0) continue;
    ArchiveTime& t = times[i];
    if (i != kTimeModification) {
      // pos never passes size, since each advance is checked first, so this subtraction cannot
      // wrap.
      if (size - pos < 4) return false;
      t.FromDos(data[pos] | (data[pos + 1] << 8) | (data[pos + 2] << 16) |
                (static_cast<uint32_t>(data[pos + 3]) << 24));
      pos += 4;
    }
    if (group & 4) ++t.Second;
    const unsigned count = group & 3;
    if (size - pos < count) return false;
    uint32_t fraction = 0;
    // Low bytes that were not stored read as zero: with count 2 the shifts are 8 and 16, matching
    // mode 3 of the writer.
    for (unsigned j = 0; j < count; ++j)
      fraction |= static_cast<uint32_t>(data[pos + j]) << (8 * (j + 3 - count));
    pos += count;
    // Three bytes can say more than a second holds; keep the record within its range.
    t.Fraction = fraction > 9999999 ? 9999999 : fraction;
  }
  return true;
}

bool PassesTimeLimits(const ArchiveTime& fileTime, const ArchiveTime& timeBefore,
                      const ArchiveTime& timeAfter) {
  // A file time that is not set counts as 0, so it passes a timeBefore limit and fails a timeAfter
  // limit.
  if (timeBefore.IsSet() && !fileTime.IsBefore(timeBefore)) return false;
  if (timeAfter.IsSet() && !fileTime.IsAfter(timeAfter)) return false;
  return true;
}

}  // namespace zup

namespace zup {
namespace {

bool timesFromStatx(int dirFd, const char* path, int flags, ArchiveTime* mtime, ArchiveTime* ctime,
                    ArchiveTime* atime) {
  struct statx st {};
  if (statx(dirFd, path, flags, STATX_MTIME | STATX_ATIME | STATX_BTIME, &st) != 0) return false;
  const auto toTime = [](const statx_timestamp& t, ArchiveTime* out) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    out->FromTimespec(ts);
  };
  if (mtime) toTime(st.stx_mtime, mtime);
  if (atime) toTime(st.stx_atime, atime);
  if (ctime) {
    *ctime = ArchiveTime{};
    // The kernel clears this bit when the file system reports no birth time; ctime then stays not
    // set.
    if (st.stx_mask & STATX_BTIME) toTime(st.stx_btime, ctime);
  }
  return true;
}

void fillTimes(timespec (&ts)[2], const ArchiveTime* mtime, const ArchiveTime* atime) {
  // Both system calls expect access first, then modification. UTIME_OMIT keeps the stamp on disk
  // where a time is null or not set.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  if (atime && atime->IsSet()) ts[0] = atime->ToTimespec();
  if (mtime && mtime->IsSet()) ts[1] = mtime->ToTimespec();
}

}  // namespace

bool PassesTimeLimits(const ArchiveTime& fileTime, std::optional<int64_t> timeBefore,
                      std::optional<int64_t> timeAfter) {
  const auto limit = [](std::optional<int64_t> t) {
    ArchiveTime a;
    if (t) a.FromFileTime(static_cast<uint64_t>(*t + static_cast<int64_t>(kUnixEpochFileTime)));
    return a;
  };
  return PassesTimeLimits(fileTime, limit(timeBefore), limit(timeAfter));
}

bool GetTimesByName(const std::string& path, ArchiveTime* mtime, ArchiveTime* ctime, ArchiveTime* atime) {
  return timesFromStatx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mtime, ctime, atime);
}

bool GetTimes(int fd, ArchiveTime* mtime, ArchiveTime* ctime, ArchiveTime* atime) {
  // With AT_EMPTY_PATH the empty path makes statx examine fd itself.
  return timesFromStatx(fd, "", AT_EMPTY_PATH, mtime, ctime, atime);
}

bool SetTimesByName(const std::string& path, const ArchiveTime* mtime, const ArchiveTime*,
                    const ArchiveTime* atime) {
  timespec ts[2];
  fillTimes(ts, mtime, atime);
  return utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetTimes(int fd, const ArchiveTime* mtime, const ArchiveTime*, const ArchiveTime* atime) {
  timespec ts[2];
  fillTimes(ts, mtime, atime);
  return futimens(fd, ts) == 0;
}

}  // namespace zup
