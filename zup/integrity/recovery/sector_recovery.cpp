#include "zup/integrity/recovery/sector_recovery.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/archive/block_format.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"
#include "zup/integrity/crc32.h"
#include "zup/integrity/recovery/repair_internal.h"
#include "zup/integrity/recovery_record.h"

namespace zup {

namespace {

constexpr size_t kSector = kRecoverySectorSize;
// Realignment looks this far past a damaged sector for data that moved, and this many
// table entries ahead for the sector that lies there.
constexpr uint64_t kMaxShiftSearch = 65535;
constexpr uint64_t kEntriesAhead = 126;

uint64_t le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Where a record lies: its header starts the area's end; the table starts at dataPos.
struct RecordPlace {
  bool found = false;
  uint64_t headerPos = 0;
  uint64_t dataPos = 0;
  uint32_t sectors = 0;
  uint64_t dataSectors = 0;
};

// Reads a region of a file through a buffer; bytes at or after `end` read as zeros, so the
// last sector comes with the padding it had when the record was made.
class AreaReader {
 public:
  AreaReader(FileHandle& file, uint64_t end) : file_(file), end_(end), buffer_(size_t{1} << 20) {}

  void read(uint64_t pos, uint8_t* out, size_t count) {
    while (count > 0) {
      if (pos >= end_) {
        std::memset(out, 0, count);
        return;
      }
      if (pos < bufferPos_ || pos >= bufferPos_ + bufferLength_) fill(pos);
      const size_t take = static_cast<size_t>(std::min<uint64_t>(count, bufferPos_ + bufferLength_ - pos));
      if (take == 0) {  // a read that returned nothing: the rest is gone
        std::memset(out, 0, count);
        return;
      }
      std::memcpy(out, &buffer_[pos - bufferPos_], take);
      out += take;
      pos += take;
      count -= take;
    }
  }

 private:
  void fill(uint64_t pos) {
    bufferPos_ = pos;
    bufferLength_ = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), end_ - pos));
    if (!file_.seek(static_cast<int64_t>(pos))) return;
    const int64_t got = file_.read(buffer_.data(), want);
    bufferLength_ = got > 0 ? static_cast<size_t>(got) : 0;
  }

  FileHandle& file_;
  uint64_t end_;
  std::vector<uint8_t> buffer_;
  uint64_t bufferPos_ = 0;
  size_t bufferLength_ = 0;
};

// Lost bytes that realignment may account for: the area it describes is at most this much
// longer than what lies before the record, so a damaged count cannot make the fixed copy
// grow without bound.
constexpr uint64_t kMaxLostBytes = uint64_t{1} << 20;

// A record is usable when its table and parity lie inside the file and its sectors cover
// about what lies before it.
bool plausible(const RecordPlace& p, uint64_t fileLength) {
  if (p.sectors == 0 || p.sectors > kMaxRecoverySectors || p.dataSectors == 0) return false;
  if (p.dataSectors > fileLength / 2 || p.dataSectors > dataSectorCount(p.headerPos + kMaxLostBytes)) return false;
  return p.dataPos + 2 * p.dataSectors + uint64_t{kSector} * p.sectors <= fileLength;
}

// The record as the archive's own headers lead to it.
RecordPlace walkToRecord(ArchiveReader& reader) {
  RecordPlace place;
  while (reader.readHeader() != 0) {
    if (reader.curHeaderType() == SubHead && reader.subHead().FileName == "RR" &&
        reader.subHead().SubData.size() >= kRecordSubDataSize &&
        std::memcmp(reader.subHead().SubData.data(), "Protect+", 8) == 0) {
      const uint8_t* extra = reader.subHead().SubData.data();
      place.found = true;
      place.headerPos = reader.curBlockPos();
      place.dataPos = reader.dataPos();
      place.sectors = static_cast<uint32_t>(le(extra + 8, 4));
      place.dataSectors = le(extra + 12, 8);
      return place;
    }
    if (reader.curHeaderType() == EndHead) break;
    reader.seekToNext();
  }
  return place;
}

// The two record forms: the "RR" sub-block and the older block of its own type.
struct RecordForm {
  uint8_t type;
  size_t headSize;
  size_t markAt;
  const char* mark;
  size_t sectorsAt;
  int sectorsBytes;
  size_t countAt;
  int countBytes;
};
constexpr RecordForm kRecordForms[] = {
    {SubHead, kRecordHeadSize, 34, "Protect+", 42, 4, 46, 8},
    {ProtectHead, kOldRecordHeadSize, 18, "Protect!", 12, 2, 14, 4},
};

