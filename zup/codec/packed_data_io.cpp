/*
 * Moves the bytes of one archive entry between files, memory or callbacks and the coders, keeping
 * checksums, byte counts, progress and volume changes on the way. Unpacking pulls ciphertext or
 * plain packed data through read_packed and hands the result to write_unpacked; packing goes from
 * read_source to write_packed. EntryDecoder::decode drives the unpacking side: it resets the
 * shared PackedDataIO, configures it from the entry, sets up decryption, seeks, runs a plain copy
 * or the LZ decoder, and then judges the checksum gathered in output_crc. Reset must come before
 * the settings, since it clears most of them.
 */
#include "zup/codec/packed_data_io.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "zup/codec/lz_decoder.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"
#include "zup/integrity/crc32.h"

namespace zup {

namespace {

// A multiple of 16, so a full read of an encrypted stored entry is made of whole AES blocks.
constexpr size_t kStoredBuffer = 0x10000;

}  // namespace

PackedDataIO::PackedDataIO() { reset(); }

// Prepares the object for the next entry. The stored and cipher buffers, the pause length and the
// volume switcher are left as they are; decode sets the last two itself for every entry.
void PackedDataIO::reset() {
  source_callback_ = nullptr;
  input_from_memory_ = false;
  input_addr_ = nullptr;
  input_size_ = 0;
  output_to_memory_ = false;
  output_addr_ = nullptr;
  output_size_ = 0;
  last_write_addr_ = nullptr;
  last_write_size_ = 0;
  packed_left_ = 0;
  volume_space_ = 0;
  archive_position_ = 0;
  decryption_failed_ = false;
  show_progress = true;
  test_mode = false;
  no_output_crc = false;
  limit_to_volume = false;
  continues_in_next_volume = false;
  volume_switch_failed = false;
  volumes_switched = 0;
  source_is_volume = false;
  old_format_checksum = false;
  command = 0;
  source_file_ = nullptr;
  dest_file_ = nullptr;
  output_callback_ = nullptr;
  encryption = 0;
  decryption = 0;
  pushed_back_byte = -1;
  last_percent = -1;
  pack_progress = 0;
  progress_total = 0;
  source_bytes_read = packed_bytes_written = packed_bytes_read = output_bytes_written = 0;
  progress_base = progress_total_override = 0;
  // CRC registers start with all bits set and are kept uninverted, so each reader of a final value
  // applies ~ itself. With no data, ~0xFFFFFFFF gives 0, the CRC-32 of empty input.
  input_crc = output_crc = part_crc = 0xFFFFFFFF;
}

// A null argument keeps the file already set, so one side can be exchanged alone. The pushed-back
// byte came from the previous source and is dropped, and last_percent = -1 makes the next
// percentage print even if it is unchanged.
void PackedDataIO::set_files(FileHandle* source, FileHandle* dest) {
  if (source) source_file_ = source;
  if (dest) dest_file_ = dest;
  last_percent = -1;
  pushed_back_byte = -1;
}

// True means reads or writes can go ahead, which includes the case of no cipher at all: an empty
// password or method 0 switches this direction to plain data.
bool PackedDataIO::set_encryption(Direction direction, int method, std::string_view password, const uint8_t* salt) {
  int& version = direction == Direction::Encrypt ? encryption : decryption;
  if (direction == Direction::Decrypt) decryption_failed_ = false;
  if (password.empty() || method == 0) {
    version = 0;
    return true;
  }
  if (selectCipher(method) != CipherKind::Aes128) {
    // A cipher this build cannot run: encrypting is refused; decrypting fails every read, so
    // the file is reported instead of being decoded from ciphertext.
    version = direction == Direction::Encrypt ? 0 : method;
    if (direction == Direction::Decrypt) decryption_failed_ = true;
    return false;
  }
  // Whatever the accepted method number was, 29 is stored, because read_packed and write_packed
  // compare with exactly this value to decide whether to run AES.
  version = 29;
  CryptContext& context = direction == Direction::Encrypt ? encryptor_ : decryptor_;
  DeriveKey(context, password, salt, false,
            direction == Direction::Encrypt ? CryptDirection::Encrypt : CryptDirection::Decrypt);
  return context.ready();
}

// Only the pointer is kept and it advances with each read, so the caller's memory must stay valid
// until reading ends. A source callback, if set, takes precedence over it.
void PackedDataIO::set_input_memory(const uint8_t* addr, uint64_t size) {
  input_from_memory_ = true;
  input_addr_ = addr;
  input_size_ = size;
}

void PackedDataIO::set_output_memory(uint8_t* addr, uint64_t size) {
  output_to_memory_ = true;
  output_addr_ = addr;
  output_size_ = size;
}

void PackedDataIO::pause() const {
  if (pause_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
}

void PackedDataIO::add_pack_progress(uint64_t count) {
  pack_progress += count;
  if (show_progress && pack_total != 0) showPercent(pack_progress, pack_total);
}

// Prints only when the whole percentage changes, which keeps small reads from flooding the
// console. The product is formed in 128 bits because position * 100 would overflow 64 bits for
// very large positions; 300 of 400 gives 75. The four backspaces in the default output cover the
// four characters printed before.
void PackedDataIO::showPercent(uint64_t position, uint64_t total) {
  int percent;
  if (total == 0)
    percent = 0;
  else if (position > total)
    percent = 100;
  else
    percent = static_cast<int>(static_cast<unsigned __int128>(position) * 100 / total);
  if (percent == last_percent) return;
  last_percent = percent;
  if (percent_printer_)
    percent_printer_(percent);
  else
    printMessage("\b\b\b\b%3d%%", percent);
}

// Returns the bytes delivered, 0 at the end of the packed data and -1 on failure. The count may be
// below the request, so callers must not take a short read for the end.
int PackedDataIO::read_packed(uint8_t* buffer, int count) {
  if (decryption_failed_ || count < 0) return -1;
  const int requested = count;
  int total = 0;
  int64_t last = 0;
  while (count > 0) {
    // Capping at packed_left_ keeps the read from running into whatever follows the entry in the
    // archive.
    const int n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(count), packed_left_));
    if (source_file_ == nullptr || !source_file_->isOpen()) return -1;
    last = n > 0 ? source_file_->read(buffer + total, static_cast<size_t>(n)) : 0;
    if (last < 0) break;
    // Taken before decryption, so the part checksum covers the bytes as they lie in the volume.
    if (continues_in_next_volume) part_crc = Crc32(part_crc, buffer + total, static_cast<size_t>(last));
    packed_bytes_read += static_cast<uint64_t>(last);
    total += static_cast<int>(last);
    count -= static_cast<int>(last);
    packed_left_ -= static_cast<uint64_t>(last);
    // The part in this volume is used up, so the switcher gets its finished CRC and the loop fills
    // the rest of the request from the next one. With 0x3000 bytes left and 0x8000 requested, the
    // second round asks for 0x5000 at buffer + 0x3000.
    if (packed_left_ == 0 && continues_in_next_volume) {
      if (volume_switcher_ == nullptr || !volume_switcher_->next_volume_for_read(*this, command, ~part_crc)) {
        volume_switch_failed = true;
        return -1;
      }
      part_crc = 0xFFFFFFFF;
      ++volumes_switched;
      continue;
    }
    break;
  }
  if (show_progress && !source_is_volume) {
    const uint64_t all = progress_total_override != 0 ? progress_total_override : progress_total;
    showPercent(progress_base + archive_position_ + packed_bytes_read, all);
  }
  if (last < 0) {
    pause();
    return -1;
  }
  if (decryption == 29 && total > 0) {
    // AES works on whole blocks: the final short piece of a file is decrypted as the block it
    // belongs to, which the buffer holds since decoders ask for multiples of 16 bytes.
    int64_t length = aesPaddedLength(total);
    // Decryption must stay inside the caller's buffer. If 20 bytes arrived and the padded length
    // is 32, a request of 32 decrypts both blocks, while a request of 20 decrypts only the first
    // 16.
    if (length > requested) length = total & ~15;
    (void)AesCbcDecrypt(decryptor_, buffer, length);
  }
  pause();
  return total;
}

