// The mail's socket control over the socket layer, against a QTcpServer on
// 127.0.0.1.
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/peers.h"
#include "common/posted.h"
#include "platform/AppError.h"
#include "platform/PumpUntil.h"
#include "platform/WinsockControl.h"

using platform::WinsockControl;
using namespace std::chrono_literals;

namespace {

// Counts the events a WinsockControl raises. The lambdas capture this with no context object, so
// the connections live as long as the control; each test declares the control before its Events.
struct Events {
  explicit Events(WinsockControl& w) {
    QObject::connect(&w, &WinsockControl::OnConnect, [this] { ++connects; });
    QObject::connect(&w, &WinsockControl::OnDataArrival, [this](qint64) { ++arrivals; });
    QObject::connect(&w, &WinsockControl::OnClose, [this] { ++closes; });
    // Keeps every error number in order, not just the last one.
    QObject::connect(&w, &WinsockControl::OnError, [this](int n, const QString&) { errors.push_back(n); });
  }
  int connects = 0, arrivals = 0, closes = 0;
  std::vector<int> errors;
};

// Returns the number of the AppError that Connect threw, or 0 when Connect returned normally, so a
// refusal can be compared in one expression.
int ConnectError(WinsockControl& w, const std::string& host, long port) {
  try {
    w.Connect(host, port);
  } catch (const AppError& e) {
    return e.number;
  }
  return 0;
}

TEST(WinsockControl, StatesFollowTheConnectionAndAConnectOutOfTurnIsRefused) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  WinsockControl w;
  Events ev(w);
  EXPECT_EQ(w.State(), WinsockControl::sckClosed);
  // Ports 0 and 65536 are refused with the same number as an out-of-turn connect, and the state
  // stays closed.
  EXPECT_EQ(ConnectError(w, "127.0.0.1", 0), 40020);
  EXPECT_EQ(ConnectError(w, "127.0.0.1", 65536), 40020);
  EXPECT_EQ(w.State(), WinsockControl::sckClosed);

  w.Connect("127.0.0.1", server.serverPort());
  EXPECT_EQ(w.State(), WinsockControl::sckConnecting);
  EXPECT_EQ(ev.connects, 0) << "no event inside the call";
  // A second Connect is refused while one is in progress, and again once the control is connected.
  EXPECT_EQ(ConnectError(w, "127.0.0.1", server.serverPort()), 40020);
  ASSERT_TRUE(platform::pumpUntil([&] { return ev.connects == 1; }, testenv::Patience()));
  EXPECT_EQ(w.State(), WinsockControl::sckConnected);
  EXPECT_EQ(w.RemoteHost(), "127.0.0.1");
  EXPECT_EQ(ConnectError(w, "127.0.0.1", server.serverPort()), 40020);
  // Close takes the state to sckClosed at once, without waiting for an event.
  w.Close();
  EXPECT_EQ(w.State(), WinsockControl::sckClosed);
  EXPECT_FALSE(WinsockControl::LocalHostName().empty());
}

TEST(WinsockControl, ARefusedConnectionIsAnErrorUntilClosed) {
  WinsockControl w;
  Events ev(w);
  w.Connect("127.0.0.1", peers::FreePort());
  // Here the refusal arrives as an OnError event rather than as an exception from Connect.
  ASSERT_TRUE(platform::pumpUntil([&] { return !ev.errors.empty(); }, testenv::Patience()));
  EXPECT_EQ(ev.errors[0], 10061);
  // The error state stays until Close is called.
  EXPECT_EQ(w.State(), WinsockControl::sckError);
  EXPECT_EQ(ev.connects, 0);
  w.Close();
  EXPECT_EQ(w.State(), WinsockControl::sckClosed);
}

