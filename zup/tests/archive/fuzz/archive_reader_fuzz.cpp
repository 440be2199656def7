// Feeds arbitrary bytes to the block decoders and, as an archive file, to the reader: every
// input must end cleanly, without reads outside a buffer or unbounded work.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/archive/block_format.h"
#include "zup/archive/unicode_name.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"

namespace {

void decodeEveryKind(const uint8_t* data, size_t size) {
  zup::FileHeaderRec file;
  size_t checked = 0;
  if (zup::decodeFileHeader(data, size, file, &checked)) (void)zup::headerCrc(data, checked);
  zup::MainHeaderRec main;
  (void)zup::decodeMainHeader(data, size, main);
  zup::CommentHeaderRec comment;
  (void)zup::decodeCommentHeader(data, size, comment);
  zup::OldSubHeaderRec oldSub;
  (void)zup::decodeOldSubHeader(data, size, oldSub);
  zup::ProtectHeaderRec protect;
  (void)zup::decodeProtectHeader(data, size, protect);
  zup::EndHeaderRec end;
  (void)zup::decodeEndHeader(data, size, end);
  zup::FileHeaderRec old;
  (void)zup::decodeOldFormatFileHeader(data, size, old);
  const size_t half = size / 2;
  (void)zup::decodeUnicodeName(std::string_view(reinterpret_cast<const char*>(data), half), data + half,
                               size - half);
}

const std::string& scratchFile() {
  static const std::string path = [] {
    char name[] = "/tmp/zup_fuzz_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    zup::ConsoleSettings quiet;
    quiet.messageStream = 2;
    zup::configureConsole(quiet);
    return true;
  }();
  (void)once;
  zup::resetErrorState();
  decodeEveryKind(data, size);

  std::FILE* out = std::fopen(scratchFile().c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  zup::CommandLine cl;
  cl.settings.password = "fuzz";
  cl.settings.nameCase = size % 3;
  // Every encrypted header with a new salt costs a key derivation; large inputs are read
  // without a password (encrypted headers then stop the walk) to keep each run short.
  zup::ArchiveReader reader(size <= 2048 ? &cl : nullptr);
  reader.maxSubDataSize = 1 << 20;
  if (!reader.open(scratchFile()) || !reader.isArchive(true)) return 0;
  std::string comment;
  (void)reader.getComment(comment);
  // Every block moves the position forward, so the walk ends; the bound is a second guard.
  for (int blocks = 0; blocks < 100000 && reader.readHeader() != 0; ++blocks) {
    if (reader.curHeaderType() == zup::SubHead) {
      std::vector<uint8_t> sub;
      (void)reader.readSubData(sub);
    } else if (reader.curHeaderType() == zup::FileHead) {
      (void)reader.readStoredData(64);
    }
    reader.seekToNext();
  }
  return 0;
}
