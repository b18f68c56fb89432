// Page fetch against a real HTTP server on 127.0.0.1.

#include <string>

#include <QTimer>
#include <gtest/gtest.h>

#include "common/peers.h"
#include "common/random_bytes.h"
#include "common/testenv.h"
#include "foundation/Paths.h"

using peers::FreePort;
using peers::PythonServer;
using peers::SilentServer;

// The 70000 random bytes check that binary content comes back unchanged. An empty file and a 404
// reply both give "", so the result alone cannot tell them apart.
TEST(FetchUrl, ReturnsTheBodyByteForByte) {
  const std::string dir = testenv::MakeScratchFolder("www");
  testenv::WriteFile(dir + "/ten.txt", "0123456789");
  const std::string binary = testdata::RandomBytes(70000, 7);
  testenv::WriteFile(dir + "/Localization.xml", binary);
  testenv::WriteFile(dir + "/empty.txt", "");

  // Serves dir with Python's http.server, bound to the loopback address.
  PythonServer server({"-m", "http.server", "--bind", "127.0.0.1", "--directory", dir, "PORT"});
  EXPECT_EQ(modGeneral::FetchUrlText(server.Url("/ten.txt")), "0123456789");
  EXPECT_EQ(modGeneral::FetchUrlText(server.Url("/Localization.xml")), binary);
  EXPECT_EQ(modGeneral::FetchUrlText(server.Url("/empty.txt")), "");
  EXPECT_EQ(modGeneral::FetchUrlText(server.Url("/missing.xml")), "") << "a 404 page is no document";
}

TEST(FetchUrl, AsksAsMozillaAndPastEveryCache) {
  // Answers each GET with the request's agent and cache headers.
  const char* script = R"(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = '|'.join([self.headers.get('User-Agent', ''), self.headers.get('Cache-Control', ''),
                         self.headers.get('Pragma', '')]).encode()
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
s = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H)
print('PORT', s.server_address[1], flush=True)
s.serve_forever()
)";
  PythonServer server({"-c", script, "PORT"});
  EXPECT_EQ(modGeneral::FetchUrlText(server.Url("/x")), "Mozilla|no-cache|no-cache");
}

TEST(FetchUrl, GivesNothingWhenNoServerAnswers) {
  // A closed port, an unparsable address and an empty address all give "" without throwing.
  EXPECT_EQ(modGeneral::FetchUrlText("http://127.0.0.1:" + std::to_string(FreePort()) + "/x.xml"), "");
  EXPECT_EQ(modGeneral::FetchUrlText("not an address"), "");
  EXPECT_EQ(modGeneral::FetchUrlText(""), "");

  // A server that takes the connection and never answers: the time limit
  // ends the wait, and the program's own timers keep running meanwhile.
  SilentServer silent;
  bool timerRan = false;
  // A zero-delay timer fires only while the event loop runs. So timerRan shows that FetchUrlText
  // keeps handling events while it waits out the limit passed as 400.
  QTimer::singleShot(0, [&] { timerRan = true; });
  EXPECT_EQ(modGeneral::FetchUrlText("http://127.0.0.1:" + std::to_string(silent.port()) + "/x.xml", 400), "");
  EXPECT_TRUE(timerRan);
}