TEST(WinsockControl, BytesPassUnchangedAndQueuedDataLeavesOnClose) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  WinsockControl w;
  Events ev(w);
  w.Connect("127.0.0.1", server.serverPort());
  ASSERT_TRUE(
      platform::pumpUntil([&] { return ev.connects == 1 && server.hasPendingConnections(); }, testenv::Patience()));
  QTcpSocket* peer = server.nextPendingConnection();
  std::string all;
  // All 256 byte values, NUL and high bytes included, so any text conversion inside GetData would
  // change the comparison.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);

  peer->write(all.data(), static_cast<qint64>(all.size()));
  std::string got;
  ASSERT_TRUE(platform::pumpUntil(
      [&] {
        // GetData returns what is buffered and empties the buffer, so the loop gathers pieces
        // until every byte is in.
        got += w.GetData();
        return got.size() >= all.size();
      },
      testenv::Patience()));
  EXPECT_EQ(got, all);

  // Sent, then closed at once: the bytes still reach the server.
  w.SendData(all);
  w.SendData("QUIT\r\n");
  // Close comes straight after two sends, and the queued bytes must still reach the server.
  w.Close();
  QByteArray received;
  ASSERT_TRUE(platform::pumpUntil(
      [&] {
        received += peer->readAll();
        // The extra 6 is the length of "QUIT\r\n".
        return received.size() >= static_cast<qsizetype>(all.size() + 6);
      },
      testenv::Patience()));
  EXPECT_EQ(received.toStdString(), all + "QUIT\r\n");
}

TEST(WinsockControl, NoEventArrivesAfterClose) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  WinsockControl w;
  Events ev(w);
  w.Connect("127.0.0.1", server.serverPort());
  ASSERT_TRUE(
      platform::pumpUntil([&] { return ev.connects == 1 && server.hasPendingConnections(); }, testenv::Patience()));
  QTcpSocket* peer = server.nextPendingConnection();
  peer->write("220 hello\r\n");
  peer->flush();
  peer->disconnectFromHost();
  // The peer's side is closed once its bytes and its close are sent; on
  // 127.0.0.1 both are then ours to read.
  ASSERT_TRUE(peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(10000));
  // Let the layer see the data and the close and queue their events.
  QCoreApplication::processEvents();
  // Two rounds of event processing, so the layer has read the data and the close and posted their
  // events before Close runs.
  QCoreApplication::processEvents();
  // Close runs while those events are still posted, and none of them may reach the handlers
  // afterwards.
  w.Close();
  // Arrivals counted before Close are allowed; only later ones fail the check.
  const int arrivals = ev.arrivals;
  // Runs every posted event, so a late arrival or close would be counted.
  ASSERT_TRUE(testposted::DrainPosted());
  EXPECT_EQ(ev.arrivals, arrivals);
  EXPECT_EQ(ev.closes, 0);
  EXPECT_EQ(w.GetData(), "") << "unread data is dropped";
  EXPECT_EQ(w.State(), WinsockControl::sckClosed);
}

TEST(WinsockControl, DataComesBeforeThePeersClose) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  WinsockControl w;
  Events ev(w);
  int stateAtData = -1;
  // Records the state at the moment of the data event, to check that the data is raised before the
  // state turns closed.
  QObject::connect(&w, &WinsockControl::OnDataArrival, [&](qint64) { stateAtData = w.State(); });
  w.Connect("127.0.0.1", server.serverPort());
  ASSERT_TRUE(
      platform::pumpUntil([&] { return ev.connects == 1 && server.hasPendingConnections(); }, testenv::Patience()));
  QTcpSocket* peer = server.nextPendingConnection();
  peer->write("250-partial\r\n");
  // The reply and the close go out together, so one read can see both.
  peer->disconnectFromHost();
  ASSERT_TRUE(platform::pumpUntil([&] { return ev.closes == 1; }, testenv::Patience()));
  EXPECT_EQ(stateAtData, WinsockControl::sckConnected) << "a reply is read before the socket reads as closed";
  EXPECT_EQ(w.State(), WinsockControl::sckClosed);
}

}  // namespace