// A record header of either form at `p` (with `available` bytes readable there).
RecordPlace recordHeaderAt(const uint8_t* p, size_t available, uint64_t pos) {
  RecordPlace place;
  for (const RecordForm& form : kRecordForms) {
    if (available < form.headSize || p[2] != form.type || std::memcmp(p + form.markAt, form.mark, 8) != 0 ||
        HeaderCrc16(p + 2, form.headSize - 2) != le(p, 2))
      continue;
    place.found = true;
    place.headerPos = pos;
    place.dataPos = pos + form.headSize;
    place.sectors = static_cast<uint32_t>(le(p + form.sectorsAt, form.sectorsBytes));
    place.dataSectors = le(p + form.countAt, form.countBytes);
    break;
  }
  return place;
}

// The older record form when it is the block right after the main header.
RecordPlace oldRecordAt(FileHandle& file, uint64_t pos) {
  uint8_t head[kOldRecordHeadSize];
  if (!file.seek(static_cast<int64_t>(pos)) || file.read(head, sizeof head) != static_cast<int64_t>(sizeof head))
    return {};
  return recordHeaderAt(head, sizeof head, pos);
}

// The byte-wise search of the whole file. Pieces overlap by one byte less than the larger
// header, so a header is found wherever it starts.
RecordPlace searchRecord(FileHandle& file, uint64_t fileLength) {
  constexpr size_t kPiece = size_t{1} << 20;
  constexpr size_t kOverlap = kRecordHeadSize - 1;
  std::vector<uint8_t> buffer(kPiece);
  for (uint64_t pos = 0; pos < fileLength; pos += kPiece - kOverlap) {
    if (!file.seek(static_cast<int64_t>(pos))) break;
    const int64_t got = file.read(buffer.data(), buffer.size());
    if (got <= 0) break;
    const size_t n = static_cast<size_t>(got);
    // Offsets whose header lies wholly in the next piece are left to it.
    const size_t last = pos + n >= fileLength ? n : n - kOverlap;
    for (size_t i = 0; i < last && i + 2 < n; ++i) {
      if (buffer[i + 2] != SubHead && buffer[i + 2] != ProtectHead) continue;
      const RecordPlace place = recordHeaderAt(&buffer[i], n - i, pos + i);
      if (place.found && plausible(place, fileLength)) return place;
    }
    if (pos + n >= fileLength) break;
  }
  return {};
}

// The record: by the archive's headers, as the older block after the main header, or by
// searching every byte. An archive whose main header reads and says it has no record has none.
RecordPlace locateRecord(CommandLine& cl, const std::string& name, FileHandle& file, uint64_t fileLength) {
  ArchiveReader reader(&cl);
  reader.quiet = true;
  reader.archiveFile().tolerateReadErrors = true;
  if (reader.open(name) && reader.isArchive(true)) {
    if (!reader.hasRecovery) return {};
    RecordPlace place = walkToRecord(reader);
    if (place.found && plausible(place, fileLength)) return place;
    place = oldRecordAt(file, reader.sfxSize + kMarkerSize + reader.mainHead().HeadSize);
    if (place.found && plausible(place, fileLength)) return place;
  }
  return searchRecord(file, fileLength);
}

// From `orig` (a byte offset in the area as it was) on, the area's bytes lie at `file` and on.
struct Segment {
  uint64_t orig = 0;
  uint64_t file = 0;
};

class SectorRecovery {
 public:
  SectorRecovery(FileHandle& in, const RecordPlace& place)
      : in_(in), place_(place), area_(in, place.headerPos), sector_(kSector) {}

  [[nodiscard]] bool readTable();
  void realign();
  void collectParity();
  // Writes the area; returns the number of sectors that stayed damaged.
  uint64_t writeArea(FileHandle& out);

 private:
  uint64_t filePosOf(uint64_t sector, size_t& cursor) const {
    const uint64_t orig = sector * kSector;
    while (cursor + 1 < segments_.size() && segments_[cursor + 1].orig <= orig) ++cursor;
    return segments_[cursor].file + (orig - segments_[cursor].orig);
  }
  [[nodiscard]] bool matchesAhead(const std::vector<uint8_t>& window, uint64_t j, uint64_t at, uint64_t sector,
                                  uint64_t entry) const;
  [[nodiscard]] bool searchShift(uint64_t sector, uint64_t filePos, uint64_t& matchedEntry, uint64_t& matchedAt);
  [[nodiscard]] bool restore(uint64_t sector, std::vector<uint8_t>& data) const;

  FileHandle& in_;
  RecordPlace place_;
  AreaReader area_;
  std::vector<uint16_t> table_;
  std::vector<uint8_t> parity_;
  std::vector<Segment> segments_{Segment{}};
  std::vector<uint8_t> sector_;
  // The checks of the last search's windows, kept for the next search that overlaps it.
  std::vector<uint16_t> lastChecks_;
  uint64_t lastFilePos_ = 0;
  uint64_t lastSector_ = 0;
  bool lastValid_ = false;
};

