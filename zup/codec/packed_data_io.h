#pragma once
// PackedDataIO: the one channel between the codecs and the rest of zup. Decoders pull packed
// bytes from the archive (across volumes, decrypted) and push unpacked bytes to a file or to
// memory; the encoder pulls source bytes from a file, from memory or from a callback (an old
// solid stream being packed again), and pushes packed bytes (encrypted, limited to the volume) to
// the archive. It keeps the three CRCs, the byte counts and the progress figure.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "zup/codec/codec_io.h"
#include "zup/integrity/crypt_context.h"

namespace zup {

class FileHandle;
class LzDecoder;
enum class DecodeError;

// Volume switching, supplied by the multi-volume layer. Both return false when the next volume
// cannot be used.
class VolumeSwitcher {
 public:
  virtual ~VolumeSwitcher() = default;
  // Reading: the current part's packed data is exhausted and continues in the next volume.
  // `part_crc` is the complemented CRC32 of the part just read, for comparison with the
  // stored one. On success the switcher reopens io's source file on the next volume and calls
  // io.set_packed_left() and io.continues_in_next_volume for the next part.
  [[nodiscard]] virtual bool next_volume_for_read(class PackedDataIO& io, char command, uint32_t part_crc) = 0;
  // Writing: the destination volume is full. On success io's destination file is the next
  // volume and set_volume_space() gives the room in it.
  [[nodiscard]] virtual bool next_volume_for_write(class PackedDataIO& io) = 0;
  // Reading: the checksum stored with the entry's last part, which covers the whole entry
  // (the parts before it store the CRC of their packed bytes).
  [[nodiscard]] virtual uint32_t stored_crc() const { return 0; }
};

class PackedDataIO : public CodecIO {
 public:
  enum class Direction { Encrypt, Decrypt };

  PackedDataIO();

  // Every field to its initial value.
  void reset();
  // Attaches the source and destination files; nullptr leaves a side unchanged.
  void set_files(FileHandle* source, FileHandle* dest);
  // Only the destination changes (the next volume), in the middle of a file.
  void set_destination(FileHandle* dest) { dest_file_ = dest; }
  // Starts the source side over: CRC, byte count and the byte read ahead.
  void restart_source() {
    input_crc = 0xFFFFFFFF;
    source_bytes_read = 0;
    pushed_back_byte = -1;
  }
  // Method 29 with a non-empty password sets up AES-128 (`salt` 8 bytes or nullptr); an empty
  // password turns the cipher off. False for a method whose cipher this build cannot run
  // (the cipher is then off and the caller reports the file).
  [[nodiscard]] bool set_encryption(Direction direction, int method, std::string_view password,
                                    const uint8_t* salt);
  void set_input_memory(const uint8_t* addr, uint64_t size);
  void set_output_memory(uint8_t* addr, uint64_t size);
  // The encoder's input comes from `source` (up to `count` bytes; 0 at the end, -1 on an
  // error) instead of the source file; null returns to the file.
  void set_source_callback(std::function<int(uint8_t*, int)> source) { source_callback_ = std::move(source); }
  void set_volume_switcher(VolumeSwitcher* switcher) { volume_switcher_ = switcher; }
  void set_packed_left(uint64_t left) { packed_left_ = left; }
  // Room left in the destination volume (limit_to_volume); headers the owner writes itself
  // are taken off with take_volume_space.
  void set_volume_space(uint64_t space) { volume_space_ = space; }
  uint64_t volume_space() const { return volume_space_; }
  void take_volume_space(uint64_t n) { volume_space_ -= std::min(n, volume_space_); }
  // Every piece of decoder output goes to `sink` instead of a file or memory.
  void set_output_callback(std::function<void(const uint8_t*, size_t)> sink) { output_callback_ = std::move(sink); }
  // Prints a percentage; the default writes "\b\b\b\b%3d%%" to the console.
  void set_percent_printer(std::function<void(int)> printer) { percent_printer_ = std::move(printer); }
  // Milliseconds to sleep after every read or write (the -ri switch); 0 none.
  void set_pause_ms(int ms) { pause_ms_ = ms; }
  // Where the source archive is at the start of this file's packed data, for the percentage.
  void set_archive_position(uint64_t pos) { archive_position_ = pos; }

