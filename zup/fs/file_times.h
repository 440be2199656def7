#pragma once
// File times: the broken-down local time record used in archive headers, conversions
// between it, system file times (100-ns units since 1601-01-01 UTC) and MS-DOS times,
// the extended-time field of file headers, and the -ta/-tb/-tn/-to time limits.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zup {

struct ArchiveTime {
  uint32_t Year = 0;  // 0: the time is not set
  uint32_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  uint32_t Fraction = 0;  // 100-ns units, 0..9999999
  uint32_t WeekDay = 0;   // 0 Sunday .. 6 Saturday
  uint32_t YearDay = 0;   // 0-based

  [[nodiscard]] bool IsSet() const { return Year != 0; }

  // System file time (UTC, 100-ns units since 1601) to local broken-down time and back.
  // 0 means "not set" in both directions.
  void FromFileTime(uint64_t fileTime);
  [[nodiscard]] uint64_t ToFileTime() const;
  // POSIX time stamps (what stat() reports) to and from this record.
  void FromTimespec(const timespec& ts);
  [[nodiscard]] timespec ToTimespec() const;

  // MS-DOS date and time: seconds/2 in bits 0-4, minutes 5-10, hours 11-15, day 16-20,
  // month 21-24, years since 1980 in 25-31. Years outside 1980..2107 are clamped.
  [[nodiscard]] uint32_t ToDos() const;
  void FromDos(uint32_t dosTime);

  void Now();
  [[nodiscard]] bool IsBefore(const ArchiveTime& other) const;
  [[nodiscard]] bool IsAfter(const ArchiveTime& other) const;
  [[nodiscard]] bool Equal(const ArchiveTime& other) const;
};

// Seconds between 1601-01-01 and 1970-01-01, in 100-ns units.
inline constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;

// The four times of an entry, in the order the extended-time field keeps them.
enum TimeIndex { kTimeModification = 0, kTimeCreation = 1, kTimeAccess = 2, kTimeArchiving = 3 };

struct TimeModes {
  // Precision per time, 0 (not stored) to 4 (DOS time, odd second and three fraction bytes).
  int mode[4] = {4, 0, 0, 0};
};

// Builds the extended-time field for the four times with the given precisions. An empty
// result means nothing needs storing beyond the DOS time: no field and no FF_EXTTIME.
[[nodiscard]] std::vector<uint8_t> WriteExtendedTime(const ArchiveTime (&times)[4], const TimeModes& modes);

// Reads an extended-time field of `size` bytes. The modification time starts from
// `dosFileTime`, the other three as not set. Returns false when the field is cut short
// (the times decoded so far are kept).
[[nodiscard]] bool ReadExtendedTime(const uint8_t* data, size_t size, uint32_t dosFileTime,
                                    ArchiveTime (&times)[4]);

// The time limits of -tb/-to (timeBefore) and -ta/-tn (timeAfter); an unset limit is
// ignored. -tb keeps strictly older files, -ta strictly newer ones.
[[nodiscard]] bool PassesTimeLimits(const ArchiveTime& fileTime, const ArchiveTime& timeBefore,
                                    const ArchiveTime& timeAfter);
// The same with limits as the command line keeps them: 100-ns units since 1970-01-01 UTC.
[[nodiscard]] bool PassesTimeLimits(const ArchiveTime& fileTime, std::optional<int64_t> timeBefore,
                                    std::optional<int64_t> timeAfter);

// Times of a file by name: modification, creation (where the file system reports a birth
// time; else not set) and access. False when the file cannot be examined.
[[nodiscard]] bool GetTimesByName(const std::string& path, ArchiveTime* mtime, ArchiveTime* ctime,
                                  ArchiveTime* atime);
// Sets the times that are set (others stay unchanged). Linux cannot set a creation time; it
// is ignored. Symbolic links are not followed. False when the system refused.
[[nodiscard]] bool SetTimesByName(const std::string& path, const ArchiveTime* mtime, const ArchiveTime* ctime,
                                  const ArchiveTime* atime);
// The same on an open file descriptor.
[[nodiscard]] bool GetTimes(int fd, ArchiveTime* mtime, ArchiveTime* ctime, ArchiveTime* atime);
[[nodiscard]] bool SetTimes(int fd, const ArchiveTime* mtime, const ArchiveTime* ctime,
                            const ArchiveTime* atime);

}  // namespace zup