// The callback wins over memory, and memory over the file. Bytes are counted and checksummed even
// when test mode stores them nowhere, which is how an entry is verified without output.
void PackedDataIO::write_unpacked(const uint8_t* buffer, size_t count) {
  last_write_addr_ = buffer;
  last_write_size_ = count;
  if (output_callback_) {
    output_callback_(buffer, count);
  } else if (output_to_memory_) {
    // A piece that does not fit is dropped; the CRC still covers it, so the damage shows.
    if (count <= output_size_) {
      std::memcpy(output_addr_, buffer, count);
      output_addr_ += count;
      output_size_ -= count;
    }
  } else if (!test_mode && dest_file_ != nullptr) {
    (void)dest_file_->write(buffer, count);
  }
  output_bytes_written += count;
  if (!no_output_crc) {
    if (old_format_checksum)
      output_crc = Checksum16(static_cast<uint16_t>(output_crc), buffer, count);
    else
      output_crc = Crc32(output_crc, buffer, count);
  }
  pause();
}

// Returns the bytes read, 0 at the end and -1 on failure. Progress and input_crc cover the
// unencrypted source data, whichever of the three sources supplied it.
int PackedDataIO::read_source(uint8_t* buffer, int count) {
  if (count <= 0) return 0;
  int result = 0;
  if (source_callback_) {
    result = source_callback_(buffer, count);
    if (result < 0) return -1;
  } else if (input_from_memory_) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), input_size_));
    if (n > 0) std::memcpy(buffer, input_addr_, n);
    input_addr_ += n;
    input_size_ -= n;
    result = static_cast<int>(n);
  } else {
    // The byte fetched by read_ahead_byte goes first and the file fills the space behind it. For a
    // count of 1 it satisfies the request alone and the file is not touched.
    if (pushed_back_byte != -1) {
      buffer[0] = static_cast<uint8_t>(pushed_back_byte);
      pushed_back_byte = -1;
      result = 1;
    }
    if (result < count) {
      if (source_file_ == nullptr) return result > 0 ? result : -1;
      const int64_t r = source_file_->read(buffer + result, static_cast<size_t>(count - result));
      if (r < 0) return -1;
      result += static_cast<int>(r);
    }
  }
  source_bytes_read += static_cast<uint64_t>(result);
  add_pack_progress(static_cast<uint64_t>(result));
  input_crc = Crc32(input_crc, buffer, static_cast<size_t>(result));
  pause();
  return result;
}

