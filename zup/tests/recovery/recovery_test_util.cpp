/*
 * Finds a recovery record in an archive's bytes and recomputes what it should hold, and makes
 * archives whose protected area has a wanted length. The check works on the whole file in memory:
 * it locates a header by its mark, type and CRC, compares its fields and sizes, then rebuilds the
 * table and the parity from the bytes before it. The maker first measures the overhead on a small
 * probe archive, then sizes the real payload to fit.
 */
#include "zup/tests/recovery/recovery_test_util.h"

#include <cstring>
#include <vector>

#include "zup/integrity/crc32.h"
#include "zup/integrity/recovery_record.h"

namespace zup::test {

namespace {

// Reads a little-endian number. The cast to uint8_t keeps bytes above 0x7F from being
// sign-extended, and the caller must make sure that `at + bytes` lies inside the string.
uint64_t le(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
  return v;
}

constexpr int64_t kFixedTime = 1600000000;  // even seconds: no extended time field

}  // namespace

RecordCheck checkRecord(const std::string& a) {
  RecordCheck r;
  size_t at = 0;
  for (;; ++at) {
    at = a.find("Protect+", at);
    if (at == std::string::npos) return r;
    // The mark can also occur by chance in packed data, so a hit counts only if the type, 32 bytes
    // before it, and the header's CRC fit. Otherwise the search resumes one byte further on.
    if (at < 34 || static_cast<uint8_t>(a[at - 34 + 2]) != 0x7A) continue;
    const size_t head = at - 34;
    if (head + kRecordHeadSize > a.size()) continue;
    if (HeaderCrc16(a.data() + head + 2, kRecordHeadSize - 2) != le(a, head, 2)) continue;
    r.found = true;
    r.headerPos = head;
    break;
  }
  const size_t head = r.headerPos;
  r.recoverySectors = static_cast<uint32_t>(le(a, head + 42, 4));
  r.dataSectors = le(a, head + 46, 8);
  const uint64_t dataSize = le(a, head + 7, 4);
  if (le(a, head + 3, 2) != 0xC000 || le(a, head + 26, 2) != 2 || a.compare(head + 32, 2, "RR") != 0 ||
      le(a, head + 5, 2) != kRecordHeadSize || static_cast<uint8_t>(a[head + 25]) != 0x30 ||
      static_cast<uint8_t>(a[head + 24]) != 29) {
    r.problem = "header fields";
    return r;
  }
  const uint64_t n = dataSectorCount(head);
  if (r.dataSectors != n) {
    r.problem = "data sector count";
    return r;
  }
  // A two-byte table entry for each data sector, then the parity sectors: 2 data and 3 recovery
  // sectors of 512 bytes make 4 + 1536 = 1540.
  const uint64_t expectedSize = 2 * n + uint64_t{kRecoverySectorSize} * r.recoverySectors;
  if (dataSize != expectedSize || le(a, head + 11, 4) != expectedSize ||
      head + kRecordHeadSize + expectedSize > a.size()) {
    r.problem = "data size";
    return r;
  }
  const char* data = a.data() + head + kRecordHeadSize;
  if (~Crc32(kRecordCrcStart, data, expectedSize) != le(a, head + 16, 4)) {
    r.problem = "data CRC";
    return r;
  }
  std::vector<uint8_t> parity(size_t{kRecoverySectorSize} * r.recoverySectors);
  std::vector<uint8_t> sector(kRecoverySectorSize);
  for (uint64_t i = 0; i < n; ++i) {
    // Clearing the buffer each time pads the last, partial sector with zeros and not with the
    // previous sector's bytes.
    std::fill(sector.begin(), sector.end(), uint8_t{0});
    const size_t from = i * kRecoverySectorSize;
    std::memcpy(sector.data(), a.data() + from, std::min<size_t>(kRecoverySectorSize, head - from));
    const uint16_t check = static_cast<uint16_t>(Crc32(0xFFFFFFFFu, sector.data(), sector.size()));
    if (check != le(a, head + kRecordHeadSize + 2 * i, 2)) {
      r.problem = "table entry " + std::to_string(i);
      return r;
    }
    // Neighbouring sectors go to different groups: with 3 recovery sectors, data sectors 0, 3 and
    // 6 are XORed into parity sector 0.
    uint8_t* group = &parity[(i % r.recoverySectors) * kRecoverySectorSize];
    for (size_t j = 0; j < kRecoverySectorSize; ++j) group[j] ^= sector[j];
  }
  if (std::memcmp(parity.data(), data + 2 * n, parity.size()) != 0) r.problem = "parity";
  return r;
}

RunResult makeArchiveWithArea(const fs::path& dir, const std::string& archive, uint64_t area,
                              const std::vector<std::string>& extra) {
  // The stored entry's overhead, measured on a probe archive with the same switches.
  const fs::path probeDir = dir / "probe";
  fs::create_directories(probeDir);
  writeFile(probeDir / "payload", "x");
  setMtime(probeDir / "payload", kFixedTime, 0);
  std::vector<std::string> args = {"a", "-m0", "-idq", "-cfg-"};
  std::vector<std::string> probeArgs = args;
  for (const std::string& e : extra)
    if (e.rfind("-rr", 0) != 0) probeArgs.push_back(e);
  probeArgs.push_back("probe.zup");
  probeArgs.push_back("payload");
  (void)runZup(probeDir, probeArgs);
  bool sealed = false;
  for (const std::string& e : extra) sealed |= e.rfind("-hp", 0) == 0;
  const uint64_t endBlock = sealed ? 8 + 16 : 7;  // salt and one AES block, or the plain 7 bytes
  // What is left after the one payload byte and the end block is the marker and headers. It holds
  // for the real archive because the payload's name, time and other switches are the same.
  const uint64_t overhead = fs::file_size(probeDir / "probe.zup") - 1 - endBlock;
  fs::remove_all(probeDir);
  // `area` must not be smaller than the overhead, or the unsigned difference would wrap.
  writeFile(dir / "payload", makeData(static_cast<size_t>(area - overhead), 11, false));
  setMtime(dir / "payload", kFixedTime, 0);
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(archive);
  args.push_back("payload");
  return runZup(dir, args);
}

}  // namespace zup::test
