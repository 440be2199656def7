#pragma once

#include "orvo/link/spinel_frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvo {

// One queued frame.
struct TSendPaket {
  ByteString Paket;                 // the complete frame
  std::uint32_t Ticks = 0;          // tick when queued or last overwritten
  std::uint8_t Prikaz = 0;          // instruction code, the key for overwriting
  std::uint8_t PocetOpakovani = 0;  // transmissions so far
};

// The paced send queue of the device link, free of sockets and timers: every rule that depends
// on time takes the current millisecond tick as an argument.
class SendQueue {
 public:
  static constexpr std::size_t kCapacity = 20;
  // A head that has gone out this often without a reply is dropped on the next step.
  static constexpr std::uint8_t kTransmissions = 5;

  // With overwrite, every queued entry of the same instruction code takes the frame, the tick
  // and a zero count, keeping its place. Otherwise (or when none matched) the frame is
  // appended if there is room. True only when a new entry was appended.
  bool add(const ByteString& frame, std::uint8_t code, bool overwrite, std::uint32_t now);

  enum class Step { Wait, Transmit, Drop };
  struct StepResult {
    Step step = Step::Wait;
    ByteString frame;  // the head frame to transmit, or the frame dropped
  };
  // One send-timer step while connected: once the head has waited more than `delay` ms it is
  // transmitted (its count goes up), and after kTransmissions transmissions it is dropped.
  StepResult step(std::uint32_t now, std::uint16_t delay);

  // Removes every entry whose frame carries this signature; the rest keep their order.
  std::size_t removeSignature(std::uint8_t sig);

  // Removes every entry queued (or last overwritten) more than maxAge ms before now, and
  // returns their frames in queue order; the rest keep their order.
  std::vector<ByteString> expire(std::uint32_t now, std::uint32_t maxAge);

  std::size_t size() const { return PaketyPosition; }
  bool empty() const { return PaketyPosition == 0; }
  const TSendPaket& at(std::size_t i) const { return pakety[i]; }
  void clear();

 private:
  void dropHead();
  // Keeps the entries `keep` says yes to, in order; the others are cleared.
  template <typename Keep>
  std::size_t keepOnly(Keep&& keep);

  std::array<TSendPaket, kCapacity> pakety{};
  std::size_t PaketyPosition = 0;
};

}  // namespace orvo
