/*
 * Converts between amplifier values and the DATA bytes of the link's frames, in both directions.
 * For sending, the builders and RequestData lay out the bytes, and BuildCommand wraps DATA in a
 * frame signed from the caller's running value. A read is signed with its own instruction code,
 * and DispatchReply relies on this to pick the decoder from a reply's signature. The decoders skip
 * data they cannot use and pass the rest to the display.
 */
#include "orvo/link/command_set.h"

#include <cmath>

namespace orvo {
namespace {

// The cast to an unsigned type matters: where char is signed, 0xFF would otherwise widen to -1 and
// fail comparisons such as the one with kPowerOn.
std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

void put(ByteString& out, int value) { out.push_back(static_cast<char>(value & 0xFF)); }

ByteString counting(int count) {
  ByteString out;
  for (int i = 1; i <= count; ++i) put(out, i);
  return out;
}

}  // namespace

bool IsReadInstruction(std::uint8_t inst) {
  switch (inst) {
    case InstGetCentralVolume:
    case InstGetOutputVolumes:
    case InstGetRouting:
    case InstGetInputConfiguration:
    case InstGetScheduler:
    case InstGetPower:
    case InstGetRadioMemories:
    case InstGetTunedFrequency:
      return true;
    default:
      return false;
  }
}

// Routing data names a single output and the queue matches entries by instruction alone, so
// overwriting would let a change for one output replace a waiting change for another.
bool QueuedWithOverwrite(std::uint8_t inst) { return inst != InstSetRouting; }

std::uint8_t NextSignature(std::uint8_t& signature, std::uint8_t inst) {
  if (IsReadInstruction(inst)) {
    // Reads move the running value too, so a write that follows a read of 0x50 is signed 0x51.
    signature = inst;
  } else if (inst != InstSetPower) {
    signature = static_cast<std::uint8_t>(signature + 1);
  }
  return signature;
}

ByteString BuildCommand(std::uint8_t& signature, std::uint8_t inst, std::string_view data) {
  const std::uint8_t sig = NextSignature(signature, inst);
  return BuildSpinelFrame('a', kAmplifierAddress, sig, inst, data);
}

// Bit 7 is the sign and bits 0 to 6 the magnitude, not two's complement: -10 becomes 0x8A and 10
// becomes 0x0A. Magnitudes above 127 lose their upper bits.
std::uint8_t EncodeSignedDb(int db) {
  if (db >= 0) return static_cast<std::uint8_t>(db & 0x7F);
  return static_cast<std::uint8_t>(0x80 | ((-db) & 0x7F));
}

int DecodeSignedDb(std::uint8_t b) {
  const int magnitude = b & 0x7F;
  return (b & 0x80) != 0 ? -magnitude : magnitude;
}

// A channel takes an odd high nibble, 1 for channel 1 up to 9 for channel 5: channel 3 with
// parameter 2 gives (5 << 4) | 2 = 0x52.
std::uint8_t InputParameterCode(int channel, int parameter) {
  return static_cast<std::uint8_t>(((2 * channel - 1) << 4) | (parameter & 0x0F));
}

// Reverses InputParameterCode: 0x52 has high nibble 5, so (5 - 1) / 2 + 1 gives channel 3, and the
// remainder 2 is the parameter.
std::pair<int, int> SplitInputParameterCode(std::uint8_t code) {
  // Integer division truncates toward zero, so the high nibbles 0 and 2 both give channel 1.
  const int channel = ((code / 16) - 1) / 2 + 1;
  const int parameter = code % 16;
  // High nibbles from 11 up give channel 6 or more and are refused, as are low nibbles 0 and 7 to
  // 15.
  if (channel < 1 || channel > kInputChannels || parameter < 1 || parameter > 1 + kBands) {
    return {0, 0};
  }
  return {channel, parameter};
}

// 87.55 becomes {87, 55}. The fraction is rounded because the subtraction can leave slightly less
// than 0.55, which truncation would turn into 54.
std::pair<std::uint8_t, std::uint8_t> EncodeFrequency(double megahertz) {
  const double whole = std::trunc(megahertz);
  // nearbyint under the default rounding mode rounds half to even.
  const double hundredths = std::nearbyint((megahertz - whole) * 100.0);
  return {static_cast<std::uint8_t>(static_cast<int>(whole)),
          static_cast<std::uint8_t>(static_cast<int>(hundredths))};
}

ByteString CentralVolumeData(int db) { return ByteString(1, static_cast<char>(EncodeSignedDb(db))); }

ByteString OutputVolumeData(const std::vector<std::pair<int, int>>& outputVolumes) {
  ByteString out;
  for (const auto& [output, volume] : outputVolumes) {
    put(out, output);
    put(out, volume);
  }
  return out;
}

ByteString RoutingData(int output, int source) {
  ByteString out;
  put(out, output);
  put(out, source);
  return out;
}

ByteString InputLevelData(int channel, int level) {
  ByteString out;
  put(out, InputParameterCode(channel, 1));
  put(out, level);
  return out;
}

ByteString EqualiserData(int channel, int band, int db) {
  ByteString out;
  // Parameter 1 is the level, so band 1 is parameter 2: channel 2, band 3 at -6 dB gives the bytes
  // 0x34 0x86.
  put(out, InputParameterCode(channel, band + 1));
  put(out, EncodeSignedDb(db));
  return out;
}

ByteString PresetData(int preset) { return ByteString(1, static_cast<char>(preset)); }

ByteString PowerData(bool on) { return ByteString(1, static_cast<char>(on ? kPowerOn : kPowerOff)); }

ByteString RadioMemoryData(int memory) { return ByteString(1, static_cast<char>(memory)); }

ByteString SchedulerData(bool running, const std::vector<SchedulerDay>& days) {
  ByteString out;
  put(out, running ? kPowerOn : kPowerOff);
  for (const SchedulerDay& d : days) {
    put(out, d.day);
    put(out, d.onHour);
    put(out, d.onMinute);
    put(out, d.offHour);
    put(out, d.offMinute);
  }
  return out;
}

ByteString RadioMemoriesData(const std::vector<RadioMemory>& memories) {
  ByteString out;
  for (const RadioMemory& m : memories) {
    put(out, m.number);
    put(out, m.whole);
    put(out, m.hundredths);
    put(out, m.stereo ? 1 : 0);
  }
  return out;
}

ByteString RequestData(std::uint8_t inst) {
  switch (inst) {
    case InstGetOutputVolumes:
    case InstGetRouting:
      return counting(kOutputs);
    case InstGetInputConfiguration: {
      ByteString out;
      for (int channel = 1; channel <= kInputChannels; ++channel) {
        for (int parameter = 1; parameter <= 1 + kBands; ++parameter) {
          put(out, InputParameterCode(channel, parameter));
        }
      }
      return out;
    }
    case InstGetScheduler:
      return counting(7);
    case InstGetRadioMemories:
      return counting(kRadioMemories);
    default:
      return {};
  }
}

void ZobrazCentralniHlasitost(std::string_view data, LinkDisplay& display) {
  if (!data.empty()) display.ZobrazCentralniHlasitost(DecodeSignedDb(at(data, 0)));
}

void ZobrazHlasitostVystupy(std::string_view data, LinkDisplay& display) {
  // Testing i + 1 instead of size() - 1 keeps empty data from wrapping the unsigned size, and
  // leaves out an unpaired last byte.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const int output = at(data, i);
    if (output >= 1 && output <= kOutputs) display.ZobrazHlasitostVystupu(output, at(data, i + 1));
  }
}

