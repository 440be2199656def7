#pragma once

#include "orvo/sim/amplifier_model.h"

#include <QObject>
#include <QTcpServer>

#include <bitset>
#include <cstdint>
#include <map>

class QTcpSocket;

namespace orvo::sim {

// How the simulated amplifier misbehaves on purpose.
struct Faults {
  int replyDelayMs = 0;         // every reply goes out this late
  int dropPercent = 0;          // this share of received frames is ignored (evenly spread)
  std::uint8_t ack = 0;         // non-zero: every frame is refused with this acknowledge
  bool garbage = false;         // junk bytes go out before every reply
  bool split = false;           // every reply goes out in two writes
  bool twoInOne = false;        // every second reply waits and goes out with the next one
  bool format65 = false;        // replies are ASCII frames
  // The instruction codes that dropping and refusing apply to; none listed: every frame.
  std::bitset<256> only;
};

// The amplifier's TCP side: frames in, replies out, the state kept in one AmplifierModel for
// every connection.
class SimServer : public QObject {
  Q_OBJECT

 public:
  SimServer(Faults faults, bool verbose, QObject* parent = nullptr);

  bool listen(const QHostAddress& address, quint16 port);
  quint16 port() const { return server_.serverPort(); }
  QString errorString() const { return server_.errorString(); }
  const AmplifierModel& model() const { return model_; }

 private:
  struct Peer {
    ByteString received;
    ByteString held;  // a reply kept back to go out together with the next one
    bool holdNext = true;
  };

  void onConnection();
  void onData(QTcpSocket* socket);
  void handleFrame(QTcpSocket* socket, const ByteString& frame);
  void sendReply(QTcpSocket* socket, const ByteString& reply);
  void write(QTcpSocket* socket, const ByteString& bytes);
  bool dropThisOne();
  void log(const char* direction, const std::string& text) const;

  QTcpServer server_;
  AmplifierModel model_;
  Faults faults_;
  bool verbose_;
  std::map<QTcpSocket*, Peer> peers_;
  long received_ = 0;
};

}  // namespace orvo::sim
