#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class clsFtpSocket;

// The socket control the mail dispatch talks through: one TCP client
// connection with the control's methods, State values and events, over the
// program's one socket layer. Every event is raised from the event loop,
// never inside a member call, so a handler may pump nested loops; events
// queued before Close are dropped.
class WinsockControl : public QObject {
  Q_OBJECT
 public:
  enum : int {
    sckClosed = 0,
    sckResolvingHost = 4,
    sckConnecting = 6,
    sckConnected = 7,
    sckError = 9,
  };
  static constexpr int kInvalidOperation = 40020;

  explicit WinsockControl(QObject* parent = nullptr);
  ~WinsockControl() override;
  WinsockControl(const WinsockControl&) = delete;
  WinsockControl& operator=(const WinsockControl&) = delete;

  // Starts connecting and returns at once. Throws AppError 40020 "Invalid
  // operation at current state" when not closed or the port is out of range.
  // A connection that fails later, or at once, gives State 9 and OnError.
  void Connect(const std::string& remoteHost, long remotePort);
  // Queues bytes for sending, unchanged.
  void SendData(const std::string& bytes);
  // Takes every byte received so far.
  std::string GetData();
  // Sends what is queued and closes; State is 0 at once, unread data is
  // dropped and no event queued before it arrives.
  void Close();

  int State() const;
  const std::string& RemoteHost() const { return m_remoteHost; }
  long RemotePort() const { return m_remotePort; }
  // This computer's name as the system knows it (no reverse look-up).
  static std::string LocalHostName();

 signals:
  void OnConnect();
  void OnDataArrival(qint64 bytesTotal);
  void OnClose();
  void OnError(int number, const QString& description);
  void OnSendProgress(qint64 bytesSent, qint64 bytesRemaining);

 private:
  // Raises an event from the event loop unless Close comes first.
  template <class F>
  void post(F&& event);
  void prune();

  std::shared_ptr<clsFtpSocket> m_socket;
  // Sockets that still send their last bytes after Close.
  std::vector<std::shared_ptr<clsFtpSocket>> m_closing;
  int m_state = sckClosed;
  unsigned m_generation = 0;
  std::string m_remoteHost;
  long m_remotePort = 0;
};

}  // namespace platform