void PackedDataIO::write_packed(const uint8_t* buffer, size_t count) {
  const uint8_t* data = buffer;
  if (encryption == 29 && count > 0) {
    // Whole cipher blocks; the encoder pads its output to 16 bytes, so the tail is defined.
    const size_t padded = (count + 15) & ~size_t{15};
    // The padding goes into a separate buffer, as the caller's data is const and may end right
    // after count bytes. A count of 20 becomes 32, with 12 zero bytes at the end.
    cipher_buffer_.assign(padded, 0);
    std::memcpy(cipher_buffer_.data(), buffer, count);
    (void)AesCbcEncrypt(encryptor_, cipher_buffer_.data(), static_cast<int64_t>(padded));
    data = cipher_buffer_.data();
    count = padded;
  }
  while (count > 0) {
    size_t n = count;
    // A piece that fits exactly does not switch volumes; it leaves space 0, and the next non-empty
    // write switches after writing nothing. With space 100 and 250 bytes, 100 are written here and
    // 150 remain for the next volume. The switcher has to set new space before returning true,
    // since the loop reads volume_space_ again.
    const bool full = limit_to_volume && count > volume_space_;
    if (full) n = static_cast<size_t>(volume_space_);
    if (n > 0 && dest_file_ != nullptr) (void)dest_file_->write(data, n);
    if (limit_to_volume) part_crc = Crc32(part_crc, data, n);
    packed_bytes_written += n;
    if (limit_to_volume) {
      if (full) {
        if (volume_switcher_ == nullptr || !volume_switcher_->next_volume_for_write(*this)) {
          // Nowhere to put the rest: the caller sees the flag and reports the failed switch.
          volume_switch_failed = true;
          break;
        }
      } else {
        volume_space_ -= n;
      }
    }
    data += n;
    count -= n;
  }
  pause();
}

// The byte enters neither source_bytes_read nor input_crc until read_source delivers it, so it is
// counted once. There is room for one byte only, so it must be consumed before the next call. End
// of file and a read error both give false.
bool PackedDataIO::read_ahead_byte() {
  if (source_file_ == nullptr) return false;
  uint8_t b;
  const int64_t r = source_file_->read(&b, 1);
  if (r != 1) return false;
  pushed_back_byte = b;
  return true;
}

// Reads on until the packed data ends, even after unpacked_size bytes are written, so cipher
// padding is consumed but not output: 32 packed bytes of a 20-byte entry write 20.
void PackedDataIO::copy_stored(uint64_t unpacked_size) {
  // Kept between files: extracting many small files must not clear 64 KB for each one.
  std::vector<uint8_t>& buffer = stored_buffer_;
  if (buffer.size() < kStoredBuffer) buffer.resize(kStoredBuffer);
  uint64_t written = 0;
  for (;;) {
    const int r = read_packed(buffer.data(), static_cast<int>(kStoredBuffer));
    if (r <= 0) break;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(r), unpacked_size - written);
    if (n > 0) write_unpacked(buffer.data(), static_cast<size_t>(n));
    written += n;
  }
}

EntryDecoder::EntryDecoder() = default;
EntryDecoder::~EntryDecoder() = default;

bool EntryDecoder::decodable(uint8_t unpVer) { return unpVer >= 13 && unpVer <= 29; }

