// Feeds arbitrary bytes, in reads of varying size, through the frame layer and the reply
// decoders the way the device link does, and checks what a taken frame promises.

#include "orvo/link/command_set.h"
#include "orvo/link/receive_buffer.h"
#include "orvo/link/spinel_frame.h"

#include <cstdlib>

namespace {

// Shows nothing; several overrides check that decoded numbers lie in the ranges a display may rely
// on, such as o from 1 to 16, and stop the run otherwise.
class NullDisplay : public orvo::LinkDisplay {
 public:
  void ZobrazCentralniHlasitost(int) override {}
  void ZobrazHlasitostVystupu(int o, int) override { check(o >= 1 && o <= 16); }
  void ZobrazPripojenyVstup(int o, int) override { check(o >= 1 && o <= 16); }
  void ZobrazVstupniUroven(int k, int) override { check(k >= 1 && k <= 5); }
  void ZobrazEkvalizer(int k, int b, int db) override {
    check(k >= 1 && k <= 5 && b >= 1 && b <= 5 && db >= -127 && db <= 127);
  }
  void ZobrazNastaveniPlanovace(bool, const std::vector<orvo::SchedulerDay>&) override {}
  void ZobrazZapnutoVypnuto(std::uint8_t) override {}
  void ZobrazUlozenePredvolbyRadia(const std::vector<orvo::RadioMemory>& m) override {
    check(m.size() == 9);
  }
  void ZobrazNaladeneRadio(double) override {}
  void showStatus(orvo::StatusPanel, const QString&) override {}

  // Aborts so that the fuzzer records the input as a crash; unlike assert, it also works in builds
  // with NDEBUG.
  static void check(bool ok) {
    if (!ok) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of each read.
  const std::size_t chunk = data[0] % 32 + 1;
  NullDisplay display;
  orvo::ByteString buffer;
  for (std::size_t pos = 1; pos < size; pos += chunk) {
    const std::size_t n = std::min(chunk, size - pos);
    buffer.append(reinterpret_cast<const char*>(data + pos), n);
    orvo::ResyncReceiveBuffer(buffer);
    const std::size_t before = buffer.size();
    // Looking without consuming has to come first, since the second call removes the frame; both
    // must yield the same bytes.
    const orvo::ByteString peek = orvo::TakeFrame(buffer, false);
    const orvo::ByteString frame = orvo::TakeFrame(buffer, true);
    NullDisplay::check(peek == frame);
    NullDisplay::check(buffer.size() <= before);
    if (!frame.empty()) {
      NullDisplay::check(orvo::CheckFrame97(frame) == orvo::FrameCheck::Valid ||
                         orvo::CheckFrame65(frame) == orvo::FrameCheck::Valid);
      (void)orvo::DispatchReply(frame, display);
    }
    // Trimmed after the frame is taken, so a reply completed by this read is decoded before the
    // buffer can be emptied.
    orvo::TrimReceiveBuffer(buffer);
  }
  return 0;
}
