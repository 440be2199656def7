#pragma once

#include "orvo/link/send_queue.h"
#include "orvo/link/spinel_frame.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QTcpSocket;
class QTimer;

namespace orvo {

class LinkDisplay;

// The TCP link to the amplifier: connects on demand, paces and retransmits queued frames
// through SendQueue, closes an idle connection after 5 s and hands replies to the decoders.
// Lives on one thread (the GUI thread); socket and timer events arrive through its event loop.
class DeviceLink : public QObject {
  Q_OBJECT

 public:
  // Millisecond tick source; the default is a monotonic clock started with the link.
  using Clock = std::function<std::uint32_t()>;

  static constexpr int kSendInterval = 100;        // ms
  static constexpr int kDisconnInterval = 1000;    // ms
  static constexpr std::uint32_t kIdleTime = 5000; // ms after the last transmission
  static constexpr std::uint16_t kDefaultDelay = 800;
  static constexpr qint64 kReadBlock = 1023;
  // How long a frame may wait for a connection before it is dropped (MaxCekaniE).
  static constexpr std::uint32_t kDefaultMaxWait = 3000;

  explicit DeviceLink(QObject* parent = nullptr);
  ~DeviceLink() override;

  // Settings: the amplifier address and port (IPZesE, PortZesE) and the pacing delay (ProdlevaE).
  void setHost(const QString& host) { IPZesilovace = host; }
  void setPort(quint16 port) { PortZesilovace = port; }
  void setDelay(std::uint16_t ms) { ProdlevaPredOdeslanimPaketu = ms; }
  // A frame that has waited longer than this while no connection is up is dropped rather
  // than sent late (frameExpired); 0 keeps frames however long they wait.
  void setMaxWait(std::uint32_t ms) { maxWait_ = ms; }
  std::uint32_t maxWait() const { return maxWait_; }
  QString host() const { return IPZesilovace; }
  quint16 port() const { return PortZesilovace; }
  std::uint16_t delay() const { return ProdlevaPredOdeslanimPaketu; }

  // Where decoded replies and status texts go; may be null. Not owned.
  void setDisplay(LinkDisplay* display) { display_ = display; }

  // Tests drive time and the timer events themselves: with manual timers the QTimers never
  // start and only their enabled state is kept (sendTimerEnabled(), disconnTimerEnabled()).
  void setClock(Clock clock);
  void setManualTimers(bool manual);

  // The running signature of the command set.
  std::uint8_t Signature = 0;

  // Builds the frame of an instruction with the signature rule and queues it with the
  // instruction's overwrite flag. Returns what AddSendPaket returns.
  bool sendCommand(std::uint8_t inst, const ByteString& data);

  // Queues a frame; true when it was appended as a new entry.
  bool AddSendPaket(const ByteString& frame, std::uint8_t code, bool overwrite);
  // Sends a frame if connected; true also when not connected (nothing is sent then).
  bool SendTcpPacket(const ByteString& frame);
  // Starts a connection unless one is up or the link is disabled by a socket-layer error.
  void Pripoj();

  const SendQueue& queue() const { return queue_; }
  const ByteString& PrijataData() const { return prijataData_; }
  bool ChybaTcp() const { return chybaTcp_; }
  bool isConnected() const;
  bool isConnecting() const;
  bool sendTimerEnabled() const { return sendTimerEnabled_; }
  // The interval of the send timer's next tick, in ms: kSendInterval, or, while connected with
  // the queue head still waiting out its delay, until the head falls due, so that the wait costs
  // one tick rather than one every kSendInterval. The first tick after a frame is queued comes
  // after kSendInterval as ever (it shows "Odesílám data"), unless the panel says so already.
  int sendTickInterval() const;
  bool disconnTimerEnabled() const { return disconnTimerEnabled_; }

 public slots:
  void SendTimerTimer();
  void DisconnTimerTimer();
  void CliSocketDataAvailable();
  void CliSocketSocksError();

 signals:
  // A frame was taken from the receive buffer, whatever its acknowledge; emitted after the
  // decoder it selected (if any) has called the display.
  void frameReceived(const QByteArray& frame);
  // A frame went out on the socket.
  void frameSent(const QByteArray& frame);
  // The queue head was dropped after its five transmissions.
  void frameDropped(const QByteArray& frame);
  void connected();
  void disconnected();
  // A frame waited longer than maxWait() for a connection and was dropped unsent.
  void frameExpired(const QByteArray& frame);
  // The connection closed without the idle close asking for it (the amplifier went away).
  void connectionLost();
  // A connection attempt failed (refused, unreachable, timed out); the send timer retries.
  void connectFailed(const QString& reason);

 private:
  std::uint32_t now() const;
  void setSendTimer(bool on);
  // Gives the running send timer the interval of sendTickInterval().
  void paceSendTimer();
  void setDisconnTimer(bool on);
  void status(int panel, const QString& text);
  // Removes the frame's request from the queue and hands it to its decoder.
  void handleFrame(const ByteString& frame);
  // Drops the frames that waited too long for a connection.
  void expireStale();

  QTcpSocket* CliSocket;
  QTimer* SendTimer;
  QTimer* DisconnTimer;
  Clock clock_;
  bool manualTimers_ = false;
  bool sendTimerEnabled_ = false;
  bool disconnTimerEnabled_ = false;
  LinkDisplay* display_ = nullptr;

  SendQueue queue_;
  ByteString prijataData_;
  bool chybaTcp_ = false;
  std::uint16_t ProdlevaPredOdeslanimPaketu = kDefaultDelay;
  QString IPZesilovace;
  quint16 PortZesilovace = 0;
  std::uint32_t OdpojZpozdeni = 0;
  std::uint32_t maxWait_ = kDefaultMaxWait;
  bool idleClosing_ = false;
  bool sendingShown_ = false;  // the last tick left "Odesílám data" in the traffic panel
};

}  // namespace orvo
