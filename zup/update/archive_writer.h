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
#include <functional>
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

// A multi-volume set (-v): the sizes, the naming scheme and the questions between volumes.
struct VolumeSettings {
  bool enabled = false;
  bool detect = false;  // each volume gets the free space of the target's file system
  uint64_t size = 0;    // the first volume's size in bytes
  std::vector<uint64_t> nextSizes;  // the second and later volumes; the last one repeats
  bool oldNames = false;            // name.zup, name.z00, ... instead of name.partN.zup
  bool pause = false;               // ask before each volume (-vp)
  bool assumeYes = false;
  bool noPercentage = false;
  uint64_t dataTotal = 0;  // bytes to be archived: the width of the part number
  // Asked before a volume is created or the first one named `name`: the overwrite question;
  // false when the name must not be used. The name may change (Rename).
  std::function<bool(std::string& name)> mayCreate;
  // Puts the full first volume (written as an interim file) in place under `name`; false
  // when that failed (the volume is then gone).
  std::function<bool(const std::string& name)> commitFirst;
};

// The recovery record of every volume of a set. Empty functions: no records.
struct RecoveryHooks {
  // Bytes kept free in a volume of `size` bytes for its recovery record.
  std::function<uint64_t(uint64_t size)> reserve;
  // The recovery amount of the volume being finished (`last`: the set's last volume), coded
  // as for -rr; 0 for none.
  std::function<int32_t(bool last)> amount;
};

// The hooks of a set written with -rr `amount`: a percentage becomes a sector count from the
// first volume's size, the last volume's from its own length.
[[nodiscard]] RecoveryHooks volumeRecoveryHooks(int32_t amount, bool encryptedHeaders);

struct WriterSettings {
  bool solid = false;
  bool encryptHeaders = false;
  std::string password;
  // Three salts, each drawn once: the run's file data, the archive's headers (with -hp) and
  // its encrypted sub-blocks, so that no two kinds of content share a key and vector.
  std::array<uint8_t, kSaltSize> salt{};
  std::array<uint8_t, kSaltSize> headerSalt{};
  std::array<uint8_t, kSaltSize> subBlockSalt{};
  uint32_t dictionary = 4194304;
  int method = 3;
  bool maxMode = false;  // -mx: the encoder's maximum mode on top of method 5
  TimeModes modes;
  int nameCase = 0;
  ModuleSettings modules{};
  uint32_t solidFlags = 0;
  uint32_t solidCount = 0;
  unsigned threads = 1;  // packing threads, 1 to 64
  uint64_t plannedBytes = 0;  // bytes the run packs, 100 % of the packing percentage (0: none shown)
  bool saveOwner = false;  // -ow: each entry is followed by its owner and group
  VolumeSettings volumes;
  RecoveryHooks recovery;
};

struct Settings;

// The settings of the command line that every writer takes (method, times, name case,
// modules, solid grouping, password, -mt or one thread) and fresh salts; the caller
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

class ArchiveWriter : public LzFileListener, private VolumeSwitcher {
 public:
  // `out` is the archive, or the first volume of a set, created under `name`.
  ArchiveWriter(FileHandle& out, const std::string& name, const WriterSettings& settings);
  ArchiveWriter(FileHandle& out, const WriterSettings& settings) : ArchiveWriter(out, out.name(), settings) {}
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
  // Packs the decoded bytes `source` gives (as PackedDataIO::set_source_callback reads them) as
  // an entry of the solid stream; they must have the CRC and size of the entry, else "CRC
  // failed" and exit code 3.
  void packDecoded(const std::function<int(uint8_t*, int)>& source, FileHeaderRec head, uint32_t crc, uint64_t size);

  // Continues the solid stream `decoder` has decoded to its end: the next compressed file
  // carries FF_SOLID and goes on from the decoder's state. When the stream cannot be continued
  // the next file starts a stream of its own.
  void continueStream(LzDecoder& decoder);

  // Writes the encoder's waiting tokens and every pending header.
  void finishEncoder();
  // The recovery record over everything written so far (nothing for an amount of 0). In a
  // volume the record is written with the volume's end block (by the recovery hooks when set).
  void addRecoveryRecord(int32_t amount);
  // The end block; `endFlags` adds flags kept from the old end block (EF_NEXT_VOLUME).
  void writeEnd(uint16_t endFlags = 0);

