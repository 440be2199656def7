#pragma once
// The coding of a recovery record: the protected area is cut into 512-byte sectors (the last
// one padded with zeros); each sector gets a 16-bit check in the sector table, and R parity
// sectors hold the XOR of every sector whose index leaves remainder k modulo R. One damaged
// sector per group is restored from its group's parity; the checks find which one it is and
// where bytes were inserted or lost. Buffers only: no files.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zup {

inline constexpr size_t kRecoverySectorSize = 512;
inline constexpr uint32_t kMaxRecoverySectors = 524288;
// The data CRC of the record starts from this register (not from 0xFFFFFFFF).
inline constexpr uint32_t kRecordCrcStart = 0x0FFFFFFF;
// Header sizes of the two record forms: the "RR" sub-block and the older 0x78 block.
inline constexpr size_t kRecordHeadSize = 54;
inline constexpr size_t kOldRecordHeadSize = 26;
inline constexpr size_t kRecordSubDataSize = 20;

// The number of recovery sectors for `amount` (> 0 sectors, < 0 a percentage, 0 none) over
// an area of `areaLength` bytes.
[[nodiscard]] uint32_t RecoverySectors(int64_t amount, uint64_t areaLength);

// The number of data sectors of an area: its length divided by 512, rounded up.
[[nodiscard]] inline uint64_t dataSectorCount(uint64_t areaLength) {
  return (areaLength + kRecoverySectorSize - 1) / kRecoverySectorSize;
}

// The table entry of one 512-byte sector: the low 16 bits of the CRC-32 register after
// running it from 0xFFFFFFFF over the sector, without the final complement.
[[nodiscard]] uint16_t SectorCheck(const uint8_t* sector);

// `into` ^= `from` over one sector.
void xorSector(uint8_t* into, const uint8_t* from);

// The parity sectors of an area, fed one sector at a time in order.
class RecoveryParity {
 public:
  explicit RecoveryParity(uint32_t sectors) : sectors_(sectors), parity_(size_t{sectors} * kRecoverySectorSize) {}
  // XORs the next data sector (index = sectors added so far) into its group's parity.
  void add(const uint8_t* sector) {
    xorSector(&parity_[next_ * kRecoverySectorSize], sector);
    if (++next_ == sectors_) next_ = 0;
  }
  [[nodiscard]] uint8_t* group(uint32_t k) { return &parity_[size_t{k} * kRecoverySectorSize]; }
  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return parity_; }
  [[nodiscard]] uint32_t sectors() const { return sectors_; }

 private:
  uint32_t sectors_;
  uint32_t next_ = 0;
  std::vector<uint8_t> parity_;
};

// The sector check of a 512-byte window that slides over a buffer one byte at a time: the
// CRC-32 register is linear, so the byte that leaves the window is taken out with one table
// look-up instead of running the whole window again.
class SectorCheckWindow {
 public:
  // Starts on the window at `data` (512 bytes readable).
  void start(const uint8_t* data);
  // Moves the window one byte on: `leaving` is its first byte, `entering` the byte after it.
  void slide(uint8_t leaving, uint8_t entering);
  [[nodiscard]] uint16_t check() const { return static_cast<uint16_t>(reg_); }

 private:
  uint32_t reg_ = 0;
};

}  // namespace zup
