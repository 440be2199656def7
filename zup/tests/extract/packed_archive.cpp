/*
 * Builds an archive in two passes over the same entry list. The first pass runs every LZ entry
 * through one encoder and cuts its output into one piece per file; the second makes each header,
 * picks the entry's data, encrypts it if asked and hands both to the archive builder. The pieces
 * are matched to entries by position alone, so both passes must select the same entries in the
 * same order: those with lz set and no rawPacked.
 */
#include "zup/tests/extract/packed_archive.h"

#include <span>

#include "zup/codec/codec_io.h"
#include "zup/codec/lz_encoder.h"
#include "zup/integrity/crypt_context.h"

namespace zup::testkit {
namespace {

// Where each file's packed data begins and ends in the encoder's output.
class Boundaries : public LzFileListener {
 public:
  // The reference is kept, so the MemoryCodecIO must outlive this listener.
  explicit Boundaries(MemoryCodecIO& io) : io_(io) {}
  void begin_file_output() override { begins.push_back(io_.output().size()); }
  void end_file_output() override { ends.push_back(io_.output().size()); }
  std::vector<size_t> begins, ends;

 private:
  MemoryCodecIO& io_;
};

// The packed data of every LZ entry, in order (one stream when `solid`).
std::vector<std::vector<uint8_t>> packAll(const std::vector<PackedEntry>& entries, bool solid, int level) {
  std::vector<std::vector<uint8_t>> out;
  MemoryCodecIO io;
  LzEncoder encoder(LzEncoder::kMaxDictionary, io);
  // With no pieces returned, the caller gives its LZ entries empty packed data.
  if (!encoder.allocate()) return out;
  Boundaries b(io);
  encoder.set_listener(&b);
  bool first = true;
  for (const PackedEntry& e : entries) {
    if (!e.lz || !e.rawPacked.empty()) continue;
    io.set_input(std::span(reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size()));
    (void)encoder.pack_file(level, solid && !first);
    // Separate streams are finished after each file. In a solid archive only the call after the
    // loop finishes the one shared stream.
    if (!solid) encoder.finish();
    first = false;
  }
  encoder.finish();
  // Piece i is the half-open range from begins[i] to ends[i]. Stopping at the shorter list drops a
  // file whose end was never reported.
  for (size_t i = 0; i < b.begins.size() && i < b.ends.size(); ++i)
    out.emplace_back(io.output().begin() + static_cast<long>(b.begins[i]),
                     io.output().begin() + static_cast<long>(b.ends[i]));
  return out;
}

}  // namespace

std::vector<uint8_t> buildPackedArchive(const std::vector<PackedEntry>& entries, uint16_t archiveFlags,
                                        const std::string& headerPassword, int level) {
  const bool solid = archiveFlags & ARCF_SOLID;
  const std::vector<std::vector<uint8_t>> packed = packAll(entries, solid, level);
  ArchiveBuilder builder(archiveFlags);
  if (!headerPassword.empty()) builder.encryptHeaders(headerPassword);
  size_t nextPacked = 0;
  bool firstLz = true;
  for (const PackedEntry& e : entries) {
    // The header is made from the plain data, before any packing or encryption; the fields that
    // depend on those are overwritten below.
    FileHeaderRec h = storedFileHeader(e.name, e.data, e.options);
    if (!e.options.directory) h.Flags |= 6 << 5;  // a 4 MB dictionary
    h.UnpVer = e.unpVer;
    // Flipping one bit guarantees a value different from the one computed.
    if (e.badCrc) h.FileCRC ^= 1;
    std::vector<uint8_t> data(e.data.begin(), e.data.end());
    // Given data wins over the lz flag. It takes no piece from the encoder's list and does not
    // count as the first LZ entry, just as packAll skips it.
    if (!e.rawPacked.empty()) {
      data = e.rawPacked;
      h.Method = 0x33;
    } else if (e.lz) {
      data = nextPacked < packed.size() ? packed[nextPacked++] : std::vector<uint8_t>();
      h.Method = 0x33;
      // The first LZ entry starts the stream and must not claim to continue one. This mirrors the
      // "solid && !first" argument in packAll.
      if (solid && !firstLz) h.Flags |= FF_SOLID;
      firstLz = false;
    }
    if (!e.password.empty()) {
      h.Flags |= FF_ENCRYPTED | FF_SALT;
      // The last byte is the name's length, so "secret.txt" gives 10, and entries with names of
      // different lengths (modulo 256) get different salts.
      h.Salt = {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(e.name.size())};
      // AES-CBC works on whole 16-byte blocks, so the data is padded with zeros: 57 bytes become
      // 64, while 0 and 16 stay as they are.
      data.resize((data.size() + 15) & ~size_t{15}, 0);
      CryptContext context;
      DeriveKey(context, e.password, h.Salt.data(), false, CryptDirection::Encrypt);
      (void)AesCbcEncrypt(context, data.data(), static_cast<int64_t>(data.size()));
    }
    // Taken after the padding, so that the header states the size really stored.
    h.FullPackSize = data.size();
    std::vector<uint8_t> header;
    (void)encodeFileHeader(h, TimeModes{}, header);
    builder.addHeader(header, std::string(data.begin(), data.end()));
  }
  builder.addEnd();
  return builder.bytes();
}

}  // namespace zup::testkit
