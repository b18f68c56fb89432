#include "platform/clsFtpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>

#include "platform/AppError.h"
#include "platform/SocketSupport.h"

namespace platform {

namespace {

const char* const kWrongState = "Wrong protocol or connection state for the requested transaction or request.";

// Connections offered by OnConnectionRequest and not yet taken: Accept takes
// only these, never an arbitrary descriptor.
std::set<int>& OfferedConnections() {
  static std::set<int> offered;
  return offered;
}

// Look-up completions are delivered to this long-lived object, not to the
// socket: a socket may end while its look-up runs, and the completion must
// still find a live receiver to run (and free) its functor.
QObject* LookupRelay() {
  static QPointer<QObject> relay;
  if (!relay) relay = new QObject(QCoreApplication::instance());
  return relay;
}

std::string Dotted(std::uint32_t addressNetOrder) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a {};
  a.s_addr = addressNetOrder;
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// The local or remote end of a socket: dotted address and port.
bool EndPoint(int fd, bool peer, std::string& ip, std::int32_t& port) {
  sockaddr_in a {};
  socklen_t len = sizeof a;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (rc != 0) return false;
  ip = Dotted(a.sin_addr.s_addr);
  port = ntohs(a.sin_port);
  return true;
}

[[noreturn]] void RaiseWinsock(std::int32_t number, const std::string& source) {
  throw AppError(number, GetErrorDescription(number), source);
}

std::int32_t LookupError(const QHostInfo& info) {
  if (info.error() == QHostInfo::HostNotFound) return 11001;
  // The look-up reports other resolver failures only as text.
  if (info.errorString() == QString::fromLocal8Bit(::gai_strerror(EAI_AGAIN))) return 11002;
  return 11003;
}

}  // namespace

std::shared_ptr<clsFtpSocket> clsFtpSocket::create() { return std::shared_ptr<clsFtpSocket>(new clsFtpSocket()); }

clsFtpSocket::clsFtpSocket() {
  m_largestDatagram = InitWinsockService();
  m_closeTimer.setSingleShot(true);
  connect(&m_closeTimer, &QTimer::timeout, this, [this] { RunFromLoop([this] { CloseLimitReached(); }); });
}

clsFtpSocket::~clsFtpSocket() {
  AbortLookup();
  m_events.Clear();
  DestroySocket(true);
}

// A notification from the loop: keeps the object alive while it runs, tells
// the owner of a step's failure through OnError, as a failing call would,
// then delivers what the step queued.
template <class Step>
void clsFtpSocket::RunFromLoop(Step step) {
  std::shared_ptr<clsFtpSocket> self;
  try {
    self = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
    return;  // the object is being destroyed
  }
  try {
    step();
  } catch (const AppError& e) {
    QueueError(e.number, e.source);
  }
  DeliverEvents();
}

void clsFtpSocket::Queue(std::function<void()> event) { m_events.Push(this, weak_from_this(), std::move(event)); }

void clsFtpSocket::QueueError(std::int32_t number, const std::string& source) {
  Queue([this, number, source] { emit OnError(number, GetErrorDescription(number), 0, source, "", 0, false); });
}

void clsFtpSocket::DeliverEvents() { m_events.Deliver(weak_from_this()); }

bool clsFtpSocket::EnsureSocket() {
  if (m_fd >= 0) return true;
  const bool udp = m_protocol == sckUDPProtocol;
  int fd = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;  // creation failures are silent
  m_fd = fd;
  WatchSocket();
  return true;
}

int clsFtpSocket::vbSocket() { return EnsureSocket() ? m_fd : -1; }

// Receive block size and notifiers of the socket in m_fd. A datagram socket
// reads whatever arrives from the start; a stream socket once it connects or
// listens.
void clsFtpSocket::WatchSocket() {
  if (m_protocol == sckUDPProtocol) {
    m_receiveBlock = m_largestDatagram;
  } else {
    int size = 0;
    socklen_t len = sizeof size;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &len) == 0 && size > 0) m_receiveBlock = size;
  }
  m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
  m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
  m_readNotifier->setEnabled(false);
  m_writeNotifier->setEnabled(false);
  QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, this,
                   [this] { RunFromLoop([this] { Readable(); }); });
  QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
                   [this] { RunFromLoop([this] { Writable(); }); });
  UpdateNotifiers();
}

