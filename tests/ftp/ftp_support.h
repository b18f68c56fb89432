#pragma once

// Real FTP peers on 127.0.0.1 and a recorder of one client's events.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/peers.h"
#include "common/posted.h"
#include "common/testenv.h"
#include "client_seam.h"
#include "foundation/BackupItem.h"
#include "ftp/clsFtpClient.h"
#include "ftp/clsFtpTimeout.h"
#include "platform/PumpUntil.h"

namespace ftptest {

using namespace std::chrono_literals;
using testposted::DrainPosted;

// Under CI every peer must run: a missing one fails instead of skipping.
inline bool PeersRequired() {
  const char* v = std::getenv("QUILLON_REQUIRE_PEERS");
  return v && std::string(v) == "1";
}

#define FTP_PEER_OR_SKIP(peer)                                                     \
  do {                                                                             \
    if (!(peer).ok()) {                                                            \
      if (ftptest::PeersRequired()) FAIL() << "peer missing: " << (peer).reason(); \
      GTEST_SKIP() << "peer missing: " << (peer).reason();                         \
    }                                                                              \
  } while (0)

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}


// A program run in the background, ended by its pid.
class Spawned {
 public:
  Spawned(const std::vector<std::string>& argv, const std::string& stdoutPath, const std::string& stderrPath) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Spawned() { Stop(); }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  bool running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return m_pid; }
  void Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

