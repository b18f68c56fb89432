#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QTimer>

#include "platform/QueuedEvents.h"

class QHostInfo;
class QSocketNotifier;

namespace platform {

// One non-blocking TCP socket on the event loop, with the methods, states and
// events of a socket control. The FTP client holds two (control and data
// connection); the mail side's socket control wraps one.
//
// Events are Qt signals. None fires from inside a method call: what a call
// raises is queued and delivered by the event loop after the call returns, in
// order, before any later event of the same object. A handler may drop the
// last reference to the object; the object stays alive until its handler
// returns. No exception leaves an event: handlers' errors are swallowed.
//
// Errors raised to callers are AppError with a Windows Sockets number and the
// text of GetErrorDescription.
class clsFtpSocket : public QObject, public std::enable_shared_from_this<clsFtpSocket> {
  Q_OBJECT

 public:
  enum SocketProtocol : int { sckTCPProtocol = 0, sckUDPProtocol = 1 };

  // The variant type numbers GetData and PeekData convert received bytes to.
  enum DataType : int {
    vbEmpty = 0,
    vbInteger = 2,
    vbLong = 3,
    vbSingle = 4,
    vbDouble = 5,
    vbCurrency = 6,
    vbDate = 7,
    vbString = 8,
    vbBoolean = 11,
    vbByte = 17,
    vbByteArray = 8209,
  };

  // A value taken from the receive buffer. Text and byte arrays are in Bytes;
  // byte, Boolean, 16- and 32-bit integers in Integer; currency in Integer as
  // its 64-bit form scaled by 10,000; single, double and date in Real. Type is
  // the DataType it was converted to (vbEmpty: nothing was stored).
  struct Variant {
    int Type = vbEmpty;
    std::string Bytes;
    std::int64_t Integer = 0;
    double Real = 0;
  };
  enum SocketState : int {
    sckClosed = 0,
    sckListening = 2,
    sckResolvingHost = 4,
    sckHostResolved = 5,
    sckConnecting = 6,
    sckConnected = 7,
    sckClosing = 8,
    sckError = 9,
  };

  static std::shared_ptr<clsFtpSocket> create();
  ~clsFtpSocket() override;
  clsFtpSocket(const clsFtpSocket&) = delete;
  clsFtpSocket& operator=(const clsFtpSocket&) = delete;

  // Send data to remote computer. The bytes are added to what is still
  // waiting to go out; OnSendProgress follows each partial send and
  // OnSendComplete once everything queued has gone. Without a socket: error
  // 40006. A failing send ends the connection: state 9 and OnError.
  void SendData(const std::string& data);
  // Sends `data` as SendData does, without copying it when nothing else is
  // waiting: the socket then keeps the buffer and hands back its own, empty,
  // in `data`, for a sender that refills one buffer block after block.
  void SendBuffer(std::string& data);
  // The same for a value of any kind, as the control sends it: text and byte
  // arrays as their bytes; byte, Boolean (True as -1), 16- and 32-bit
  // integers, single, double, currency (Integer scaled by 10,000) and date
  // in their little-endian memory form of 1, 2, 4 or 8 bytes. A value of
  // another kind, or empty text, sends nothing.
  void SendData(const Variant& varData);
  // The bytes SendData sends for a value; "" when it sends nothing.
  static std::string BytesOf(const Variant& varData);
  // Retrieve data sent by the remote computer: the first maxLen bytes of the
  // receive buffer, or all of it when maxLen is 0 or less or above its size.
  // An empty buffer leaves data unchanged.
  void GetData(std::string& data, std::int64_t maxLen = 0);
  // The same, converted to varType (a DataType). A numeric type takes its
  // width from the start of what was taken, padded with zero bytes when fewer
  // arrived; an unknown type leaves varData unchanged though the bytes are
  // still taken.
  void GetData(Variant& varData, int varType, std::int64_t maxLen = 0);
  // Look at incoming data without removing it from the buffer.
  void PeekData(std::string& data, std::int64_t maxLen = 0);
  void PeekData(Variant& varData, int varType, std::int64_t maxLen = 0);
  // Binds socket to specific port and adapter: a port above 0 becomes
  // LocalPort, a non-empty localIP becomes LocalIP (it must be a dotted
  // address); the socket is created first when there is none.
  void Bind(std::int32_t localPort = 0, const std::string& localIP = {});
  // Creates the socket of the current protocol when there is none; the
  // socket's handle, or -1 when it cannot be created.
  int vbSocket();
  // Listen for incoming connection requests on LocalPort (0: any free port,
  // which LocalPort then reads back), on every local address or, when
  // localIP is a dotted address, on that one only.
  void Listen(const std::string& localIP = {});
  // Connect to the remote computer: a dotted IPv4 address at once (state 6),
  // a host name after its look-up (states 4, 5, 6). An earlier look-up of
  // this object is abandoned.
  void Connect(const std::string& remoteHost = {}, std::optional<std::int64_t> remotePort = std::nullopt);
  // Close current connection. A connected socket shuts down its sending side
  // (after what is still queued) and waits for the peer's close, at most
  // CloseTimeout; OnClose follows. Any other socket is dropped at once,
  // silently. Never raises.
  void CloseSocket();
  // Accept an incoming connection request: takes over the connection that
  // OnConnectionRequest offered. A connection no handler took is closed.
  void Accept(int requestID);
  // Drops the socket at once: no event, queued events and both buffers are
  // discarded, state 0.
  void Abort();

