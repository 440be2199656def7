/*
 * Appends a recovery record in one pass over the finished archive. The main header is flagged
 * first, then the archive's length is fixed as the protected area and a provisional record header
 * goes after it. Each step reads some sectors, adds them to the parity and appends their checks to
 * the table at the end of the file. The parity sectors follow the table, and the record header is
 * then rewritten with the CRC of both.
 */
#include "zup/integrity/recovery/add_recovery_record.h"

#include <algorithm>
#include <cstring>

#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"
#include "zup/integrity/crc32.h"
#include "zup/integrity/recovery_record.h"

namespace zup {

namespace {

// Sectors read per step: their table entries fill exactly the 4096-byte table buffer.
constexpr size_t kSectorsPerStep = 2048;

// Appends the low byte first: value 0x0102 with bytes 2 adds 02, then 01.
void putLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Sets ARCF_RECOVERY in the main header and renews its check (which covers its first 13
// bytes, also when an old-style comment follows inside it).
void markMainHeader(FileHandle& archive, uint64_t mainHeaderPos) {
  uint8_t head[kMainHeadSize];
  if (!archive.seek(static_cast<int64_t>(mainHeaderPos)) ||
      archive.read(head, sizeof head) != static_cast<int64_t>(sizeof head))
    reportReadError(archive.name());
  head[3] |= ARCF_RECOVERY;
  // The check leaves out the first two bytes, where it is itself stored low byte first.
  const uint16_t check = HeaderCrc16(head + 2, sizeof head - 2);
  head[0] = static_cast<uint8_t>(check);
  head[1] = static_cast<uint8_t>(check >> 8);
  (void)archive.seek(static_cast<int64_t>(mainHeaderPos));
  (void)archive.write(head, sizeof head);
}

// Takes the record by value because the encoder may change what it is given; the caller's copy
// stays as it was for the second encoding.
std::vector<uint8_t> encodeOrFail(FileHeaderRec head, const HeaderEncoder& encode, const FileHandle& archive) {
  std::vector<uint8_t> bytes;
  if (!encode(head, bytes)) reportWriteError(archive.name(), 0);
  return bytes;
}

}  // namespace

FileHeaderRec recoveryRecordHeader(uint32_t recoverySectors, uint64_t dataSectors) {
  FileHeaderRec head;
  head.HeadType = SubHead;
  head.Flags = BF_HAS_DATA | BF_SKIP_UNKNOWN;
  head.FileName = "RR";
  head.HostOS = HOST_UNIX;
  head.UnpVer = kCurrentUnpVer;
  head.Method = kMethodStored;
  const char mark[] = "Protect+";
  // Copies eight characters, leaving out the terminating zero, so the two counts after it start at
  // offsets 8 and 12.
  head.SubData.assign(mark, mark + 8);
  putLe(head.SubData, recoverySectors, 4);
  putLe(head.SubData, dataSectors, 8);
  // Two bytes of check per data sector plus the parity: 1000 data sectors and 10 parity sectors
  // give 2000 bytes and 10 sectors.
  head.FullPackSize = head.FullUnpSize = 2 * dataSectors + uint64_t{kRecoverySectorSize} * recoverySectors;
  return head;
}

void AddRecoveryRecord(FileHandle& archive, uint64_t mainHeaderPos, int32_t amount, const HeaderEncoder& encode) {
  if (amount == 0) return;
  printMessage("\nAdding data recovery record");
  // Has to come before the reading pass, since the checks and parity cover the main header too and
  // would not match if it changed later.
  markMainHeader(archive, mainHeaderPos);

  // Taken before anything is appended, so the record does not cover itself and the loop below
  // stops where it begins.
  const uint64_t area = static_cast<uint64_t>(archive.length());
  const uint32_t sectors = RecoverySectors(amount, area);
  const uint64_t dataSectors = dataSectorCount(area);
  FileHeaderRec head = recoveryRecordHeader(sectors, dataSectors);
  // The header is written with its final sizes now and only its CRC renewed at the end, so
  // both writes take the same space whatever the sizes' width.
  const std::vector<uint8_t> placeholder = encodeOrFail(head, encode, archive);
  (void)archive.seek(static_cast<int64_t>(area));
  (void)archive.write(placeholder.data(), placeholder.size());

  RecoveryParity parity(sectors);
  std::vector<uint8_t> buffer(kSectorsPerStep * kRecoverySectorSize);
  std::vector<uint8_t> table;
  table.reserve(2 * kSectorsPerStep);
  uint32_t dataCrc = kRecordCrcStart;
  uint64_t readPos = 0;
  while (readPos < area) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), area - readPos));
    if (!archive.seek(static_cast<int64_t>(readPos)) ||
        archive.read(buffer.data(), want) != static_cast<int64_t>(want))
      reportReadError(archive.name());
    // Rounds up, so a last piece of three sectors and one byte counts as four.
    const size_t whole = (want + kRecoverySectorSize - 1) / kRecoverySectorSize;
    // The buffer still holds the previous step's bytes, so the rest of a short last sector is
    // zeroed before it enters the check and the parity.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(want),
              buffer.begin() + static_cast<std::ptrdiff_t>(whole * kRecoverySectorSize), uint8_t{0});
    table.clear();
    for (size_t i = 0; i < whole; ++i) {
      const uint8_t* sector = &buffer[i * kRecoverySectorSize];
      parity.add(sector);
      putLe(table, SectorCheck(sector), 2);
    }
    // The CRC runs over the table and then the parity, the order in which they are written.
    dataCrc = Crc32(dataCrc, table.data(), table.size());
    (void)archive.seek(0, SeekOrigin::End);
    (void)archive.write(table.data(), table.size());
    readPos += want;
    pauseStep();
  }
  // The parity is complete only once the last sector has been added, which is why it follows the
  // whole table.
  dataCrc = Crc32(dataCrc, parity.bytes().data(), parity.bytes().size());
  (void)archive.seek(0, SeekOrigin::End);
  (void)archive.write(parity.bytes().data(), parity.bytes().size());

  head.FileCRC = ~dataCrc;
  const std::vector<uint8_t> final = encodeOrFail(head, encode, archive);
  (void)archive.seek(static_cast<int64_t>(area));
  (void)archive.write(final.data(), final.size());
  (void)archive.seek(0, SeekOrigin::End);
}

}  // namespace zup