  // Volumes. The budget of a new volume of `size` bytes (the detect value: the free space
  // of the target's file system): what is left for headers and data once the start, the end
  // block and the recovery reserve are taken off, at least 512 bytes.
  void setVolumeSize(uint64_t size, bool detect);
  // Takes a header's space off the budget, starting the next volume first when the header
  // and 5 bytes do not fit. `size` is the header as written (salt and padding included).
  void reserveHeader(uint64_t size);
  // Finishes the current volume (the split file's header, the end block that announces the
  // next volume, the first volume's rename) and opens the next one. Every question and
  // failure ends the process as the volume layer prescribes when it must.
  void switchToNextVolume();
  // The file being written now (the last volume of a set), its name, and the name the set
  // starts with (the first volume's name after its rename).
  FileHandle& output() { return *out_; }
  const std::string& volumeName() const { return volumeName_; }
  const std::string& firstVolumeName() const { return firstVolumeName_; }
  uint32_t volumeCount() const { return volumeCount_; }
  // Flushes the last volume of a set to disk and closes it; false on a write error (reported).
  [[nodiscard]] bool closeLastVolume();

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
    bool written = false;  // its header is final (written when its volume was finished)
    bool encrypted = false;
    std::vector<uint8_t> trailer;  // blocks that follow the data (the owner sub-block)
  };

  // VolumeSwitcher: the writing side; reading never goes through the writer.
  [[nodiscard]] bool next_volume_for_read(PackedDataIO&, char, uint32_t) override { return false; }
  [[nodiscard]] bool next_volume_for_write(PackedDataIO&) override {
    switchToNextVolume();
    return true;
  }
  void finishVolume(bool continues, uint64_t padTo);
  [[nodiscard]] bool closeVolume(bool last);
  // Blocks that follow an entry's data (its owner sub-block), in the volume's budget.
  void writeTrailer(const std::vector<uint8_t>& blocks);
  void writeVolumeStart(const std::vector<uint8_t>& module);
  [[nodiscard]] uint64_t endBlockSpace() const;
  [[nodiscard]] std::vector<uint8_t> endBlock(uint16_t flags, uint32_t dataCrc, size_t padding) const;

  void buildEncoder();
  [[nodiscard]] bool parallel() const;
  void reserveHeaderFor(Pending& p);
  void writeHeaderAt(Pending& p);
  void startSource(FileHandle& source);
  void flushHeaders();
  uint64_t reserveFor(const FileHeaderRec& head);
  // Writes a header at the current position; `reserve` takes its space off the volume.
  void writeHeaderNow(FileHeaderRec& head, bool reserve);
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

  FileHandle* out_;
  std::unique_ptr<FileHandle> ownedVolume_;  // every volume after the first
  WriterSettings settings_;
  // The trailer of the file compressFrom packs next, for the solid stream, where the data
  // ends only when the encoder says so.
  std::vector<uint8_t> solidTrailer_;
  std::string volumeName_;
  std::string firstVolumeName_;
  uint16_t mainFlags_ = 0;
  std::vector<uint8_t> embeddedComment_;
  uint64_t volumeSize_ = 0;
  size_t nextSizeIndex_ = 0;
  uint32_t volumeCount_ = 1;
  bool switching_ = false;
  bool noVolumeQuestion_ = false;  // "All" answered to "Create next volume ?"
  Pending* inProgress_ = nullptr;  // the file whose data is being written
  std::vector<std::string> unsynced_;  // finished volumes not yet flushed to disk
  PackedDataIO io_;
  std::unique_ptr<LzEncoder> encoder_;
  bool encoderReady_ = false;
  std::unique_ptr<ParallelPacker> ahead_;
  std::deque<Pending> pending_;
  uint64_t waitingBytes_ = 0;
  uint64_t groupSize_ = 0;
  uint64_t mainHeaderPos_ = 0;
  int32_t volumeRecord_ = 0;  // the record asked for while writing one volume without hooks
  void writeRecordNow(int32_t amount);
  std::string lastExtension_;
};

}  // namespace zup
