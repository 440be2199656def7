// The device link against an in-process TCP peer on loopback, with the clock and the timer
// events driven by the test: nothing here waits for time to pass.

#include "orvo/link/device_link.h"

#include "orvo/link/command_set.h"
#include "recording_display.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace orvo {
namespace {

constexpr int kWaitMs = 5000;

ByteString B(std::initializer_list<int> bytes) {
  ByteString s;
  for (const int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

QByteArray Q(const ByteString& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

class DeviceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    link.setHost(QStringLiteral("127.0.0.1"));
    link.setPort(server.serverPort());
    link.setDelay(800);
    link.setClock([this] { return tick; });
    link.setManualTimers(true);
    link.setDisplay(&display);
  }

  // Queues a frame and waits until the link is connected and the peer accepted it.
  void queueAndConnect(const ByteString& frame, std::uint8_t code, bool overwrite = true) {
    QSignalSpy connected(&link, &DeviceLink::connected);
    ASSERT_TRUE(link.AddSendPaket(frame, code, overwrite));
    ASSERT_TRUE(connected.wait(kWaitMs));
    acceptPeer();
  }

  void acceptPeer() {
    if (!server.hasPendingConnections()) {
      QSignalSpy spy(&server, &QTcpServer::newConnection);
      ASSERT_TRUE(spy.wait(kWaitMs));
    }
    peer.reset(server.nextPendingConnection());
    ASSERT_NE(peer, nullptr);
  }

  // Bytes the peer has received, waiting until at least `count` arrived.
  QByteArray peerReceives(qsizetype count) {
    while (received.size() < count) {
      if (peer->bytesAvailable() == 0 && !peer->waitForReadyRead(kWaitMs)) break;
      received += peer->readAll();
    }
    return received;
  }

  // The peer writes bytes; returns once the link has taken one frame from its buffer.
  bool peerSends(const ByteString& bytes) {
    QSignalSpy spy(&link, &DeviceLink::frameReceived);
    peer->write(Q(bytes));
    peer->flush();
    return spy.wait(kWaitMs);
  }

  // Sends the peer's bytes and lets the link read them, whether or not a frame comes out.
  void peerSendsRaw(const ByteString& bytes) {
    QSignalSpy spy(link.findChild<QTcpSocket*>(), &QTcpSocket::readyRead);
    peer->write(Q(bytes));
    peer->flush();
    ASSERT_TRUE(spy.wait(kWaitMs));
  }

  std::uint32_t tick = 1;
  QTcpServer server;
  DeviceLink link;
  test::RecordingDisplay display;
  std::unique_ptr<QTcpSocket> peer;
  QByteArray received;
};

TEST_F(DeviceLinkTest, PacedHeadSentFiveTimesThenDropped) {
  const ByteString frame = BuildSpinelFrame('a', 1, 0xAB, InstGetPower, "");
  queueAndConnect(frame, InstGetPower);
  EXPECT_TRUE(link.sendTimerEnabled());
  EXPECT_TRUE(link.disconnTimerEnabled());

  QSignalSpy sent(&link, &DeviceLink::frameSent);
  QSignalSpy dropped(&link, &DeviceLink::frameDropped);
  tick = 801;  // not more than 800 ms after queueing at 1
  link.SendTimerTimer();
  EXPECT_EQ(sent.count(), 0);
  for (int i = 0; i < 5; ++i) {
    tick = 802 + 100 * static_cast<std::uint32_t>(i);
    link.SendTimerTimer();
  }
  EXPECT_EQ(sent.count(), 5);
  EXPECT_EQ(display.status.last(), QStringLiteral("0:Připojeno 127.0.0.1:%1").arg(server.serverPort()));
  EXPECT_TRUE(display.status.contains(QStringLiteral("1:Odesílám data")));

  tick += 100;
  link.SendTimerTimer();
  EXPECT_EQ(sent.count(), 5);
  ASSERT_EQ(dropped.count(), 1);
  EXPECT_EQ(dropped.at(0).at(0).toByteArray(), Q(frame));
  EXPECT_TRUE(link.queue().empty());
  EXPECT_FALSE(link.sendTimerEnabled());
  EXPECT_EQ(peerReceives(5 * 9), Q(frame).repeated(5));
}

TEST_F(DeviceLinkTest, ReplyEndsRetransmissionAndIsDecoded) {
  std::uint8_t sig = 0;
  queueAndConnect(BuildCommand(sig, InstGetOutputVolumes, RequestData(InstGetOutputVolumes)),
                  InstGetOutputVolumes);
  ASSERT_TRUE(link.AddSendPaket(BuildCommand(sig, InstSetRouting, RoutingData(3, 7)), InstSetRouting, false));
  ASSERT_TRUE(link.AddSendPaket(BuildCommand(sig, InstGetRouting, RequestData(InstGetRouting)),
                                InstGetRouting, true));
  ASSERT_EQ(link.queue().size(), 3u);
  tick = 900;
  link.SendTimerTimer();

  // The volume reply: decoded, its request removed.
  ASSERT_TRUE(peerSends(BuildSpinelFrame('a', 1, 0x51, 0, B({3, 40, 17, 1}))));
  EXPECT_EQ(display.lines, QStringList{"volume 3 40"});
  ASSERT_EQ(link.queue().size(), 2u);

  // The routing write carries SIG 0x52 (one past the read's 0x51): its reply, refused with a
  // non-zero acknowledge, also ends the queued routing read and updates nothing.
  ASSERT_TRUE(peerSends(BuildSpinelFrame('a', 1, 0x52, 0x05, B({1, 2}))));
  EXPECT_TRUE(link.queue().empty());
  EXPECT_EQ(display.lines.size(), 1);

  // A signature nothing waits for is still decoded when it selects a decoder.
  ASSERT_TRUE(peerSends(BuildSpinelFrame('a', 1, 0x50, 0, B({0x85}))));
  EXPECT_EQ(display.lines.last(), "central -5");
}

// A display that raises, as a window may when it cannot finish showing a value.
class RaisingDisplay : public test::RecordingDisplay {
 public:
  void ZobrazZapnutoVypnuto(std::uint8_t) override { throw std::runtime_error("window gone"); }
  void showStatus(StatusPanel, const QString&) override { throw std::runtime_error("no status bar"); }
};

TEST_F(DeviceLinkTest, ErrorsOfTheDisplayStayOutOfTheEventLoop) {
  RaisingDisplay raising;
  link.setDisplay(&raising);
  queueAndConnect(BuildSpinelFrame('a', 1, 0xAB, InstGetPower, ""), InstGetPower);
  tick = 900;
  link.SendTimerTimer();
  ASSERT_TRUE(peerSends(BuildSpinelFrame('a', 1, 0xAB, 0, B({0xFF}))));
  EXPECT_TRUE(link.queue().empty());  // the reply still ended the retransmission
  ASSERT_TRUE(peerSends(BuildSpinelFrame('a', 1, 0x50, 0, B({0x85}))));
  EXPECT_EQ(raising.lines, QStringList{"central -5"});
  link.setDisplay(&display);
}

TEST_F(DeviceLinkTest, EveryCompleteFrameOfOneReadIsHandledAtOnce) {
  queueAndConnect(BuildSpinelFrame('a', 1, 0xAB, InstGetPower, ""), InstGetPower);
  const ByteString first = BuildSpinelFrame('a', 1, 0xAB, 0, B({0xFF}));
  const ByteString second = BuildSpinelFrame('a', 1, 0xAD, 0, B({98, 50}));
  const ByteString third = BuildSpinelFrame('a', 1, 0x50, 0, B({0x85}));
  QSignalSpy frames(&link, &DeviceLink::frameReceived);
  // Junk between frames and the start of a fourth frame: the three whole ones are handled in
  // one event, the partial one waits.
  peerSendsRaw(first + "xx" + second + third + third.substr(0, 5));
  EXPECT_EQ(frames.count(), 3);
  EXPECT_EQ(display.lines, (QStringList{"power on", "frequency 98.5", "central -5"}));
  EXPECT_EQ(link.PrijataData(), third.substr(0, 5));
  EXPECT_TRUE(link.queue().empty());
}

TEST_F(DeviceLinkTest, GarbageAndSplitFrames) {
  queueAndConnect(BuildSpinelFrame('a', 1, 0xAB, InstGetPower, ""), InstGetPower);
  const ByteString power = BuildSpinelFrame('a', 1, 0xAB, 0, B({0x00}));
  ASSERT_TRUE(peerSends(ByteString("\x00\x13junk\r", 7) + power));
  EXPECT_EQ(display.lines, QStringList{"power off"});

  // A frame split across reads completes on the second.
  peerSendsRaw(power.substr(0, 4));
  EXPECT_EQ(display.lines.size(), 1);
  ASSERT_TRUE(peerSends(power.substr(4)));
  EXPECT_EQ(display.lines.size(), 2);

  // Garbage without any '*' is cut to its last byte, which goes too, having no '*'.
  peerSendsRaw(ByteString(60, 'x'));
  EXPECT_EQ(link.PrijataData(), "");
  // A '*' as the last byte is kept: it may start the next frame.
  peerSendsRaw(ByteString(60, 'x') + "*");
  EXPECT_EQ(link.PrijataData(), "*");
}

TEST_F(DeviceLinkTest, LongReplySplitAfterMoreThanFiftyBytesIsKept) {
  queueAndConnect(BuildCommand(link.Signature, InstGetInputConfiguration,
                               RequestData(InstGetInputConfiguration)),
                  InstGetInputConfiguration);
  ByteString data;
  for (int k = 1; k <= 5; ++k) {
    for (int p = 1; p <= 6; ++p) data += B({InputParameterCode(k, p), p == 1 ? 10 : 0x83});
  }
  const ByteString reply = BuildSpinelFrame('a', 1, 0x53, 0, data);
  ASSERT_EQ(reply.size(), 69u);
  peerSendsRaw(reply.substr(0, 60));
  EXPECT_EQ(link.PrijataData().size(), 60u);
  ASSERT_TRUE(peerSends(reply.substr(60)));
  EXPECT_EQ(display.lines.size(), 30);
  EXPECT_EQ(display.lines.first(), "level 1 10");
  EXPECT_EQ(display.lines.last(), "eq 5 5 -3");
  EXPECT_TRUE(link.queue().empty());

  // A header announcing a frame far longer than any reply is garbage and goes.
  peerSendsRaw(B({0x2A, 0x61, 0x7F, 0xFF}) + ByteString(60, 'x'));
  EXPECT_TRUE(link.PrijataData().empty());
}

TEST_F(DeviceLinkTest, IdleConnectionClosedAndReopened) {
  queueAndConnect(BuildSpinelFrame('a', 1, 0xAB, InstGetPower, ""), InstGetPower);
  tick = 1000;
  link.SendTimerTimer();  // sent at 1000: idle from 6000 on
  ASSERT_TRUE(peerSends(BuildSpinelFrame('a', 1, 0xAB, 0, B({0xFF}))));

  tick = 6000;
  link.DisconnTimerTimer();
  EXPECT_TRUE(link.isConnected());
  tick = 6001;
  link.DisconnTimerTimer();
  EXPECT_FALSE(link.isConnected());
  EXPECT_EQ(display.status.last(), "0:Odpojeno");
  EXPECT_TRUE(link.disconnTimerEnabled());

  // The next frame opens a new connection.
  queueAndConnect(BuildSpinelFrame('a', 1, 0x50, InstGetCentralVolume, ""), InstGetCentralVolume);
  EXPECT_TRUE(link.isConnected());
}

// While the head waits out its delay on an open connection, the send timer's next tick is when
// the head falls due; connecting, or with the head sent and unanswered, it keeps its pace.
TEST_F(DeviceLinkTest, SendTimerSleepsUntilTheHeadFallsDue) {
  QSignalSpy connected(&link, &DeviceLink::connected);
  ASSERT_TRUE(link.AddSendPaket(BuildSpinelFrame('a', 1, 0xAB, InstGetPower, ""), InstGetPower, true));  // at 1
  ASSERT_TRUE(link.isConnecting());
  EXPECT_EQ(link.sendTickInterval(), DeviceLink::kSendInterval);
  ASSERT_TRUE(connected.wait(kWaitMs));
  acceptPeer();
  tick = 101;
  EXPECT_EQ(link.sendTickInterval(), 701);  // due at 801, sent at the first tick after it
  tick = 801;
  EXPECT_EQ(link.sendTickInterval(), 1);
  QSignalSpy sent(&link, &DeviceLink::frameSent);
  tick = 802;
  link.SendTimerTimer();
  EXPECT_EQ(sent.count(), 1);
  EXPECT_EQ(link.sendTickInterval(), DeviceLink::kSendInterval);  // retransmitted at its pace
}

TEST_F(DeviceLinkTest, RefusedConnectIsRetriedByTheSendTimer) {
  server.close();  // nobody listens on the port any more
  QSignalSpy error(link.findChild<QTcpSocket*>(), &QTcpSocket::errorOccurred);
  ASSERT_TRUE(link.AddSendPaket(BuildSpinelFrame('a', 1, 0xAB, InstGetPower, ""), InstGetPower, true));
  EXPECT_TRUE(link.isConnecting());
  ASSERT_TRUE(error.wait(kWaitMs));
  EXPECT_FALSE(link.isConnecting());
  link.SendTimerTimer();
  EXPECT_TRUE(link.isConnecting());
  EXPECT_EQ(display.status.last(), "0:Připojuji...");
  EXPECT_EQ(link.queue().size(), 1u);
}

TEST_F(DeviceLinkTest, FrameThatWaitedTooLongForAConnectionIsNotSentLate) {
  server.close();
  link.setMaxWait(3000);
  QSignalSpy expired(&link, &DeviceLink::frameExpired);
  QSignalSpy failed(&link, &DeviceLink::connectFailed);
  const ByteString power = BuildSpinelFrame('a', 1, 0xAB, InstSetPower, B({0xFF}));
  ASSERT_TRUE(link.AddSendPaket(power, InstSetPower, true));
  ASSERT_TRUE(failed.wait(kWaitMs));
  tick = 3001;  // queued at 1: waited exactly the bound
  link.SendTimerTimer();
  EXPECT_EQ(expired.count(), 0);
  EXPECT_EQ(link.queue().size(), 1u);
  tick = 3002;
  link.SendTimerTimer();
  ASSERT_EQ(expired.count(), 1);
  EXPECT_EQ(expired.at(0).at(0).toByteArray(), Q(power));
  EXPECT_TRUE(link.queue().empty());

  // With the amplifier back, a frame that outwaited the bound while connecting is dropped at
  // the connection, before anything goes out.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, link.port()));
  link.AddSendPaket(power, InstSetPower, true);
  tick = 7000;
  QSignalSpy connected(&link, &DeviceLink::connected);
  ASSERT_TRUE(connected.wait(kWaitMs));
  EXPECT_EQ(expired.count(), 2);
  EXPECT_TRUE(link.queue().empty());
}

TEST_F(DeviceLinkTest, ConnectionLostIsToldApartFromTheIdleClose) {
  QSignalSpy lost(&link, &DeviceLink::connectionLost);
  queueAndConnect(BuildSpinelFrame('a', 1, 0xAB, InstGetPower, ""), InstGetPower);
  tick = 800 + 1;
  link.SendTimerTimer();
  peerReceives(1);
  tick = 10000;
  link.DisconnTimerTimer();
  EXPECT_FALSE(link.isConnected());
  EXPECT_EQ(lost.count(), 0);
  queueAndConnect(BuildSpinelFrame('a', 1, 0x50, InstGetCentralVolume, ""), InstGetCentralVolume);
  QSignalSpy disconnected(&link, &DeviceLink::disconnected);
  peer->close();
  ASSERT_TRUE(disconnected.wait(kWaitMs));
  EXPECT_EQ(lost.count(), 1);
}

TEST_F(DeviceLinkTest, QueueLimitAndSocketLayerError) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(link.AddSendPaket(BuildSpinelFrame('a', 1, static_cast<std::uint8_t>(i), 0x42, ""), 0x42, false));
  }
  EXPECT_FALSE(link.AddSendPaket(BuildSpinelFrame('a', 1, 99, 0x42, ""), 0x42, false));
  EXPECT_EQ(link.queue().size(), 20u);

