// The socket layer's datagram side against a Python echo peer on loopback,
// its explicit binding, and taking received data with and without removing
// it, converted to the variant types.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/peers.h"
#include "platform/AppError.h"
#include "platform/PumpUntil.h"
#include "platform/clsFtpSocket.h"

using platform::clsFtpSocket;
using platform::pumpUntil;
using namespace std::chrono_literals;

namespace {

// Answers every datagram with "echo:" and the datagram, to its sender.
const char* const kEchoPeer =
    "import socket, sys\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
    "print('PORT', s.getsockname()[1], flush=True)\n"
    "while True:\n"
    "    d, a = s.recvfrom(70000)\n"
    "    s.sendto(b'echo:' + d, a)\n";

// Collects what a socket delivers through its signals: arriving bytes are taken at once and
// appended, and sends and errors are counted.
struct Received {
  std::string data;
  int completes = 0;
  int errors = 0;

  // The connections use the socket as context but capture this, so each test declares its Received
  // before the socket, which is then destroyed first.
  void Attach(const std::shared_ptr<clsFtpSocket>& s) {
    clsFtpSocket* raw = s.get();
    QObject::connect(raw, &clsFtpSocket::OnDataArrival, raw, [this, raw](qint64) {
      std::string part;
      // Taking the data empties the socket's buffer, so each arrival appends only bytes not seen
      // before.
      raw->GetData(part);
      data += part;
    });
    QObject::connect(raw, &clsFtpSocket::OnSendComplete, raw, [this] { ++completes; });
    QObject::connect(
        raw, &clsFtpSocket::OnError, raw,
        [this](int, const std::string&, int, const std::string&, const std::string&, int, bool) { ++errors; });
  }
};

// Sends until the peer answers (a datagram can be lost).
bool EchoRoundTrip(clsFtpSocket& s, Received& rec, const std::string& payload) {
  // Up to 50 sends with 200 ms of pumping after each, about ten seconds in all; the first echo to
  // land makes data non-empty and ends the loop.
  for (int attempt = 0; attempt < 50; ++attempt) {
    s.SendData(payload);
    if (pumpUntil([&] { return !rec.data.empty(); }, 200ms)) return true;
  }
  return false;
}

int BroadcastOption(int fd) {
  // If getsockopt fails, the -1 stays and matches neither the 1 nor the 0 the tests expect.
  int value = -1;
  socklen_t len = sizeof value;
  ::getsockopt(fd, SOL_SOCKET, SO_BROADCAST, &value, &len);
  return value;
}

}  // namespace

TEST(FtpSocketDatagrams, EchoByAddressAndByNameSetsTheRemoteEnd) {
  peers::PythonServer peer({"-c", kEchoPeer, "PORT"});
  ASSERT_GT(peer.port(), 0);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    Received rec;
    auto s = clsFtpSocket::create();
    rec.Attach(s);
    s->SetProtocol(clsFtpSocket::sckUDPProtocol);
    s->SetRemoteHost("127.0.0.9");  // an earlier host's address must not be used for a name
    s->SetRemoteHost(host);
    s->SetRemotePort(peer.port());
    ASSERT_TRUE(EchoRoundTrip(*s, rec, "hello"));
    EXPECT_EQ(rec.data, "echo:hello");
    EXPECT_GE(rec.completes, 1);
    EXPECT_EQ(rec.errors, 0);
    // Once the echo arrives, the remote end is the sender's address, even when the host was given
    // as a name.
    EXPECT_EQ(s->RemoteHostIP(), "127.0.0.1");
    EXPECT_EQ(s->RemoteHost(), "127.0.0.1") << "the sender by address";
    EXPECT_EQ(s->RemotePort(), peer.port());
    EXPECT_GT(s->LocalPort(), 0);
    // A datagram socket never connects; a look-up leaves "host resolved".
    EXPECT_EQ(s->State(), host == "localhost" ? clsFtpSocket::sckHostResolved : clsFtpSocket::sckClosed);
  }
}

TEST(FtpSocketDatagrams, BroadcastFollowsTheRemoteAddress) {
  auto s = clsFtpSocket::create();
  s->SetProtocol(clsFtpSocket::sckUDPProtocol);
  s->SetRemoteHost("127.255.255.255");
  ASSERT_GE(s->SocketHandle(), 0);
  EXPECT_EQ(BroadcastOption(s->SocketHandle()), 1);
  s->SetRemoteHost("127.0.0.1");
  EXPECT_EQ(BroadcastOption(s->SocketHandle()), 0);

  // A stream socket is never switched to broadcasting.
  auto tcp = clsFtpSocket::create();
  tcp->SetRemoteHost("127.255.255.255");
  // A stream socket has no handle until it connects, so naming a host creates none.
  EXPECT_EQ(tcp->SocketHandle(), -1);
}

