#include "orvo/link/spinel_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

ByteString B(std::initializer_list<int> bytes) {
  ByteString s;
  for (const int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

const ByteString kPowerQuery = B({0x2A, 0x61, 0x00, 0x05, 0x01, 0xAB, 0xAB, 0x18, 0x0D});

TEST(SpinelFrame, WorkedExampleAndBuilding) {
  EXPECT_EQ(BuildSpinelFrame('a', 0x01, 0xAB, 0xAB, ""), kPowerQuery);
  EXPECT_EQ(SpinelChecksum(kPowerQuery.substr(0, 7)), 0x18);
  EXPECT_EQ(SpinelChecksum(""), 0xFF);

  const ByteString withData = BuildSpinelFrame('a', 1, 0x07, 0x41, B({0x03, 0x28}));
  ASSERT_EQ(withData.size(), 11u);
  EXPECT_EQ(withData.substr(0, 7), B({0x2A, 0x61, 0x00, 0x07, 0x01, 0x07, 0x41}));
  EXPECT_EQ(CheckFrame97(withData), FrameCheck::Valid);

  // Format 65: hex ADR, raw SIG, hex INST and data, CR.
  EXPECT_EQ(BuildSpinelFrame('A', 0x01, 0x2B, 0xAB, B({0x0F, 0xA0})), "*A01+AB0FA0\r");
  EXPECT_EQ(BuildSpinelFrame('x', 1, 1, 1, ""), "");

  // The length field is 16 bits: 65530 data bytes fit, one more does not.
  EXPECT_EQ(BuildSpinelFrame('a', 1, 1, 1, ByteString(65530, 'x')).size(), 65539u);
  EXPECT_EQ(BuildSpinelFrame('a', 1, 1, 1, ByteString(65531, 'x')), "");
}

TEST(SpinelFrame, CheckRulesInOrder) {
  struct Case {
    const char* name;
    ByteString frame;
    FrameCheck expected;
  };
  ByteString badSum = kPowerQuery;
  badSum[7] = 0x19;
  ByteString badEnd = kPowerQuery;
  badEnd[8] = 0x0A;
  ByteString badLen = kPowerQuery;
  badLen[3] = 0x06;
  const std::vector<Case> cases = {
      {"valid", kPowerQuery, FrameCheck::Valid},
      {"seven bytes", kPowerQuery.substr(0, 7), FrameCheck::TooShort},
      {"no star", B({0x2B, 0x61, 0, 5, 1, 0xAB, 0xAB, 0x18, 0x0D}), FrameCheck::BadPrefix},
      {"format A", B({0x2A, 0x41, 0, 5, 1, 0xAB, 0xAB, 0x18, 0x0D}), FrameCheck::BadFormat},
      {"length", badLen, FrameCheck::BadLength},
      {"checksum off by one", badSum, FrameCheck::BadChecksum},
      {"end", badEnd, FrameCheck::BadEnd},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckFrame97(c.frame), c.expected) << c.name;

  EXPECT_EQ(CheckFrame65("*A01+AB\r"), FrameCheck::Valid);
  EXPECT_EQ(CheckFrame65("*A01+AB"), FrameCheck::TooShort);
  EXPECT_EQ(CheckFrame65("*a01+AB\r"), FrameCheck::BadFormat);
  EXPECT_EQ(CheckFrame65("*A01+ABC"), FrameCheck::BadEnd);
}

TEST(SpinelFrame, Cutting) {
  // A complete frame followed by the start of the next: only the first is cut.
  ByteString buffer = kPowerQuery + kPowerQuery.substr(0, 5);
  EXPECT_EQ(CutFrame97(buffer, false), kPowerQuery);
  EXPECT_EQ(buffer.size(), 14u);
  EXPECT_EQ(CutFrame97(buffer, true), kPowerQuery);
  EXPECT_EQ(buffer, kPowerQuery.substr(0, 5));

  // NUM announces more than is there: nothing is cut or consumed.
  buffer = kPowerQuery.substr(0, 8);
  EXPECT_EQ(CutFrame97(buffer, true), "");
  EXPECT_EQ(buffer.size(), 8u);
  buffer = "*a";
  EXPECT_EQ(CutFrame97(buffer, true), "");

  // Format 65: the first CR at or after the 7th byte ends the frame.
  buffer = "*A01+AB\r*A";
  EXPECT_EQ(CutFrame65(buffer, true), "*A01+AB\r");
  EXPECT_EQ(buffer, "*A");
  buffer = "*A0\r1+ABxyz";  // the only CR lies before position 7
  EXPECT_EQ(CutFrame65(buffer, true), "");
  EXPECT_EQ(buffer, "*A0\r1+ABxyz");
  buffer = "*A01+A\rB";  // CR at position 7 itself
  EXPECT_EQ(CutFrame65(buffer, false), "*A01+A\r");
}

TEST(SpinelFrame, Detection) {
  struct Case {
    const char* name;
    ByteString buffer;
    FrameFormat expected;
  };
  ByteString badSum = kPowerQuery;
  badSum[7] = 0x17;
  const std::vector<Case> cases = {
      {"format 97", kPowerQuery, FrameFormat::Format97},
      {"97 with tail", kPowerQuery + "*a", FrameFormat::Format97},
      {"bad checksum", badSum, FrameFormat::None},
      {"format 65 of 9", "*A01+ABC\r", FrameFormat::Format65},
      {"8 bytes never", "*A01+AB\r", FrameFormat::None},
      {"incomplete 97", kPowerQuery.substr(0, 8) + "x", FrameFormat::None},
      {"empty", "", FrameFormat::None},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectFrameFormat(c.buffer), c.expected) << c.name;
  EXPECT_EQ(static_cast<int>(FrameFormat::Format97), 'a');
  EXPECT_EQ(static_cast<int>(FrameFormat::Format65), 'A');
}

TEST(SpinelFrame, TakeFrame) {
  // One frame and the first bytes of a second: the second stays, starting with its '*'.
  ByteString buffer = kPowerQuery + kPowerQuery.substr(0, 4);
  EXPECT_EQ(TakeFrame(buffer, true), kPowerQuery);
  EXPECT_EQ(buffer, kPowerQuery.substr(0, 4));

  // Garbage before: cut back to the LAST '*', not the first.
  buffer = "xx*yy" + kPowerQuery;
  EXPECT_EQ(TakeFrame(buffer, true), kPowerQuery);
  EXPECT_EQ(buffer, "");
  buffer = "x*y*z";
  EXPECT_EQ(TakeFrame(buffer, true), "");
  EXPECT_EQ(buffer, "*z");
  buffer = "no star at all";
  EXPECT_EQ(TakeFrame(buffer, true), "");
  EXPECT_EQ(buffer, "");

  // A checksum off by one: nothing taken, the frame stays.
  ByteString bad = kPowerQuery;
  bad[7] = 0x19;
  buffer = bad;
  EXPECT_EQ(TakeFrame(buffer, true), "");
  EXPECT_EQ(buffer, bad);

  // Without consume the buffer is left as it is; a format-65 frame is taken whole.
  buffer = kPowerQuery;
  EXPECT_EQ(TakeFrame(buffer, false), kPowerQuery);
  EXPECT_EQ(buffer, kPowerQuery);
  buffer = "*A01+AB00\r" + kPowerQuery;
  EXPECT_EQ(TakeFrame(buffer, true), "*A01+AB00\r");
  EXPECT_EQ(buffer, kPowerQuery);
}

}  // namespace
}  // namespace orvo