EntryResult EntryDecoder::decode(const EntryDescription& entry) {
  EntryResult result;
  PackedDataIO& io = io_;
  io.reset();
  io.set_files(entry.source, entry.file);
  io.set_packed_left(entry.packedSize);
  io.continues_in_next_volume = entry.continues;
  io.set_volume_switcher(entry.volumes);
  io.command = entry.command;
  io.show_progress = entry.showProgress;
  io.progress_total = entry.progressTotal;
  io.progress_base = entry.progressBase;
  io.set_archive_position(entry.dataPos);
  io.set_pause_ms(entry.pauseMs);
  io.no_output_crc = entry.checksum == ChecksumKind::None;
  io.old_format_checksum = entry.checksum == ChecksumKind::Checksum16;
  // The 16-bit checksum starts from 0, unlike the CRC whose start value reset has just stored.
  if (io.old_format_checksum) io.output_crc = 0;
  const bool sink = entry.file != nullptr || entry.memory != nullptr || entry.callback;
  io.test_mode = !sink;
  if (entry.callback) io.set_output_callback(entry.callback);
  if (entry.memory != nullptr) {
    // Sized in full beforehand because the output side keeps a raw pointer into the vector;
    // growing it during decoding could move the data. The finish step below shrinks it to what was
    // produced.
    entry.memory->assign(static_cast<size_t>(entry.unpackedSize), 0);
    io.set_output_memory(entry.memory->data(), entry.memory->size());
  }
  // Every exit passes through here, so early failures report their counts too. The size is capped
  // because output_bytes_written also counts pieces that did not fit.
  const auto finish = [&](DecodeStatus status) {
    result.status = status;
    result.unpackedBytes = io.output_bytes_written;
    result.volumeSwitchFailed = io.volume_switch_failed;
    if (entry.memory != nullptr)
      entry.memory->resize(static_cast<size_t>(std::min<uint64_t>(io.output_bytes_written, entry.unpackedSize)));
    return result;
  };

  if (entry.encrypted) {
    // Has to be tested first: set_encryption takes an empty password as a request for no
    // decryption and would succeed.
    if (entry.password.empty()) return finish(DecodeStatus::NoPassword);
    if (!io.set_encryption(PackedDataIO::Direction::Decrypt, entry.unpVer, entry.password, entry.salt))
      return finish(DecodeStatus::CipherUnsupported);
  }
  if (entry.source == nullptr || !entry.source->seek(static_cast<int64_t>(entry.dataPos)))
    return finish(DecodeStatus::SeekError);

  if (entry.stored) {
    // A stored entry skipped in a solid stream leaves no state behind: unless it continues in
    // the next volume, its bytes need not be read at all.
    if (sink || entry.checksum != ChecksumKind::None || entry.continues) io.copy_stored(entry.unpackedSize);
  } else {
    // Created at the first compressed entry and then reused. It is bound to io_, the same object
    // that is reset and configured for each entry.
    if (!decoder_) {
      decoder_ = std::make_unique<LzDecoder>(io);
      if (!decoder_->init()) reportMemoryError();
    }
    decoder_->set_dest_size(entry.unpackedSize);
    decoder_->set_paused(false);
    if (!decoder_->decode_file(entry.unpVer, entry.solid)) {
      result.error = decoder_->error();
      const bool unsupported = result.error == DecodeError::PpmUnsupported ||
                               result.error == DecodeError::FilterUnsupported ||
                               result.error == DecodeError::MethodUnsupported;
      return finish(unsupported ? DecodeStatus::Unsupported : DecodeStatus::Damaged);
    }
  }
  if (io.decryption_failed()) return finish(DecodeStatus::CipherUnsupported);
  // A split entry's checksum is stored with its last part.
  const uint32_t expected =
      io.volumes_switched > 0 && entry.volumes != nullptr ? entry.volumes->stored_crc() : entry.expectedCrc;
  // The CRC is inverted for the comparison, while the 16-bit sum is compared as it stands, with
  // both sides cut to 16 bits. Without a checksum, reaching this point counts as success.
  switch (entry.checksum) {
    case ChecksumKind::Crc32:
      result.crc = ~io.output_crc;
      return finish(result.crc == expected ? DecodeStatus::Ok : DecodeStatus::CrcFailed);
    case ChecksumKind::Checksum16:
      result.crc = io.output_crc & 0xFFFF;
      return finish(result.crc == (expected & 0xFFFF) ? DecodeStatus::Ok : DecodeStatus::CrcFailed);
    case ChecksumKind::None:
      break;
  }
  return finish(DecodeStatus::Ok);
}

}  // namespace zup
