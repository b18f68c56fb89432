// An owner may drop its client from inside any of the client's events; the
// client and its sockets end cleanly (the sanitizer pass runs these too).
#include <gtest/gtest.h>

#include "ftp_support.h"
#include "common/patience.h"

using namespace ftptest;

// Each case hooks one client event and, inside its handler, resets the test's shared_ptr to the
// client while that client is still delivering the event; the case passes when the client is
// destroyed and posted notifications drain.
TEST(FtpLifetime, ClientDroppedInsideItsOwnEvents) {
  // The server greets and then stays silent, so the log-in ends by the client's time-out.
  const char* greetingThenSilence = R"([[["send","220 hi\r\n"],["silence"]]])";
  const char* loggedIn =
      R"([[["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],["send","257 \"/\"\r\n"]]])";
  struct Case {
    const char* name;
    const char* scenario;
    // drop is passed by value into each handler, so the handler holds its own copy of the lambda
    // that resets the pointer.
    std::function<void(const std::shared_ptr<clsFtpClient>&, std::function<void()>)> hook;
  } cases[] = {
      {"OnConnect with a time-out", greetingThenSilence,
       [](const std::shared_ptr<clsFtpClient>& c, std::function<void()> drop) {
         QObject::connect(c.get(), &clsFtpClient::OnConnect, c.get(), [drop](int r) {
           if (r == 2) drop();
         });
       }},
      {"OnConnect with success", loggedIn,
       [](const std::shared_ptr<clsFtpClient>& c, std::function<void()> drop) {
         QObject::connect(c.get(), &clsFtpClient::OnConnect, c.get(), [drop](int) { drop(); });
       }},
      {"SessionProtocolMessage of the greeting", loggedIn,
       [](const std::shared_ptr<clsFtpClient>& c, std::function<void()> drop) {
         QObject::connect(c.get(), &clsFtpClient::SessionProtocolMessage, c.get(), [drop](const std::string& m, int) {
           // rfind at position 0 is a prefix test: it is true only for messages that begin with
           // 220, the greeting.
           if (m.rfind("220", 0) == 0) drop();
         });
       }},
      {"OnStateChange of the open connection", loggedIn,
       [](const std::shared_ptr<clsFtpClient>& c, std::function<void()> drop) {
         QObject::connect(c.get(), &clsFtpClient::OnStateChange, c.get(), [drop](int s) {
           if (s == 3) drop();
         });
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptPeer server(k.scenario);
    FTP_PEER_OR_SKIP(server);
    auto client = ftp::ClientSeam::Make();
    // weak does not keep the client alive, so its expiry is the proof that the client was
    // destroyed.
    std::weak_ptr<clsFtpClient> weak = client;
    server.Setup(*client);
    client->SetTimeOut(1);
    client->SetTimeOutSecond(200ms);  // the time-out comes in 200 ms
    k.hook(client, [&client] { client.reset(); });
    client->Connect();
    EXPECT_TRUE(platform::pumpUntil([&] { return weak.expired(); }, testenv::Patience()));
    EXPECT_TRUE(DrainPosted()) << "late notifications find nothing";
  }
}
