// The socket layer against real loopback peers: connecting, receiving up to
// the peer's close, graceful and forced closes, large appended sends, host
// look-ups, accepting, and objects that end inside their own events.
#include <netdb.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include <QCoreApplication>
#include <QHostInfo>
#include <QTimer>
#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/peers.h"
#include "common/posted.h"
#include "platform/AppError.h"
#include "platform/PumpUntil.h"
#include "platform/SocketSupport.h"
#include "platform/clsFtpSocket.h"

using platform::clsFtpSocket;
using platform::pumpUntil;
using namespace std::chrono_literals;

namespace {

// What a socket raised, in order.
struct Recorder {
  // Every handler appends one line here in the order the socket raised its events. Connect and
  // close lines carry the State() number at that moment, so a test can compare the whole sequence
  // at once.
  std::vector<std::string> events;
  // The concatenation of every GetData result, so data split across several OnDataArrival events
  // compares as one string.
  std::string received;
  // Holds the number and text of the latest OnError only; an earlier error is overwritten.
  int errorNumber = 0;
  std::string errorText;
  int sendCompletes = 0;
  int progress = 0;
  bool closed = false;
  bool connected = false;

  // Wires each signal to a lambda whose context object is the socket itself, so Qt drops the
  // connections when the socket is destroyed. The lambdas capture this Recorder, so the Recorder
  // must outlive any event the socket can still raise; each test declares it before the socket.
  void Attach(const std::shared_ptr<clsFtpSocket>& s) {
    // Captures the raw pointer rather than the shared_ptr, so the handlers hold no ownership; a
    // captured shared_ptr would keep the socket alive through its own connections.
    clsFtpSocket* raw = s.get();
    QObject::connect(raw, &clsFtpSocket::OnConnect, raw, [this, raw] {
      connected = true;
      events.push_back("connect " + std::to_string(raw->State()));
    });
    QObject::connect(raw, &clsFtpSocket::OnDataArrival, raw, [this, raw](qint64) {
      std::string part;
      // GetData hands the buffered bytes over into part, and appending them keeps received a
      // running total across events.
      raw->GetData(part);
      received += part;
      events.push_back("data");
    });
    QObject::connect(raw, &clsFtpSocket::OnClose, raw, [this, raw] {
      closed = true;
      events.push_back("close " + std::to_string(raw->State()));
    });
    // Keeps only the first two arguments, the number and the text; the rest are ignored.
    QObject::connect(raw, &clsFtpSocket::OnError, raw,
                     [this](int n, const std::string& d, int, const std::string&, const std::string&, int, bool) {
                       errorNumber = n;
                       errorText = d;
                       events.push_back("error " + std::to_string(n));
                     });
    QObject::connect(raw, &clsFtpSocket::OnSendComplete, raw, [this] {
      ++sendCompletes;
      events.push_back("sendcomplete");
    });
    // Progress events are only counted; the appended-send test needs more than one.
    QObject::connect(raw, &clsFtpSocket::OnSendProgress, raw, [this](qint64, qint64) { ++progress; });
  }
};

// Accepts the one connection a socket makes to the listener (blocking, with a
// limit so a failing test cannot hang).
int AcceptOne(const peers::SilentServer& server) {
  // Waits at most 5000 ms for the listening descriptor to turn readable, which is how a pending
  // connection shows. On a timeout or a poll failure it returns -1 instead of blocking in accept.
  pollfd p {server.fd(), POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) return -1;
  // Null address arguments because the peer's address is not needed.
  return ::accept4(server.fd(), nullptr, nullptr, SOCK_CLOEXEC);
}

// Returns a socket that is already past OnConnect and sets peer to the accepted descriptor, which
// the caller must close. The checks are EXPECT, not ASSERT, so a failure still returns the socket,
// and peer may then be -1.
std::shared_ptr<clsFtpSocket> ConnectedPair(const peers::SilentServer& server, Recorder& rec, int& peer) {
  auto s = clsFtpSocket::create();
  rec.Attach(s);
  s->Connect("127.0.0.1", server.port());
  // A numeric address skips the look-up, so the state right after the call is sckConnecting.
  EXPECT_EQ(s->State(), clsFtpSocket::sckConnecting);
  // The kernel completes the handshake against the listen backlog, so this accept does not have to
  // wait for the socket's event.
  peer = AcceptOne(server);
  EXPECT_TRUE(pumpUntil([&] { return rec.connected; }, testenv::Patience()));
  return s;
}

}  // namespace