bool SectorRecovery::readTable() {
  const uint64_t n = place_.dataSectors;
  std::vector<uint8_t> bytes(static_cast<size_t>(2 * n));
  parity_.resize(size_t{kSector} * place_.sectors);
  if (!in_.seek(static_cast<int64_t>(place_.dataPos)) ||
      in_.read(bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()) ||
      in_.read(parity_.data(), parity_.size()) != static_cast<int64_t>(parity_.size()))
    return false;
  table_.resize(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) table_[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return true;
}

bool SectorRecovery::matchesAhead(const std::vector<uint8_t>& window, uint64_t j, uint64_t at, uint64_t sector,
                                  uint64_t entry) const {
  const uint64_t n = table_.size();
  for (uint64_t ahead = 1; ahead <= 2 && entry + ahead < n; ++ahead)
    if (SectorCheck(&window[j + ahead * kSector]) != table_[entry + ahead]) return false;
  if (entry + 2 < n) return true;
  // Near the end of the table fewer sectors confirm a match, and one 16-bit check alone
  // would match somewhere in 64 KB by chance: such a match must lie within the last few
  // sectors after the damaged one, and the area must then end within its last sector.
  if (entry - sector > 3) return false;
  const uint64_t lastStart = at + (n - 1 - entry) * kSector;
  return lastStart < place_.headerPos && place_.headerPos - lastStart <= kSector;
}

// Looks for the data of a later sector within kMaxShiftSearch bytes after the damaged
// sector at `filePos`: the first offset whose 512 bytes match one of the next table entries
// (and the two after it) wins.
bool SectorRecovery::searchShift(uint64_t sector, uint64_t filePos, uint64_t& matchedEntry, uint64_t& matchedAt) {
  const uint64_t end = place_.headerPos;
  if (filePos + 1 >= end) return false;
  const uint64_t maxJ = std::min<uint64_t>(kMaxShiftSearch, end - filePos - 1);
  const uint64_t firstEntry = sector + 1;
  const uint64_t lastEntry = std::min<uint64_t>(table_.size(), sector + 1 + kEntriesAhead);
  if (firstEntry >= lastEntry) return false;
  std::vector<uint8_t> window(static_cast<size_t>(maxJ + 1 + 3 * kSector));
  area_.read(filePos, window.data(), window.size());

  // The entries to look for, sorted by check, each with its index.
  std::vector<std::pair<uint16_t, uint64_t>> wanted;
  for (uint64_t e = firstEntry; e < lastEntry; ++e) wanted.emplace_back(table_[e], e);
  std::sort(wanted.begin(), wanted.end());

  // Windows that the previous (failed) search already compared with every entry up to its
  // own last one need only the entries beyond it.
  const bool reuse = lastValid_ && filePos > lastFilePos_ && filePos - lastFilePos_ < lastChecks_.size() &&
                     sector > lastSector_;
  const uint64_t reusedUpTo = reuse ? lastFilePos_ + 1 + lastChecks_.size() : 0;  // exclusive, file offset
  const uint64_t oldLastEntry = std::min<uint64_t>(table_.size(), lastSector_ + 1 + kEntriesAhead);

  std::vector<uint16_t> checks(static_cast<size_t>(maxJ));
  SectorCheckWindow roll;
  bool rolling = false;
  for (uint64_t j = 1; j <= maxJ; ++j) {
    const uint64_t at = filePos + j;
    uint16_t check;
    bool onlyNew = false;
    if (reuse && at < reusedUpTo) {
      check = lastChecks_[static_cast<size_t>(at - lastFilePos_ - 1)];
      onlyNew = true;
      rolling = false;
    } else {
      if (!rolling) {
        roll.start(&window[j]);
        rolling = true;
      } else {
        roll.slide(window[j - 1], window[j - 1 + kSector]);
      }
      check = roll.check();
    }
    checks[static_cast<size_t>(j - 1)] = check;
    auto it = std::lower_bound(wanted.begin(), wanted.end(), std::make_pair(check, uint64_t{0}));
    for (; it != wanted.end() && it->first == check; ++it) {
      // (Matches near the table's end also depend on the damaged sector: they are tried again.)
      if (onlyNew && it->second < oldLastEntry && it->second + 2 < table_.size()) continue;
      if (!matchesAhead(window, j, at, sector, it->second)) continue;
      matchedEntry = it->second;
      matchedAt = at;
      lastValid_ = false;
      return true;
    }
  }
  lastChecks_ = std::move(checks);
  lastFilePos_ = filePos;
  lastSector_ = sector;
  lastValid_ = true;
  return false;
}

void SectorRecovery::realign() {
  const uint64_t n = table_.size();
  uint64_t sector = 0, filePos = 0;
  while (sector < n) {
    area_.read(filePos, sector_.data(), kSector);
    if (SectorCheck(sector_.data()) == table_[sector]) {
      ++sector;
      filePos += kSector;
      continue;
    }
    uint64_t entry = 0, at = 0;
    if (searchShift(sector, filePos, entry, at)) {
      // The data of sector `entry` starts at `at`: whatever the bytes in between were, the
      // sectors before it are damaged and left to the parity.
      if (at != filePos + (entry - sector) * kSector) segments_.push_back(Segment{entry * kSector, at});
      sector = entry;
      filePos = at;
      continue;
    }
    ++sector;
    filePos += kSector;
  }
}

void SectorRecovery::collectParity() {
  // The accumulators start from the stored parity, so after the pass each holds the XOR of
  // the differences between the sectors as read and as they were.
  size_t cursor = 0;
  const uint32_t groups = place_.sectors;
  uint32_t group = 0;
  for (uint64_t s = 0; s < table_.size(); ++s) {
    area_.read(filePosOf(s, cursor), sector_.data(), kSector);
    xorSector(&parity_[size_t{group} * kSector], sector_.data());
    if (++group == groups) group = 0;
  }
}

bool SectorRecovery::restore(uint64_t sector, std::vector<uint8_t>& data) const {
  const uint8_t* acc = &parity_[static_cast<size_t>(sector % place_.sectors) * kSector];
  const uint16_t want = table_[sector];
  std::vector<uint8_t> trial = data;
  xorSector(trial.data(), acc);
  if (SectorCheck(trial.data()) == want) {
    data = trial;
    return true;
  }
  trial = data;
  for (size_t b = 0; b < kSector; ++b) {
    trial[b] ^= acc[b];
    if (SectorCheck(trial.data()) == want) {
      data = trial;
      return true;
    }
  }
  trial = data;
  for (size_t b = kSector; b-- > 0;) {
    trial[b] ^= acc[b];
    if (SectorCheck(trial.data()) == want) {
      data = trial;
      return true;
    }
  }
  return false;
}

uint64_t SectorRecovery::writeArea(FileHandle& out) {
  const uint64_t n = table_.size();
  // The area's length as it was: what lies before the record, less the bytes inserted.
  const Segment& last = segments_.back();
  const int64_t shift = static_cast<int64_t>(last.file) - static_cast<int64_t>(last.orig);
  const int64_t measured = static_cast<int64_t>(place_.headerPos) - shift;
  const uint64_t length = std::clamp<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(measured, 0)),
                                               (n - 1) * kSector + 1, n * kSector);
  uint64_t lost = 0;
  size_t cursor = 0;
  std::vector<uint8_t> data(kSector);
  for (uint64_t s = 0; s < n; ++s) {
    area_.read(filePosOf(s, cursor), data.data(), kSector);
    if (SectorCheck(data.data()) != table_[s]) {
      printMessage("\nSector %ld (offsets %lX...%lX) damaged", static_cast<long>(s),
                   static_cast<unsigned long>(s * kSector), static_cast<unsigned long>((s + 1) * kSector));
      if (restore(s, data)) {
        printMessage(" - data recovered");
      } else {
        printMessage(" - cannot recover data");
        ++lost;
      }
    }
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(kSector, length - s * kSector));
    (void)out.write(data.data(), keep);
  }
  return lost;
}

}  // namespace

SectorOutcome recoverSectors(CommandLine& cl, const std::string& archiveName, FileHandle& out) {
  printMessage("\nScanning...");
  FileHandle in;
  if (!openDamaged(in, archiveName)) return SectorOutcome::NoRecord;
  const uint64_t fileLength = static_cast<uint64_t>(std::max<int64_t>(in.length(), 0));
  const RecordPlace place = locateRecord(cl, archiveName, in, fileLength);
  if (!place.found) {
    printMessage("\nData recovery record not found");
    return SectorOutcome::NoRecord;
  }
  printMessage("\nData recovery record found");
  SectorRecovery recovery(in, place);
  if (!recovery.readTable()) {
    printMessage("\nData recovery record not found");
    return SectorOutcome::NoRecord;
  }
  recovery.realign();
  recovery.collectParity();
  const uint64_t lost = recovery.writeArea(out);
  // The record and everything after it, unchanged.
  (void)in.seek(static_cast<int64_t>(place.headerPos));
  (void)in.copyTo(out, kWholeFile);
  return lost == 0 ? SectorOutcome::AllGood : SectorOutcome::SomeLost;
}

}  // namespace zup