void clsFtpSocket::SetProtocol(int protocol) {
  if (m_fd >= 0) return;  // the open socket keeps its kind
  m_protocol = protocol == sckUDPProtocol ? sckUDPProtocol : sckTCPProtocol;
}

void clsFtpSocket::UpdateNotifiers() {
  if (m_fd < 0) return;
  if (m_protocol == sckUDPProtocol) {
    m_readNotifier->setEnabled(true);
    m_writeNotifier->setEnabled(m_sendOffset < m_sendBuf.size());
    return;
  }
  const bool open = m_state == sckConnected || m_state == sckClosing;
  m_readNotifier->setEnabled(open || m_state == sckListening || m_state == sckConnecting);
  m_writeNotifier->setEnabled(m_state == sckConnecting || (open && m_sendOffset < m_sendBuf.size()));
}

// An abandoned look-up runs to its end unseen: its completion finds a newer
// sequence number, or no socket, and is dropped. (Aborting it outright would
// leak the completion's functor.)
void clsFtpSocket::AbortLookup() {
  ++m_lookupSeq;
  m_lookupId = -1;
}

void clsFtpSocket::DestroySocket(bool dropEvents) {
  m_closeTimer.stop();
  m_closedByPeer = false;
  if (dropEvents) m_events.Clear();
  m_sendBuf.clear();
  m_sendOffset = 0;
  m_sendCompletePending = false;
  m_shutdownAfterSend = false;
  m_bound = false;
  m_broadcast = false;
  if (m_fd < 0) return;
  // Deleting a notifier from inside its own activation is safe: the loop
  // checks that it still exists after the handler.
  m_readNotifier.reset();
  m_writeNotifier.reset();
  ::close(m_fd);
  m_fd = -1;
}

void clsFtpSocket::Fail(std::int32_t number, const std::string& source) {
  AbortLookup();
  m_state = sckError;
  DestroySocket(false);
  QueueError(number, source);
}

void clsFtpSocket::SetRemoteHost(const std::string& host) {
  m_remoteHost = host;
  in_addr a {};
  if (::inet_pton(AF_INET, host.c_str(), &a) != 1) {
    // A name is looked up again when needed; the address of an earlier host
    // must not receive what is meant for this one.
    m_remoteHostIP.clear();
    return;
  }
  m_remoteHostIP = host;
  if (m_protocol != sckUDPProtocol || !EnsureSocket()) return;
  const bool broadcast = host.size() >= 4 && host.compare(host.size() - 4, 4, ".255") == 0;
  if (broadcast != m_broadcast) SetBroadcast(broadcast);
}

void clsFtpSocket::SetBroadcast(bool on) {
  int value = on ? 1 : 0;
  if (::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
    RaiseWinsock(WinsockErrorFromErrno(errno), "clsFtpSocket.RemoteHost");
  m_broadcast = on;
}

void clsFtpSocket::Connect(const std::string& remoteHost, std::optional<std::int64_t> remotePort) {
  static const std::string source = "clsFtpSocket.clsFtpSocket.Connect";
  AbortLookup();
  if (!EnsureSocket()) return;
  if (!remoteHost.empty()) m_remoteHost = remoteHost;
  if (remotePort) {
    if (*remotePort < INT32_MIN || *remotePort > INT32_MAX) throw AppError(6, "Overflow", source);
    m_remotePort = static_cast<std::int32_t>(*remotePort);
  }
  if (m_remoteHost.empty()) RaiseWinsock(10049, source);
  if (m_remotePort < 0 || m_remotePort > 65535) throw AppError(6, "Overflow", source);

  in_addr a {};
  if (::inet_pton(AF_INET, m_remoteHost.c_str(), &a) == 1) {
    m_remoteHostIP = m_remoteHost;
    ConnectTo(a.s_addr, source, true);
    return;
  }
  m_state = sckResolvingHost;
  m_afterLookup = AfterLookup::Connect;
  StartLookup();
}

void clsFtpSocket::StartLookup() {
  const std::uint64_t seq = m_lookupSeq;
  std::weak_ptr<clsFtpSocket> weak = weak_from_this();
  m_lookupId =
      QHostInfo::lookupHost(QString::fromStdString(m_remoteHost), LookupRelay(), [weak, seq](const QHostInfo& info) {
        auto self = weak.lock();
        if (!self || seq != self->m_lookupSeq) return;  // abandoned look-up
        self->RunFromLoop([&] { self->OnLookupDone(info); });
      });
}

void clsFtpSocket::OnLookupDone(const QHostInfo& info) {
  static const std::string source = "clsFtpSocket.PostGetHostEvent";
  m_lookupId = -1;
  if (info.error() != QHostInfo::NoError) {
    m_state = sckError;
    QueueError(LookupError(info), "");
    return;
  }
  std::optional<std::uint32_t> address;
  for (const QHostAddress& candidate : info.addresses()) {
    if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
      address = htonl(candidate.toIPv4Address());
      break;
    }
  }
  if (!address) {
    m_state = sckError;
    QueueError(11004, "");
    return;
  }
  m_state = sckHostResolved;
  m_remoteHost = info.hostName().toStdString();
  m_remoteHostIP = Dotted(*address);
  if (m_fd < 0) {
    QueueError(10038, source);
    return;
  }
  if (m_afterLookup == AfterLookup::SendDatagram) SendDatagram();
  else ConnectTo(*address, source, false);
}

