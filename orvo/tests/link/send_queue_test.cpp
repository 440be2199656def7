/*
 * Drives SendQueue with made-up tick values, so pacing, repeats and expiry are tested without a
 * clock or a connection. Frames go in through add() with their command code, an overwrite flag and
 * the current tick; step() then looks at the head and answers Wait, Transmit or Drop. Entries also
 * leave through removeSignature() and expire(). Each test has its own queue, and the ticks it
 * passes stand for the passing of time.
 */
#include "orvo/link/send_queue.h"

#include "orvo/link/command_set.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// An entry must be more than this many milliseconds old before it is sent: queued at 1300, it
// still waits at 2100 and goes at 2101.
constexpr std::uint16_t kDelay = 800;

// The signature tells apart frames that are otherwise equal. The command code is inside the frame
// and is also passed to add(), so both must be given the same value.
ByteString frame(std::uint8_t sig, std::uint8_t inst, ByteString data = {}) {
  return BuildSpinelFrame('a', 1, sig, inst, data);
}

// Runs 100 ms timer steps from `from` to `to` and records when each step transmitted.
std::vector<std::uint32_t> run(SendQueue& q, std::uint32_t from, std::uint32_t to,
                               std::vector<ByteString>* sent = nullptr) {
  std::vector<std::uint32_t> at;
  // Both ends are included. Steps that wait or drop leave no entry in the result.
  for (std::uint32_t t = from; t <= to; t += 100) {
    const SendQueue::StepResult r = q.step(t, kDelay);
    if (r.step == SendQueue::Step::Transmit) {
      at.push_back(t);
      if (sent) sent->push_back(r.frame);
    }
  }
  return at;
}

TEST(SendQueue, OverwriteKeepsOneEntryAndRestartsPacing) {
  SendQueue q;
  const ByteString first = frame(1, InstSetOutputVolume, "\x03\x10");
  const ByteString second = frame(2, InstSetOutputVolume, "\x05\x20");  // another output
  EXPECT_TRUE(q.add(first, InstSetOutputVolume, true, 1000));
  // Overwriting matches on the command code alone, so a frame for another output replaces the
  // first. The result is true only for a new entry; false here means replaced, not lost.
  EXPECT_FALSE(q.add(second, InstSetOutputVolume, true, 1300));
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q.at(0).Paket, second);
  EXPECT_EQ(q.at(0).Ticks, 1300u);

  // Not before more than 800 ms after the second frame was queued.
  EXPECT_EQ(q.step(2100, kDelay).step, SendQueue::Step::Wait);
  const SendQueue::StepResult r = q.step(2101, kDelay);
  EXPECT_EQ(r.step, SendQueue::Step::Transmit);
  EXPECT_EQ(r.frame, second);
}

TEST(SendQueue, OverwriteResetsCountInPlace) {
  SendQueue q;
  ASSERT_TRUE(q.add(frame(1, InstSetRouting), InstSetRouting, false, 0));
  ASSERT_TRUE(q.add(frame(2, InstSetCentralVolume), InstSetCentralVolume, true, 0));
  (void)q.step(1000, kDelay);  // the head goes out once
  EXPECT_FALSE(q.add(frame(3, InstSetCentralVolume), InstSetCentralVolume, true, 1000));
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.at(0).Prikaz, InstSetRouting);
  // The head keeps its count of one sending, as the overwrite touched only the entry behind it and
  // left that in its place.
  EXPECT_EQ(q.at(0).PocetOpakovani, 1);
  EXPECT_EQ(q.at(1).Paket, frame(3, InstSetCentralVolume));
}

TEST(SendQueue, HeadSentFiveTimesThenDroppedAndNextFollows) {
  SendQueue q;
  const ByteString a = frame(1, InstSetRouting, "\x01\x02");
  const ByteString b = frame(2, InstSetRouting, "\x02\x03");
  ASSERT_TRUE(q.add(a, InstSetRouting, false, 0));
  ASSERT_TRUE(q.add(b, InstSetRouting, false, 0));  // routing is never overwritten
  ASSERT_EQ(q.size(), 2u);

  std::vector<ByteString> sent;
  // At 800 the head is not yet older than the delay, so 900 is the first sending. Repeats follow
  // on every step without a new delay. The drop uses up the step at 1400, which is why b is not
  // sent there.
  const std::vector<std::uint32_t> at = run(q, 100, 1400, &sent);
  // 900..1300 the head, 1400 it is dropped.
  EXPECT_EQ(at, (std::vector<std::uint32_t>{900, 1000, 1100, 1200, 1300}));
  EXPECT_EQ(sent, std::vector<ByteString>(5, a));
  ASSERT_EQ(q.size(), 1u);
  // The second entry's own delay has long passed: it goes out on the very next step.
  const SendQueue::StepResult r = q.step(1500, kDelay);
  EXPECT_EQ(r.step, SendQueue::Step::Transmit);
  EXPECT_EQ(r.frame, b);
}

