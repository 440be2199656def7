#pragma once
// Writes a new archive: its start (module, marker, main header), file entries packed from
// disk through PackedDataIO and the LZ encoder, entries and blocks copied from an old
// archive, entries of an old solid stream packed again, and the end block. The encoder may
// run ahead of the header writes by up to 16 files: each file's header is written into the
// space reserved for it once its data is complete. The files of a non-solid archive may be
// packed ahead on worker threads (ParallelPacker) and are then written here in order.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "zup/archive/block_format.h"
#include "zup/codec/lz_decoder.h"
#include "zup/codec/lz_encoder.h"
#include "zup/codec/packed_data_io.h"
#include "zup/driver/file_handle.h"
#include "zup/update/parallel_pack.h"
#include "zup/update/update_list.h"

namespace zup {

struct WriterSettings {
  bool solid = false;
  bool encryptHeaders = false;
  std::string password;
  std::array<uint8_t, kSaltSize> salt{};
  uint32_t dictionary = 4194304;
  int method = 3;
  TimeModes modes;
  int nameCase = 0;
  ModuleSettings modules{};
  uint32_t solidFlags = 0;
  uint32_t solidCount = 0;
  unsigned threads = 1;  // packing threads, 1 to 64
  bool saveOwner = false;  // -ow: each entry is followed by its owner and group
};

struct Settings;

// The settings of the command line that every writer takes (method, times, name case,
// modules, solid grouping, password, -mt or one thread) and a fresh run salt; the caller
// sets solid, header encryption, the dictionary and a default thread count. Ends the process when the random source fails.
[[nodiscard]] WriterSettings writerSettingsFrom(const Settings& s);

// The FF_DICT_MASK code of a dictionary size (64 KB 0 .. 4 MB 6).
[[nodiscard]] uint16_t dictionaryCode(uint32_t dictionary);

// What happened to one disk file.
struct PackOutcome {
  bool opened = false;       // false: "Cannot open" was reported
  bool readError = false;    // reading stopped early; the entry holds what was read
  bool changed = false;      // size or time differ from what the lookup found
};

class ArchiveWriter : public LzFileListener {
 public:
  ArchiveWriter(FileHandle& out, const WriterSettings& settings);
  ~ArchiveWriter() override;
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Allocates the encoder; false when memory is short. With more than one thread for a
  // non-solid archive the encoder is allocated when a file first needs it.
  [[nodiscard]] bool init();

  // Starts packing `items` (disk items that packItem will get, in that order) on the worker
  // threads when the archive is not solid, it is compressed and there are threads to spare.
  // Without memory or threads for a worker every file is packed on this thread.
  void packAhead(const std::vector<const UpdateItem*>& items);

  // The start of the archive. `module` is the self-extractor copied in front (may be empty).
  void writeStart(const std::vector<uint8_t>& module, uint16_t mainFlags, const std::vector<uint8_t>& embeddedComment);

  // A comment as a "CMT" sub-block (UTF-8 text; UTF-16 when not plain ASCII): the archive's,
  // or with `forFile` the comment of the file written just before it.
  void writeComment(const std::string& text, bool forFile = false);

  // Packs one disk item (file, directory, symbolic link or standard input). `head` holds the
  // name and times; the writer fills in the rest.
  PackOutcome packItem(UpdateItem& item, FileHeaderRec head);

  // Copies an old block unchanged (both archives agree in header encryption).
  void copyRawBlock(FileHandle& from, const ArchivedBlock& block);
  // Writes `head` anew and copies the entry's packed data unchanged.
  void copyEntry(FileHandle& from, const ArchivedBlock& block, FileHeaderRec head);
  // Packs decoded bytes held in `source` (from its start) as an entry of the solid stream.
  void packDecoded(FileHandle& source, FileHeaderRec head, uint32_t crc, uint64_t size);

  // Writes the encoder's waiting tokens and every pending header.
  void finishEncoder();
  // The recovery record over everything written so far (nothing for an amount of 0).
  void addRecoveryRecord(int32_t amount);
  // The end block; `endFlags` adds flags kept from the old end block (EF_NEXT_VOLUME).
  void writeEnd(uint16_t endFlags = 0);

  // The header bytes as they go into this archive (prepared, encoded, encrypted when needed).
  [[nodiscard]] bool encodeHeader(FileHeaderRec& head, std::vector<uint8_t>& out);

  // Whether the next compressed file continues the solid stream.
  bool solidContinue = false;
  uint32_t filesPacked = 0;

  // LzFileListener.
  void begin_file_output() override;
  void end_file_output() override;

 private:
  struct Pending {
    FileHeaderRec head;
    uint64_t headerPos = 0;
    uint64_t reserved = 0;
    uint64_t dataStart = 0;
    uint64_t packed = 0;
    bool begun = false, ended = false, sourceDone = false;
    bool encrypted = false;
    std::vector<uint8_t> trailer;  // blocks that follow the data (the owner sub-block)
  };

  void buildEncoder();
  [[nodiscard]] bool parallel() const;
  void reserveHeader(Pending& p);
  void writeHeaderAt(Pending& p);
  void startSource(FileHandle& source);
  void flushHeaders();
  uint64_t reserveFor(const FileHeaderRec& head);
  void writeHeaderNow(FileHeaderRec& head);
  void storeFrom(FileHandle* source, const std::string& data, FileHeaderRec& head, uint32_t& crc, uint64_t& size,
                 bool& readError);
  void compressFrom(FileHandle& source, FileHeaderRec head, uint64_t expectedSize, uint32_t& crc, uint64_t& size,
                    bool& readError, bool allowStore);
  void writeAhead(AheadFile& file, const FileHeaderRec& head, uint32_t& crc, uint64_t& size, bool& readError);
  void finishAlone(FileHandle& source, const FileHeaderRec& head, Pending& p, uint64_t startPos, uint32_t& crc,
                   uint64_t& size, bool& readError, bool allowStore);
  void afterPacked(const std::string& name, uint64_t size);
  void fillFileFields(FileHeaderRec& head, bool stored, bool directory) const;
  // The owner and group sub-block of a disk file, as it goes into this archive.
  [[nodiscard]] std::vector<uint8_t> ownerBlock(const struct stat& st) const;

  FileHandle& out_;
  WriterSettings settings_;
  // The trailer of the file compressFrom packs next, for the solid stream, where the data
  // ends only when the encoder says so.
  std::vector<uint8_t> solidTrailer_;
  PackedDataIO io_;
  std::unique_ptr<LzEncoder> encoder_;
  bool encoderReady_ = false;
  std::unique_ptr<ParallelPacker> ahead_;
  std::deque<Pending> pending_;
  uint64_t waitingBytes_ = 0;
  uint64_t groupSize_ = 0;
  uint64_t mainHeaderPos_ = 0;
  std::string lastExtension_;
};

}  // namespace zup
