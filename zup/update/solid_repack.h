#pragma once
// Decoding the entries of an old solid stream in order, so that kept entries can be packed
// again into the new stream. Entries that are not wanted are decoded without output: the
// decoder's state depends on every file before.

#include <cstdint>
#include <string>
#include <vector>

#include "zup/codec/packed_data_io.h"
#include "zup/update/update_list.h"

namespace zup {

class SolidStreamReader {
 public:
  SolidStreamReader(ArchiveReader& old, const std::vector<ArchivedBlock>& blocks, std::string password);
  SolidStreamReader(const SolidStreamReader&) = delete;
  SolidStreamReader& operator=(const SolidStreamReader&) = delete;

  // Decodes every file entry up to block `index`, the last one into `dest` (from its start).
  // On a CRC error "CRC failed" is reported and the process ends with exit code 3; an
  // unknown method ends it with exit code 2.
  void decodeThrough(size_t index, FileHandle& dest);

  // Decodes every file entry that is left, without output, showing the running count unless
  // `quiet`: the decoder then holds the state at the end of the old stream.
  void decodeRest(bool quiet);
  // The decoder of the stream, null when no packed entry was met.
  LzDecoder* streamDecoder() { return decoder_.lz_decoder(); }

  // Entries decoded so far (for the running count).
  uint32_t decodedCount() const { return count_; }

 private:
  void decodeOne(const ArchivedBlock& block, FileHandle* dest);

  ArchiveReader& old_;
  const std::vector<ArchivedBlock>& blocks_;
  std::string password_;
  EntryDecoder decoder_;
  size_t next_ = 0;
  uint32_t count_ = 0;
};

// The scratch file that holds one decoded entry at a time while it is packed again; it lies in
// the work directory and is removed when the object goes or the run stops.
class DecodedEntryFile {
 public:
  explicit DecodedEntryFile(std::string workDir) : workDir_(std::move(workDir)) {}
  ~DecodedEntryFile() { release(); }
  DecodedEntryFile(const DecodedEntryFile&) = delete;
  DecodedEntryFile& operator=(const DecodedEntryFile&) = delete;

  // The file, empty and at its start; created at the first call (exit code 9 when it cannot be).
  FileHandle& rewound();
  void release();

 private:
  std::string workDir_;
  FileHandle file_;
};

}  // namespace zup
