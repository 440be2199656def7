// PackedDataIO: memory and file ends, the three CRCs, byte counts, volumes, AES, the
// percentage and repacking through a decoder.

#include "zup/codec/packed_data_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zup/codec/lz_decoder.h"
#include "zup/codec/lz_encoder.h"
#include "zup/driver/file_handle.h"
#include "zup/integrity/crc32.h"

namespace zup {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The seed alone decides the bytes, because std::mt19937 gives the same sequence on every
// platform. The values run from 0 to 6, so a filler such as 0xAA can never be mistaken for data.
Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() % 7);  // compressible
  return b;
}

uint32_t crcOf(const Bytes& b) { return ~Crc32(0xFFFFFFFF, b.data(), b.size()); }

class PackedDataIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate processes
    // out of each other's directory.
    dir_ = fs::temp_directory_path() / ("zup_packed_io_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A failed ASSERT leaves only this helper, not the test that called it. The test then goes on
  // and fails later, where it opens or compares the file.
  void writeFile(const std::string& name, const Bytes& data) {
    FileHandle f;
    ASSERT_TRUE(f.create(path(name)));
    ASSERT_TRUE(f.write(data.data(), data.size()));
    f.close();
  }
  // ASSERT macros need a function that returns void, so this one uses EXPECT and still returns a
  // buffer after a failure.
  Bytes readFile(const std::string& name) {
    FileHandle f;
    EXPECT_TRUE(f.open(path(name)));
    Bytes b(static_cast<size_t>(f.length()));
    // An empty vector may have a null data pointer, so nothing is read for a file of length 0.
    if (!b.empty()) {
      EXPECT_EQ(f.read(b.data(), b.size()), static_cast<int64_t>(b.size()));
    }
    f.close();
    return b;
  }

  fs::path dir_;
};

TEST_F(PackedDataIOTest, PacksFromMemoryAndUnpacksToMemory) {
  const Bytes data = randomBytes(300000, 1);
  FileHandle archive;
  ASSERT_TRUE(archive.create(path("arc")));
  PackedDataIO out;
  out.show_progress = false;
  // There is no source file here: the encoder's input comes from the memory block set on the next
  // line, while packed bytes go to the archive.
  out.set_files(nullptr, &archive);
  out.set_input_memory(data.data(), data.size());
  LzEncoder enc(0x100000, out);
  ASSERT_TRUE(enc.allocate());
  ASSERT_TRUE(enc.pack_file(2, false));
  enc.finish();
  // finish() and then close() have to come before readFile, which opens the archive by name
  // through a second handle and takes its length as the packed size.
  archive.close();
  EXPECT_EQ(out.source_bytes_read, data.size());
  EXPECT_EQ(~out.input_crc, crcOf(data));
  const Bytes packed = readFile("arc");
  EXPECT_EQ(out.packed_bytes_written, packed.size());

  FileHandle in;
  ASSERT_TRUE(in.open(path("arc")));
  PackedDataIO io;
  io.show_progress = false;
  io.set_files(&in, nullptr);
  // The packed size is the reader's budget. The check of packed_left() further down shows that
  // decoding uses up exactly this amount, with no byte of the stream left over.
  io.set_packed_left(packed.size());
  Bytes back(data.size());
  io.set_output_memory(back.data(), back.size());
  LzDecoder dec(io);
  ASSERT_TRUE(dec.init());
  dec.set_dest_size(data.size());
  ASSERT_TRUE(dec.decode_file(29, false));
  EXPECT_TRUE(back == data);
  EXPECT_EQ(~io.output_crc, crcOf(data));
  EXPECT_EQ(io.output_bytes_written, data.size());
  EXPECT_EQ(io.packed_bytes_read, packed.size());
  EXPECT_EQ(io.packed_left(), 0u);
  ASSERT_NE(io.last_written_addr(), nullptr);
  EXPECT_GT(io.last_written_size(), 0u);
}

// A piece of 100 bytes meets a target of 50. Nothing is copied, not even the part that would fit,
// but the count and the CRC advance by the whole piece.
TEST_F(PackedDataIOTest, OutputPieceTooLargeForMemoryIsDroppedButCounted) {
  const Bytes piece = randomBytes(100, 2);
  Bytes target(50, 0xAA);
  PackedDataIO io;
  io.set_output_memory(target.data(), target.size());
  io.write_unpacked(piece.data(), piece.size());
  EXPECT_EQ(target, Bytes(50, 0xAA));
  EXPECT_EQ(io.output_bytes_written, 100u);
  EXPECT_EQ(~io.output_crc, crcOf(piece));
  // The 30 bytes land at the start of the target, so the dropped piece did not move the write
  // position either.
  io.write_unpacked(piece.data(), 30);
  EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 30, target.begin()));
}