// connect() on the socket: would-block is state 6, an immediate success too
// (the write notification completes it); a failure is raised to the caller
// or, after a look-up, reported through OnError.
void clsFtpSocket::ConnectTo(std::uint32_t addressNetOrder, const std::string& source, bool raise) {
  sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(m_remotePort));
  to.sin_addr.s_addr = addressNetOrder;
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS) {
    m_state = sckConnecting;
    UpdateNotifiers();
    return;
  }
  const std::int32_t number = WinsockErrorFromErrno(errno);
  // An already connected or connecting socket keeps its connection.
  if (number == 10056 || number == 10037) {
    if (raise) RaiseWinsock(number, source);
    QueueError(number, source);
    return;
  }
  if (!raise) {
    Fail(number, source);
    return;
  }
  m_state = sckError;
  DestroySocket(false);
  RaiseWinsock(number, source);
}

void clsFtpSocket::Readable() {
  if (m_protocol == sckUDPProtocol) {
    ReceiveDatagram();
    return;
  }
  switch (m_state) {
    case sckListening: {
      int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      OfferedConnections().insert(fd);
      Queue([this, fd] {
        try {
          emit OnConnectionRequest(fd);
        } catch (const AppError&) {
          // The handler's owner records its own failure (the FTP client ends
          // its transfer with it); here the connection is only closed.
        }
        if (OfferedConnections().erase(fd) > 0) ::close(fd);  // nobody took it
      });
      return;
    }
    case sckConnecting: CompleteConnect(); return;
    case sckConnected:
    case sckClosing: ReceiveOnce(); return;
    default: return;
  }
}

void clsFtpSocket::Writable() {
  if (m_protocol == sckUDPProtocol) SendDatagram();
  else if (m_state == sckConnecting) CompleteConnect();
  else if (m_state == sckConnected || m_state == sckClosing) SendBufferedData();
}

void clsFtpSocket::CompleteConnect() {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) {
    Fail(WinsockErrorFromErrno(err), "");
    return;
  }
  EndPoint(m_fd, false, m_localIP, m_localPort);
  m_localHostName = QHostInfo::localHostName().toStdString();
  m_state = sckConnected;
  UpdateNotifiers();
  Queue([this] { emit OnConnect(); });
  if (m_sendOffset < m_sendBuf.size()) SendBufferedData();
}

void clsFtpSocket::ReceiveOnce() {
  std::string block(static_cast<size_t>(m_receiveBlock), '\0');
  ssize_t n = ::recv(m_fd, block.data(), block.size(), 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    Fail(WinsockErrorFromErrno(errno), "");
    return;
  }
  if (n == 0) {
    PeerClosed();
    return;
  }
  m_recvBuf.append(block.data(), static_cast<size_t>(n));
  m_bytesReceived += n;
  // The count is taken when the event is delivered; an earlier handler that
  // took everything leaves nothing to announce.
  Queue([this] {
    if (!m_recvBuf.empty()) emit OnDataArrival(static_cast<qint64>(m_recvBuf.size()));
  });
}

void clsFtpSocket::PeerClosed() {
  if (m_state != sckClosing) {
    m_state = sckClosing;
    if (m_sendOffset < m_sendBuf.size()) SendBufferedData();
  }
  if (m_fd >= 0) DestroySocket(false);
  m_closedByPeer = true;
  m_state = sckClosed;
  Queue([this] { emit OnClose(); });
}

