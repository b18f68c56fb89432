// Page fetch against a real HTTP server on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <QTimer>
#include <gtest/gtest.h>

#include "common/testenv.h"
#include "foundation/Paths.h"

extern char** environ;

namespace {

// A listening socket on 127.0.0.1 that accepts nothing and never answers.
class SilentServer {
 public:
  SilentServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 4) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    m_port = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(m_fd); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// A port on 127.0.0.1 that nothing listens on (for the moment).
int FreePort() {
  SilentServer probe;
  return probe.port();
}

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// /usr/bin/python3 serving a folder (or running a small server script) on
// 127.0.0.1; stopped when the object goes.
class PythonServer {
 public:
  explicit PythonServer(std::vector<std::string> args) {
    m_port = FreePort();
    for (auto& a : args)
      if (a == "PORT") a = std::to_string(m_port);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("/usr/bin/python3"));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawn(&m_pid, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start python3");
    for (int i = 0; i < 200 && !Accepts(m_port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~PythonServer() {
    ::kill(m_pid, SIGTERM);
    int status;
    ::waitpid(m_pid, &status, 0);
  }
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace

TEST(FetchUrl, ReturnsTheBodyByteForByte) {
  const std::string dir = testenv::MakeScratchFolder("www");
  testenv::WriteFile(dir + "/ten.txt", "0123456789");
  std::string binary(70000, '\0');
  std::mt19937 rng(7);
  for (auto& b : binary) b = static_cast<char>(rng() & 0xFF);
  testenv::WriteFile(dir + "/Localization.xml", binary);
  testenv::WriteFile(dir + "/empty.txt", "");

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
http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()
)";
  PythonServer server({"-c", script, "PORT"});
  EXPECT_EQ(modGeneral::FetchUrlText(server.Url("/x")), "Mozilla|no-cache|no-cache");
}

TEST(FetchUrl, GivesNothingWhenNoServerAnswers) {
  EXPECT_EQ(modGeneral::FetchUrlText("http://127.0.0.1:" + std::to_string(FreePort()) + "/x.xml"), "");
  EXPECT_EQ(modGeneral::FetchUrlText("not an address"), "");
  EXPECT_EQ(modGeneral::FetchUrlText(""), "");

  // A server that takes the connection and never answers: the time limit
  // ends the wait, and the program's own timers keep running meanwhile.
  SilentServer silent;
  bool timerRan = false;
  QTimer::singleShot(20, [&] { timerRan = true; });
  EXPECT_EQ(modGeneral::FetchUrlText("http://127.0.0.1:" + std::to_string(silent.port()) + "/x.xml", 400), "");
  EXPECT_TRUE(timerRan);
}
