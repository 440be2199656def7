#include "zup/integrity/recovery_record.h"

#include <array>
#include <cstring>

#include "zup/integrity/crc32.h"

namespace zup {

namespace {

// The register's step over one byte is linear: step(reg, b) = A(reg) ^ T[b]. Over a window
// of n bytes starting from S the register is A^n(S) ^ sum A^(n-1-i)(T[d_i]), so sliding the
// window on by one byte is one ordinary step with the entering byte, plus the leaving byte's
// term A^512(T[b]) (kept in `leave`) and the start value's change A^513(S) ^ A^512(S).
struct WindowTables {
  std::array<uint32_t, 256> leave{};
  uint32_t startChange = 0;
  const uint32_t* step = Crc32ByteTable();
  WindowTables() {
    static const uint8_t zeros[kRecoverySectorSize] = {};
    for (uint32_t b = 0; b < 256; ++b) leave[b] = Crc32(step[b], zeros, sizeof zeros);
    const uint32_t a512 = Crc32(0xFFFFFFFFu, zeros, sizeof zeros);
    startChange = Crc32(a512, zeros, 1) ^ a512;
  }
};

const WindowTables& windowTables() {
  static const WindowTables tables;
  return tables;
}

}  // namespace

uint32_t RecoverySectors(int64_t amount, uint64_t areaLength) {
  if (amount == 0) return 0;
  uint64_t sectors;
  if (amount < 0) {
    const uint64_t percent = static_cast<uint64_t>(-amount);
    sectors = areaLength * (10 * percent - 4) / 512000 + 2;
  } else {
    sectors = static_cast<uint64_t>(amount);
  }
  if (sectors * kRecoverySectorSize > areaLength) sectors = areaLength / kRecoverySectorSize + 1;
  if (sectors > 4) sectors |= 1;
  if (sectors > kMaxRecoverySectors) sectors = kMaxRecoverySectors;
  return static_cast<uint32_t>(sectors);
}

uint16_t SectorCheck(const uint8_t* sector) {
  return static_cast<uint16_t>(Crc32(0xFFFFFFFFu, sector, kRecoverySectorSize));
}

void xorSector(uint8_t* into, const uint8_t* from) {
  // Word-wide; memcpy keeps it free of alignment assumptions and compiles to plain loads.
  for (size_t i = 0; i < kRecoverySectorSize; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, into + i, 8);
    std::memcpy(&b, from + i, 8);
    a ^= b;
    std::memcpy(into + i, &a, 8);
  }
}

void SectorCheckWindow::start(const uint8_t* data) {
  (void)windowTables();
  reg_ = Crc32(0xFFFFFFFFu, data, kRecoverySectorSize);
}

void SectorCheckWindow::slide(uint8_t leaving, uint8_t entering) {
  const WindowTables& w = windowTables();
  reg_ = w.step[(reg_ ^ entering) & 0xFF] ^ (reg_ >> 8) ^ w.leave[leaving] ^ w.startChange;
}

}  // namespace zup