TEST(SendQueue, DropReportsTheFrame) {
  SendQueue q;
  ASSERT_TRUE(q.add(frame(9, InstGetPower), InstGetPower, true, 0));
  // The tick stays at 801, so it is the number of calls that uses up the five sendings, not the
  // time between them.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(q.step(801, kDelay).step, SendQueue::Step::Transmit);
  const SendQueue::StepResult r = q.step(801, kDelay);
  EXPECT_EQ(r.step, SendQueue::Step::Drop);
  EXPECT_EQ(r.frame, frame(9, InstGetPower));
  EXPECT_TRUE(q.empty());
}

TEST(SendQueue, TwentyFirstFrameDropped) {
  SendQueue q;
  for (int i = 0; i < 20; ++i) {
    // Each code is different, so every add() makes a new entry even with overwrite on.
    ASSERT_TRUE(q.add(frame(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(0x60 + i)),
                      static_cast<std::uint8_t>(0x60 + i), true, 0));
  }
  EXPECT_FALSE(q.add(frame(50, 0x90), 0x90, true, 0));
  // Code 0x60 is queued, but without overwrite it would need an entry of its own, and there is no
  // room.
  EXPECT_FALSE(q.add(frame(51, 0x60), 0x60, false, 0));
  EXPECT_EQ(q.size(), 20u);
  // With overwrite, a frame of a queued code still gets in.
  EXPECT_FALSE(q.add(frame(52, 0x65), 0x65, true, 5));
  // Codes start at 0x60, so 0x65 is at index 5. The false from add() looks the same as a refusal;
  // only the stored frame shows that it got in.
  EXPECT_EQ(q.at(5).Paket, frame(52, 0x65));
}

TEST(SendQueue, RemoveBySignatureKeepsOrder) {
  SendQueue q;
  ASSERT_TRUE(q.add(frame(0x51, InstGetOutputVolumes), InstGetOutputVolumes, true, 0));
  ASSERT_TRUE(q.add(frame(0x52, InstGetRouting), InstGetRouting, true, 0));
  ASSERT_TRUE(q.add(frame(0x52, InstSetCentralVolume), InstSetCentralVolume, true, 0));
  ASSERT_TRUE(q.add(frame(0x53, InstGetInputConfiguration), InstGetInputConfiguration, true, 0));
  // Both entries with signature 0x52 go, though their commands differ.
  EXPECT_EQ(q.removeSignature(0x52), 2u);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.at(0).Prikaz, InstGetOutputVolumes);
  EXPECT_EQ(q.at(1).Prikaz, InstGetInputConfiguration);
  EXPECT_EQ(q.removeSignature(0x99), 0u);
}

TEST(SendQueue, ExpireDropsWhatWaitedTooLongAndKeepsTheOrder) {
  SendQueue q;
  // Queued at 0, 1000 and 2500, the first overwritten at 2000; near the wrap of the tick count.
  const std::uint32_t base = 0xFFFFFF00u;
  q.add(frame(1, InstSetCentralVolume), InstSetCentralVolume, true, base);
  q.add(frame(2, InstSetRouting), InstSetRouting, false, base + 1000);
  q.add(frame(3, InstSetRouting), InstSetRouting, false, base + 2500);
  // The oldest entry is exactly 3000 old here and stays; the limit has to be exceeded.
  EXPECT_TRUE(q.expire(base + 3000, 3000).empty());
  q.add(frame(4, InstSetCentralVolume), InstSetCentralVolume, true, base + 2000);
  // The ages are now 2001, 3001 and 1501. Only the middle entry goes, so the search must not stop
  // at a head that an overwrite has made younger than the entry behind it.
  const std::vector<ByteString> gone = q.expire(base + 4001, 3000);
  EXPECT_EQ(gone, std::vector<ByteString>{frame(2, InstSetRouting)});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.at(0).Paket, frame(4, InstSetCentralVolume));
  EXPECT_EQ(q.at(1).Paket, frame(3, InstSetRouting));
}

TEST(SendQueue, TickArithmeticIsUnsigned32) {
  SendQueue q;
  // This tick is 256 before the wrap, so 800 later the count reads 800 - 256 = 544, or 0x220. In
  // wider arithmetic 0x221 would seem to lie before the queueing time, and the frame would wait.
  ASSERT_TRUE(q.add(frame(1, InstGetPower), InstGetPower, true, 0xFFFFFF00u));
  // Ticks + delay wraps to 0x220; any later tick beyond that transmits.
  EXPECT_EQ(q.step(0x221, kDelay).step, SendQueue::Step::Transmit);
}

}  // namespace
}  // namespace orvo
