#include "orvo/link/device_link.h"

#include "orvo/link/command_set.h"
#include "orvo/link/display.h"
#include "orvo/link/receive_buffer.h"
#include "orvo/link/slot_guard.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace orvo {
namespace {

QByteArray toBytes(const ByteString& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

bool isProxyError(QAbstractSocket::SocketError e) {
  switch (e) {
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
      return true;
    default:
      return false;
  }
}

}  // namespace

DeviceLink::DeviceLink(QObject* parent)
    : QObject(parent),
      CliSocket(new QTcpSocket(this)),
      SendTimer(new QTimer(this)),
      DisconnTimer(new QTimer(this)) {
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  clock_ = [started] { return static_cast<std::uint32_t>(started->elapsed()); };

  CliSocket->setProxy(QNetworkProxy::NoProxy);
  SendTimer->setInterval(kSendInterval);
  // Not early: a tick before the head falls due would only be followed by another.
  SendTimer->setTimerType(Qt::PreciseTimer);
  DisconnTimer->setInterval(kDisconnInterval);
  connect(SendTimer, &QTimer::timeout, this, &DeviceLink::SendTimerTimer);
  connect(DisconnTimer, &QTimer::timeout, this, &DeviceLink::DisconnTimerTimer);
  connect(CliSocket, &QTcpSocket::readyRead, this, &DeviceLink::CliSocketDataAvailable);
  connect(CliSocket, &QTcpSocket::connected, this, [this] {
    // A frame that outwaited the bound while the connect was under way is not sent now.
    expireStale();
    emit connected();
  });
  connect(CliSocket, &QTcpSocket::disconnected, this, [this] {
    // Cut off, the timer ticks at its pace again: it reconnects and bounds the wait.
    paceSendTimer();
    if (!idleClosing_) emit connectionLost();
    emit disconnected();
  });
  connect(CliSocket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
    if (isProxyError(e)) {
      CliSocketSocksError();
    } else if (!isConnected()) {
      emit connectFailed(CliSocket->errorString());
    }
  });
}

DeviceLink::~DeviceLink() {
  // The windows may already be gone; the last idle check shows nothing.
  display_ = nullptr;
  DisconnTimerTimer();
}

void DeviceLink::setClock(Clock clock) { clock_ = std::move(clock); }

void DeviceLink::setManualTimers(bool manual) {
  manualTimers_ = manual;
  if (manual) {
    SendTimer->stop();
    DisconnTimer->stop();
  } else {
    setSendTimer(sendTimerEnabled_);
    setDisconnTimer(disconnTimerEnabled_);
  }
}

std::uint32_t DeviceLink::now() const { return clock_(); }

bool DeviceLink::isConnected() const {
  return CliSocket->state() == QAbstractSocket::ConnectedState;
}

bool DeviceLink::isConnecting() const {
  const auto s = CliSocket->state();
  return s == QAbstractSocket::ConnectingState || s == QAbstractSocket::HostLookupState;
}

void DeviceLink::setSendTimer(bool on) {
  sendTimerEnabled_ = on;
  if (manualTimers_) return;
  if (on && !SendTimer->isActive()) SendTimer->start(kSendInterval);
  if (!on) SendTimer->stop();
}

int DeviceLink::sendTickInterval() const {
  if (queue_.empty() || !isConnected()) return kSendInterval;
  // A head is sent on the first tick later than its due time; wrapping arithmetic as in the queue.
  const std::uint32_t due = queue_.at(0).Ticks + ProdlevaPredOdeslanimPaketu;
  const auto wait = static_cast<std::int32_t>(due - now());
  return wait >= 0 ? wait + 1 : kSendInterval;
}

void DeviceLink::paceSendTimer() {
  if (manualTimers_ || !SendTimer->isActive()) return;
  const int interval = sendTickInterval();
  if (SendTimer->interval() != interval) SendTimer->start(interval);
}

void DeviceLink::setDisconnTimer(bool on) {
  disconnTimerEnabled_ = on;
  if (manualTimers_) return;
  if (on && !DisconnTimer->isActive()) DisconnTimer->start();
  if (!on) DisconnTimer->stop();
}

// The display belongs to the windows and may raise; the link's own state is complete either way.
void DeviceLink::status(int panel, const QString& text) {
  if (display_ == nullptr) return;
  RunDiscardingErrors("status bar", [&] { display_->showStatus(static_cast<StatusPanel>(panel), text); });
}

bool DeviceLink::sendCommand(std::uint8_t inst, const ByteString& data) {
  const ByteString frame = BuildCommand(Signature, inst, data);
  return AddSendPaket(frame, inst, QueuedWithOverwrite(inst));
}