  // Without an address nothing connects; frames wait.
  DeviceLink unset;
  unset.setManualTimers(true);
  EXPECT_TRUE(unset.AddSendPaket(BuildSpinelFrame('a', 1, 1, 0xAB, ""), 0xAB, true));
  EXPECT_FALSE(unset.isConnecting());
  EXPECT_FALSE(unset.disconnTimerEnabled());
  EXPECT_TRUE(unset.sendTimerEnabled());

  DeviceLink broken;
  broken.setManualTimers(true);
  broken.CliSocketSocksError();
  EXPECT_FALSE(broken.AddSendPaket(BuildSpinelFrame('a', 1, 1, 0xAB, ""), 0xAB, true));
  EXPECT_TRUE(broken.queue().empty());
  EXPECT_FALSE(broken.isConnecting());
  EXPECT_FALSE(broken.sendTimerEnabled());
}

TEST(DeviceLinkSignature, SendCommandAppliesSignatureRuleAndOverwrite) {
  DeviceLink link;
  link.setManualTimers(true);
  link.setHost(QStringLiteral("127.0.0.1"));
  link.setPort(1);
  link.Signature = 0xFE;
  EXPECT_TRUE(link.sendCommand(InstSetCentralVolume, CentralVolumeData(3)));
  EXPECT_FALSE(link.sendCommand(InstSetCentralVolume, CentralVolumeData(4)));  // overwritten
  EXPECT_TRUE(link.sendCommand(InstSetRouting, RoutingData(1, 2)));
  EXPECT_TRUE(link.sendCommand(InstSetRouting, RoutingData(1, 3)));
  ASSERT_EQ(link.queue().size(), 3u);
  // 0xFF went to the first central frame, which the second (0x00, wrapped) replaced.
  EXPECT_EQ(static_cast<std::uint8_t>(link.queue().at(0).Paket[5]), 0x00);
  EXPECT_EQ(static_cast<std::uint8_t>(link.queue().at(1).Paket[5]), 0x01);
  EXPECT_EQ(static_cast<std::uint8_t>(link.queue().at(2).Paket[5]), 0x02);
}

}  // namespace
}  // namespace orvo

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
