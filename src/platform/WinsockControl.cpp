#include "platform/WinsockControl.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>

#include <vector>

namespace platform {

// Provisional: over QTcpSocket until the program's socket layer is in.
struct WinsockControl::Impl {
  WinsockControl* owner = nullptr;
  std::unique_ptr<QTcpSocket> socket;
  std::vector<std::unique_ptr<QTcpSocket>> closing;  // flushing their last bytes
  std::string received;
  int state = sckClosed;
  unsigned generation = 0;
  qint64 queued = 0;
  qint64 sent = 0;

  template <class F>
  void post(F&& f) {
    const unsigned gen = generation;
    QMetaObject::invokeMethod(
        owner,
        [this, gen, f = std::forward<F>(f)]() mutable {
          if (gen == generation) f();
        },
        Qt::QueuedConnection);
  }

  void prune() {
    std::erase_if(closing, [](const std::unique_ptr<QTcpSocket>& s) {
      return s->state() == QAbstractSocket::UnconnectedState;
    });
  }
};

WinsockControl::WinsockControl(QObject* parent) : QObject(parent), m_impl(std::make_unique<Impl>()) {
  m_impl->owner = this;
}

WinsockControl::~WinsockControl() {
  ++m_impl->generation;
  if (m_impl->socket) m_impl->socket->abort();
  for (auto& s : m_impl->closing) s->abort();
}

void WinsockControl::Connect(const std::string& remoteHost, long remotePort) {
  Impl& d = *m_impl;
  if (d.state != sckClosed || remotePort < 1 || remotePort > 65535)
    throw WinsockControlError(kInvalidOperation, "Invalid operation at current state");
  d.prune();
  ++d.generation;
  d.received.clear();
  d.queued = d.sent = 0;
  m_remoteHost = remoteHost;
  m_remotePort = remotePort;
  d.socket = std::make_unique<QTcpSocket>();
  QTcpSocket* s = d.socket.get();
  d.state = QHostAddress().setAddress(QString::fromStdString(remoteHost)) ? sckConnecting : sckResolvingHost;
  connect(s, &QAbstractSocket::hostFound, this, [&d] {
    if (d.state == sckResolvingHost) d.state = sckConnecting;
  });
  connect(s, &QAbstractSocket::connected, this, [this, &d] {
    d.state = sckConnected;
    d.post([this] { emit OnConnect(); });
  });
  connect(s, &QIODevice::readyRead, this, [this, &d, s] {
    const QByteArray bytes = s->readAll();
    if (bytes.isEmpty()) return;
    d.post([this, &d, bytes] {
      d.received.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
      emit OnDataArrival(bytes.size());
    });
  });
  connect(s, &QIODevice::bytesWritten, this, [this, &d](qint64 n) {
    d.sent += n;
    const qint64 sent = d.sent, remaining = d.queued - d.sent;
    d.post([this, sent, remaining] { emit OnSendProgress(sent, remaining); });
  });
  connect(s, &QAbstractSocket::disconnected, this, [this, &d] {
    d.post([this, &d] {
      d.state = sckClosed;
      emit OnClose();
    });
  });
  connect(s, &QAbstractSocket::errorOccurred, this, [this, &d, s](QAbstractSocket::SocketError e) {
    if (e == QAbstractSocket::RemoteHostClosedError) return;  // the close event tells
    const QString text = s->errorString();
    d.post([this, &d, e, text] {
      d.state = sckError;
      emit OnError(static_cast<int>(e), text);
    });
  });
  s->connectToHost(QString::fromStdString(remoteHost), static_cast<quint16>(remotePort));
}

void WinsockControl::SendData(const std::string& bytes) {
  Impl& d = *m_impl;
  if (!d.socket || d.state != sckConnected) return;
  d.queued += static_cast<qint64>(bytes.size());
  d.socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string WinsockControl::GetData() {
  std::string out;
  out.swap(m_impl->received);
  return out;
}

void WinsockControl::Close() {
  Impl& d = *m_impl;
  ++d.generation;
  d.received.clear();
  d.state = sckClosed;
  if (!d.socket) return;
  QTcpSocket* s = d.socket.get();
  s->disconnect(this);
  if (s->state() == QAbstractSocket::ConnectedState) {
    s->disconnectFromHost();  // sends what is queued first
    d.closing.push_back(std::move(d.socket));
  } else {
    s->abort();
    d.socket.reset();
  }
  d.prune();
}

int WinsockControl::State() const { return m_impl->state; }

std::string WinsockControl::LocalHostName() { return QHostInfo::localHostName().toStdString(); }

}  // namespace platform