  // The most recent piece of decoder output (comments take their text from it).
  const uint8_t* last_written_addr() const { return last_write_addr_; }
  size_t last_written_size() const { return last_write_size_; }

  // CodecIO.
  [[nodiscard]] int read_packed(uint8_t* buffer, int count) override;
  void write_unpacked(const uint8_t* buffer, size_t count) override;
  [[nodiscard]] int read_source(uint8_t* buffer, int count) override;
  void write_packed(const uint8_t* buffer, size_t count) override;

  // Counts `count` source bytes read elsewhere (a packing thread) as read here, for the
  // percentage.
  void add_pack_progress(uint64_t count);
  // Reads one byte of the source file ahead into pushed_back_byte; false on a read error or
  // at the end of the file.
  [[nodiscard]] bool read_ahead_byte();
  // Method 0 (stored): copies packed bytes to the output, at most `unpacked_size` of them.
  void copy_stored(uint64_t unpacked_size);

  // Settings and results the owner reads or sets directly.
  bool show_progress = true;
  bool test_mode = false;
  bool no_output_crc = false;
  bool limit_to_volume = false;
  bool continues_in_next_volume = false;
  bool volume_switch_failed = false;
  uint32_t volumes_switched = 0;  // next volumes opened while reading this entry
  bool source_is_volume = false;  // the source archive is one volume of a set: no percentage
  bool old_format_checksum = false;  // output_crc is the 16-bit checksum of the oldest format
  char command = 0;
  int32_t pushed_back_byte = -1;
  int encryption = 0;
  int decryption = 0;
  uint64_t progress_total = 0;
  uint64_t progress_base = 0;
  uint64_t progress_total_override = 0;

  uint32_t input_crc = 0xFFFFFFFF;
  uint32_t output_crc = 0xFFFFFFFF;
  uint32_t part_crc = 0xFFFFFFFF;
  uint64_t source_bytes_read = 0;
  uint64_t packed_bytes_written = 0;
  uint64_t packed_bytes_read = 0;
  uint64_t output_bytes_written = 0;
  uint64_t pack_progress = 0;
  // The planned total of the bytes to pack in the run: while it is set (and show_progress),
  // every source read prints the packing percentage of pack_progress against it.
  uint64_t pack_total = 0;
  int last_percent = -1;

  uint64_t packed_left() const { return packed_left_; }
  bool decryption_failed() const { return decryption_failed_; }

 private:
  void showPercent(uint64_t position, uint64_t total);
  void pause() const;

  FileHandle* source_file_ = nullptr;
  FileHandle* dest_file_ = nullptr;

  bool input_from_memory_ = false;
  const uint8_t* input_addr_ = nullptr;
  uint64_t input_size_ = 0;
  bool output_to_memory_ = false;
  uint8_t* output_addr_ = nullptr;
  uint64_t output_size_ = 0;

  const uint8_t* last_write_addr_ = nullptr;
  size_t last_write_size_ = 0;
  uint64_t packed_left_ = 0;
  uint64_t volume_space_ = 0;
  uint64_t archive_position_ = 0;
  bool decryption_failed_ = false;

  VolumeSwitcher* volume_switcher_ = nullptr;
  std::function<void(const uint8_t*, size_t)> output_callback_;
  std::function<int(uint8_t*, int)> source_callback_;
  std::function<void(int)> percent_printer_;
  int pause_ms_ = 0;