void DeviceLink::Pripoj() {
  if (!isConnected() && !chybaTcp_) {
    if (isConnecting() || IPZesilovace.isEmpty() || PortZesilovace == 0) {
      // A connect is already under way, or there is no address to connect to: starting a
      // connect fails, and the idle timer is left as it is.
      return;
    }
    if (CliSocket->state() != QAbstractSocket::UnconnectedState) CliSocket->abort();
    CliSocket->connectToHost(IPZesilovace, PortZesilovace);
  }
  setDisconnTimer(true);
}

bool DeviceLink::AddSendPaket(const ByteString& frame, std::uint8_t code, bool overwrite) {
  if (chybaTcp_) return false;
  Pripoj();
  const bool appended = queue_.add(frame, code, overwrite, now());
  setSendTimer(!queue_.empty());
  // Queued behind a reply that just emptied the queue, the frame would only be shown as being
  // sent by a tick that finds it waiting: the timer sleeps until it falls due at once.
  if (sendingShown_) paceSendTimer();
  return appended;
}

bool DeviceLink::SendTcpPacket(const ByteString& frame) {
  if (!isConnected()) return true;
  const QByteArray bytes = toBytes(frame);
  if (CliSocket->write(bytes) != bytes.size()) return false;
  // Out now rather than at the next turn of the event loop: the pacing is measured from here.
  CliSocket->flush();
  OdpojZpozdeni = now() + kIdleTime;
  emit frameSent(bytes);
  return true;
}

void DeviceLink::expireStale() {
  if (maxWait_ == 0 || queue_.empty()) return;
  for (const ByteString& frame : queue_.expire(now(), maxWait_)) emit frameExpired(toBytes(frame));
}

void DeviceLink::SendTimerTimer() {
  // A command that reaches the amplifier long after the operator gave it surprises everyone in
  // the room; what waited too long for a connection is dropped and reported instead.
  if (!isConnected()) expireStale();
  if (!queue_.empty() && isConnected()) {
    SendQueue::StepResult r = queue_.step(now(), ProdlevaPredOdeslanimPaketu);
    if (r.step == SendQueue::Step::Transmit) {
      // A failed send leaves the entry at the head; the next tick tries again.
      (void)SendTcpPacket(r.frame);
    } else if (r.step == SendQueue::Step::Drop) {
      emit frameDropped(toBytes(r.frame));
    }
  }
  if (!isConnected() && !isConnecting()) Pripoj();
  setSendTimer(!queue_.empty());
  paceSendTimer();
  status(1, QString());
  sendingShown_ = isConnected() && !queue_.empty();
  if (sendingShown_) status(1, QStringLiteral("Odesílám data"));
  if (isConnecting()) status(0, QStringLiteral("Připojuji..."));
  if (isConnected()) {
    status(0, QStringLiteral("Připojeno ") + IPZesilovace + QLatin1Char(':') +
                  QString::number(PortZesilovace));
  }
}

void DeviceLink::DisconnTimerTimer() {
  if (isConnected() && now() > OdpojZpozdeni) {
    idleClosing_ = true;
    CliSocket->close();
    idleClosing_ = false;
    status(0, QStringLiteral("Odpojeno"));
  }
}

void DeviceLink::CliSocketDataAvailable() {
  const QByteArray block = CliSocket->read(kReadBlock);
  if (block.isEmpty()) return;
  prijataData_.append(block.constData(), static_cast<std::size_t>(block.size()));

  ResyncReceiveBuffer(prijataData_);

  // Every complete frame in the buffer is handled now: replies that arrive together are shown
  // together, and a burst costs one event, not one per frame.
  for (;;) {
    const ByteString frame = TakeFrame(prijataData_, true);
    if (frame.empty()) break;
    handleFrame(frame);
    ResyncReceiveBuffer(prijataData_);
  }
  TrimReceiveBuffer(prijataData_);

  // One read takes at most one block; bytes still waiting in the socket raise the event again,
  // as a socket that reports readiness per read would.
  if (CliSocket->bytesAvailable() > 0) {
    QMetaObject::invokeMethod(this, &DeviceLink::CliSocketDataAvailable, Qt::QueuedConnection);
  }
}

void DeviceLink::handleFrame(const ByteString& frame) {
  // Only binary frames are replies: an ASCII frame is consumed whole so the stream stays in
  // step, but its byte at the binary signature offset is a hex digit, not a signature.
  const bool binary = frame.size() > 1 && frame[1] == 'a';
  if (binary && frame.size() >= kFrame97Overhead) {
    queue_.removeSignature(static_cast<std::uint8_t>(frame[kFrame97SigOffset]));
    if (display_ != nullptr) {
      RunDiscardingErrors("reply decoder", [&] { (void)DispatchReply(frame, *display_); });
    }
  }
  emit frameReceived(toBytes(frame));
}

void DeviceLink::CliSocketSocksError() { chybaTcp_ = true; }

}  // namespace orvo