TEST_F(PackedDataIOTest, ReadsFileAndCopiesStoredData) {
  const Bytes data = randomBytes(200000, 3);
  writeFile("src", data);
  FileHandle src, dst;
  ASSERT_TRUE(src.open(path("src")));
  ASSERT_TRUE(dst.create(path("dst")));
  PackedDataIO io;
  io.show_progress = false;
  io.set_files(&src, &dst);
  io.set_packed_left(data.size());
  // All 200000 packed bytes are read, but only 199990 are written: the last 10 count as read and
  // appear neither in the output file nor in output_bytes_written.
  io.copy_stored(data.size() - 10);  // the unpacked size clips the output
  dst.close();
  EXPECT_EQ(readFile("dst"), Bytes(data.begin(), data.end() - 10));
  EXPECT_EQ(io.packed_bytes_read, data.size());
  EXPECT_EQ(io.output_bytes_written, data.size() - 10);
}

TEST_F(PackedDataIOTest, ReadSourceCountsAndPushedBackByte) {
  const Bytes data = {10, 20, 30, 40, 50};
  writeFile("src", data);
  FileHandle src;
  ASSERT_TRUE(src.open(path("src")));
  PackedDataIO io;
  io.show_progress = false;
  io.set_files(&src, nullptr);
  // This takes the first byte from the file and keeps it in pushed_back_byte, so the file position
  // is already 1 before the first read_source call.
  ASSERT_TRUE(io.read_ahead_byte());
  EXPECT_EQ(io.pushed_back_byte, 10);
  uint8_t buf[16];
  EXPECT_EQ(io.read_source(buf, 1), 1);
  EXPECT_EQ(buf[0], 10);
  EXPECT_EQ(src.tell(), 1) << "the pushed-back byte comes without touching the file";
  // A request for no bytes returns 0 and uses up nothing: the next read still finds the 4
  // remaining bytes.
  EXPECT_EQ(io.read_source(buf, 0), 0);
  EXPECT_EQ(io.read_source(buf, 16), 4);
  EXPECT_EQ(io.read_source(buf, 16), 0);
  // The pushed-back byte is counted once, not at the read-ahead and again at delivery: 1 + 4 = 5.
  // The CRC likewise takes it once and in its place at the front.
  EXPECT_EQ(io.source_bytes_read, 5u);
  EXPECT_EQ(~io.input_crc, crcOf(data));
}

// Three parts of one file's packed data in three volumes, read as one stream.
class ThreeVolumes : public VolumeSwitcher {
 public:
  // Only a reference to the file list is kept, so the list must outlive the switcher. The sizes
  // are the switcher's own copy.
  ThreeVolumes(std::vector<std::unique_ptr<FileHandle>>& files, std::vector<uint64_t> sizes)
      : files_(files), sizes_(std::move(sizes)) {}
  // Called when the current part is used up, with the finished CRC of that part. With three files
  // the first call moves to index 1 and leaves continues_in_next_volume true, since 2 < 3. The
  // second moves to index 2 and clears it, so the end of that part is the end of the data.
  bool next_volume_for_read(PackedDataIO& io, char command, uint32_t crc) override {
    EXPECT_EQ(command, 'x');
    part_crcs.push_back(crc);
    // With no further volume the function returns before it touches io, and the read that asked
    // for the switch has to fail.
    if (++current_ >= files_.size()) return false;
    io.set_files(files_[current_].get(), nullptr);
    io.set_packed_left(sizes_[current_]);
    io.continues_in_next_volume = current_ + 1 < files_.size();
    return true;
  }
  bool next_volume_for_write(PackedDataIO&) override { return false; }
  std::vector<uint32_t> part_crcs;

 private:
  std::vector<std::unique_ptr<FileHandle>>& files_;
  std::vector<uint64_t> sizes_;
  size_t current_ = 0;
};