void ZobrazPripojeneVstupy(std::string_view data, LinkDisplay& display) {
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const int output = at(data, i);
    if (output >= 1 && output <= kOutputs) display.ZobrazPripojenyVstup(output, at(data, i + 1));
  }
}

void ZobrazVstupniKonfiguraci(std::string_view data, LinkDisplay& display) {
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto [channel, parameter] = SplitInputParameterCode(at(data, i));
    if (channel == 0) continue;
    const int value = DecodeSignedDb(at(data, i + 1));
    if (parameter == 1) {
      display.ZobrazVstupniUroven(channel, value);
    } else {
      display.ZobrazEkvalizer(channel, parameter - 1, value);
    }
  }
}

void ZobrazNastaveniPlanovace(std::string_view data, LinkDisplay& display) {
  if (data.empty()) return;
  const bool running = at(data, 0) == kPowerOn;
  std::vector<SchedulerDay> days;
  // 5 + 5 * j is the index of the last byte of entry j, so a cut-off entry is dropped: 36 bytes
  // give seven days, 35 give six.
  for (std::size_t j = 0; 5 + 5 * j < data.size(); ++j) {
    const std::size_t o = 1 + 5 * j;
    days.push_back(SchedulerDay{at(data, o), at(data, o + 1), at(data, o + 2), at(data, o + 3),
                                at(data, o + 4)});
  }
  display.ZobrazNastaveniPlanovace(running, days);
}