// Waits until the text of the file at `path` is `done`, the process `pid` ends, or
// `limit` has passed: on the file's writes (inotify) and the process's end
// (a pidfd). Gives the file's text then.
inline std::string WaitForText(const std::string& path, const std::function<bool(const std::string&)>& done,
                               pid_t pid, std::chrono::milliseconds limit) {
  const int notify = ::inotify_init1(IN_CLOEXEC);
  if (notify >= 0) ::inotify_add_watch(notify, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
  const int process = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text = ReadText(path);
  while (!done(text)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p[2] = {{notify, POLLIN, 0}, {process, POLLIN, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(left));
    if (ready > 0 && (p[0].revents & POLLIN)) {
      char events[4096];
      (void)!::read(notify, events, sizeof events);
    }
    text = ReadText(path);
    if (ready > 0 && (p[1].revents & POLLIN)) break;  // ended: what it wrote is all
  }
  if (process >= 0) ::close(process);
  if (notify >= 0) ::close(notify);
  return text;
}

// pyftpdlib serving a fresh folder to the user "quillon", logging the
// commands it receives; a wrong password is refused at once.
class PyFtpd {
 public:
  explicit PyFtpd(std::string password = "pw-Quillon-7") : m_password(std::move(password)) {
    const std::string work = testenv::MakeScratchFolder("pyftpd");
    m_root = work + "/root";
    ::mkdir(m_root.c_str(), 0700);
    const std::string err = work + "/stderr";
    m_log = err;
    testenv::WriteFile(err, "");  // there to be watched before it is written
    m_process = std::make_unique<Spawned>(
        std::vector<std::string> {"/usr/bin/python3", QUILLON_SOURCE_DIR "/tests/peers/pyftpd.py", "-i", "127.0.0.1",
                                  "-p", "0", "-w", "-D", "-d", m_root, "-u", "quillon", "-P", m_password},
        "/dev/null", err);
    // It names its port, on a line of its own, once it listens.
    const std::string mark = ">>> starting FTP server on 127.0.0.1:";
    const auto named = [&mark](const std::string& text) {
      const size_t at = text.find(mark);
      return at != std::string::npos && text.find('\n', at) != std::string::npos;
    };
    const std::string text = WaitForText(err, named, m_process->pid(), testenv::Patience());
    if (named(text)) m_port = std::atoi(text.c_str() + text.find(mark) + mark.size());
    if (m_port == 0) m_reason = "pyftpdlib did not start: " + ReadText(err);
  }
  bool ok() const { return m_port != 0; }
  const std::string& reason() const { return m_reason; }
  int port() const { return m_port; }
  const std::string& root() const { return m_root; }
  const std::string& password() const { return m_password; }
  void Setup(clsFtpClient& c) const {
    c.SetFtpServer("127.0.0.1");
    c.SetRemotePort(m_port);
    c.SetUsername("quillon");
    c.SetPassword(m_password);
  }
  // The verbs of the commands received so far, in order ("USER", "PASV").
  std::vector<std::string> Commands() const {
    std::vector<std::string> verbs;
    std::istringstream log(ReadText(m_log));
    for (std::string line; std::getline(log, line);) {
      const size_t at = line.find("] <- ");
      if (at == std::string::npos) continue;
      const std::string command = line.substr(at + 5);
      verbs.push_back(command.substr(0, command.find(' ')));
    }
    return verbs;
  }
  // How many of the commands from `from` on have this verb.
  long Count(const std::string& verb, size_t from = 0) const {
    const std::vector<std::string> all = Commands();
    return std::count(all.begin() + static_cast<long>(std::min(from, all.size())), all.end(), verb);
  }

 private:
  std::string m_password;
  std::string m_log;
  std::string m_root;
  std::string m_reason;
  int m_port = 0;
  std::unique_ptr<Spawned> m_process;
};

// vsftpd run unprivileged by the test user, anonymous log-in only;
// `extra` adds lines to its configuration ("max_per_ip=1\n").
class Vsftpd {
 public:
  explicit Vsftpd(const std::string& extra = {}) {
    if (::access("/usr/sbin/vsftpd", X_OK) != 0) {
      m_reason = "/usr/sbin/vsftpd is not installed (scripts/setup installs it)";
      return;
    }
    const std::string work = testenv::MakeScratchFolder("vsftpd");
    m_root = work + "/vroot";
    ::mkdir(m_root.c_str(), 0755);
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
      const int port = peers::FreePort();
      const std::string conf = work + "/vsftpd.conf";
      testenv::WriteFile(conf, "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
                                   "\nrun_as_launching_user=YES\nno_anon_password=YES\nanon_root=" + m_root +
                                   "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                                   "anon_other_write_enable=YES\nseccomp_sandbox=NO\nisolate=NO\n"
                                   "isolate_network=NO\nanon_umask=022\nvsftpd_log_file=" +
                                   work + "/log\ndirmessage_enable=YES\n" + extra);
      ::chmod(conf.c_str(), 0600);
      m_process =
          std::make_unique<Spawned>(std::vector<std::string> {"/usr/sbin/vsftpd", conf}, "/dev/null", work + "/stderr");
      // vsftpd gives no sign of being ready: try to connect until it accepts, for at most the tests' patience.
      testenv::PollUntil(
          [&] {
            if (peers::Accepts(port)) m_port = port;
            return m_port != 0 || !m_process->running();
          },
          testenv::Patience(), 2ms);
      if (m_port == 0) {
        m_reason = "vsftpd did not start: " + ReadText(work + "/stderr");
        m_process.reset();
      }
    }
  }
  bool ok() const { return m_port != 0; }
  const std::string& reason() const { return m_reason; }
  int port() const { return m_port; }
  const std::string& root() const { return m_root; }
  void Setup(clsFtpClient& c) const {
    c.SetFtpServer("127.0.0.1");
    c.SetRemotePort(m_port);
    c.SetUsername("");
  }

 private:
  std::string m_root;
  std::string m_reason;
  int m_port = 0;
  std::unique_ptr<Spawned> m_process;
};

// tests/peers/ftp_script.py playing the given scenarios (JSON).
class ScriptPeer {
 public:
  explicit ScriptPeer(const std::string& scenariosJson) {
    const std::string work = testenv::MakeScratchFolder("script");
    m_log = work + "/received.log";
    testenv::WriteFile(work + "/scenario.json", scenariosJson);
    testenv::WriteFile(m_log, "");
    // Connection i plays scenario i: no probe may connect to learn that the
    // script listens; it names its port once it does.
    m_server =
        std::make_unique<peers::PythonServer>(std::vector<std::string> {QUILLON_SOURCE_DIR "/tests/peers/ftp_script.py",
                                                                        "PORT", work + "/scenario.json", m_log},
                                              work + "/stderr");
    if (m_server->port() == 0) m_reason = "ftp_script.py did not start: " + ReadText(work + "/stderr");
  }
  bool ok() const { return m_reason.empty(); }
  const std::string& reason() const { return m_reason; }
  int port() const { return m_server->port(); }
  // Every line the peer received, one per line.
  std::string Received() const { return ReadText(m_log); }
  void Setup(clsFtpClient& c) const {
    c.SetFtpServer("127.0.0.1");
    c.SetRemotePort(port());
    c.SetUsername("u");
    c.SetPassword("p");
  }

 private:
  std::string m_log;
  std::string m_reason;
  std::unique_ptr<peers::PythonServer> m_server;
};

// tests/peers/ftp_faults.py: pyftpdlib failing "abort*" files after 64 KiB,
// refusing RNFR, naming 127.0.0.2 in PASV; users "quillon" and "reader".
class FaultFtpd {
 public:
  explicit FaultFtpd(std::string password = "pw-faults") : m_password(std::move(password)) {
    const std::string work = testenv::MakeScratchFolder("faultftpd");
    m_root = work + "/root";
    ::mkdir(m_root.c_str(), 0700);
    m_server = std::make_unique<peers::PythonServer>(
        std::vector<std::string> {QUILLON_SOURCE_DIR "/tests/peers/ftp_faults.py", "PORT", m_root, m_password},
        work + "/stderr");
    if (!peers::Accepts(m_server->port())) m_reason = "ftp_faults.py did not start: " + ReadText(work + "/stderr");
  }
  bool ok() const { return m_reason.empty(); }
  const std::string& reason() const { return m_reason; }
  const std::string& root() const { return m_root; }
  int port() const { return m_server->port(); }
  const std::string& password() const { return m_password; }
  void Setup(clsFtpClient& c, const std::string& user = "quillon") const {
    c.SetFtpServer("127.0.0.1");
    c.SetRemotePort(m_server->port());
    c.SetUsername(user);
    c.SetPassword(m_password);
    c.SetPassiveMode(true);
  }

 private:
  std::string m_password;
  std::string m_root;
  std::string m_reason;
  std::unique_ptr<peers::PythonServer> m_server;
};

// tests/peers/ftp_quirks.py: pyftpdlib listing, renaming or falling silent
// as other servers do (its options); users "quillon" and anonymous.
class QuirkFtpd {
 public:
  // `port` 0: any free one; else that one (a server started again where
  // one stopped).
  explicit QuirkFtpd(const std::vector<std::string>& options, std::string password = "pw-quirks", int port = 0)
      : m_password(std::move(password)) {
    const std::string work = testenv::MakeScratchFolder("quirkftpd");
    m_root = work + "/root";
    m_log = work + "/received.log";
    ::mkdir(m_root.c_str(), 0700);
    testenv::WriteFile(m_log, "");
    std::vector<std::string> args {QUILLON_SOURCE_DIR "/tests/peers/ftp_quirks.py",
                                   port == 0 ? std::string("PORT") : std::to_string(port), m_root, m_password, m_log};
    args.insert(args.end(), options.begin(), options.end());
    m_server = std::make_unique<peers::PythonServer>(args, work + "/stderr");
    if (m_server->port() == 0) m_reason = "ftp_quirks.py did not start: " + ReadText(work + "/stderr");
  }
  bool ok() const { return m_reason.empty(); }
  const std::string& reason() const { return m_reason; }
  const std::string& root() const { return m_root; }
  int port() const { return m_server->port(); }
  const std::string& password() const { return m_password; }
  // Every command received, "<connection> <line>", one a line.
  std::string Received() const { return ReadText(m_log); }

 private:
  std::string m_password;
  std::string m_root;
  std::string m_log;
  std::string m_reason;
  std::unique_ptr<peers::PythonServer> m_server;
};

// Everything one client raises, and whether anything fired inside a call.
struct Session {
  std::shared_ptr<clsFtpClient> client = ftp::ClientSeam::Make();
  std::vector<std::string> events;  // "OnConnect 0", "state 4", ...
  std::vector<int> states;
  std::vector<std::pair<std::string, int>> messages;
  std::vector<std::string> boxes;
  bool inCall = false;
  bool firedInCall = false;

  Session() {
    clsFtpClient* c = client.get();
    auto result = [this, c](const char* name, void (clsFtpClient::*signal)(int)) {
      QObject::connect(c, signal, c, [this, name](int r) { Record(std::string(name) + " " + std::to_string(r)); });
    };
    result("OnConnect", &clsFtpClient::OnConnect);
    result("OnCreateDirectory", &clsFtpClient::OnCreateDirectory);
    result("OnDeleteFile", &clsFtpClient::OnDeleteFile);
    result("OnGetCurrentDirectory", &clsFtpClient::OnGetCurrentDirectory);
    result("OnSetCurrentDirectory", &clsFtpClient::OnSetCurrentDirectory);
    result("OnRemoveDirectory", &clsFtpClient::OnRemoveDirectory);
    result("OnRenameFile", &clsFtpClient::OnRenameFile);
    result("OnDownloadFile", &clsFtpClient::OnDownloadFile);
    result("OnUploadFile", &clsFtpClient::OnUploadFile);
    result("OnEnumFiles", &clsFtpClient::OnEnumFiles);
    result("OnQuitSession", &clsFtpClient::OnQuitSession);
    QObject::connect(c, &clsFtpClient::OnStateChange, c, [this](int s) {
      states.push_back(s);
      Record("state " + std::to_string(s));
    });
    QObject::connect(c, &clsFtpClient::SessionProtocolMessage, c, [this](const std::string& m, int kind) {
      messages.emplace_back(m, kind);
      Record((kind == 0 ? "> " : "< ") + m);
    });
    client->SetNotifier([this](const std::string& text) {
      boxes.push_back(text);
      Record("box " + text);
    });
  }
  void Record(const std::string& e) {
    if (inCall) firedInCall = true;
    events.push_back(e);
  }
  template <class F>
  void Call(F f) {
    inCall = true;
    try {
      f(*client);
    } catch (...) {
      inCall = false;
      throw;
    }
    inCall = false;
  }
  bool Has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  bool WaitFor(const std::string& e, std::chrono::milliseconds limit = testenv::Patience()) {
    return platform::pumpUntil([&] { return Has(e); }, limit);
  }
  bool WaitIdle(std::chrono::milliseconds limit = testenv::Patience()) {
    return platform::pumpUntil([&] { return !client->Busy(); }, limit);
  }
  // Runs a method and waits for its result event; gives the result or -1.
  int Run(const std::string& resultEvent, const std::function<void(clsFtpClient&)>& call,
          std::chrono::milliseconds limit = testenv::Patience()) {
    const size_t from = events.size();
    Call(call);
    int result = -1;
    platform::pumpUntil(
        [&] {
          for (size_t i = from; i < events.size(); ++i)
            if (events[i].rfind(resultEvent + " ", 0) == 0) {
              result = std::atoi(events[i].c_str() + resultEvent.size() + 1);
              return true;
            }
          return false;
        },
        limit);
    return result;
  }
  bool SentCommand(const std::string& prefix) const {
    for (const auto& m : messages)
      if (m.second == 0 && m.first.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::string AllText() const {
    std::string all;
    for (const auto& e : events) all += e + "\n";
    return all;
  }
};

// A set whose one destination is the FTP server on 127.0.0.1 at `port`,
// logged in to as "quillon", its versions in `folder`.
inline BackupItem OneFtpDestination(int port, const std::string& folder = "/bk") {
  BackupItem item;
  DestinationInfo& d = item.Destinations[1];
  d.Type = destFtp;
  d.FTPHost = "127.0.0.1";
  d.FTPPort = std::to_string(port);
  d.FTPUser = "quillon";
  d.FTPFolder = folder;
  item.DestCount = 1;
  return item;
}

}  // namespace ftptest
