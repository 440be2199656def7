#pragma once

#include "orvo/link/display.h"
#include "orvo/link/spinel_frame.h"

#include <array>
#include <cstdint>
#include <string>

namespace orvo::sim {

// Acknowledge codes the simulated amplifier answers with.
inline constexpr std::uint8_t kAckUnknownInstruction = 0x01;
inline constexpr std::uint8_t kAckBadData = 0x02;

// The audio state that a preset stores and recalls.
struct AudioState {
  int central = 0;
  std::array<int, 16> volumes{};
  std::array<int, 16> routes{};
  std::array<int, 5> levels{};
  std::array<std::array<int, 5>, 5> bands{};
  int whole = 98;  // tuned frequency
  int hundredths = 50;
};

// The state of the simulated amplifier and its answer to each request of the command set.
class AmplifierModel {
 public:
  AmplifierModel();

  struct Answer {
    std::uint8_t ack = 0;
    ByteString data;
  };
  // Carries out one request (instruction and data) and returns the reply's acknowledge and
  // data. Writes answer with no data; a write with bad data changes nothing.
  Answer handle(std::uint8_t inst, std::string_view data);

  // The whole state, one readable line per item, for the end of a run.
  std::string describe() const;

  bool power = false;
  AudioState audio;
  std::array<AudioState, 8> presets{};
  std::array<RadioMemory, 9> memories{};
  bool schedulerRunning = false;
  std::array<SchedulerDay, 7> scheduler{};

 private:
  Answer write(std::uint8_t inst, std::string_view data);
  Answer read(std::uint8_t inst, std::string_view data) const;
};

// Readable form of a frame for the verbose log.
std::string DescribeFrame(std::string_view frame, bool request);

}  // namespace orvo::sim