TEST_F(PackedDataIOTest, PackedDataSplitOverThreeVolumes) {
  const Bytes data = randomBytes(100000, 4);
  // The parts are 33333, 36667 and 30000 bytes long. None is a multiple of the 4096-byte buffer,
  // so the volume ends fall in the middle of a buffer.
  const std::vector<size_t> cut = {0, 33333, 70000, data.size()};
  std::vector<std::unique_ptr<FileHandle>> files;
  std::vector<uint64_t> sizes;
  for (int i = 0; i < 3; ++i) {
    const Bytes part(data.begin() + static_cast<long>(cut[i]), data.begin() + static_cast<long>(cut[i + 1]));
    writeFile("vol" + std::to_string(i), part);
    files.push_back(std::make_unique<FileHandle>());
    ASSERT_TRUE(files.back()->open(path("vol" + std::to_string(i))));
    sizes.push_back(part.size());
  }
  ThreeVolumes switcher(files, sizes);
  PackedDataIO io;
  io.show_progress = false;
  io.command = 'x';
  io.set_volume_switcher(&switcher);
  io.set_files(files[0].get(), nullptr);
  io.set_packed_left(sizes[0]);
  // The flag for the first volume is set by hand, as an archive reader would do from its header;
  // the switcher sets it for the later ones.
  io.continues_in_next_volume = true;
  Bytes back;
  uint8_t buf[4096];
  // An error also ends this loop, since -1 is not above 0. The comparison that follows then fails
  // because the data is too short.
  for (int r; (r = io.read_packed(buf, sizeof buf)) > 0;) back.insert(back.end(), buf, buf + r);
  EXPECT_TRUE(back == data);
  // A CRC is handed over only at a switch, so three parts give two values. The last part ends the
  // data without one.
  ASSERT_EQ(switcher.part_crcs.size(), 2u);
  EXPECT_EQ(switcher.part_crcs[0], crcOf(Bytes(data.begin(), data.begin() + 33333)));
  EXPECT_EQ(switcher.part_crcs[1], crcOf(Bytes(data.begin() + 33333, data.begin() + 70000)));
  EXPECT_FALSE(io.volume_switch_failed);
}

TEST_F(PackedDataIOTest, MissingNextVolumeFailsTheRead) {
  writeFile("vol0", Bytes(100, 1));
  std::vector<std::unique_ptr<FileHandle>> files;
  files.push_back(std::make_unique<FileHandle>());
  ASSERT_TRUE(files[0]->open(path("vol0")));
  // The list holds a single file, so the first request for another volume already gets false.
  ThreeVolumes switcher(files, {100});
  PackedDataIO io;
  io.show_progress = false;
  io.command = 'x';
  io.set_volume_switcher(&switcher);
  io.set_files(files[0].get(), nullptr);
  io.set_packed_left(100);
  io.continues_in_next_volume = true;
  uint8_t buf[256];
  // The buffer is larger than the 100 bytes of the volume, so the read needs the missing one. It
  // gives -1 and not a short count, so a caller cannot take the cut for the end of the data.
  EXPECT_EQ(io.read_packed(buf, sizeof buf), -1);
  EXPECT_TRUE(io.volume_switch_failed);
}

TEST_F(PackedDataIOTest, SourceArchiveNotOpenReadsAsError) {
  PackedDataIO io;
  // With packed bytes still expected, a missing source has to give -1; 0 would look like a normal
  // end.
  io.set_packed_left(10);
  uint8_t buf[16];
  EXPECT_EQ(io.read_packed(buf, 16), -1);
}

// Writes go to the next volume whenever the space left is used up.
class WriteVolumes : public VolumeSwitcher {
 public:
  explicit WriteVolumes(std::vector<std::unique_ptr<FileHandle>>& files) : files_(files) {}
  bool next_volume_for_read(PackedDataIO&, char, uint32_t) override { return false; }
  // The CRC of the full volume is taken before the switch, and the register starts again at
  // 0xFFFFFFFF so that the next part gets a CRC of its own. The space must be set anew too,
  // because the old volume's is used up.
  bool next_volume_for_write(PackedDataIO& io) override {
    part_crcs.push_back(~io.part_crc);
    io.part_crc = 0xFFFFFFFF;
    if (++current_ >= files_.size()) return false;
    io.set_files(nullptr, files_[current_].get());
    io.set_volume_space(1000);
    return true;
  }
  std::vector<uint32_t> part_crcs;

 private:
  std::vector<std::unique_ptr<FileHandle>>& files_;
  size_t current_ = 0;
};