TEST(FtpSocket, ConnectsByAddressAndByName) {
  peers::SilentServer server;
  struct Case {
    std::string host;
    int stateAfterCall;
  } cases[] = {{"127.0.0.1", clsFtpSocket::sckConnecting}, {"localhost", clsFtpSocket::sckResolvingHost}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Recorder rec;
    auto s = clsFtpSocket::create();
    rec.Attach(s);
    s->Connect(c.host, server.port());
    EXPECT_EQ(s->State(), c.stateAfterCall);
    // Events may arrive only through the event loop, never synchronously inside Connect.
    EXPECT_TRUE(rec.events.empty()) << "no event from inside the call";
    ASSERT_TRUE(pumpUntil([&] { return rec.connected; }, testenv::Patience()));
    // Exactly one event is allowed: no error or data line may come before or after the connect.
    EXPECT_EQ(rec.events, std::vector<std::string>({"connect 7"}));
    EXPECT_EQ(s->RemoteHostIP(), "127.0.0.1");
    EXPECT_EQ(s->RemotePort(), server.port());
    EXPECT_EQ(s->LocalIP(), "127.0.0.1");
    EXPECT_GT(s->LocalPort(), 0);
    // The local host name must match Qt's own answer.
    EXPECT_EQ(s->LocalHostName(), QHostInfo::localHostName().toStdString());
    // Takes the connection this case made off the listener's queue and closes it, so the peer end
    // does not outlive the case.
    int peer = AcceptOne(server);
    ::close(peer);
  }
}

TEST(FtpSocket, RefusedAndUnknownHostsFail) {
  // A port nobody listens on: refused, raised at once or reported by OnError.
  {
    Recorder rec;
    auto s = clsFtpSocket::create();
    rec.Attach(s);
    int raised = 0;
    // A refused connect on loopback may be detected inside Connect itself, and either path is
    // accepted. raised stays 0 only when Connect returned normally.
    try {
      s->Connect("127.0.0.1", peers::FreePort());
    } catch (const AppError& e) {
      raised = e.number;
      EXPECT_EQ(e.source, "clsFtpSocket.clsFtpSocket.Connect");
    }
    if (raised == 0) {
      ASSERT_TRUE(pumpUntil([&] { return rec.errorNumber != 0; }, testenv::Patience()));
      raised = rec.errorNumber;
      EXPECT_EQ(rec.errorText, "Connection refused.");
    }
    // Both paths must report the same number, the one the test pairs with the refusal text.
    EXPECT_EQ(raised, 10061);
    EXPECT_EQ(s->State(), clsFtpSocket::sckError);
  }
  // A name no resolver knows.
  {
    ::setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    // The RES_OPTIONS set just above limits the resolver to one attempt with a one-second timeout,
    // so the failed look-up ends well within the test's patience.
    Recorder rec;
    auto s = clsFtpSocket::create();
    rec.Attach(s);
    // The .invalid top-level domain is reserved and never resolves, so the failure does not depend
    // on what the network knows.
    s->Connect("quillon-nothere.invalid", 21);
    ASSERT_TRUE(pumpUntil([&] { return rec.errorNumber != 0; }, testenv::Patience()));
    EXPECT_EQ(rec.errorNumber, 11001);
    EXPECT_EQ(rec.errorText, "Host not found.");
    EXPECT_EQ(s->State(), clsFtpSocket::sckError);
  }
  // Argument errors.
  struct Case {
    std::string host;
    std::int64_t port;
    int number;
  } cases[] = {{"", 21, 10049}, {"127.0.0.1", 65536, 6}, {"127.0.0.1", -1, 6}};
  for (const auto& c : cases) {
    auto s = clsFtpSocket::create();
    try {
      s->Connect(c.host, c.port);
      // Reached only when Connect returned without throwing.
      ADD_FAILURE() << "no error for " << c.host << ":" << c.port;
    } catch (const AppError& e) {
      EXPECT_EQ(e.number, c.number);
    }
  }
  // A fresh socket that never connected has nothing to send on, so SendData must throw instead of
  // queueing.
  auto s = clsFtpSocket::create();
  try {
    s->SendData("x");
    ADD_FAILURE() << "sent without a socket";
  } catch (const AppError& e) {
    EXPECT_EQ(e.number, 40006);
    EXPECT_EQ(e.source, "clsFtpSocket.SendData");
  }
}