TEST(FtpSocketDatagrams, ProtocolChangesOnlyWithoutASocket) {
  peers::SilentServer server;
  auto s = clsFtpSocket::create();
  s->Connect("127.0.0.1", server.port());
  // While connected the change is ignored; it takes effect only after Abort has closed the socket.
  s->SetProtocol(clsFtpSocket::sckUDPProtocol);
  EXPECT_EQ(s->Protocol(), clsFtpSocket::sckTCPProtocol);
  s->Abort();
  s->SetProtocol(clsFtpSocket::sckUDPProtocol);
  EXPECT_EQ(s->Protocol(), clsFtpSocket::sckUDPProtocol);
  s->SetProtocol(7);
  EXPECT_EQ(s->Protocol(), clsFtpSocket::sckTCPProtocol) << "anything but UDP is TCP";
}

TEST(FtpSocketDatagrams, BindReadsBackThePortAndReceivesThere) {
  Received rec;
  auto s = clsFtpSocket::create();
  rec.Attach(s);
  s->SetProtocol(clsFtpSocket::sckUDPProtocol);
  // Port 0 lets the system pick a free port, which LocalPort then reads back.
  s->Bind(0, "127.0.0.1");
  EXPECT_EQ(s->LocalIP(), "127.0.0.1");
  ASSERT_GT(s->LocalPort(), 0);

  int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(s->LocalPort()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::sendto(sender, "abc", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
  sockaddr_in mine {};
  socklen_t len = sizeof mine;
  ::getsockname(sender, reinterpret_cast<sockaddr*>(&mine), &len);
  ASSERT_TRUE(pumpUntil([&] { return rec.data == "abc"; }, testenv::Patience()));
  EXPECT_EQ(s->RemotePort(), ntohs(mine.sin_port));
  ::close(sender);

  // A port in use and an address that is not dotted are refused.
  auto other = clsFtpSocket::create();
  other->SetProtocol(clsFtpSocket::sckUDPProtocol);
  struct Case {
    std::int32_t port;
    std::string ip;
    int number;
  } cases[] = {{s->LocalPort(), "127.0.0.1", 10048}, {0, "not-an-address", 10049}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    try {
      other->Bind(c.port, c.ip);
      ADD_FAILURE() << "bound";
    } catch (const AppError& e) {
      EXPECT_EQ(e.number, c.number);
      EXPECT_EQ(e.source, "clsFtpSocket.Bind");
    }
  }
}

TEST(FtpSocketDatagrams, BindThenListenKeepsThePort) {
  auto s = clsFtpSocket::create();
  s->Bind(0, "127.0.0.1");
  const auto port = s->LocalPort();
  s->Listen();
  EXPECT_EQ(s->State(), clsFtpSocket::sckListening);
  // Listening reuses the bound socket, so the port chosen by Bind(0) stays and a connection to it
  // is accepted.
  EXPECT_EQ(s->LocalPort(), port);
  EXPECT_TRUE(peers::Accepts(port));
}

// Received bytes taken as each variant type, with PeekData leaving them.
TEST(FtpSocketDatagrams, PeekAndGetConvertTheTakenBytes) {
  peers::SilentServer server;
  auto s = clsFtpSocket::create();
  bool connected = false;
  QObject::connect(s.get(), &clsFtpSocket::OnConnect, s.get(), [&] { connected = true; });
  s->Connect("127.0.0.1", server.port());
  // The test accepts the server side itself so it can write raw bytes that the socket then
  // receives.
  pollfd p {server.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  int peer = ::accept4(server.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_TRUE(pumpUntil([&] { return connected; }, testenv::Patience()));

  double d = 2.5;
  float f = -1.5f;
  // The fixed buffer drives most cases: read little-endian, 01 FF gives 0xFF01, -255 as a signed
  // 16-bit value, and all eight bytes give 0x000027100002FF01 as a 64-bit integer.
  std::string bytes("\x01\xFF\x02\x00\x10\x27\x00\x00", 8);
  std::string dbytes(8, '\0'), fbytes(4, '\0');
  // dbytes and fbytes hold the host's own bytes of 2.5 and -1.5f, so those cases read back the
  // very same values.
  std::memcpy(dbytes.data(), &d, 8);
  std::memcpy(fbytes.data(), &f, 4);

  struct Case {
    const char* name;
    std::string sent;
    int type;
    std::int64_t maxLen;
    std::int64_t integer;
    double real;
    std::string text;
    size_t left;
  } cases[] = {
      {"byte", bytes, clsFtpSocket::vbByte, 0, 1, 0, "", 0},
      {"16-bit integer, little-endian and signed", bytes, clsFtpSocket::vbInteger, 0, -255, 0, "", 0},
      {"32-bit integer", std::string("\x10\x27\x00\x00zz", 6), clsFtpSocket::vbLong, 4, 10000, 0, "", 2},
      {"fewer bytes than the width are zero-padded", std::string("\x05", 1), clsFtpSocket::vbLong, 0, 5, 0, "", 0},
      {"currency, scaled", bytes, clsFtpSocket::vbCurrency, 0, 0x00002710'0002FF01LL, 0, "", 0},
      {"single", fbytes, clsFtpSocket::vbSingle, 0, 0, -1.5, "", 0},
      {"double", dbytes, clsFtpSocket::vbDouble, 0, 0, 2.5, "", 0},
      {"byte array, first three", bytes, clsFtpSocket::vbByteArray, 3, 0, 0, bytes.substr(0, 3), 5},
      {"text, maxLen above the buffer", "line", clsFtpSocket::vbString, 99, 0, 0, "line", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string drain;
    // Draining first makes each case start from an empty buffer, so nothing from the case before
    // is left in front of its bytes.
    s->GetData(drain);
    ASSERT_EQ(::send(peer, c.sent.data(), c.sent.size(), 0), static_cast<ssize_t>(c.sent.size()));
    // TCP may split the send, so the wait runs until every byte has arrived, not just the first.
    ASSERT_TRUE(
        pumpUntil([&] { return s->BytesReceived() == static_cast<std::int64_t>(c.sent.size()); }, testenv::Patience()));

    clsFtpSocket::Variant peeked, got;
    s->PeekData(peeked, c.type, c.maxLen);
    EXPECT_EQ(s->BytesReceived(), static_cast<std::int64_t>(c.sent.size())) << "peeking removes nothing";
    s->GetData(got, c.type, c.maxLen);
    EXPECT_EQ(s->BytesReceived(), static_cast<std::int64_t>(c.left));
    // Peek and Get must give the same value, since peeking reads the same bytes without removing
    // them.
    for (const auto* v : {&peeked, &got}) {
      EXPECT_EQ(v->Type, c.type);
      EXPECT_EQ(v->Integer, c.integer);
      EXPECT_DOUBLE_EQ(v->Real, c.real);
      EXPECT_EQ(v->Bytes, c.text);
    }
  }

  // An empty buffer and an unknown type leave the caller's value.
  std::string drain;
  s->GetData(drain);
  // 42 marks the caller's value: an empty buffer leaves it, and so does the unknown type 12345,
  // though that call still takes the bytes.
  clsFtpSocket::Variant kept {clsFtpSocket::vbLong, "", 42, 0};
  s->GetData(kept, clsFtpSocket::vbLong);
  EXPECT_EQ(kept.Integer, 42);
  ASSERT_EQ(::send(peer, "xy", 2, 0), 2);
  ASSERT_TRUE(pumpUntil([&] { return s->BytesReceived() == 2; }, testenv::Patience()));
  s->GetData(kept, 12345);
  EXPECT_EQ(kept.Integer, 42);
  EXPECT_EQ(s->BytesReceived(), 0) << "the bytes are still taken";
  ::close(peer);
}

namespace {

using V = clsFtpSocket::Variant;

// One value to send and the exact bytes the peer must read for it.
struct SentForm {
  const char* what;
  V value;
  std::string bytes;  // what the peer receives
};

// Builds the string byte by byte, so zero bytes stay in it, where a C string literal would end at
// the first one.
std::string Bin(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// Each kind of value as the control puts it on the wire: numbers in their
// little-endian memory form, text and byte arrays as their bytes.
std::vector<SentForm> SentForms() {
  // True goes out as FF FF, all 16 bits set. Currency 1.2345 is given already scaled as 12345 =
  // 0x3039, sent as 39 30 and six zeros. Dates go out as doubles, so 2.0 is 0x4000000000000000,
  // seven zero bytes and 0x40.
  return {
      {"byte", {clsFtpSocket::vbByte, {}, 0x41, 0}, "A"},
      {"integer", {clsFtpSocket::vbInteger, {}, 0x1234, 0}, Bin({0x34, 0x12})},
      {"negative integer", {clsFtpSocket::vbInteger, {}, -2, 0}, Bin({0xFE, 0xFF})},
      {"True", {clsFtpSocket::vbBoolean, {}, 1, 0}, Bin({0xFF, 0xFF})},
      {"False", {clsFtpSocket::vbBoolean, {}, 0, 0}, Bin({0, 0})},
      {"long", {clsFtpSocket::vbLong, {}, -2, 0}, Bin({0xFE, 0xFF, 0xFF, 0xFF})},
      {"single", {clsFtpSocket::vbSingle, {}, 0, 1.5}, Bin({0, 0, 0xC0, 0x3F})},
      {"double", {clsFtpSocket::vbDouble, {}, 0, 1.5}, Bin({0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
      {"date", {clsFtpSocket::vbDate, {}, 0, 2.0}, Bin({0, 0, 0, 0, 0, 0, 0, 0x40})},
      {"currency 1.2345", {clsFtpSocket::vbCurrency, {}, 12345, 0}, Bin({0x39, 0x30, 0, 0, 0, 0, 0, 0})},
      {"text", {clsFtpSocket::vbString, "h\xC3\xA9llo", 0, 0}, "h\xC3\xA9llo"},
      {"byte array", {clsFtpSocket::vbByteArray, Bin({0, 1, 0xFF}), 0, 0}, Bin({0, 1, 0xFF})},
  };
}

// Waits, pumping, for what arrives on a plain socket of the test's own.
std::string ReceiveOn(int fd, size_t want) {
  std::string got;
  pumpUntil(
      [&] {
        char buf[256];
        // MSG_DONTWAIT keeps the poll from blocking the event pump; after Patience runs out,
        // whatever has come so far is returned, possibly short.
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        return got.size() >= want;
      },
      testenv::Patience());
  return got;
}

int LoopbackSocket(int type, int& port) {
  // Binding to port 0 on loopback lets the system choose; the chosen port is written to port only
  // on success, and -1 means bind or getsockname failed.
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in at {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    return -1;
  port = ntohs(at.sin_port);
  return fd;
}

}  // namespace

TEST(FtpSocketSendValues, EachKindArrivesInItsWireFormOnUdpAndTcp) {
  // UDP: one datagram per value.
  int port = 0;
  const int udp = LoopbackSocket(SOCK_DGRAM, port);
  ASSERT_GE(udp, 0);
  auto d = clsFtpSocket::create();
  d->SetProtocol(clsFtpSocket::sckUDPProtocol);
  d->SetRemoteHost("127.0.0.1");
  d->SetRemotePort(port);
  for (const SentForm& c : SentForms()) {
    SCOPED_TRACE(std::string("UDP ") + c.what);
    // Each UDP value is one datagram, and each recv takes one, so every value is checked against
    // its own bytes.
    d->SendData(c.value);
    EXPECT_EQ(ReceiveOn(udp, c.bytes.size()), c.bytes);
  }
  ::close(udp);

  // TCP: the values follow each other on the stream.
  const int listener = LoopbackSocket(SOCK_STREAM, port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  auto t = clsFtpSocket::create();
  t->Connect("127.0.0.1", port);
  ASSERT_TRUE(pumpUntil([&] { return t->State() == clsFtpSocket::sckConnected; }, testenv::Patience()));
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  for (const SentForm& c : SentForms()) {
    SCOPED_TRACE(std::string("TCP ") + c.what);
    // On TCP the values share one stream, so each is read in full before the next is sent, which
    // keeps the boundaries straight.
    t->SendData(c.value);
    EXPECT_EQ(ReceiveOn(peer, c.bytes.size()), c.bytes);
  }

  // Nothing to send: another kind, or empty text.
  for (const V& nothing :
       {V {clsFtpSocket::vbEmpty, "x", 1, 1}, V {99, "x", 1, 1}, V {clsFtpSocket::vbString, "", 0, 0}})
    EXPECT_EQ(clsFtpSocket::BytesOf(nothing), "");
  t->SendData(V {clsFtpSocket::vbString, "end", 0, 0});
  EXPECT_EQ(ReceiveOn(peer, 3), "end") << "nothing went before it";
  ::close(peer);
  ::close(listener);
}