void clsFtpSocket::SendData(const std::string& data) {
  if (m_protocol == sckUDPProtocol) {
    if (!EnsureSocket() || data.empty()) return;
    // One datagram per call: one still waiting for room is replaced.
    m_sendBuf = data;
    m_sendOffset = 0;
    m_sendCompletePending = true;
    if (!m_remoteHostIP.empty()) {
      SendDatagram();
      return;
    }
    if (m_remoteHost.empty()) RaiseWinsock(10049, "clsFtpSocket.SendData");
    if (m_lookupId >= 0) return;  // the look-up in progress sends it
    m_afterLookup = AfterLookup::SendDatagram;
    StartLookup();
    return;
  }
  if (m_fd < 0) throw AppError(40006, kWrongState, "clsFtpSocket.SendData");
  if (data.empty()) return;
  if (m_sendOffset > 0 && m_sendOffset * 2 >= m_sendBuf.size()) {
    m_sendBuf.erase(0, m_sendOffset);
    m_sendOffset = 0;
  }
  m_sendBuf += data;
  m_sendCompletePending = true;
  if (m_state == sckConnected || m_state == sckClosing) SendBufferedData();
}

void clsFtpSocket::SendBuffer(std::string& data) {
  if (m_protocol == sckUDPProtocol || m_fd < 0 || data.empty() || m_sendOffset < m_sendBuf.size()) {
    SendData(data);
    return;
  }
  m_sendBuf.swap(data);
  m_sendOffset = 0;
  data.clear();
  m_sendCompletePending = true;
  if (m_state == sckConnected || m_state == sckClosing) SendBufferedData();
}

void clsFtpSocket::SendBufferedData() {
  if (m_fd < 0) return;
  const size_t waiting = m_sendBuf.size() - m_sendOffset;
  if (waiting > 0) {
    ssize_t n = ::send(m_fd, m_sendBuf.data() + m_sendOffset, waiting, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        UpdateNotifiers();
        return;
      }
      Fail(WinsockErrorFromErrno(errno), "clsFtpSocket.SendData");
      return;
    }
    m_sendOffset += static_cast<size_t>(n);
    const auto left = static_cast<qint64>(m_sendBuf.size() - m_sendOffset);
    Queue([this, n, left] { emit OnSendProgress(static_cast<qint64>(n), left); });
  }
  if (m_sendOffset < m_sendBuf.size()) {
    UpdateNotifiers();
    return;
  }
  m_sendBuf.clear();
  m_sendOffset = 0;
  UpdateNotifiers();
  // One completion for everything queued: a check made at delivery, so two
  // sends drained together complete once.
  Queue([this] {
    if (m_sendCompletePending && m_sendOffset >= m_sendBuf.size()) {
      m_sendCompletePending = false;
      emit OnSendComplete();
    }
  });
  if (m_shutdownAfterSend) Shutdown();
}

// One datagram to RemoteHostIP:RemotePort. A full system buffer waits for
// the write notification; a refusal is reported and the datagram dropped.
void clsFtpSocket::SendDatagram() {
  static const std::string source = "clsFtpSocket.SendData";
  if (m_fd < 0 || m_sendOffset >= m_sendBuf.size()) return;
  sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(m_remotePort));
  if (m_remotePort < 0 || m_remotePort > 65535 || ::inet_pton(AF_INET, m_remoteHostIP.c_str(), &to.sin_addr) != 1) {
    m_sendBuf.clear();
    QueueError(10049, source);
    return;
  }
  const ssize_t n =
      ::sendto(m_fd, m_sendBuf.data(), m_sendBuf.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    UpdateNotifiers();
    return;
  }
  const int err = errno;
  m_sendBuf.clear();
  m_sendOffset = 0;
  UpdateNotifiers();
  if (n < 0) {
    m_sendCompletePending = false;
    QueueError(WinsockErrorFromErrno(err), source);
    return;
  }
  EndPoint(m_fd, false, m_localIP, m_localPort);
  Queue([this, n] { emit OnSendProgress(static_cast<qint64>(n), 0); });
  Queue([this] {
    if (!m_sendCompletePending) return;
    m_sendCompletePending = false;
    emit OnSendComplete();
  });
}

