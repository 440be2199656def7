/*
 * Checks the byte-level codec between the console's values and the device's frames, without a
 * socket. The first tests pin the value encodings: signed decibels, input parameter codes,
 * frequencies and times. The next ones pin how a command gets its signature and how request and
 * write data are laid out. The last test runs the other way: it wraps data in a reply frame,
 * dispatches it to a recording display and compares the text lines that display collected. An
 * empty list there means the frame updated nothing.
 */
#include "orvo/link/command_set.h"

#include "recording_display.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Each int is narrowed to one byte, so values from 0x80 up keep their bit pattern even where char
// is signed.
ByteString B(std::initializer_list<int> bytes) {
  ByteString s;
  for (const int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

ByteString reply(std::uint8_t sig, const ByteString& data, std::uint8_t ack = 0) {
  return BuildSpinelFrame('a', 1, sig, ack, data);
}

// A fresh display for each call keeps lines of an earlier frame out of the result.
QStringList decode(const ByteString& frame) {
  test::RecordingDisplay d;
  (void)DispatchReply(frame, d);
  return d.lines;
}

TEST(CommandSet, SignedDbBytes) {
  // Sign and magnitude, not two's complement: the top bit is the sign and the low seven bits the
  // size, so -5 is 0x80 + 5 = 0x85.
  const std::vector<std::pair<int, int>> encode = {{-5, 0x85}, {80, 0x50}, {0, 0x00}, {-79, 0xCF},
                                                   {-12, 0x8C}, {12, 0x0C}};
  for (const auto& [db, byte] : encode) {
    EXPECT_EQ(EncodeSignedDb(db), byte) << db;
    EXPECT_EQ(DecodeSignedDb(static_cast<std::uint8_t>(byte)), db) << byte;
  }
  // Negative zero decodes to 0 but is never expected from the encoder, so it can't stand in the
  // round-trip table.
  EXPECT_EQ(DecodeSignedDb(0x80), 0);
  EXPECT_EQ(DecodeSignedDb(0xFF), -127);
}

TEST(CommandSet, InputParameterCodes) {
  EXPECT_EQ(InputParameterCode(1, 1), 0x11);
  // The high nibble is 2 * channel - 1 and the low nibble the parameter: channel 3, parameter 4
  // gives 5 and 4, so 0x54.
  EXPECT_EQ(InputParameterCode(3, 4), 0x54);
  EXPECT_EQ(InputParameterCode(5, 6), 0x96);
  struct Case {
    int code, channel, parameter;
  };
  // The pair 0, 0 means rejected. 0xB1 gives channel (11 - 1) div 2 + 1 = 6, past the last channel
  // 5; 0x10 and 0x17 hold parameters 0 and 7, outside 1 to 6.
  const std::vector<Case> cases = {
      {0x14, 1, 4}, {0x31, 2, 1}, {0x96, 5, 6},
      {0x21, 1, 1},  // high nibble 2 also lands on channel 1 (truncating division)
      {0x01, 1, 1},  // and so does 0: (0 - 1) div 2 truncates to 0
      {0xB1, 0, 0}, {0x10, 0, 0}, {0x17, 0, 0}, {0xF6, 0, 0},
  };
  for (const Case& c : cases) {
    const auto [k, p] = SplitInputParameterCode(static_cast<std::uint8_t>(c.code));
    EXPECT_EQ(k, c.channel) << std::hex << c.code;
    EXPECT_EQ(p, c.parameter) << std::hex << c.code;
  }
}

TEST(CommandSet, Frequencies) {
  struct Case {
    double mhz;
    int whole, hundredths;
    const char* text;
  };
  const std::vector<Case> cases = {
      {98.5, 98, 50, "98.5"}, {104.0, 104, 0, "104"}, {87.55, 87, 55, "87.55"},
      {104.8, 104, 80, "104.8"}, {100.01, 100, 1, "100.01"}, {107.9, 107, 90, "107.9"},
  };
  for (const Case& c : cases) {
    const auto [w, h] = EncodeFrequency(c.mhz);
    EXPECT_EQ(w, c.whole) << c.mhz;
    EXPECT_EQ(h, c.hundredths) << c.mhz;
    EXPECT_EQ(FrequencyText(RadioMemory{0, c.whole, c.hundredths, false}.megahertz()),
              QString::fromLatin1(c.text));
  }
  // Half a hundredth rounds to even: 0.125 and 0.375 are exact in binary.
  EXPECT_EQ(EncodeFrequency(90.125).second, 12);
  // 37.5 goes up to 38 while 12.5 above goes down to 12; rounding halves up would give 13 there,
  // and truncating would give 37 here.
  EXPECT_EQ(EncodeFrequency(90.375).second, 38);
  EXPECT_EQ(SchedulerTimeText(7, 5), "7:05");
  EXPECT_EQ(SchedulerTimeText(22, 40), "22:40");
}

TEST(CommandSet, SignatureRule) {
  // NextSignature updates sig in place, so the order of these calls matters: the routing write
  // gets 0x52 because the read before it left 0x51.
  std::uint8_t sig = 0x10;
  EXPECT_EQ(NextSignature(sig, InstGetOutputVolumes), 0x51);   // a read: its own code
  EXPECT_EQ(NextSignature(sig, InstSetRouting), 0x52);         // a write: the next value
  EXPECT_EQ(NextSignature(sig, InstGetPower), 0xAB);
  EXPECT_EQ(NextSignature(sig, InstSetPower), 0xAB);           // power: the current value
  sig = 0xFF;
  EXPECT_EQ(NextSignature(sig, InstSetCentralVolume), 0x00);   // wraps
  EXPECT_EQ(sig, 0x00);

  sig = 0;
  EXPECT_EQ(BuildCommand(sig, InstGetPower, ""), BuildSpinelFrame('a', 1, 0xAB, 0xAB, ""));
  // The power write reuses the 0xAB that the read on the line before stored in sig.
  EXPECT_EQ(BuildCommand(sig, InstSetPower, PowerData(true)),
            BuildSpinelFrame('a', 1, 0xAB, 0xA5, B({0xFF})));
}

TEST(CommandSet, RequestLayouts) {
  EXPECT_EQ(RequestData(InstGetOutputVolumes), B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(RequestData(InstGetRouting), RequestData(InstGetOutputVolumes));
  EXPECT_EQ(RequestData(InstGetInputConfiguration),
            B({0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x51, 0x52, 0x53,
               0x54, 0x55, 0x56, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96}));
  EXPECT_EQ(RequestData(InstGetScheduler), B({1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(RequestData(InstGetRadioMemories), B({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(RequestData(InstGetPower), "");
  EXPECT_EQ(CentralVolumeData(-5), B({0x85}));
  EXPECT_EQ(OutputVolumeData({{3, 40}, {16, 79}}), B({3, 40, 16, 79}));
  // Equaliser band 3 travels as parameter 4, since parameter 1 is the input level: channel 1 gives
  // 0x14, and -3 gives 0x83.
  EXPECT_EQ(EqualiserData(1, 3, -3), B({0x14, 0x83}));
  EXPECT_EQ(InputLevelData(2, 10), B({0x31, 0x0A}));
  std::vector<SchedulerDay> days;
  for (int d = 1; d <= 7; ++d) days.push_back({d, 7, 40, 22, 0});
  const ByteString s = SchedulerData(true, days);
  // One running flag plus seven days of five bytes: 1 + 7 * 5 = 36.
  ASSERT_EQ(s.size(), 36u);
  EXPECT_EQ(s.substr(0, 6), B({0xFF, 1, 7, 40, 22, 0}));
  std::vector<RadioMemory> memories;
  for (int m = 1; m <= 9; ++m) memories.push_back({m, 98, 50, m == 1});
  const ByteString r = RadioMemoriesData(memories);
  ASSERT_EQ(r.size(), 36u);
  EXPECT_EQ(r.substr(0, 8), B({1, 98, 50, 1, 2, 98, 50, 0}));
  EXPECT_FALSE(QueuedWithOverwrite(InstSetRouting));
  EXPECT_TRUE(QueuedWithOverwrite(InstSetOutputVolume));
}

TEST(CommandSet, Decoders) {
  struct Case {
    const char* name;
    ByteString frame;
    QStringList expected;
  };
  ByteString memories;
  for (int m = 1; m <= 9; ++m) {
    // The 0x77 in the number byte of memories 2 to 9 shows that the position in the data, not that
    // byte, names the memory.
    memories += B({m == 1 ? 1 : 0x77, 100 + m, m == 4 ? 80 : 0, m % 2});
  }
  ByteString badFirst = memories;
  badFirst[0] = 0x02;
  const std::vector<Case> cases = {
      {"central -5", reply(0x50, B({0x85})), {"central -5"}},
      {"central 0x80", reply(0x50, B({0x80})), {"central 0"}},
      {"volumes skip 0 and 17, odd tail", reply(0x51, B({0, 9, 3, 40, 17, 5, 16, 79, 4})),
       {"volume 3 40", "volume 16 79"}},
      {"routes", reply(0x52, B({1, 10, 2, 8})), {"route 1 10", "route 2 8"}},
      {"inputs", reply(0x53, B({0x14, 0x83, 0x31, 0x0A, 0xB1, 1, 0x17, 2})),
       {"eq 1 3 -3", "level 2 10"}},
      {"scheduler", reply(0xAA, B({0xFF, 1, 7, 40, 22, 0, 2, 6, 5, 23, 50, 3, 1})),
       {"scheduler running", "day 1 7:40 22:00", "day 2 6:05 23:50"}},
      {"scheduler stopped unless 0xFF", reply(0xAA, B({0x01})), {"scheduler stopped"}},
      {"power on", reply(0xAB, B({0xFF})), {"power on"}},
      {"power other", reply(0xAB, B({0x01})), {"power 0x01"}},
      {"memories by position", reply(0xAC, memories),
       {"memory 1 101 stereo", "memory 2 102 mono", "memory 3 103 stereo", "memory 4 104.8 mono",
        "memory 5 105 stereo", "memory 6 106 mono", "memory 7 107 stereo", "memory 8 108 mono",
        "memory 9 109 stereo"}},
      {"memories 35 bytes", reply(0xAC, memories.substr(0, 35)), {}},
      {"memories first not 1", reply(0xAC, badFirst), {}},
      {"frequency", reply(0xAD, B({98, 50})), {"frequency 98.5"}},
      {"frequency one byte", reply(0xAD, B({98})), {}},
      {"non-zero ack", reply(0x50, B({0x85}), 0x02), {}},
      {"no data", reply(0x50, ""), {}},
      {"unknown signature", reply(0x07, B({1, 2})), {}},
      {"format 65", BuildSpinelFrame('A', 1, 0x50, 0, B({0x85})), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.frame), c.expected) << c.name;
}

}  // namespace
}  // namespace orvo
