/*
 * Passes encoded amplifier replies to the console window and reads back what its labels and table
 * show. reply() builds a frame, DispatchReply() decodes it into an AmplifierState, and the form
 * built on that state shows the change at once, with no event loop turn in between. The second
 * test calls the state's own methods to check their limits, without a window.
 */
#include "orvo/console/amplifier_state.h"
#include "orvo/console/orvo_form.h"
#include "orvo/link/command_set.h"

#include <QApplication>
#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace orvo {
namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "console_test";
  static char* argv[] = {name, nullptr};
  static QApplication instance(argc, argv);
  return instance;
}

// A reply frame from the amplifier: the request's instruction as signature, acknowledge 0 in
// the instruction byte.
ByteString reply(std::uint8_t inst, const ByteString& data) {
  return BuildSpinelFrame('a', kAmplifierAddress, inst, kAckAccepted, data);
}

TEST(ConsoleWindow, ShowsDecodedReplies) {
  app();
  AmplifierState state;
  TOrvoForm form(state);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Orvo - ovládání zesilovače"));
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("statusConnection"))->text(), QStringLiteral("Odpojeno"));
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("radio"))->text(), QStringLiteral("---.- MHz"));

  ASSERT_TRUE(DispatchReply(reply(InstGetPower, ByteString(1, '\xFF')), state));
  ASSERT_TRUE(DispatchReply(reply(InstGetCentralVolume, ByteString(1, static_cast<char>(EncodeSignedDb(-12)))), state));
  // The data is a pair of output and volume: output 3, volume 0x2A = 42. Rows count from 0, so it
  // lands in row 2, while output 1 still shows the dash for unknown.
  ASSERT_TRUE(DispatchReply(reply(InstGetOutputVolumes, ByteString{'\x03', '\x2A'}), state));

  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("power"))->text(), QStringLiteral("zapnutý"));
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("central"))->text(), QStringLiteral("-12 dB"));
  const auto* outputs = form.findChild<QTableWidget*>(QStringLiteral("outputs"));
  EXPECT_EQ(outputs->item(2, 0)->text(), QStringLiteral("42"));
  EXPECT_EQ(outputs->item(0, 0)->text(), QStringLiteral("-"));
}

TEST(ConsoleWindow, IgnoresChannelsTheAmplifierDoesNotHave) {
  app();
  AmplifierState state;
  // Outputs run from 1 to 16, channels and bands from 1 to 5; numbers just outside must not write
  // past the arrays.
  state.ZobrazHlasitostVystupu(17, 5);
  state.ZobrazHlasitostVystupu(0, 5);
  state.ZobrazEkvalizer(6, 1, 3);
  state.ZobrazEkvalizer(1, 6, 3);
  for (int n = 1; n <= 16; ++n) EXPECT_FALSE(state.output(n).volume.has_value());
  for (int k = 1; k <= 5; ++k) EXPECT_FALSE(state.input(k).bands[0].has_value());
}

}  // namespace
}  // namespace orvo