void ZobrazZapnutoVypnuto(std::string_view data, LinkDisplay& display) {
  if (!data.empty()) display.ZobrazZapnutoVypnuto(at(data, 0));
}

void ZobrazUlozenePredvolbyRadia(std::string_view data, LinkDisplay& display) {
  constexpr std::size_t kEntry = 4;
  // The memories are shown all together or not at all: nine entries of four bytes need 36 bytes.
  // The size test comes first because at() does not check its index.
  if (data.size() < kEntry * kRadioMemories || at(data, 0) != 0x01) return;
  std::vector<RadioMemory> memories;
  for (int m = 0; m < kRadioMemories; ++m) {
    const std::size_t o = kEntry * static_cast<std::size_t>(m);
    memories.push_back(
        RadioMemory{at(data, o), at(data, o + 1), at(data, o + 2), (at(data, o + 3) & 1) != 0});
  }
  display.ZobrazUlozenePredvolbyRadia(memories);
}

void ZobrazNaladeneRadio(std::string_view data, LinkDisplay& display) {
  // A one-byte reply carries no hundredths; it is not shown rather than read past its data.
  if (data.size() < 2) return;
  display.ZobrazNaladeneRadio(RadioMemory{0, at(data, 0), at(data, 1), false}.megahertz());
}

bool DispatchReply(std::string_view frame, LinkDisplay& display) {
  // The size test guards the header reads that follow and asks for at least one data byte. In a
  // reply the instruction position holds the acknowledge.
  if (frame.size() < kFrame97Overhead + 1 || CheckFrame97(frame) != FrameCheck::Valid ||
      at(frame, kFrame97InstOffset) != kAckAccepted) {
    return false;
  }
  const std::string_view data =
      frame.substr(kFrame97DataOffset, frame.size() - kFrame97Overhead);
  // From here true means that a decoder was chosen, even if it showed nothing because the data was
  // too short.
  switch (at(frame, kFrame97SigOffset)) {
    case InstGetCentralVolume:
      ZobrazCentralniHlasitost(data, display);
      return true;
    case InstGetOutputVolumes:
      ZobrazHlasitostVystupy(data, display);
      return true;
    case InstGetRouting:
      ZobrazPripojeneVstupy(data, display);
      return true;
    case InstGetInputConfiguration:
      ZobrazVstupniKonfiguraci(data, display);
      return true;
    case InstGetScheduler:
      ZobrazNastaveniPlanovace(data, display);
      return true;
    case InstGetPower:
      ZobrazZapnutoVypnuto(data, display);
      return true;
    case InstGetRadioMemories:
      ZobrazUlozenePredvolbyRadia(data, display);
      return true;
    case InstGetTunedFrequency:
      ZobrazNaladeneRadio(data, display);
      return true;
    default:
      return false;
  }
}

}  // namespace orvo