TEST_F(PackedDataIOTest, PackedOutputLimitedToVolumes) {
  std::vector<std::unique_ptr<FileHandle>> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(std::make_unique<FileHandle>());
    ASSERT_TRUE(files.back()->create(path("out" + std::to_string(i))));
  }
  WriteVolumes switcher(files);
  PackedDataIO io;
  io.limit_to_volume = true;
  io.set_volume_switcher(&switcher);
  io.set_files(nullptr, files[0].get());
  io.set_volume_space(1000);
  const Bytes data = randomBytes(2500, 5);
  // The first write leaves 300 bytes of space in volume 0. The second is therefore split in three:
  // 300 bytes fill volume 0, 1000 fill volume 1 and the last 500 go to volume 2.
  io.write_packed(data.data(), 700);
  io.write_packed(data.data() + 700, 1800);
  for (auto& f : files) f->close();
  EXPECT_EQ(readFile("out0"), Bytes(data.begin(), data.begin() + 1000));
  EXPECT_EQ(readFile("out1"), Bytes(data.begin() + 1000, data.begin() + 2000));
  EXPECT_EQ(readFile("out2"), Bytes(data.begin() + 2000, data.end()));
  EXPECT_EQ(io.packed_bytes_written, 2500u);
  // Two switches give two CRCs. The part in the last volume is still open when writing ends, so
  // the switcher never sees it.
  ASSERT_EQ(switcher.part_crcs.size(), 2u);
  EXPECT_EQ(switcher.part_crcs[0], crcOf(Bytes(data.begin(), data.begin() + 1000)));
  EXPECT_FALSE(io.volume_switch_failed);
}

TEST_F(PackedDataIOTest, AesRoundTripOfOneByteFile) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes data = {0x5A};
  FileHandle archive;
  ASSERT_TRUE(archive.create(path("arc")));
  PackedDataIO out;
  out.show_progress = false;
  out.set_files(nullptr, &archive);
  out.set_input_memory(data.data(), data.size());
  ASSERT_TRUE(out.set_encryption(PackedDataIO::Direction::Encrypt, 29, "secret", salt));
  LzEncoder enc(0x10000, out);
  ASSERT_TRUE(enc.allocate());
  ASSERT_TRUE(enc.pack_file(2, false));
  enc.finish();
  archive.close();
  const Bytes packed = readFile("arc");
  // AES works on blocks of 16 bytes, so even the packed form of a single byte takes up a whole
  // block.
  EXPECT_EQ(packed.size(), 16u);

  for (const char* password : {"secret", "wrong"}) {
    FileHandle in;
    ASSERT_TRUE(in.open(path("arc")));
    PackedDataIO io;
    io.show_progress = false;
    // No output is set for this reader; the check below needs only output_crc.
    io.test_mode = true;
    io.set_files(&in, nullptr);
    io.set_packed_left(packed.size());
    // Setting the key succeeds for the wrong password as well. Only the data can tell the two
    // apart.
    ASSERT_TRUE(io.set_encryption(PackedDataIO::Direction::Decrypt, 29, password, salt));
    LzDecoder dec(io);
    ASSERT_TRUE(dec.init());
    dec.set_dest_size(1);
    (void)dec.decode_file(29, false);
    // The decoder's own result is ignored, since a wrong key gives it arbitrary input. The verdict
    // rests on the CRC of the output, which must match for the right password and differ for the
    // other.
    const bool right = std::string(password) == "secret";
    EXPECT_EQ(~io.output_crc == crcOf(data), right) << password;
  }
}

TEST_F(PackedDataIOTest, UnsupportedCipherFailsReads) {
  PackedDataIO io;
  // A refused cipher leaves the object in a failed state, so a caller that ignores the false
  // result gets -1 from each later read and not undecrypted bytes.
  EXPECT_FALSE(io.set_encryption(PackedDataIO::Direction::Decrypt, 20, "pw", nullptr));
  EXPECT_TRUE(io.decryption_failed());
  uint8_t buf[16];
  EXPECT_EQ(io.read_packed(buf, 16), -1);
  EXPECT_FALSE(io.set_encryption(PackedDataIO::Direction::Encrypt, 20, "pw", nullptr));
  EXPECT_EQ(io.encryption, 0);
  EXPECT_TRUE(io.set_encryption(PackedDataIO::Direction::Decrypt, 29, "", nullptr));
  EXPECT_EQ(io.decryption, 0);
}

