// A run owns its set from start to end: what the window loads or saves while
// the run works (another set clicked, its properties saved, the run's own
// set edited) changes nothing of whom the run mails and where its outcome
// goes, and the run's records join the user's edit in the set file. Real
// peers: pyftpdlib reading uploads slowly and aiosmtpd, on 127.0.0.1.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "common/random_bytes.h"
#include "common/test_set.h"
#include "ftp/ftp_support.h"
#include "mail_run_support.h"
#include "platform/MsgBox.h"

using namespace runtest;

namespace {

// pyftpdlib that reads uploads at `rate` bytes a second.
class SlowFtpd {
 public:
  explicit SlowFtpd(int rate) {
    const std::string work = testenv::MakeScratchFolder("slowftpd");
    m_root = work + "/root";
    ::mkdir(m_root.c_str(), 0700);
    ::mkdir((m_root + "/bk").c_str(), 0700);
    m_server = std::make_unique<peers::PythonServer>(
        std::vector<std::string> {QUILLON_SOURCE_DIR "/tests/peers/ftp_throttled.py", "PORT", m_root, kPassword,
                                  std::to_string(rate)},
        work + "/stderr");
    if (!peers::Accepts(m_server->port())) m_reason = "ftp_throttled.py did not start: " + ftptest::ReadText(work + "/stderr");
  }
  bool ok() const { return m_reason.empty(); }
  const std::string& reason() const { return m_reason; }
  int port() const { return m_server->port(); }
  const std::string& root() const { return m_root; }
  static constexpr const char* kPassword = "pw-slow-9";

 private:
  std::string m_root;
  std::string m_reason;
  std::unique_ptr<peers::PythonServer> m_server;
};

std::string withValue(std::string text, const std::string& key, const std::string& value) {
  const size_t at = text.find("\r\n" + key + "=");
  if (at == std::string::npos) return text;
  const size_t end = text.find("\r\n", at + 2);
  return text.replace(at + 2, end - at - 2, key + "=" + value);
}

class RunOwnsItsSet : public MailRunFixture {};

}  // namespace

TEST_F(RunOwnsItsSet, WhatTheWindowLoadsAndSavesDuringTheUploadChangesNothingOfTheRun) {
  SlowFtpd ftp(96 * 1024);
  FTP_PEER_OR_SKIP(ftp);
  mailtest::Sink smtp;
  UsePort(smtp.port());
  // Enough that the upload lasts a few seconds at the server's rate.
  testenv::WriteFile(m_src + "/big.bin", testdata::RandomBytes(300 * 1024, 36));

  // Set B: a folder destination, stored before A runs.
  SetPlan b = BasicSet(Dest("b"));
  b.name = "Other";
  InstallSet(b);
  const SetState setB = TestSet();

  // Set A: all destinations, FTP first, then e-mail.
  SetPlan a = SetTo({{destFtp, ""}, {destEmail, ""}});
  a.compression = 1;
  a.rotation = 2;
  InstallSet(a);
  {
    UseLocalFtp(1, ftp.port(), SlowFtpd::kPassword);
    DestinationInfo& m = TestSet().CurrentItem.Destinations[2];
    m.EmailID = "owner@receiver.test";
    m.Subject = "Docs backup";
    m.Body = "From set A.";
  }

  // While the upload runs, the window loads B (as a row click does), saves
  // B's properties and saves an edit of A's own properties: at the first
  // events the run lets through once the upload has begun.
  bool actedDuringUpload = false;
  sink.onLog = [&](const std::string& line) {
    if (line.rfind("FTP: Uploading ", 0) != 0) return;
    QTimer::singleShot(0, [&] {
      actedDuringUpload = sink.outcome.empty();
      TestSet() = setB;
      TestSet().CurrentItem.Destinations[1].EmailID = "b@receiver.test";
      const std::string bFile = modGeneral::SetFilePath("Other");
      testenv::WriteFile(bFile, withValue(testenv::ReadFile(bFile), "Exclude", "*.b-edit"));
      const std::string aFile = modGeneral::SetFilePath("Docs");
      testenv::WriteFile(aFile, withValue(testenv::ReadFile(aFile), "Exclude", "*.a-edit"));
    });
  };
  engine::BackupRun run(sink);
  Listen(run);
  SetState handed = TestSet();
  run.RunBackup(handed);

  ASSERT_TRUE(actedDuringUpload) << "the window acted only after the run";
  EXPECT_TRUE(run.RunOK()) << run.StatusText() << "\n" << ReadLog();
  // The mail reached A's address with A's subject and body.
  ASSERT_TRUE(smtp.Has(1));
  const QJsonObject m = smtp.Message(1);
  EXPECT_EQ(mailtest::S(m["rcpt_tos"].toArray()[0]), "owner@receiver.test");
  EXPECT_EQ(mailtest::S(m["headers"].toObject()["Subject"]), "Docs backup");
  EXPECT_EQ(mailtest::S(m["content"]).rfind("From set A.", 0), 0u);
  // A's file: the user's edit, A's outcome and A's version line.
  const std::string aText = modGeneral::ReadSetText("Docs");
  EXPECT_EQ(modGeneral::ExtractItem(aText, "Exclude"), "*.a-edit");
  EXPECT_EQ(modGeneral::ExtractItem(aText, "Status"), "Success");
  const auto lines = VersionLines(aText);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("FTP|quillon|", 0), 0u) << lines[0];
  const auto uploaded = FilesBelow(ftp.root() + "/bk");
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_GT(testenv::ReadFile(ftp.root() + "/bk/" + uploaded[0]).size(), 300u * 1024) << "the whole archive";
  // B's file: B's edit and nothing of A's run.
  const std::string bText = modGeneral::ReadSetText("Other");
  EXPECT_EQ(modGeneral::ExtractItem(bText, "Exclude"), "*.b-edit");
  EXPECT_EQ(modGeneral::ExtractItem(bText, "Status"), "Never ran");
  EXPECT_TRUE(VersionLines(bText).empty());
  EXPECT_EQ(shell.recorded, std::vector<std::string> {"Docs"});
}

// A run with nobody at the screen: incomplete mail settings fail the mail
// destination with what is missing, the folder still gets its version, and
// no window or box opens.
TEST_F(RunOwnsItsSet, IncompleteMailSettingsFailTheMailAloneAndOpenNothing) {
  for (const char* key : {"txtServer", "txtEmailFrom"}) {
    SCOPED_TRACE(key);
    FreshState();
    platform::msgbox_test::Reset();
    mailtest::SetPreference("txtEmailFrom", "quillon@sender.test");
    mailtest::SetPreference("txtServer", "127.0.0.1");
    mailtest::SetPreference(key, "");
    const std::string dest = Dest(std::string("folder-") + key);
    SetPlan s = SetTo({{destFolder, dest}, {destEmail, ""}});
    s.compression = 1;
    s.rotation = 2;
    InstallSet(s);
    sink = RecordingSink {};
    Run();
    const std::string why = std::string(key) == "txtServer" ? "Mail not sent: no SMTP server in Preferences"
                                                            : "Mail not sent: no sender address in Preferences";
    EXPECT_FALSE(lastRunOK);
    EXPECT_EQ(StoredStatus("Docs"),
              "FAILURE (Destination1 LAN = Success) (Destination2 EMAIL = FAILURE) Destination 2 (E-mail): " + why);
    EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")).size(), 1u) << "the folder's version";
    EXPECT_EQ(FilesBelow(dest).size(), 1u);
    EXPECT_TRUE(platform::msgbox_test::Records().empty());
    EXPECT_EQ(ui.preferencesShown, 0);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
  }
}
