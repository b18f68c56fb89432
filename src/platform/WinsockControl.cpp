#include "platform/WinsockControl.h"

#include <QHostInfo>

#include "platform/AppError.h"
#include "platform/clsFtpSocket.h"

namespace platform {
namespace {
constexpr int kConnectionReset = 10054;
}

WinsockControl::WinsockControl(QObject* parent) : QObject(parent) {}

WinsockControl::~WinsockControl() {
  ++m_generation;
  if (m_socket) {
    m_socket->disconnect(this);
    m_socket->Abort();
  }
  for (auto& s : m_closing) {
    s->disconnect(this);
    s->Abort();
  }
}

template <class F>
void WinsockControl::post(F&& event) {
  const unsigned generation = m_generation;
  QMetaObject::invokeMethod(
      this,
      [this, generation, event = std::forward<F>(event)]() mutable {
        if (generation == m_generation) event();
      },
      Qt::QueuedConnection);
}

void WinsockControl::prune() {
  std::erase_if(m_closing,
                [](const std::shared_ptr<clsFtpSocket>& s) { return s->State() == clsFtpSocket::sckClosed; });
}

void WinsockControl::Connect(const std::string& remoteHost, long remotePort) {
  if (State() != sckClosed || remotePort < 1 || remotePort > 65535)
    throw AppError(kInvalidOperation, "Invalid operation at current state", "WinsockControl.Connect");
  prune();
  ++m_generation;
  m_remoteHost = remoteHost;
  m_remotePort = remotePort;
  m_socket = clsFtpSocket::create();
  clsFtpSocket* s = m_socket.get();
  // Each event of the socket layer is raised again from the loop, so a
  // handler that pumps nested loops (the SMTP dialogue does, inside the
  // connect event) never runs inside the layer's own delivery.
  connect(s, &clsFtpSocket::OnConnect, this, [this] {
    post([this] {
      m_state = sckConnected;
      emit OnConnect();
    });
  });
  connect(s, &clsFtpSocket::OnDataArrival, this, [this](qint64 n) { post([this, n] { emit OnDataArrival(n); }); });
  connect(s, &clsFtpSocket::OnSendProgress, this, [this](qint64 sent, qint64 remaining) {
    post([this, sent, remaining] { emit OnSendProgress(sent, remaining); });
  });
  connect(s, &clsFtpSocket::OnClose, this, [this] {
    post([this] {
      m_state = sckClosed;
      emit OnClose();
    });
  });
  connect(s, &clsFtpSocket::OnError, this,
          [this](int number, const std::string& description, int, const std::string&, const std::string&, int, bool) {
            const QString text = QString::fromStdString(description);
            post([this, number, text] {
              // A reset ends the connection like a close.
              m_state = number == kConnectionReset ? sckClosed : sckError;
              emit OnError(number, text);
            });
          });
  m_state = sckConnecting;
  try {
    s->Connect(remoteHost, remotePort);
    if (s->State() == clsFtpSocket::sckResolvingHost || s->State() == clsFtpSocket::sckHostResolved)
      m_state = sckResolvingHost;
  } catch (const AppError& e) {
    // Refused at once: reported like a refusal that comes later.
    const int number = e.number;
    const QString text = QString::fromStdString(e.description);
    s->disconnect(this);
    m_socket.reset();
    post([this, number, text] {
      m_state = sckError;
      emit OnError(number, text);
    });
  }
}

void WinsockControl::SendData(const std::string& bytes) {
  if (!m_socket || m_state != sckConnected) return;
  try {
    m_socket->SendData(bytes);
  } catch (const AppError&) {
    // The layer reports a failed send through its error event.
  }
}

std::string WinsockControl::GetData() {
  std::string out;
  if (m_socket) m_socket->GetData(out);
  return out;
}

void WinsockControl::Close() {
  ++m_generation;
  m_state = sckClosed;
  if (!m_socket) return;
  std::shared_ptr<clsFtpSocket> s = std::move(m_socket);
  s->disconnect(this);
  std::string unread;
  s->GetData(unread);
  if (s->State() == clsFtpSocket::sckConnected) {
    // What is queued still goes out (QUIT); the layer then waits for the
    // server's close, within its own limit.
    s->CloseSocket();
    m_closing.push_back(std::move(s));
  } else {
    s->Abort();
  }
  prune();
}

int WinsockControl::State() const {
  if (m_state == sckResolvingHost && m_socket && m_socket->State() >= clsFtpSocket::sckConnecting) return sckConnecting;
  return m_state;
}

std::string WinsockControl::LocalHostName() { return QHostInfo::localHostName().toStdString(); }

}  // namespace platform