TEST_F(PackedDataIOTest, PercentagesNeverExceed100AndAreNotRepeated) {
  writeFile("src", randomBytes(1000, 6));
  FileHandle src;
  ASSERT_TRUE(src.open(path("src")));
  std::vector<int> printed;
  PackedDataIO io;
  io.set_percent_printer([&](int p) { printed.push_back(p); });
  io.set_files(&src, nullptr);
  io.set_packed_left(1000);
  io.progress_total = 400;  // smaller than what is read: capped at 100
  uint8_t buf[100];
  for (int i = 0; i < 10; ++i) ASSERT_EQ(io.read_packed(buf, 100), 100);
  // Each read adds 100 of 400, which gives 25, 50, 75 and 100. The fifth would be 125, is capped
  // at 100 and equals the last value printed, so reads five to ten print nothing.
  EXPECT_EQ(printed, (std::vector<int>{25, 50, 75, 100}));
  io.show_progress = false;
  io.set_packed_left(0);
  EXPECT_EQ(io.read_packed(buf, 100), 0);
  EXPECT_EQ(printed.size(), 4u);
}

// The encoder's input comes from a decoder that unpacks an old stream (repacking); the same
// PackedDataIO reads the old packed data and writes the new.
TEST_F(PackedDataIOTest, EntryDecoderVerdicts) {
  const Bytes data = randomBytes(70000, 9);
  writeFile("arc", data);
  FileHandle arc;
  ASSERT_TRUE(arc.open(path("arc")));
  // Builds a fresh, correct description for each use, so a change made by one case cannot leak
  // into the next. The lambda holds arc and data by reference.
  const auto stored = [&]() {
    EntryDescription e;
    e.source = &arc;
    e.packedSize = e.unpackedSize = data.size();
    e.stored = true;
    e.expectedCrc = crcOf(data);
    return e;
  };
  struct Case {
    const char* what;
    // Applied to a correct description just before decoding, so the status can be put down to this
    // change alone.
    std::function<void(EntryDescription&)> change;
    DecodeStatus status;
  };
  const Case cases[] = {
      {"right CRC", [](EntryDescription&) {}, DecodeStatus::Ok},
      {"wrong CRC", [](EntryDescription& e) { e.expectedCrc ^= 1; }, DecodeStatus::CrcFailed},
      {"no checksum", [](EntryDescription& e) { e.checksum = ChecksumKind::None; }, DecodeStatus::Ok},
      {"16-bit checksum",
       [&](EntryDescription& e) {
         // The kind and the expected value have to change together, because the description
         // carries the CRC-32 by default.
         e.checksum = ChecksumKind::Checksum16;
         e.expectedCrc = Checksum16(0, data.data(), data.size());
       },
       DecodeStatus::Ok},
      {"no password", [](EntryDescription& e) { e.encrypted = true; }, DecodeStatus::NoPassword},
      {"old cipher",
       [](EntryDescription& e) {
         e.encrypted = true;
         // With a password given, the verdict can come only from the cipher version and not from a
         // missing password.
         e.password = "pw";
         e.unpVer = 20;
       },
       DecodeStatus::CipherUnsupported},
      {"no source", [](EntryDescription& e) { e.source = nullptr; }, DecodeStatus::SeekError},
      {"a version not decoded", [](EntryDescription& e) { e.stored = false; e.unpVer = 13; }, DecodeStatus::Unsupported},
  };
  // One decoder and one open file serve all cases. Each decode must therefore start clean after a
  // failure and must not depend on where the last one left the file.
  EntryDecoder decoder;
  for (const Case& c : cases) {
    EntryDescription e = stored();
    c.change(e);
    EXPECT_EQ(decoder.decode(e).status, c.status) << c.what;
  }

  // Memory takes at most the unpacked size; a callback sees every byte.
  Bytes memory;
  EntryDescription toMemory = stored();
  toMemory.memory = &memory;
  toMemory.unpackedSize = 1000;
  // The expected CRC covers all 70000 bytes and could not match the first 1000, so the check is
  // turned off.
  toMemory.checksum = ChecksumKind::None;
  const EntryResult clipped = decoder.decode(toMemory);
  EXPECT_TRUE(clipped.ok());
  EXPECT_EQ(memory, Bytes(data.begin(), data.begin() + 1000));
  Bytes seen;
  EntryDescription toCallback = stored();
  // The data may arrive in several pieces, so each is appended; the comparison with data then
  // proves their order as well.
  toCallback.callback = [&](const uint8_t* p, size_t n) { seen.insert(seen.end(), p, p + n); };
  const EntryResult all = decoder.decode(toCallback);
  EXPECT_TRUE(all.ok());
  EXPECT_EQ(all.unpackedBytes, data.size());
  EXPECT_EQ(seen, data);
}

}  // namespace
}  // namespace zup
