#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// What Connect raises when the control is not closed or the port is not
// 1 to 65535.
struct WinsockControlError : std::runtime_error {
  int number;
  explicit WinsockControlError(int n, const std::string& text) : std::runtime_error(text), number(n) {}
};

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

  // Starts connecting and returns at once. Throws WinsockControlError 40020
  // "Invalid operation at current state" when not closed or the port is out
  // of range.
  void Connect(const std::string& remoteHost, long remotePort);
  // Queues bytes for sending, unchanged.
  void SendData(const std::string& bytes);
  // Takes every byte received so far.
  std::string GetData();
  // Sends what is queued and closes; State is 0 at once and unread data is
  // dropped.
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
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::string m_remoteHost;
  long m_remotePort = 0;
};

}  // namespace platform
