#pragma once

#include "orvo/link/display.h"
#include "orvo/link/spinel_frame.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo {

// Instruction codes the console sends.
inline constexpr std::uint8_t InstSetCentralVolume = 0x40;
inline constexpr std::uint8_t InstSetOutputVolume = 0x41;
inline constexpr std::uint8_t InstSetRouting = 0x42;
inline constexpr std::uint8_t InstSetInputParameter = 0x43;
inline constexpr std::uint8_t InstGetCentralVolume = 0x50;
inline constexpr std::uint8_t InstGetOutputVolumes = 0x51;
inline constexpr std::uint8_t InstGetRouting = 0x52;
inline constexpr std::uint8_t InstGetInputConfiguration = 0x53;
inline constexpr std::uint8_t InstStorePreset = 0xA0;
inline constexpr std::uint8_t InstActivatePreset = 0xA1;
inline constexpr std::uint8_t InstStoreScheduler = 0xA4;
inline constexpr std::uint8_t InstSetPower = 0xA5;
inline constexpr std::uint8_t InstTuneRadioMemory = 0xA6;
inline constexpr std::uint8_t InstStoreRadioMemories = 0xA7;
inline constexpr std::uint8_t InstGetScheduler = 0xAA;
inline constexpr std::uint8_t InstGetPower = 0xAB;
inline constexpr std::uint8_t InstGetRadioMemories = 0xAC;
inline constexpr std::uint8_t InstGetTunedFrequency = 0xAD;

inline constexpr std::uint8_t kAmplifierAddress = 1;
inline constexpr std::uint8_t kPowerOn = 0xFF;
inline constexpr std::uint8_t kPowerOff = 0x00;
inline constexpr std::uint8_t kAckAccepted = 0x00;

inline constexpr int kOutputs = 16;
inline constexpr int kSources = 10;
inline constexpr int kInputChannels = 5;
inline constexpr int kBands = 5;
inline constexpr int kPresets = 8;
inline constexpr int kRadioMemories = 9;
inline constexpr int kMuteVolume = 79;

bool IsReadInstruction(std::uint8_t inst);
// Whether the frame of this instruction is queued with overwrite (all but routing).
bool QueuedWithOverwrite(std::uint8_t inst);
// Applies the signature rule to the running signature and returns the SIG for the next frame of
// this instruction: a read uses its own code, the power command the current value, every other
// write the next value (wrapping at 256).
std::uint8_t NextSignature(std::uint8_t& signature, std::uint8_t inst);
// A format-97 frame to the amplifier (ADR 1) with the signature rule applied.
ByteString BuildCommand(std::uint8_t& signature, std::uint8_t inst, std::string_view data);

// Value encodings.
std::uint8_t EncodeSignedDb(int db);
int DecodeSignedDb(std::uint8_t b);
// Input parameter code: channel 1..5, parameter 1 = level, 2..6 = equaliser bands.
std::uint8_t InputParameterCode(int channel, int parameter);
// The (channel, parameter) of a code, or {0, 0} when it names none of them.
std::pair<int, int> SplitInputParameterCode(std::uint8_t code);
// Whole megahertz and hundredths (rounded half to even).
std::pair<std::uint8_t, std::uint8_t> EncodeFrequency(double megahertz);

// DATA of each command and request.
ByteString CentralVolumeData(int db);
ByteString OutputVolumeData(const std::vector<std::pair<int, int>>& outputVolumes);
ByteString RoutingData(int output, int source);
ByteString InputLevelData(int channel, int level);
ByteString EqualiserData(int channel, int band, int db);
ByteString PresetData(int preset);
ByteString PowerData(bool on);
ByteString RadioMemoryData(int memory);
ByteString SchedulerData(bool running, const std::vector<SchedulerDay>& days);  // days 1..7
ByteString RadioMemoriesData(const std::vector<RadioMemory>& memories);        // memories 1..9
// DATA of a read request (the items asked for), empty for the others.
ByteString RequestData(std::uint8_t inst);

// Reply decoders: DATA is the reply's data bytes only.
void ZobrazCentralniHlasitost(std::string_view data, LinkDisplay& display);
void ZobrazHlasitostVystupy(std::string_view data, LinkDisplay& display);
void ZobrazPripojeneVstupy(std::string_view data, LinkDisplay& display);
void ZobrazVstupniKonfiguraci(std::string_view data, LinkDisplay& display);
void ZobrazNastaveniPlanovace(std::string_view data, LinkDisplay& display);
void ZobrazZapnutoVypnuto(std::string_view data, LinkDisplay& display);
void ZobrazUlozenePredvolbyRadia(std::string_view data, LinkDisplay& display);
void ZobrazNaladeneRadio(std::string_view data, LinkDisplay& display);

// Hands a reply frame to the decoder its signature selects. Only frames with acknowledge 0x00
// and at least one data byte are decoded; true when a decoder ran.
bool DispatchReply(std::string_view frame, LinkDisplay& display);

}  // namespace orvo