  CryptContext encryptor_;
  CryptContext decryptor_;
  std::vector<uint8_t> cipher_buffer_;
  std::vector<uint8_t> stored_buffer_;
};

// How an entry's unpacked bytes are checked.
enum class ChecksumKind {
  Crc32,       // CRC32 of the output, compared with `expectedCrc`
  Checksum16,  // the oldest format's 16-bit checksum, compared with the low 16 bits
  None,        // not computed (decoding only to keep a solid stream's state)
};

// One entry's packed data and what to do with it: the value every decoding caller fills in.
struct EntryDescription {
  // Source: the archive file, where the packed data starts and how much of it this volume
  // holds; `continues` when the entry goes on in the next volume (through `volumes`).
  FileHandle* source = nullptr;
  uint64_t dataPos = 0;
  uint64_t packedSize = 0;
  bool continues = false;
  VolumeSwitcher* volumes = nullptr;
  char command = 0;  // the command letter the volume switcher is told
  // Coding: stored (copied) or packed, the decoder version and the solid flag.
  uint64_t unpackedSize = 0;
  bool stored = false;
  uint8_t unpVer = 29;
  bool solid = false;
  // Cipher: `encrypted` with the password and the 8-byte salt (or nullptr).
  bool encrypted = false;
  std::string_view password;
  const uint8_t* salt = nullptr;
  // Sink, at most one: a file, memory (filled up to unpackedSize), or a callback for every
  // piece. None of them: the output is decoded and dropped (testing, skipping).
  FileHandle* file = nullptr;
  std::vector<uint8_t>* memory = nullptr;
  std::function<void(const uint8_t*, size_t)> callback;
  // Checksum.
  ChecksumKind checksum = ChecksumKind::Crc32;
  uint32_t expectedCrc = 0;
  // Progress: the percentage of total, counted from base plus the data's position.
  bool showProgress = false;
  uint64_t progressTotal = 0;
  uint64_t progressBase = 0;
  int pauseMs = 0;  // sleep after every read or write (-ri)
};

// The verdict on one entry.
enum class DecodeStatus {
  Ok,                 // decoded, and the checksum matched (or was not asked for)
  CrcFailed,          // the output's checksum differs: damaged data or a wrong password
  Damaged,            // the stream stopped on damaged data; the checksum cannot match
  Unsupported,        // a method, PPM or filter variant this build cannot decode (see error)
  CipherUnsupported,  // encrypted with a cipher this build cannot run
  NoPassword,         // encrypted, and no password was given
  SeekError,          // the packed data could not be reached
};

struct EntryResult {
  DecodeStatus status = DecodeStatus::Ok;
  DecodeError error{};        // the decoder's reason for Damaged and Unsupported
  uint32_t crc = 0;           // the output's checksum as stored in a header
  uint64_t unpackedBytes = 0;  // bytes the decoder produced
  bool volumeSwitchFailed = false;  // the entry continues in a volume that could not be opened
  bool ok() const { return status == DecodeStatus::Ok; }
};

// Decodes entries one after another. A solid stream keeps its decoder state between calls:
// entries must come in the stream's order, each one decoded (a skipped one with no sink).
class EntryDecoder {
 public:
  EntryDecoder();
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Whether decoder version `unpVer` is one this build knows (stored data or packed by one of
  // the generations 1.3 to 2.9); decode() may still find a variant it cannot run.
  [[nodiscard]] static bool decodable(uint8_t unpVer);

  // Decodes one entry. The decoder's window is allocated on first use; no memory for it
  // ends the process with "Not enough memory".
  [[nodiscard]] EntryResult decode(const EntryDescription& entry);

  // The channel, for a percentage printer and for comments taken from the last output.
  PackedDataIO& io() { return io_; }
  // The LZ decoder of the current stream: null until a packed entry was decoded. An encoder
  // continuing the stream takes over its state (LzEncoder::continue_from).
  LzDecoder* lz_decoder() { return decoder_.get(); }

 private:
  PackedDataIO io_;
  std::unique_ptr<LzDecoder> decoder_;
};

}  // namespace zup