// One datagram; its sender becomes the remote end (by address: no reverse
// look-up holds up the loop).
void clsFtpSocket::ReceiveDatagram() {
  std::string block(static_cast<size_t>(m_receiveBlock), '\0');
  sockaddr_in from {};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(m_fd, block.data(), block.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    QueueError(WinsockErrorFromErrno(errno), "clsFtpSocket.RecvToBuffer");
    return;
  }
  m_remotePort = ntohs(from.sin_port);
  m_remoteHostIP = Dotted(from.sin_addr.s_addr);
  m_remoteHost = m_remoteHostIP;
  if (n == 0) return;
  m_recvBuf.append(block.data(), static_cast<size_t>(n));
  m_bytesReceived += n;
  Queue([this] {
    if (!m_recvBuf.empty()) emit OnDataArrival(static_cast<qint64>(m_recvBuf.size()));
  });
}

void clsFtpSocket::TakeReceivedData(std::string& taken, std::int64_t maxLen, bool keep) {
  if (maxLen > 0 && static_cast<std::uint64_t>(maxLen) < m_recvBuf.size()) {
    taken.assign(m_recvBuf, 0, static_cast<size_t>(maxLen));
    if (!keep) m_recvBuf.erase(0, static_cast<size_t>(maxLen));
  } else if (keep) {
    taken = m_recvBuf;
  } else {
    taken.swap(m_recvBuf);
    m_recvBuf.clear();
  }
  m_bytesReceived = static_cast<std::int64_t>(m_recvBuf.size());
}

void clsFtpSocket::GetData(std::string& data, std::int64_t maxLen) {
  if (!m_recvBuf.empty()) TakeReceivedData(data, maxLen, false);
}

void clsFtpSocket::PeekData(std::string& data, std::int64_t maxLen) {
  if (!m_recvBuf.empty()) TakeReceivedData(data, maxLen, true);
}

