#include "zup/integrity/recovery/recovery_volumes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/archive/create_with_prompt.h"
#include "zup/archive/volume_names.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/driver/process_limits.h"
#include "zup/fs/path_util.h"
#include "zup/integrity/crc32.h"
#include "zup/integrity/reed_solomon.h"

namespace zup {

namespace {

constexpr unsigned kMaxDataVolumes = 254;
constexpr unsigned kMaxCodeword = 255;
// The identification record at the end of a recovery volume: k - 1, r - 1, its index, and
// the CRC-32 of every byte before the CRC.
constexpr size_t kRecordBytes = 7;
// Bytes of every file read per round: all files move in lockstep, so memory stays near
// 64 MB whatever the volumes' sizes (and at most 1 MB per file).
constexpr size_t kRoundMemory = size_t{64} << 20;
constexpr size_t kMaxRound = size_t{1} << 20;
constexpr size_t kMinRound = size_t{64} << 10;
// Columns are coded on several threads once a round is at least this large.
constexpr size_t kThreadedRound = size_t{256} << 10;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool exists(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int digitsOf(unsigned value) { return static_cast<int>(std::to_string(value).size()); }

size_t roundSize(unsigned files) {
  const size_t share = kRoundMemory / std::max(files, 1u);
  return std::clamp(share, kMinRound, kMaxRound) & ~size_t{4095};
}

// The name stem that recovery volumes start with: the first volume's name without its
// extension, and with part numbers also without the number that ends it.
std::string recoveryBase(const std::string& firstVolume, bool partNumbers) {
  std::string base = SetExtension(firstVolume, "");
  if (!base.empty() && base.back() == '.') base.pop_back();
  if (partNumbers)
    while (!base.empty() && isDigit(base.back())) base.pop_back();
  return base;
}

std::string recoveryName(const std::string& base, unsigned k, unsigned r, unsigned number, bool currentForm) {
  const int width = digitsOf(k);
  char pattern[64];
  char name[64];
  if (currentForm) {
    std::snprintf(pattern, sizeof pattern, "%%0%dd.rev", width);
    std::snprintf(name, sizeof name, pattern, number);
  } else {
    std::snprintf(pattern, sizeof pattern, "%%0%dd_%%0%dd_%%0%dd.rev", width, width, width);
    std::snprintf(name, sizeof name, pattern, k, r, number);
  }
  return base + name;
}

// The files in the directory of `stem` whose names start with its name part and end in
// `suffix`, sorted.
std::vector<std::string> filesStartingWith(const std::string& stem, const std::string& suffix) {
  const std::string dir(PathPart(stem));
  const std::string start(NamePart(stem));
  std::vector<std::string> found;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return found;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < start.size() + suffix.size() || name.compare(0, start.size(), start) != 0) continue;
    if (!suffix.empty() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    if (exists(dir + name)) found.push_back(dir + name);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

// Reads up to `size` bytes; the rest of the buffer is zero. Returns the bytes read.
size_t readRound(FileHandle* file, uint8_t* buffer, size_t size) {
  size_t got = 0;
  while (file != nullptr && got < size) {
    const int64_t n = file->read(buffer + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::memset(buffer + got, 0, size - got);
  return got;
}

// Runs `work(from, to)` over [0, size) in pieces on several threads when it is worth it.
// Each piece is a range of columns: the threads read the shared input buffers, write only
// their own columns of the output buffers, and are joined before anything reads them.
template <typename Work>
void inPieces(size_t size, const Work& work) {
  const unsigned threads = size >= kThreadedRound ? std::min(usableProcessors(), 8u) : 1u;
  if (threads <= 1) {
    work(size_t{0}, size);
    return;
  }
  const size_t piece = ((size + threads - 1) / threads + 63) & ~size_t{63};
  std::vector<std::thread> pool;
  for (size_t from = piece; from < size; from += piece)
    pool.emplace_back([&work, from, size, piece] { work(from, std::min(size, from + piece)); });
  work(size_t{0}, std::min(size, piece));
  for (std::thread& t : pool) t.join();
}

// Runs `step(inputs, outputs, size)` over the first `size` bytes of the buffers, in pieces of
// columns on several threads.
template <typename Step>
void codeRound(const std::vector<std::vector<uint8_t>>& in, std::vector<std::vector<uint8_t>>& out, size_t size,
               const Step& step) {
  inPieces(size, [&](size_t from, size_t to) {
    std::vector<const uint8_t*> src;
    std::vector<uint8_t*> dst;
    for (const auto& b : in) src.push_back(b.data() + from);
    for (auto& b : out) dst.push_back(b.data() + from);
    step(src, dst, to - from);
  });
}

void writeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// What a volume's end block says: whether it reserves the identification record's bytes.
bool endReservesSpace(ArchiveReader& reader) {
  return reader.searchBlock(EndHead) != 0 && (reader.endHead().Flags & EF_REV_SPACE) != 0;
}

}  // namespace

void CreateRecoveryVolumes(CommandLine& cl, const std::string& firstName, int32_t amount) {
  if (amount == 0) return;
  ArchiveReader reader(&cl);
  if (!reader.open(firstName) || !reader.isArchive(false)) {
    printError(messageText(msg::NotZupArchive), firstName.c_str());
    setErrorCode(ExitCode::FatalError);
    return;
  }
  if (!reader.volume) {
    printMessage("\n%s is not volume", firstName.c_str());
    setErrorCode(ExitCode::Warning);
    return;
  }
  if (reader.notFirstVolume) {
    printMessage("\n%s is not the first volume", firstName.c_str());
    setErrorCode(ExitCode::Warning);
    return;
  }
  const bool partNumbers = (reader.mainHead().Flags & ARCF_NEWNAMES) != 0;
  // An encrypted end block does not end in the reserved zeros, so the identification record
  // would take the place of parity that is needed: such sets get the older form.
  const bool currentForm = endReservesSpace(reader) && !reader.encryptedHeaders;
  reader.close();

  std::vector<std::string> volumes{firstName};
  while (volumes.size() < kMaxDataVolumes) {
    std::string next = volumes.back();
    nextVolumeName(next, !partNumbers);
    if (!exists(next)) break;
    volumes.push_back(next);
  }
  const unsigned k = static_cast<unsigned>(volumes.size());
  if (k < 2) return;
  unsigned r = amount > 0 ? static_cast<unsigned>(amount)
                          : static_cast<unsigned>((static_cast<uint64_t>(-amount) * k + 99) / 100);
  r = std::max(1u, std::min({r, k - 1, kMaxCodeword - k}));

  std::vector<std::unique_ptr<FileHandle>> data;
  uint64_t firstLength = 0;
  for (const std::string& name : volumes) {
    auto file = std::make_unique<FileHandle>();
    file->removeOnAbort = false;
    file->openOrExit(name);
    if (data.empty()) firstLength = static_cast<uint64_t>(std::max<int64_t>(file->length(), 0));
    data.push_back(std::move(file));
  }

  const std::string base = recoveryBase(firstName, partNumbers);
  std::vector<std::unique_ptr<FileHandle>> parity;
  for (unsigned m = 1; m <= r; ++m) {
    std::string name = recoveryName(base, k, r, m, currentForm);
    std::u16string noWide;
    auto file = std::make_unique<FileHandle>();
    bool skipped = false;
    if (!createWithPrompt(cl, name, noWide, file.get(), cl.settings.overwriteMode, &skipped)) {
      if (!skipped) {
        reportCreateError(name);
        setErrorCode(ExitCode::CreateError);
      }
      return;
    }
    (void)file->preallocate(static_cast<int64_t>(firstLength));
    printMessage("\nCreating %s", name.c_str());
    parity.push_back(std::move(file));
  }

  printMessage("     ");
  resetPercent();
  const ReedSolomon code(k, r);
  const size_t round = roundSize(k + r);
  std::vector<std::vector<uint8_t>> in(k, std::vector<uint8_t>(round)), out(r, std::vector<uint8_t>(round));
  uint64_t done = 0;
  for (;;) {
    size_t longest = 0;
    for (unsigned i = 0; i < k; ++i) longest = std::max(longest, readRound(data[i].get(), in[i].data(), round));
    if (longest == 0) break;
    codeRound(in, out, longest, [&](const auto& src, const auto& dst, size_t size) { code.encode(src, dst, size); });
    for (unsigned m = 0; m < r; ++m) (void)parity[m]->write(out[m].data(), longest);
    done += longest;
    showPercent(done, firstLength);
    pauseStep();
  }
  if (!cl.settings.noPercentage) printMessage("\b\b\b\b100%%");

  if (currentForm) {
    for (unsigned m = 0; m < r; ++m) {
      FileHandle& f = *parity[m];
      const int64_t length = f.length();
      if (length < static_cast<int64_t>(kRecordBytes)) continue;
      const uint8_t ids[3] = {static_cast<uint8_t>(k - 1), static_cast<uint8_t>(r - 1), static_cast<uint8_t>(m)};
      (void)f.seek(length - static_cast<int64_t>(kRecordBytes));
      (void)f.write(ids, sizeof ids);
      uint8_t crc[4];
      writeLe32(crc, f.crcOfRange(length - 4));
      (void)f.seek(length - 4);
      (void)f.write(crc, sizeof crc);
    }
  }
  for (auto& f : parity) {
    f->removeOnAbort = false;
    (void)f->close();
  }
  printMessage("%s", messageText(msg::Done));
}

namespace {

// A recovery volume found beside the set.
struct FoundRecovery {
  std::string name;
  unsigned k = 0, r = 0, number = 0;
};

// The three digit groups before ".rev", separated by "_", of the older form; false when the
// name has fewer.
bool olderFormNumbers(const std::string& name, unsigned& k, unsigned& r, unsigned& number) {
  std::string stem = name.substr(0, name.size() - 4);
  unsigned values[3];
  for (int g = 2; g >= 0; --g) {
    size_t i = stem.size();
    while (i > 0 && isDigit(stem[i - 1])) --i;
    if (i == stem.size() || stem.size() - i > 3) return false;
    values[g] = static_cast<unsigned>(std::stoul(stem.substr(i)));
    stem.resize(i);
    if (g > 0) {
      if (stem.empty() || stem.back() != '_') return false;
      stem.pop_back();
    }
  }
  k = values[0];
  r = values[1];
  number = values[2];
  return true;
}

// Exactly two "_" between the name's last two dots (or its start and its last dot).
bool looksOlderForm(const std::string& path) {
  const std::string name(NamePart(path));
  const size_t last = name.rfind('.');
  if (last == std::string::npos) return false;
  const size_t before = last == 0 ? std::string::npos : name.rfind('.', last - 1);
  const size_t from = before == std::string::npos ? 0 : before + 1;
  return std::count(name.begin() + static_cast<std::ptrdiff_t>(from),
                    name.begin() + static_cast<std::ptrdiff_t>(last), '_') == 2;
}

// A recovery volume of the current form: its identification record, if its CRC is right.
bool readIdentification(const std::string& name, FoundRecovery& found) {
  FileHandle f;
  f.removeOnAbort = false;
  f.reportErrors = false;
  if (!f.open(name)) return false;
  const int64_t length = f.length();
  if (length < static_cast<int64_t>(kRecordBytes)) return false;
  uint8_t record[kRecordBytes];
  if (!f.seek(length - static_cast<int64_t>(kRecordBytes)) ||
      f.read(record, sizeof record) != static_cast<int64_t>(sizeof record))
    return false;
  const uint32_t stored = record[3] | (record[4] << 8) | (record[5] << 16) | (static_cast<uint32_t>(record[6]) << 24);
  if (f.crcOfRange(length - 4) != stored) return false;
  found.k = record[0] + 1u;
  found.r = record[1] + 1u;
  found.number = record[2] + 1u;
  return true;
}

// The archive a recovery volume's name belongs to: its name without the digit groups and
// the extension, as a mask "*.*", and the first match that is an archive.
std::string archiveOfRecoveryVolume(const std::string& revName, bool& olderForm) {
  std::string stem = revName.substr(0, revName.size() - 4);
  int groups = 0;
  while (groups < 3) {
    size_t i = stem.size();
    while (i > 0 && isDigit(stem[i - 1])) --i;
    if (i == stem.size()) break;
    ++groups;
    stem.resize(i);
    if (groups < 3 && !stem.empty() && stem.back() == '_' && stem.size() > 1 && isDigit(stem[stem.size() - 2]))
      stem.pop_back();
    else
      break;
  }
  olderForm = groups >= 2;
  for (const std::string& candidate : filesStartingWith(stem, "")) {
    const std::string rest = candidate.substr(stem.size());
    if (rest.find('.') == std::string::npos || candidate.size() < 4 ||
        candidate.compare(candidate.size() - 4, 4, ".rev") == 0)
      continue;
    ArchiveReader probe;
    probe.quiet = true;
    if (probe.open(candidate) && probe.isArchive(true)) return candidate;
  }
  return {};
}

// A data volume is good when its headers lead to its end block and the end block's data
// CRC, when it has one, matches; a volume of an older version without an end block is good
// when its headers are whole up to the file it continues into the next volume.
bool volumeIsGood(CommandLine& cl, const std::string& name) {
  ArchiveReader reader(&cl);
  reader.quiet = true;
  if (!reader.open(name) || !reader.isArchive(false)) return false;
  bool currentVersionSeen = false, olderSplit = false;
  while (reader.readHeader() != 0) {
    const uint8_t type = reader.curHeaderType();
    if (type == FileHead) {
      const FileHeaderRec& head = reader.fileHead();
      if (head.UnpVer >= 29) currentVersionSeen = true;
      if ((head.Flags & FF_SPLIT_AFTER) && !currentVersionSeen) olderSplit = true;
    } else if (type == EndHead) {
      const EndHeaderRec& end = reader.endHead();
      if (!(end.Flags & EF_DATA_CRC)) return true;
      if (reader.archiveFile().crcOfRange(static_cast<int64_t>(reader.curBlockPos())) == end.ArcDataCRC) return true;
      printError(messageText(msg::CrcFailed), name.c_str());
      return false;
    }
    reader.seekToNext();
  }
  return olderSplit && !reader.brokenHeader;
}

// After rebuilding, the last volume is as long as the longest; it ends at its end block
// when what follows (up to 8192 bytes) is all zero.
void cutAfterEndBlock(CommandLine& cl, const std::string& name) {
  uint64_t end = 0;
  {
    ArchiveReader reader(&cl);
    reader.quiet = true;
    if (!reader.open(name) || !reader.isArchive(true) || reader.searchBlock(EndHead) == 0) return;
    end = reader.nextBlockPos();
  }
  FileHandle f;
  f.removeOnAbort = false;
  if (!f.open(name, {}, true)) return;
  const int64_t length = f.length();
  if (length <= static_cast<int64_t>(end)) return;
  std::vector<uint8_t> tail(static_cast<size_t>(std::min<int64_t>(length - static_cast<int64_t>(end), 8192)));
  if (!f.seek(static_cast<int64_t>(end)) || f.read(tail.data(), tail.size()) != static_cast<int64_t>(tail.size())) return;
  if (std::any_of(tail.begin(), tail.end(), [](uint8_t b) { return b != 0; })) return;
  (void)f.seek(static_cast<int64_t>(end));
  (void)f.truncateHere();
  (void)f.close();
}

}  // namespace

bool ReconstructVolumes(CommandLine& cl, const std::string& givenName, bool silent) {
  std::string name = givenName;
  bool olderFromName = false;
  const bool fromRecoveryVolume = name.size() > 4 && equalNoCase(std::string_view(name).substr(name.size() - 4), ".rev");
  if (fromRecoveryVolume) {
    name = archiveOfRecoveryVolume(givenName, olderFromName);
    if (name.empty()) {
      printError(messageText(msg::CannotOpen), givenName.c_str());
      setErrorCode(ExitCode::OpenError);
      return false;
    }
  }
  std::string first;
  bool partNumbers = false;
  {
    ArchiveReader reader(&cl);
    reader.quiet = true;
    if (!reader.open(name) || !reader.isArchive(true)) {
      printError(messageText(msg::NotZupArchive), name.c_str());
      setErrorCode(ExitCode::FatalError);
      return false;
    }
    if (!reader.volume) {
      printMessage("\n%s is not volume", name.c_str());
      setErrorCode(ExitCode::Warning);
      return false;
    }
    partNumbers = (reader.mainHead().Flags & ARCF_NEWNAMES) != 0;
    first = reader.firstVolumeOfSet();
    if (first.empty()) first = firstVolumeName(name, partNumbers);
  }

  // The recovery volumes beside the first volume, each placed at its codeword position.
  const std::vector<std::string> candidates = filesStartingWith(recoveryBase(first, partNumbers), ".rev");
  const bool olderForm = fromRecoveryVolume ? olderFromName : !candidates.empty() && looksOlderForm(candidates[0]);
  std::vector<FoundRecovery> found;
  unsigned k = 0, r = 0;
  for (const std::string& candidate : candidates) {
    FoundRecovery rv;
    rv.name = candidate;
    if (olderForm) {
      if (!olderFormNumbers(std::string(NamePart(candidate)), rv.k, rv.r, rv.number)) continue;
      if (rv.k == 0 || rv.r == 0 || rv.number == 0 || rv.k > 255 || rv.r > 255 || rv.number > 255) continue;
    } else if (!readIdentification(candidate, rv)) {
      printError(messageText(msg::CrcFailed), candidate.c_str());
      continue;
    }
    if (rv.k + rv.r >= 256 || rv.k < 2 || rv.number > rv.r) continue;
    if (!found.empty() && (rv.k != k || rv.r != r)) {
      printError("\nERROR: %s and %s belong to different sets", found.front().name.c_str(), candidate.c_str());
      setErrorCode(ExitCode::FatalError);
      return false;
    }
    if (std::any_of(found.begin(), found.end(), [&](const FoundRecovery& f) { return f.number == rv.number; }))
      continue;
    k = rv.k;
    r = rv.r;
    found.push_back(rv);
  }
  if (!silent || !found.empty()) printMessage("\n%d recovery volumes found", static_cast<int>(found.size()));
  if (found.empty()) return false;

  // The data volumes: good ones are read, missing and damaged ones rebuilt.
  std::vector<std::string> volumes;
  std::vector<bool> missing;
  unsigned missingCount = 0;
  std::string volumeName = first;
  for (unsigned i = 0; i < k; ++i) {
    if (i > 0) nextVolumeName(volumeName, !partNumbers);
    volumes.push_back(volumeName);
    bool good = false;
    if (exists(volumeName)) {
      good = volumeIsGood(cl, volumeName);
      if (!good) {
        printError(messageText(msg::BadArchive), volumeName.c_str());
        const std::string bad = volumeName + ".bad";
        printMessage("\nRenaming %s to %s", volumeName.c_str(), bad.c_str());
        if (::rename(volumeName.c_str(), bad.c_str()) != 0) {
          reportRenameError(volumeName, bad, errno);
          setErrorCode(ExitCode::CreateError);
          return false;
        }
      }
    }
    if (!good) {
      printMessage(messageText(msg::CannotFindVolume), volumeName.c_str());
      ++missingCount;
    }
    missing.push_back(!good);
  }
  printMessage("\n%d volumes missing", static_cast<int>(missingCount));
  if (missingCount == 0) {
    printMessage("\nNothing to reconstruct");
    return false;
  }
  if (missingCount > found.size()) {
    printMessage("\nReconstruction impossible");
    setErrorCode(ExitCode::FatalError);
    return false;
  }

  printMessage("\nReconstructing...");
  printMessage("     ");
  resetPercent();
  // Codeword positions: data volumes 0..k-1, recovery volume m at k + m - 1.
  std::vector<unsigned> erased;
  std::vector<std::unique_ptr<FileHandle>> present(k + r);
  std::vector<std::unique_ptr<FileHandle>> rebuilt;
  std::vector<std::string> rebuiltNames;
  for (unsigned i = 0; i < k; ++i) {
    auto file = std::make_unique<FileHandle>();
    if (missing[i]) {
      erased.push_back(i);
      file->createOrExit(volumes[i]);
      rebuilt.push_back(std::move(file));
      rebuiltNames.push_back(volumes[i]);
    } else {
      file->removeOnAbort = false;
      file->openOrExit(volumes[i]);
      present[i] = std::move(file);
    }
  }
  uint64_t total = 0;
  for (unsigned m = 1; m <= r; ++m) {
    const auto it = std::find_if(found.begin(), found.end(), [m](const FoundRecovery& f) { return f.number == m; });
    if (it == found.end()) {
      erased.push_back(k + m - 1);
      continue;
    }
    auto file = std::make_unique<FileHandle>();
    file->removeOnAbort = false;
    file->openOrExit(it->name);
    total = std::max<uint64_t>(total, static_cast<uint64_t>(std::max<int64_t>(file->length(), 0)));
    present[k + m - 1] = std::move(file);
  }
  ReedSolomon code(k, r);
  if (!code.setErasures(erased)) {
    printMessage("\nReconstruction impossible");
    setErrorCode(ExitCode::FatalError);
    return false;
  }
  const std::vector<unsigned>& known = code.knownPositions();
  const size_t round = roundSize(k + r);
  std::vector<std::vector<uint8_t>> in(known.size(), std::vector<uint8_t>(round));
  std::vector<std::vector<uint8_t>> out(rebuilt.size(), std::vector<uint8_t>(round));
  uint64_t done = 0;
  for (;;) {
    size_t longest = 0;
    for (size_t j = 0; j < known.size(); ++j)
      longest = std::max(longest, readRound(present[known[j]].get(), in[j].data(), round));
    if (longest == 0) break;
    codeRound(in, out, longest, [&](const auto& src, const auto& dst, size_t size) { code.rebuild(src, dst, size); });
    for (size_t d = 0; d < rebuilt.size(); ++d) (void)rebuilt[d]->write(out[d].data(), longest);
    done += longest;
    showPercent(done, total);
    pauseStep();
  }
  // The last bytes of a rebuilt volume came from the identification records, not parity:
  // they are the end block's reserved zeros.
  for (auto& f : rebuilt) {
    if (!olderForm) {
      const int64_t length = f->length();
      if (length >= static_cast<int64_t>(kRecordBytes)) {
        const uint8_t zeros[kRecordBytes] = {};
        (void)f->seek(length - static_cast<int64_t>(kRecordBytes));
        (void)f->write(zeros, sizeof zeros);
      }
    }
    f->removeOnAbort = false;
    (void)f->close();
  }
  for (auto& f : present)
    if (f) (void)f->close();
  if (missing[k - 1]) cutAfterEndBlock(cl, volumes[k - 1]);
  if (!cl.settings.noPercentage) printMessage("\b\b\b\b100%%");
  if (!silent) printMessage("%s", messageText(msg::Done));
  return true;
}

void runCreateRecoveryVolumes(CommandLine& cl) {
  const std::vector<std::string> names = cl.archiveNames.names();
  if (names.empty()) return;
  CreateRecoveryVolumes(cl, names.front(), cl.settings.recoveryVolumes);
}

void runReconstructVolumes(CommandLine& cl) {
  for (const std::string& name : cl.archiveNames.names()) (void)ReconstructVolumes(cl, name, false);
}

}  // namespace zup
