/*
 * Serves the simulated amplifier over TCP and applies the configured faults. Received bytes gather
 * in their connection's buffer until whole frames can be cut from it; a frame is then ignored,
 * refused or answered by the model. The reply goes out at once or from a timer, and on its way may
 * gain junk, wait for the next reply or be split. Connections share the model and the counter
 * behind dropping, while buffers and held replies belong to one connection.
 */
#include "orvo/sim/sim_server.h"

#include "orvo/link/command_set.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace orvo::sim {
namespace {

// Bytes before a reply with --garbage; no '*' among them, so a receiver can resynchronise.
const ByteString kGarbage("\x00\x13junk\x0D\xFF", 8);
// A receive buffer that grows beyond this without a frame is thrown away.
constexpr std::size_t kReceiveLimit = 4096;
// Pause between the two halves of a split reply, long enough for them to arrive apart.
constexpr int kSplitPauseMs = 30;

}  // namespace

SimServer::SimServer(Faults faults, bool verbose, QObject* parent)
    : QObject(parent), faults_(faults), verbose_(verbose) {
  connect(&server_, &QTcpServer::newConnection, this, &SimServer::onConnection);
}

bool SimServer::listen(const QHostAddress& address, quint16 port) {
  return server_.listen(address, port);
}

void SimServer::log(const char* direction, const std::string& text) const {
  if (!verbose_) return;
  std::printf("%s %s\n", direction, text.c_str());
  std::fflush(stdout);
}

void SimServer::onConnection() {
  // One signal may stand for several waiting connections, so the queue is drained. The peer entry
  // is made before the signals are connected, because onData ignores sockets without one.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    peers_[socket] = Peer{};
    log("open", socket->peerAddress().toString().toStdString() + ":" +
                    std::to_string(socket->peerPort()));
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      log("close", "connection closed by peer");
      peers_.erase(socket);
      // Deletion is deferred because this runs inside a signal of the same socket.
      socket->deleteLater();
    });
  }
}

void SimServer::onData(QTcpSocket* socket) {
  auto it = peers_.find(socket);
  if (it == peers_.end()) return;
  const QByteArray bytes = socket->readAll();
  ByteString& buffer = it->second.received;
  buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  for (;;) {
    ByteString frame = TakeFrame(buffer, true);
    if (frame.empty()) break;
    handleFrame(socket, frame);
    // Answering writes to the socket, which may end the connection and erase its peer; "buffer"
    // would then refer to freed memory.
    if (peers_.find(socket) == peers_.end()) return;
  }
  if (buffer.size() > kReceiveLimit) buffer.clear();
}

bool SimServer::dropThisOne() {
  const long n = received_++;
  // Drops a frame whenever the running share reaches a new whole number: at 30 percent the 4th,
  // 7th and 10th frames go. Frames outside --only are not counted.
  return (n + 1) * faults_.dropPercent / 100 > n * faults_.dropPercent / 100;
}

void SimServer::handleFrame(QTcpSocket* socket, const ByteString& frame) {
  log("recv", DescribeFrame(frame, true));
  // The size check also keeps the subtraction below from wrapping; a 12-byte frame has 12 - 9 = 3
  // data bytes.
  if (frame[1] != 'a' || frame.size() < kFrame97Overhead) return;
  const auto sig = static_cast<std::uint8_t>(frame[kFrame97SigOffset]);
  const auto inst = static_cast<std::uint8_t>(frame[kFrame97InstOffset]);
  const bool targeted = faults_.only.none() || faults_.only.test(inst);
  if (targeted && dropThisOne()) {
    log("drop", "frame ignored");
    return;
  }
  const std::string_view data =
      std::string_view(frame).substr(kFrame97DataOffset, frame.size() - kFrame97Overhead);
  AmplifierModel::Answer answer;
  // A refused request never reaches the model, so its state stays as it was.
  if (targeted && faults_.ack != 0) {
    answer.ack = faults_.ack;
  } else {
    answer = model_.handle(inst, data);
  }
  const ByteString reply =
      BuildSpinelFrame(faults_.format65 ? 'A' : 'a', kAmplifierAddress, sig, answer.ack, answer.data);
  if (faults_.replyDelayMs > 0) {
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(faults_.replyDelayMs, this, [this, guarded, reply] {
      if (guarded) sendReply(guarded, reply);
    });
  } else {
    sendReply(socket, reply);
  }
}

void SimServer::sendReply(QTcpSocket* socket, const ByteString& reply) {
  auto it = peers_.find(socket);
  // A delayed reply may find its connection already closed.
  if (it == peers_.end()) return;
  Peer& peer = it->second;
  log("send", DescribeFrame(reply, false));
  ByteString bytes = faults_.garbage ? kGarbage + reply : reply;
  // The first reply is held, the second carries both, the third is held again; an odd last one
  // stays unsent.
  if (faults_.twoInOne) {
    if (peer.holdNext) {
      peer.held = bytes;
      peer.holdNext = false;
      log("hold", DescribeFrame(reply, false));
      return;
    }
    bytes = peer.held + bytes;
    peer.held.clear();
    peer.holdNext = true;
  }
  if (faults_.split && bytes.size() > 1) {
    const std::size_t half = bytes.size() / 2;
    write(socket, bytes.substr(0, half));
    QPointer<QTcpSocket> guarded(socket);
    const ByteString rest = bytes.substr(half);
    QTimer::singleShot(kSplitPauseMs, this, [this, guarded, rest] {
      if (guarded) write(guarded, rest);
    });
  } else {
    write(socket, bytes);
  }
}

void SimServer::write(QTcpSocket* socket, const ByteString& bytes) {
  log("bytes", HexText(bytes));
  socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
  socket->flush();
}

}  // namespace orvo::sim
