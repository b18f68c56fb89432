#pragma once
// What the mail tests share: the SMTP peers, a dispatcher on its own socket
// and timer with a recording status bar, and the mail preferences.
#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/peers.h"
#include "common/testenv.h"
#include "foundation/AppState.h"
#include "foundation/modBranding.h"
#include "foundation/modRegistry.h"
#include "mail/MailDispatcher.h"
#include "mail/MailUi.h"
#include "platform/WinsockControl.h"

namespace mailtest {

inline std::string PeerScript(const std::string& name) {
  return std::string(QUILLON_SOURCE_DIR) + "/tests/peers/" + name;
}

// The aiosmtpd sink; what it received is read back per message.
class Sink {
 public:
  explicit Sink(std::vector<std::string> extra = {})
      : m_dir(testenv::MakeScratchFolder("sink")), m_peer(args(m_dir, std::move(extra))) {}
  int port() const { return m_peer.port(); }
  const std::string& dir() const { return m_dir; }
  bool Has(int n) const { return testenv::Exists(m_dir + "/" + std::to_string(n) + ".json"); }
  QJsonObject Message(int n) const {
    QFile f(QString::fromStdString(m_dir + "/" + std::to_string(n) + ".json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }
  // The bytes the server has taken off its connections so far (with
  // --count; it looks every 20 ms); -1 before its first look.
  std::int64_t Received() const { return count().first; }
  // How many times it has looked: a look numbered higher than one taken
  // after a reply the server sent counts what came before that reply.
  std::int64_t Looks() const { return count().second; }
  std::pair<std::int64_t, std::int64_t> count() const {
    const std::string path = m_dir + "/received";
    if (!testenv::Exists(path)) return {-1, -1};
    std::istringstream text(testenv::ReadFile(path));
    std::int64_t bytes = -1, look = -1;
    text >> bytes >> look;
    return {bytes, look};
  }
  std::string Attachment(int n, int i) const {
    return testenv::ReadFile(m_dir + "/" + std::to_string(n) + "-att-" + std::to_string(i));
  }
  // What a strict decoder ("bin": binascii, "gnu": GNU uudecode) made of
  // block i of message n; "<refused>" when it refused the block.
  std::string Decoded(int n, const std::string& kind, int i) const {
    const std::string path = m_dir + "/" + std::to_string(n) + "-" + kind + "-" + std::to_string(i);
    return testenv::Exists(path) ? testenv::ReadFile(path) : std::string("<refused>");
  }

 private:
  static std::vector<std::string> args(const std::string& dir, std::vector<std::string> extra) {
    std::vector<std::string> a {PeerScript("smtp_sink.py"), "PORT", dir};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::string m_dir;
  peers::PythonServer m_peer;
};

// The scripted server, one scenario; what the client said is kept.
class Script {
 public:
  explicit Script(const std::string& scenario)
      : m_transcript(testenv::MakeScratchFolder("script") + "/transcript"),
        m_peer({PeerScript("smtp_script.py"), "PORT", scenario, m_transcript}) {}
  int port() const { return m_peer.port(); }
  // The client's command lines, then "<data N bytes>" for a message and
  // "<closed>" when it left.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    if (!testenv::Exists(m_transcript)) return lines;
    const std::string text = testenv::ReadFile(m_transcript);
    std::size_t pos = 0;
    for (std::size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
      lines.push_back(text.substr(pos, nl - pos));
    return lines;
  }
  // The last message's data as it came, dot-stuffed.
  std::string Data() const {
    return testenv::Exists(m_transcript + ".data") ? testenv::ReadFile(m_transcript + ".data") : std::string();
  }

 private:
  std::string m_transcript;
  peers::PythonServer m_peer;
};

inline std::string S(const QJsonValue& v) { return v.toString().toStdString(); }

class RecordingUi : public MailUi {
 public:
  void setMainStatus(const std::string& text) override { statuses.push_back(text); }
  void showMailPreferences() override { ++preferencesShown; }
  void enableTestButton() override { ++testButtonEnabled; }
  void testMailFinished(bool sent, const std::string& text) override {
    testResults.push_back((sent ? "sent: " : "not sent: ") + text);
  }
  std::vector<std::string> testResults;
  std::vector<std::string> statuses;
  int preferencesShown = 0;
  int testButtonEnabled = 0;
};

inline void SetPreference(const std::string& key, const std::string& value) {
  modRegistry::SaveRegistrySetting("Quillon", "Settings", key, value);
}

// Pumps events until pred holds, at most `limit`; waits without spinning.
inline bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = testenv::Patience()) {
  QTimer wake;
  wake.start(20);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// A dispatcher on its own timer (a tick of `tickMs`), with the
// preferences of a plain server on 127.0.0.1 at `port`.
class Dispatch {
 public:
  explicit Dispatch(int port, int tickMs = 50) {
    modBranding::InitBranding();
    timer.setInterval(tickMs);
    dispatcher.Attach(&timer, &ui);
    SetPreference("txtEmailFrom", "backup@sender.test");
    SetPreference("txtEmailTo", "prefs@receiver.test");
    SetPreference("txtServer", "127.0.0.1");
    SetPreference("txtPort", std::to_string(port));
    SetPreference("chkAuth", "0");
    SetPreference("txtUsername", "");
    SetPreference("txtPassword2", "");
  }
  ~Dispatch() { dispatcher.Detach(); }

  // A backup mail to `to` with `subject`; returns when it has ended.
  void SendBackup(std::vector<std::string> files, const std::string& to = "dest@receiver.test",
                  const std::string& subject = "Nightly backup", const std::string& body = "") {
    dispatcher.MailAttachments = std::move(files);
    dispatcher.MailSent = false;
    dispatcher.MailDone = false;
    dispatcher.PrepareBackupMail(
        to, subject, [this](const std::string& s) { runStatuses.push_back(s); }, body);
    dispatcher.Follow(&run);
    dispatcher.SendMail();
    WaitForEnd();
  }
  void SendTest() {
    dispatcher.MailTestMode = true;
    dispatcher.MailDone = false;
    dispatcher.SendMail();
    WaitForEnd();
  }
  void WaitForEnd() {
    const bool ended = PumpUntil([this] { return dispatcher.MailDone || run.Cancelled(); });
    ASSERT_TRUE(ended) << "the attempt did not end";
    // Let the last queued events run.
    PumpUntil([this] { return !dispatcher.AttemptUnderWay(); });
  }
  bool Seen(const std::vector<std::string>& texts, const std::string& text) const {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  QTimer timer;
  RecordingUi ui;
  MailDispatcher dispatcher;
  // The run a backup mail is sent for (its Cancel ends the attempt).
  platform::RunControl run;
  std::vector<std::string> runStatuses;
};

}  // namespace mailtest
