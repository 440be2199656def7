/*
 * Keeps the state of a pretend amplifier in memory and answers requests against it. handle() sends
 * an instruction either to write(), which finishes its checks before it changes a member, or to
 * read(), which is const and packs the state into reply bytes. Outputs, channels, days and presets
 * count from 1 on the wire and from 0 in the arrays, so they are converted after a range check.
 * describe() prints the state as text, while DescribeFrame works on raw frames without the model.
 */
#include "orvo/sim/amplifier_model.h"

#include "orvo/link/command_set.h"

#include <cstdio>

namespace orvo::sim {
namespace {

// Where char is signed, 0xF6 would otherwise read as -10 and slip past tests such as > 79.
std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
void put(ByteString& out, int v) { out.push_back(static_cast<char>(v & 0xFF)); }

bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

std::string format(const char* fmt, auto... args) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

std::string frequencyText(int whole, int hundredths) {
  return FrequencyText(RadioMemory{0, whole, hundredths, false}.megahertz()).toStdString();
}

const char* instructionName(std::uint8_t inst) {
  switch (inst) {
    case InstSetCentralVolume: return "SetCentralVolume";
    case InstSetOutputVolume: return "SetOutputVolume";
    case InstSetRouting: return "SetRouting";
    case InstSetInputParameter: return "SetInputParameter";
    case InstGetCentralVolume: return "GetCentralVolume";
    case InstGetOutputVolumes: return "GetOutputVolumes";
    case InstGetRouting: return "GetRouting";
    case InstGetInputConfiguration: return "GetInputConfiguration";
    case InstStorePreset: return "StorePreset";
    case InstActivatePreset: return "ActivatePreset";
    case InstStoreScheduler: return "StoreScheduler";
    case InstSetPower: return "SetPower";
    case InstTuneRadioMemory: return "TuneRadioMemory";
    case InstStoreRadioMemories: return "StoreRadioMemories";
    case InstGetScheduler: return "GetScheduler";
    case InstGetPower: return "GetPower";
    case InstGetRadioMemories: return "GetRadioMemories";
    case InstGetTunedFrequency: return "GetTunedFrequency";
    default: return "unknown";
  }
}

}  // namespace

AmplifierModel::AmplifierModel() {
  audio.central = -10;
  for (int i = 0; i < 16; ++i) {
    audio.volumes[i] = 40;
    // Outputs 1 to 10 start on sources 1 to 10, and outputs 11 to 16 on sources 1 to 6.
    audio.routes[i] = i % 10 + 1;
  }
  audio.levels.fill(8);
  // Must follow the audio setup, because each preset takes a copy of it as it is now.
  presets.fill(audio);
  static constexpr int kWhole[9] = {87, 89, 91, 94, 97, 98, 101, 104, 107};
  for (int m = 0; m < 9; ++m) {
    // The hundredths step by 15 and wrap below 100: memory 8 has m = 7, so 105 becomes 5 and it
    // holds 104 MHz plus 5 hundredths, mono because 7 is odd.
    memories[m] = RadioMemory{m + 1, kWhole[m], (m * 15) % 100, m % 2 == 0};
  }
  for (int d = 0; d < 7; ++d) scheduler[d] = SchedulerDay{d + 1, 7, 0, 22, 0};
}

AmplifierModel::Answer AmplifierModel::handle(std::uint8_t inst, std::string_view data) {
  if (IsReadInstruction(inst)) return read(inst, data);
  return write(inst, data);
}

AmplifierModel::Answer AmplifierModel::write(std::uint8_t inst, std::string_view data) {
  const Answer ok{};
  const Answer bad{kAckBadData, {}};
  switch (inst) {
    case InstSetCentralVolume: {
      if (data.size() != 1) return bad;
      const int db = DecodeSignedDb(at(data, 0));
      if (!inRange(db, -79, 80)) return bad;
      audio.central = db;
      return ok;
    }
    case InstSetOutputVolume: {
      if (data.empty() || data.size() % 2 != 0) return bad;
      // Two passes keep the write all or nothing: with 1, 40, 17, 10 the bad output 17 is found
      // before output 1 is touched.
      for (std::size_t i = 0; i < data.size(); i += 2) {
        if (!inRange(at(data, i), 1, 16) || at(data, i + 1) > 79) return bad;
      }
      for (std::size_t i = 0; i < data.size(); i += 2) audio.volumes[at(data, i) - 1] = at(data, i + 1);
      return ok;
    }
    case InstSetRouting: {
      if (data.size() != 2 || !inRange(at(data, 0), 1, 16) || !inRange(at(data, 1), 1, 10)) return bad;
      audio.routes[at(data, 0) - 1] = at(data, 1);
      return ok;
    }
    case InstSetInputParameter: {
      if (data.size() != 2) return bad;
      const std::uint8_t code = at(data, 0);
      // The high half of the code must be odd and selects the channel, the low half the parameter:
      // 0x32 gives 3 / 2 + 1 = channel 2 and parameter 2, its first band. High halves 1, 3, 5, 7
      // and 9 reach channels 1 to 5.
      const int channel = (code >> 4) / 2 + 1;
      const int parameter = code & 0x0F;
      if ((code >> 4) % 2 != 1 || !inRange(channel, 1, 5) || !inRange(parameter, 1, 6)) return bad;
      if (parameter == 1) {
        if (at(data, 1) > 15) return bad;
        audio.levels[channel - 1] = at(data, 1);
      } else {
        const int db = DecodeSignedDb(at(data, 1));
        if (!inRange(db, -12, 12)) return bad;
        // Parameters 2 to 6 map to band indexes 0 to 4.
        audio.bands[channel - 1][parameter - 2] = db;
      }
      return ok;
    }
    case InstStorePreset:
    case InstActivatePreset: {
      if (data.size() != 1 || !inRange(at(data, 0), 1, 8)) return bad;
      if (inst == InstStorePreset) {
        // The whole AudioState is copied, the tuned frequency included, so later changes to audio
        // leave the preset alone. Power, radio memories and scheduler lie outside it.
        presets[at(data, 0) - 1] = audio;
      } else {
        audio = presets[at(data, 0) - 1];
      }
      return ok;
    }
    case InstStoreScheduler: {
      // One state byte plus seven records of five bytes; record d starts at 1 + 5 * d, so the
      // third one at 11.
      if (data.size() != 36) return bad;
      for (int d = 0; d < 7; ++d) {
        const std::size_t o = 1 + 5 * static_cast<std::size_t>(d);
        if (!inRange(at(data, o), 1, 7) || at(data, o + 1) > 23 || at(data, o + 2) > 59 ||
            at(data, o + 3) > 23 || at(data, o + 4) > 59) {
          return bad;
        }
      }
      schedulerRunning = at(data, 0) == kPowerOn;
      for (int d = 0; d < 7; ++d) {
        const std::size_t o = 1 + 5 * static_cast<std::size_t>(d);
        // The day inside the record picks the slot, so records may come in any order. If a day
        // occurs twice, the later record wins and the day left out keeps its old times.
        scheduler[at(data, o) - 1] = SchedulerDay{at(data, o), at(data, o + 1), at(data, o + 2),
                                                  at(data, o + 3), at(data, o + 4)};
      }
      return ok;
    }
    case InstSetPower: {
      if (data.size() != 1 || (at(data, 0) != kPowerOn && at(data, 0) != kPowerOff)) return bad;
      power = at(data, 0) == kPowerOn;
      return ok;
    }
    case InstTuneRadioMemory: {
      if (data.size() != 1 || !inRange(at(data, 0), 1, 9)) return bad;
      const RadioMemory& m = memories[at(data, 0) - 1];
      // Only the frequency is copied, so storing new memories later does not retune the radio.
      audio.whole = m.whole;
      audio.hundredths = m.hundredths;
      return ok;
    }
    case InstStoreRadioMemories: {
      if (data.size() != 36) return bad;
      for (int m = 0; m < 9; ++m) {
        const std::size_t o = 4 * static_cast<std::size_t>(m);
        if (!inRange(at(data, o), 1, 9) || at(data, o + 2) > 99) return bad;
      }
      for (int m = 0; m < 9; ++m) {
        const std::size_t o = 4 * static_cast<std::size_t>(m);
        // Each four-byte record goes to the slot its own number names, and only bit 0 of its last
        // byte sets stereo.
        memories[at(data, o) - 1] =
            RadioMemory{at(data, o), at(data, o + 1), at(data, o + 2), (at(data, o + 3) & 1) != 0};
      }
      return ok;
    }
    default:
      return Answer{kAckUnknownInstruction, {}};
  }
}

AmplifierModel::Answer AmplifierModel::read(std::uint8_t inst, std::string_view data) const {
  Answer a;
  switch (inst) {
    case InstGetCentralVolume:
      put(a.data, EncodeSignedDb(audio.central));
      break;
    case InstGetOutputVolumes:
    case InstGetRouting:
      // The request lists the outputs wanted. The reply follows its order, a repeated output is
      // answered twice, and a number outside 1 to 16 is skipped without an error.
      for (const char c : data) {
        const int output = static_cast<std::uint8_t>(c);
        if (!inRange(output, 1, 16)) continue;
        put(a.data, output);
        put(a.data, inst == InstGetRouting ? audio.routes[output - 1] : audio.volumes[output - 1]);
      }
      break;
    case InstGetInputConfiguration:
      for (const char c : data) {
        const std::uint8_t code = static_cast<std::uint8_t>(c);
        const int channel = (code >> 4) / 2 + 1;
        const int parameter = code & 0x0F;
        if ((code >> 4) % 2 != 1 || !inRange(channel, 1, 5) || !inRange(parameter, 1, 6)) continue;
        put(a.data, code);
        put(a.data, parameter == 1 ? audio.levels[channel - 1]
                                   : EncodeSignedDb(audio.bands[channel - 1][parameter - 2]));
      }
      break;
    case InstGetScheduler:
      // The state byte comes first even when no day is asked for. Asking for days 1 to 7 yields
      // the 36-byte layout that InstStoreScheduler accepts.
      put(a.data, schedulerRunning ? kPowerOn : kPowerOff);
      for (const char c : data) {
        const int day = static_cast<std::uint8_t>(c);
        if (!inRange(day, 1, 7)) continue;
        const SchedulerDay& d = scheduler[day - 1];
        for (const int v : {d.day, d.onHour, d.onMinute, d.offHour, d.offMinute}) put(a.data, v);
      }
      break;
    case InstGetPower:
      put(a.data, power ? kPowerOn : kPowerOff);
      break;
    case InstGetRadioMemories:
      // The request data is ignored; the 36 bytes have the layout that InstStoreRadioMemories
      // takes.
      for (const RadioMemory& m : memories) {
        for (const int v : {m.number, m.whole, m.hundredths, m.stereo ? 1 : 0}) put(a.data, v);
      }
      break;
    case InstGetTunedFrequency:
      put(a.data, audio.whole);
      put(a.data, audio.hundredths);
      break;
    default:
      a.ack = kAckUnknownInstruction;
      break;
  }
  return a;
}

std::string AmplifierModel::describe() const {
  std::string out;
  out += format("power %s\n", power ? "on" : "off");
  out += format("central %d\n", audio.central);
  for (int i = 0; i < 16; ++i) out += format("volume %d %d\n", i + 1, audio.volumes[i]);
  for (int i = 0; i < 16; ++i) out += format("route %d %d\n", i + 1, audio.routes[i]);
  for (int k = 0; k < 5; ++k) {
    out += format("level %d %d\n", k + 1, audio.levels[k]);
    for (int b = 0; b < 5; ++b) out += format("eq %d %d %d\n", k + 1, b + 1, audio.bands[k][b]);
  }
  out += "frequency " + frequencyText(audio.whole, audio.hundredths) + "\n";
  for (const RadioMemory& m : memories) {
    out += format("memory %d %s %s\n", m.number, frequencyText(m.whole, m.hundredths).c_str(),
                  m.stereo ? "stereo" : "mono");
  }
  out += format("scheduler %s\n", schedulerRunning ? "running" : "stopped");
  for (const SchedulerDay& d : scheduler) {
    out += format("day %d %d:%02d %d:%02d\n", d.day, d.onHour, d.onMinute, d.offHour, d.offMinute);
  }
  for (int p = 0; p < 8; ++p) {
    out += format("preset %d central %d volume1 %d route1 %d\n", p + 1, presets[p].central,
                  presets[p].volumes[0], presets[p].routes[0]);
  }
  return out;
}

std::string DescribeFrame(std::string_view frame, bool request) {
  // The size test keeps the subtraction below from wrapping. Format-65 frames and short ones are
  // shown as plain hex.
  if (frame.size() < kFrame97Overhead || frame[1] != 'a') {
    return "frame " + HexText(frame);
  }
  const auto sig = static_cast<std::uint8_t>(frame[kFrame97SigOffset]);
  const auto inst = static_cast<std::uint8_t>(frame[kFrame97InstOffset]);
  const std::string_view data = frame.substr(kFrame97DataOffset, frame.size() - kFrame97Overhead);
  std::string out = format("sig 0x%02X ", sig);
  if (request) {
    out += format("inst 0x%02X %s", inst, instructionName(inst));
  } else {
    // A reply carries the acknowledge where a request has its instruction.
    out += format("ack 0x%02X", inst);
  }
  if (!data.empty()) out += " data " + HexText(data);
  return out;
}

}  // namespace orvo::sim
