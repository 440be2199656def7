#pragma once

#include <cstdint>

#include "zup/fs/file_times.h"

namespace zup::testkit {

// An archive time from its calendar fields, for tables of cases.
inline ArchiveTime makeTime(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s,
                            uint32_t frac = 0) {
  ArchiveTime t;
  t.Year = y;
  t.Month = mo;
  t.Day = d;
  t.Hour = h;
  t.Minute = mi;
  t.Second = s;
  t.Fraction = frac;
  return t;
}

}  // namespace zup::testkit