TEST(FtpSocket, DeliversEveryByteBeforeThePeersClose) {
  peers::SilentServer server;
  Recorder rec;
  int peer = -1;
  auto s = ConnectedPair(server, rec, peer);
  std::string sent;
  // 50000 bytes cycling through the alphabet, so any lost, repeated or reordered piece changes the
  // compared string.
  for (int i = 0; i < 50000; ++i) sent += static_cast<char>('a' + i % 26);
  // The peer writes everything and then closes at once. The socket must still deliver every byte
  // before it reports the close.
  ASSERT_EQ(::send(peer, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
  ::close(peer);
  ASSERT_TRUE(pumpUntil([&] { return rec.closed; }, testenv::Patience()));
  EXPECT_EQ(rec.received, sent);
  // The close must be the last event, after every data event.
  EXPECT_EQ(rec.events.back(), "close 0");
  EXPECT_EQ(s->State(), clsFtpSocket::sckClosed);
  // After the peer's close, the descriptor is released and reported as -1.
  EXPECT_EQ(s->SocketHandle(), -1);
}

TEST(FtpSocket, GracefulCloseWaitsForThePeerWithALimit) {
  peers::SilentServer server;
  for (bool peerCloses : {true, false}) {
    SCOPED_TRACE(peerCloses ? "peer closes" : "peer stays silent");
    Recorder rec;
    int peer = -1;
    auto s = ConnectedPair(server, rec, peer);
    // Caps the wait for the peer's close after our graceful close at 800 ms; the silent-peer case
    // measures this limit.
    s->SetCloseTimeout(800ms);
    s->SendData("bye\r\n");
    // Closing with data still queued is graceful: the state becomes sckClosing, and the queued
    // bytes still go out before our side is shut.
    s->CloseSocket();
    EXPECT_EQ(s->State(), clsFtpSocket::sckClosing);
    // The peer reads what was queued, then the end of our side.
    std::string got;
    // Reads the peer end without blocking from inside the pump. recv returning 0 means the socket
    // shut its sending side after the queued bytes; -1 means nothing more is there yet, so the
    // pump keeps running the event loop.
    const bool ended = pumpUntil(
        [&] {
          char buf[64];
          for (;;) {
            const ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) return true;  // the end of our side
            if (n < 0) return false;  // nothing more yet
            got.append(buf, static_cast<size_t>(n));
          }
        },
        testenv::Patience());
    ASSERT_TRUE(ended) << "our side never ended; the peer read \"" << got << '"';
    EXPECT_EQ(got, "bye\r\n");
    // Shutting our own sending side raises no OnClose; that event waits for the peer's close or
    // for the time limit.
    EXPECT_FALSE(rec.closed) << "our own shutdown is no close";
    // Timing starts once our side has ended, so it measures only the wait for the peer.
    const auto start = std::chrono::steady_clock::now();
    if (peerCloses) ::close(peer);
    ASSERT_TRUE(pumpUntil([&] { return rec.closed; }, testenv::Patience()));
    const auto waited = std::chrono::steady_clock::now() - start;
    // A closing peer must end the wait well before the 800 ms limit. For a silent peer the bound
    // is 600 ms, not 800 ms, because part of the limit can pass before start is taken.
    if (peerCloses) EXPECT_LT(waited, 700ms);
    else EXPECT_GE(waited, 600ms);
    EXPECT_EQ(s->State(), clsFtpSocket::sckClosed);
    // The silent peer's descriptor is closed only now, after the timeout has ended the close.
    if (!peerCloses) ::close(peer);
  }
}

TEST(FtpSocket, AppendedSendsReachASlowReaderWhole) {
  peers::SilentServer server;
  Recorder rec;
  int peer = -1;
  auto s = ConnectedPair(server, rec, peer);
  // Two 8 MiB buffers, so with no reader much of the data must stay queued in the socket; the
  // BytesToSend check below confirms this.
  std::string first(8 << 20, '\0'), second(8 << 20, '\0');
  for (size_t i = 0; i < first.size(); ++i) {
    // The two halves get different byte patterns, so swapped or duplicated chunks show up in the
    // comparison.
    first[i] = static_cast<char>(i * 7 + 3);
    second[i] = static_cast<char>(i * 13 + 5);
  }
  std::string got;
  std::atomic<bool> done {false};
  // The reader starts only once both sends are in: the second is appended
  // to a first that still waits for the reader.
  std::promise<void> readFrom;
  // The thread waits on the future before reading, so both SendData calls happen while nothing
  // drains the peer. got is touched only by the thread until join.
  std::thread reader([&, start = readFrom.get_future()] {
    start.wait();
    char buf[65536];
    // Reads until the total of both buffers has arrived, and stops early if the peer sees the end
    // of the stream or an error.
    while (got.size() < first.size() + second.size()) {
      ssize_t n = ::recv(peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    done = true;
  });
  // Drops the connect event, so the check right after the sends sees only events raised inside
  // SendData.
  rec.events.clear();
  s->SendData(first);
  s->SendData(second);
  EXPECT_TRUE(rec.events.empty()) << "no event from inside SendData";
  EXPECT_GT(s->BytesToSend(), 0) << "nothing waited for the reader";
  readFrom.set_value();
  // The wait needs both the reader's end and at least one send-complete event.
  EXPECT_TRUE(pumpUntil([&] { return done.load() && rec.sendCompletes > 0; }, testenv::Patience(2)));
  // Runs whatever is still posted, so a second send-complete would be counted before the checks.
  EXPECT_TRUE(testposted::DrainPosted());
  reader.join();
  EXPECT_TRUE(got == first + second) << "the bytes arrived changed or out of order";
  // Exactly one OnSendComplete for two appended sends: the second send joined the first one's
  // queue instead of finishing on its own.
  EXPECT_EQ(rec.sendCompletes, 1);
  // More than one progress event shows that the data left in several pieces.
  EXPECT_GT(rec.progress, 1);
  EXPECT_EQ(s->BytesToSend(), 0);
  ::close(peer);
}

TEST(FtpSocket, ListensAndAcceptsOrClosesWhatNobodyTakes) {
  for (bool take : {true, false}) {
    SCOPED_TRACE(take ? "accepted" : "not taken");
    auto listener = clsFtpSocket::create();
    // Port 0 lets the system pick a free port, and LocalPort afterwards reports the chosen one.
    listener->SetLocalPort(0);
    listener->Listen();
    ASSERT_EQ(listener->State(), clsFtpSocket::sckListening);
    ASSERT_GT(listener->LocalPort(), 0);
    Recorder rec;
    rec.Attach(listener);
    bool requested = false;
    // On a request, the listener closes itself and takes the offered connection with Accept on the
    // same object. That turns the listener into the connected socket, as the state check below
    // expects.
    QObject::connect(listener.get(), &clsFtpSocket::OnConnectionRequest, listener.get(), [&](int id) {
      requested = true;
      // When the handler declines, the socket layer must close the offered connection itself after
      // the event returns.
      if (!take) return;
      listener->CloseSocket();
      listener->Accept(id);
    });
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(listener->LocalPort()));
    // A blocking connect on loopback completes against the listen backlog before the listener's
    // event is handled.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(pumpUntil([&] { return requested; }, testenv::Patience()));
    if (take) {
      EXPECT_EQ(listener->State(), clsFtpSocket::sckConnected);
      EXPECT_EQ(listener->RemoteHostIP(), "127.0.0.1");
      ASSERT_EQ(::send(client, "hello", 5, 0), 5);
      EXPECT_TRUE(pumpUntil([&] { return rec.received == "hello"; }, testenv::Patience()));
    } else {
      char c;
      // Waits until the closed connection turns readable; recv then returns 0 for the end of the
      // stream.
      pollfd p {client, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1);
      EXPECT_EQ(::recv(client, &c, 1, 0), 0) << "an offered connection nobody took is closed";
      // The client's own descriptor was never offered through OnConnectionRequest, so Accept must
      // refuse it.
      EXPECT_THROW(listener->Accept(client), AppError) << "only offered connections are taken";
    }
    ::close(client);
  }
}

TEST(FtpSocket, EndsSafelyInsideItsOwnEventsAndMidLookup) {
  peers::SilentServer server;
  // Dropped by the handler of each of its events.
  {
    auto s = clsFtpSocket::create();
    std::weak_ptr<clsFtpSocket> weak = s;
    // s.reset drops the only owner while OnConnect is still running, so the object is destroyed
    // inside its own emit.
    QObject::connect(s.get(), &clsFtpSocket::OnConnect, s.get(), [&] {
      s->SendData("x");  // queues a progress event that must not arrive
      s.reset();
    });
    s->Connect("127.0.0.1", server.port());
    // The weak pointer expiring shows the object was freed. The pump then keeps running the queued
    // events, which must skip the freed object.
    EXPECT_TRUE(pumpUntil([&] { return weak.expired(); }, testenv::Patience()));
    ::close(AcceptOne(server));
  }
  {
    Recorder rec;
    int peer = -1;
    auto s = ConnectedPair(server, rec, peer);
    std::weak_ptr<clsFtpSocket> weak = s;
    // Dropped inside OnDataArrival while the peer's close is also pending, so that close must not
    // be raised on the freed object.
    QObject::connect(s.get(), &clsFtpSocket::OnDataArrival, s.get(), [&](qint64) { s.reset(); });
    ::send(peer, "abc", 3, 0);
    ::close(peer);
    EXPECT_TRUE(pumpUntil([&] { return weak.expired(); }, testenv::Patience()));
  }
  {
    Recorder rec;
    int peer = -1;
    auto s = ConnectedPair(server, rec, peer);
    std::weak_ptr<clsFtpSocket> weak = s;
    // Dropped inside OnClose, the last event a connection raises.
    QObject::connect(s.get(), &clsFtpSocket::OnClose, s.get(), [&] { s.reset(); });
    ::close(peer);
    EXPECT_TRUE(pumpUntil([&] { return weak.expired(); }, testenv::Patience()));
  }
  // Dropped while its look-up runs; a second look-up replaces the first.
  {
    auto s = clsFtpSocket::create();
    // A Connect by name starts a host look-up, and s.reset frees the socket while that look-up is
    // still running.
    s->Connect("localhost", server.port());
    s.reset();
    auto t = clsFtpSocket::create();
    Recorder rec;
    rec.Attach(t);
    // Two Connect calls in a row: the second look-up replaces the first, and only one connect
    // event may follow.
    t->Connect("localhost", server.port());
    t->Connect("localhost", server.port());
    EXPECT_TRUE(pumpUntil([&] { return rec.connected; }, testenv::Patience()));
    // The abandoned look-ups end unseen. Look-ups of one name end in the
    // order asked (a later one waits for the running one, or takes its
    // cached answer), and their answers come back through this thread's
    // queue in that order: one asked now answers after theirs.
    bool after = false;
    QHostInfo::lookupHost("localhost", QCoreApplication::instance(), [&](const QHostInfo&) { after = true; });
    EXPECT_TRUE(pumpUntil([&] { return after; }, testenv::Patience()));
    // This also shows that t's replaced look-up raised nothing: there is exactly one connect line.
    EXPECT_EQ(rec.events, std::vector<std::string>({"connect 7"})) << "the abandoned look-up stays silent";
    ::close(AcceptOne(server));
  }
}

TEST(FtpSocket, ErrorNumbersAndTexts) {
  struct Case {
    int err;
    int number;
    const char* text;
  } cases[] = {
      {ECONNREFUSED, 10061, "Connection refused."},     {ECONNRESET, 10054, "Connection reset by peer."},
      {EPIPE, 10054, "Connection reset by peer."},      {ENETRESET, 10052, "Network dropped connection on reset."},
      {EISCONN, 10056, "Socket is already connected."}, {EALREADY, 10037, "Operation already in progress."},
      {ENOTCONN, 10057, "Socket is not connected."},    {ETIMEDOUT, 10060, "Connection timed out."},
  };
  for (const auto& c : cases) {
    // Each errno maps to a number and each number to a text; EPIPE and ECONNRESET share one number
    // and one text.
    EXPECT_EQ(platform::WinsockErrorFromErrno(c.err), c.number);
    EXPECT_EQ(platform::GetErrorDescription(c.number), c.text);
  }
  // A number with no entry falls back to a fixed text.
  EXPECT_EQ(platform::GetErrorDescription(12345), "Unknown error.");
  EXPECT_EQ(platform::WinsockErrorFromGai(EAI_NONAME), 11001);
  EXPECT_EQ(platform::WinsockErrorFromGai(EAI_AGAIN), 11002);
  EXPECT_EQ(platform::WinsockErrorFromGai(EAI_FAIL), 11003);
  EXPECT_EQ(platform::InitWinsockService(), 65507);
}

TEST(PumpUntil, WaitsWithoutSpinningAndStopsAtTheLimit) {
  // std::clock counts the process's CPU time, so comparing it with wall time shows whether the
  // wait slept or spun.
  const std::clock_t cpu0 = std::clock();
  const auto t0 = std::chrono::steady_clock::now();
  // A condition that never holds must make pumpUntil return false once the 300 ms limit passes.
  EXPECT_FALSE(pumpUntil([] { return false; }, 300ms));
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(elapsed, 300ms);
  // The 2 s upper bound catches a wait that overshoots its limit.
  EXPECT_LT(elapsed, 2s);
  // Less than 0.15 s of CPU over at least 300 ms of waiting: the pump must block in the event loop
  // between checks.
  EXPECT_LT(double(std::clock() - cpu0) / CLOCKS_PER_SEC, 0.15) << "the wait burned CPU";
  // What the pump delivers can end the wait.
  bool fired = false;
  // A zero-delay timer fires only when the event loop runs, so fired can turn true only through
  // the pump's own event processing.
  QTimer::singleShot(0, [&] { fired = true; });
  EXPECT_TRUE(pumpUntil([&] { return fired; }, testenv::Patience()));
}
