/*
 * Runs one block through a PackedDataIO that reads from the file and writes into the caller's
 * vector, copying stored data directly and passing the rest to an LzDecoder.
 */
#include "zup/archive/unpack_block.h"

#include <algorithm>

#include "zup/codec/lz_decoder.h"
#include "zup/codec/packed_data_io.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"

namespace zup {

bool unpackToMemory(FileHandle& file, const PackedBlock& block, std::string_view password,
                    std::vector<uint8_t>& out, uint32_t& crc) {
  // Sized up front because the output goes straight into this storage, which must not be
  // reallocated until decoding ends.
  out.assign(static_cast<size_t>(block.unpackedSize), 0);
  crc = 0;
  if (block.encrypted && password.empty()) return false;
  if (!file.seek(static_cast<int64_t>(block.dataPos))) return false;
  PackedDataIO io;
  io.set_files(&file, nullptr);
  io.show_progress = false;
  io.set_packed_left(block.packedSize);
  io.set_output_memory(out.data(), out.size());
  if (block.encrypted &&
      !io.set_encryption(PackedDataIO::Direction::Decrypt, block.unpVer, password, block.salt))
    return false;
  bool decoded = true;
  if (block.method == 0x30) {
    io.copy_stored(block.unpackedSize);
  } else {
    LzDecoder decoder(io);
    if (!decoder.init()) reportMemoryError();
    decoder.set_dest_size(block.unpackedSize);
    decoded = decoder.decode_file(block.unpVer, false);
  }
  // Drops the zero-filled tail when the data ended early; the min keeps a larger output count from
  // growing the vector.
  out.resize(static_cast<size_t>(std::min<uint64_t>(io.output_bytes_written, block.unpackedSize)));
  crc = ~io.output_crc;
  return decoded && !io.decryption_failed();
}

}  // namespace zup