  int State() const { return m_state; }
  // Returns/Sets the socket protocol (TCP or UDP). A change takes effect only
  // while there is no socket.
  int Protocol() const { return m_protocol; }
  void SetProtocol(int protocol);
  int SocketHandle() const { return m_fd; }
  std::int32_t RemotePort() const { return m_remotePort; }
  void SetRemotePort(std::int32_t port) { m_remotePort = port; }
  const std::string& RemoteHostIP() const { return m_remoteHostIP; }
  const std::string& RemoteHost() const { return m_remoteHost; }
  // A dotted address is also the RemoteHostIP. On a UDP socket an address
  // ending in ".255" switches broadcasting on, any other address off.
  void SetRemoteHost(const std::string& host);
  std::int32_t LocalPort() const { return m_localPort; }
  void SetLocalPort(std::int32_t port) { m_localPort = port; }
  const std::string& LocalIP() const { return m_localIP; }
  // This computer's name once connected (no reverse look-up).
  const std::string& LocalHostName() const { return m_localHostName; }
  std::int64_t BytesReceived() const { return m_bytesReceived; }
  // Bytes queued and not yet handed to the system.
  std::int64_t BytesToSend() const { return static_cast<std::int64_t>(m_sendBuf.size() - m_sendOffset); }

  std::chrono::milliseconds CloseTimeout() const { return m_closeTimeout; }
  void SetCloseTimeout(std::chrono::milliseconds limit) { m_closeTimeout = limit; }
  // The last connection ended with the peer's own close (not a close limit,
  // an error or our dropping it).
  bool ClosedByPeer() const { return m_closedByPeer; }

 signals:
  void OnClose();
  void OnConnect();
  void OnConnectionRequest(int requestID);
  void OnDataArrival(qint64 bytesTotal);
  void OnError(int Number, const std::string& Description, int Scode, const std::string& Source,
               const std::string& HelpFile, int HelpContext, bool CancelDisplay);
  void OnSendComplete();
  void OnSendProgress(qint64 bytesSent, qint64 bytesRemaining);

 private:
  clsFtpSocket();

  bool EnsureSocket();
  void WatchSocket();
  void StartLookup();
  void BindTo(const std::string& ip);
  void TakeReceivedData(std::string& taken, std::int64_t maxLen, bool keep);
  void SendDatagram();
  void ReceiveDatagram();
  void SetBroadcast(bool on);
  void ConnectTo(std::uint32_t addressNetOrder, const std::string& source, bool raise);
  void OnLookupDone(const QHostInfo& info);
  void AbortLookup();
  void DestroySocket(bool dropEvents);
  void UpdateNotifiers();
  void Readable();
  void Writable();
  void CompleteConnect();
  void ReceiveOnce();
  void PeerClosed();
  void SendBufferedData();
  void Shutdown();
  void CloseLimitReached();
  void Fail(std::int32_t number, const std::string& source);

  // Event queue.
  void Queue(std::function<void()> event);
  void QueueError(std::int32_t number, const std::string& source);
  void DeliverEvents();
  template <class Step>
  void RunFromLoop(Step step);

  int m_fd = -1;
  int m_state = sckClosed;
  int m_protocol = sckTCPProtocol;
  // What a host look-up completes: a connect (TCP) or the waiting datagram.
  enum class AfterLookup { Connect, SendDatagram } m_afterLookup = AfterLookup::Connect;
  bool m_broadcast = false;
  std::int32_t m_remotePort = 0;
  std::int32_t m_localPort = 0;
  std::string m_remoteHost;
  std::string m_remoteHostIP;
  std::string m_localIP;
  std::string m_localHostName;
  std::int64_t m_bytesReceived = 0;
  std::int64_t m_receiveBlock = 65536;
  std::int32_t m_largestDatagram = 65507;
  bool m_bound = false;

  std::string m_sendBuf;
  size_t m_sendOffset = 0;
  std::string m_recvBuf;
  bool m_sendCompletePending = false;
  bool m_shutdownAfterSend = false;

  int m_lookupId = -1;
  std::uint64_t m_lookupSeq = 0;

  std::unique_ptr<QSocketNotifier> m_readNotifier;
  std::unique_ptr<QSocketNotifier> m_writeNotifier;
  QTimer m_closeTimer;
  std::chrono::milliseconds m_closeTimeout {10000};
  bool m_closedByPeer = false;

  platform::QueuedEvents m_events;
};

}  // namespace platform