namespace {

// The first `width` bytes as a little-endian number, zero-padded when fewer
// were taken.
std::uint64_t LittleEndian(const std::string& bytes, size_t width) {
  std::uint64_t value = 0;
  for (size_t i = 0; i < width && i < bytes.size(); ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

void Convert(const std::string& taken, int varType, clsFtpSocket::Variant& out) {
  using V = clsFtpSocket;
  switch (varType) {
    case V::vbEmpty:
    case V::vbString: out = {V::vbString, taken, 0, 0}; return;
    case V::vbByteArray: out = {V::vbByteArray, taken, 0, 0}; return;
    case V::vbByte: out = {V::vbByte, {}, static_cast<std::int64_t>(LittleEndian(taken, 1)), 0}; return;
    case V::vbBoolean:
    case V::vbInteger: out = {varType, {}, static_cast<std::int16_t>(LittleEndian(taken, 2)), 0}; return;
    case V::vbLong: out = {V::vbLong, {}, static_cast<std::int32_t>(LittleEndian(taken, 4)), 0}; return;
    case V::vbCurrency: out = {V::vbCurrency, {}, static_cast<std::int64_t>(LittleEndian(taken, 8)), 0}; return;
    case V::vbSingle: {
      const auto bits = static_cast<std::uint32_t>(LittleEndian(taken, 4));
      float f;
      std::memcpy(&f, &bits, sizeof f);
      out = {V::vbSingle, {}, 0, f};
      return;
    }
    case V::vbDouble:
    case V::vbDate: {
      const std::uint64_t bits = LittleEndian(taken, 8);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      out = {varType, {}, 0, d};
      return;
    }
    default: return;  // unknown type: the caller's value stays
  }
}

}  // namespace

namespace {

std::string LittleEndianBytes(std::uint64_t value, size_t width) {
  std::string out(width, '\0');
  for (size_t i = 0; i < width; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

std::string clsFtpSocket::BytesOf(const Variant& v) {
  switch (v.Type) {
    case vbString:
    case vbByteArray: return v.Bytes;
    case vbByte: return LittleEndianBytes(static_cast<std::uint64_t>(v.Integer), 1);
    // True is -1 whatever non-zero number the value holds.
    case vbBoolean: return LittleEndianBytes(v.Integer != 0 ? 0xFFFFu : 0u, 2);
    case vbInteger: return LittleEndianBytes(static_cast<std::uint64_t>(v.Integer), 2);
    case vbLong: return LittleEndianBytes(static_cast<std::uint64_t>(v.Integer), 4);
    case vbCurrency: return LittleEndianBytes(static_cast<std::uint64_t>(v.Integer), 8);
    case vbSingle: {
      const float f = static_cast<float>(v.Real);
      std::uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      return LittleEndianBytes(bits, 4);
    }
    case vbDouble:
    case vbDate: {
      std::uint64_t bits;
      std::memcpy(&bits, &v.Real, sizeof bits);
      return LittleEndianBytes(bits, 8);
    }
    default: return {};
  }
}

void clsFtpSocket::SendData(const Variant& varData) {
  const std::string bytes = BytesOf(varData);
  if (bytes.empty()) return;
  SendData(bytes);
}

void clsFtpSocket::GetData(Variant& varData, int varType, std::int64_t maxLen) {
  if (m_recvBuf.empty()) return;
  std::string taken;
  TakeReceivedData(taken, maxLen, false);
  Convert(taken, varType, varData);
}

void clsFtpSocket::PeekData(Variant& varData, int varType, std::int64_t maxLen) {
  if (m_recvBuf.empty()) return;
  std::string taken;
  TakeReceivedData(taken, maxLen, true);
  Convert(taken, varType, varData);
}

void clsFtpSocket::Bind(std::int32_t localPort, const std::string& localIP) {
  if (!EnsureSocket()) return;
  if (!localIP.empty()) m_localIP = localIP;
  if (localPort > 0) m_localPort = localPort;
  BindTo(m_localIP);
}

// bind() to LocalPort on `ip` (every local address when empty); the port the
// system chose is read back.
void clsFtpSocket::BindTo(const std::string& ip) {
  static const std::string source = "clsFtpSocket.Bind";
  if (m_localPort < 0 || m_localPort > 65535) throw AppError(6, "Overflow", source);
  sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(m_localPort));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!ip.empty() && ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) RaiseWinsock(10049, source);
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) RaiseWinsock(WinsockErrorFromErrno(errno), source);
  m_bound = true;
  EndPoint(m_fd, false, m_localIP, m_localPort);
}

void clsFtpSocket::Listen(const std::string& localIP) {
  if (!EnsureSocket()) return;
  if (!m_bound) BindTo(localIP);
  if (::listen(m_fd, 5) != 0) {
    const int err = errno;
    m_state = sckError;
    RaiseWinsock(WinsockErrorFromErrno(err), "clsFtpSocket.Listen");
  }
  EndPoint(m_fd, false, m_localIP, m_localPort);
  m_state = sckListening;
  UpdateNotifiers();
}

void clsFtpSocket::Accept(int requestID) {
  static const std::string source = "clsFtpSocket.Accept";
  if (OfferedConnections().erase(requestID) == 0) RaiseWinsock(10038, source);
  AbortLookup();
  DestroySocket(false);
  m_fd = requestID;
  EndPoint(m_fd, false, m_localIP, m_localPort);
  m_localHostName = m_localIP;
  EndPoint(m_fd, true, m_remoteHostIP, m_remotePort);
  m_remoteHost = m_remoteHostIP;
  m_protocol = sckTCPProtocol;  // only stream sockets are ever offered
  m_state = sckConnected;
  WatchSocket();
  UpdateNotifiers();
}

void clsFtpSocket::CloseSocket() {
  if (m_fd < 0) {
    AbortLookup();
    return;
  }
  if (m_state == sckConnected) {
    m_state = sckClosing;
    if (m_sendOffset < m_sendBuf.size()) m_shutdownAfterSend = true;
    else Shutdown();
    m_closeTimer.start(m_closeTimeout);
    UpdateNotifiers();
    return;
  }
  if (m_state == sckClosing) return;  // already waiting for the peer
  AbortLookup();
  DestroySocket(true);
  m_state = sckClosed;
}

void clsFtpSocket::Shutdown() {
  m_shutdownAfterSend = false;
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_WR);
}

void clsFtpSocket::CloseLimitReached() {
  if (m_state != sckClosing || m_fd < 0) return;
  DestroySocket(false);
  m_state = sckClosed;
  Queue([this] { emit OnClose(); });
}

void clsFtpSocket::Abort() {
  AbortLookup();
  DestroySocket(true);
  m_recvBuf.clear();
  m_bytesReceived = 0;
  m_state = sckClosed;
}

}  // namespace platform
