// Backup and test mails through a real SMTP server (aiosmtpd on 127.0.0.1).
#include <random>

#include <QTcpServer>
#include <gtest/gtest.h>

#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "mail_support.h"
#include "platform/MsgBox.h"
#include "platform/ProgramFolder.h"

using namespace mailtest;

namespace {

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(MailToTheSink, ABackupMailCarriesEveryFileByteForByte) {
  Sink sink;
  Dispatch d(sink.port());
  const std::string folder = testenv::MakeScratchFolder("att");
  // 59 bytes: the last UU line holds 14 bytes and begins with ".".
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.bin", ""}, {"fifty-nine.bin", RandomBytes(59, 1)}, {"large file.zip", RandomBytes(100 * 1024, 2)}};
  std::vector<std::string> paths;
  for (const auto& [name, data] : files) {
    testenv::WriteFile(folder + "/" + name, data);
    paths.push_back(folder + "/" + name);
  }
  d.SendBackup(paths);

  ASSERT_TRUE(d.dispatcher.MailSent);
  EXPECT_TRUE(d.dispatcher.MailDone);
  EXPECT_FALSE(d.dispatcher.MailTestMode);
  ASSERT_TRUE(PumpUntil([&] { return sink.Has(1); }, 10));
  const QJsonObject m = sink.Message(1);
  EXPECT_EQ(S(m["greeting"]), "HELO");
  EXPECT_EQ(S(m["hostname"]), platform::WinsockControl::LocalHostName());
  EXPECT_TRUE(m["login"].isNull());
  EXPECT_EQ(S(m["mail_from"]), "backup@sender.test");
  EXPECT_EQ(m["rcpt_tos"].toArray().size(), 1);
  EXPECT_EQ(S(m["rcpt_tos"].toArray()[0]), "dest@receiver.test");
  const std::string raw = S(m["raw"]);
  EXPECT_EQ(raw.substr(0, raw.find("\r\n\r\n") + 4),
            "From: <backup@sender.test>\r\nTo: dest@receiver.test\r\nSubject: Nightly backup\r\n"
            "X-Mailer: Quillon\r\nMime-Version: 1.0\r\nContent-Type: text/plain;charset=us-ascii\r\n\r\n");
  const std::string body = S(m["body"]);
  EXPECT_EQ(body.rfind("This is an automatic mailing of backup files by Quillon.\r\n\r\n"
                       "Your backup files are attached.\r\n\r\nMessage Date and Time: ",
                       0),
            0u)
      << body.substr(0, 200);
  EXPECT_NE(body.find("Thank you,\r\n\r\nQuillon by Quillon Software\r\nhttp://www.quillon.example\r\n\r\nbegin 664 "),
            std::string::npos);
  const QJsonArray names = m["attachments"].toArray();
  ASSERT_EQ(names.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(S(names[i]), files[static_cast<size_t>(i)].first);
    EXPECT_EQ(sink.Attachment(1, i), files[static_cast<size_t>(i)].second) << files[static_cast<size_t>(i)].first;
  }
  // The 59-byte file's last line begins with "." and came through whole, so
  // the dot was doubled on the wire.

  for (const char* copied : {"Connected", "Receiving Welcome Message", "Sending Mail TO", "Sending Mail . . .",
                             "Sending Attachment", "Message Sent", "Encoding Attachments... please wait"})
    EXPECT_TRUE(d.Seen(d.runStatuses, copied)) << copied;
  for (const char* notCopied : {"Sending Mail FROM", "Sending Email Data"}) {
    EXPECT_FALSE(d.Seen(d.runStatuses, notCopied)) << notCopied;
    EXPECT_TRUE(d.Seen(d.ui.statuses, notCopied)) << notCopied;
  }
  EXPECT_EQ(d.ui.statuses.back(), "Message Sent");
}

TEST(MailToTheSink, AuthLoginSendsTheStoredLoginAndNeverLogsThePassword) {
  const std::string password = "p\xC3\xA4sswort";  // "pässwort" in UTF-8
  struct Case {
    std::string user;
    std::string greeting;
    bool loggedIn;
  } cases[] = {{"backup", "EHLO", true}, {"", "HELO", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("user '" + c.user + "'");
    Sink sink({"--auth", "backup", Hex(password)});
    Dispatch d(sink.port());
    App().LoggingEnabled = true;
    SetPreference("chkAuth", "1");
    SetPreference("txtUsername", c.user);
    SetPreference("txtPassword2", modRegistry::ToggleCharHighBit(std::string(password)));
    d.SendBackup({});
    ASSERT_TRUE(d.dispatcher.MailSent);
    ASSERT_TRUE(PumpUntil([&] { return sink.Has(1); }, 10));
    const QJsonObject m = sink.Message(1);
    EXPECT_EQ(S(m["greeting"]), c.greeting);
    if (c.loggedIn) {
      EXPECT_EQ(S(m["login"]), Hex("backup"));
      EXPECT_EQ(S(m["password"]), Hex(password));
      EXPECT_TRUE(d.Seen(d.runStatuses, "AUTH OK"));
    } else {
      EXPECT_TRUE(m["login"].isNull()) << "no password goes out without a user name";
    }
    EXPECT_TRUE(m["attachments"].toArray().isEmpty());

    const std::string log = testenv::ReadFile(platform::ProgramFolder() + "/status.log");
    EXPECT_NE(log.find("Server: 127.0.0.1"), std::string::npos);
    for (const std::string& secret : {password, modGeneral::Base64Encode(password), std::string("sswort")}) {
      EXPECT_EQ(log.find(secret), std::string::npos);
      EXPECT_EQ(LastErrorReport().find(secret), std::string::npos);
      for (const auto& s : d.ui.statuses) EXPECT_EQ(s.find(secret), std::string::npos);
    }
  }
}

TEST(MailToTheSink, ATestMailGoesToThePreferenceWithTheTestAttachment) {
  Sink sink;
  Dispatch d(sink.port());
  Sets().CurrentDestination = 1;
  Sets().CurrentItem.Destinations[1].Type = 3;
  Sets().CurrentItem.Destinations[1].EmailID = "dest@receiver.test";
  Sets().CurrentItem.Destinations[1].Subject = "Set subject";
  const std::string expected = "This is a test attachment from Quillon\r\n";
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE("test mail " + std::to_string(n));
    // A run's status line that was prepared for a backup mail is not a test
    // mail's.
    d.dispatcher.PrepareBackupMail("dest@receiver.test", "x", [&](const std::string& s) { d.runStatuses.push_back(s); });
    d.SendTest();
    ASSERT_TRUE(d.dispatcher.MailSent);
    EXPECT_FALSE(d.dispatcher.MailTestMode);
    ASSERT_TRUE(PumpUntil([&] { return sink.Has(n); }, 10));
    const QJsonObject m = sink.Message(n);
    EXPECT_EQ(S(m["rcpt_tos"].toArray()[0]), "prefs@receiver.test");
    EXPECT_EQ(S(m["headers"].toObject()["Subject"]), "Set subject");
    EXPECT_NE(S(m["body"]).find("This is a test mailing by Quillon.\r\n\r\n"
                                "A test attachment (TestAttachment.txt) should be attached to this email."),
              std::string::npos);
    ASSERT_EQ(m["attachments"].toArray().size(), 1);
    EXPECT_EQ(S(m["attachments"].toArray()[0]), "TestAttachment.txt");
    EXPECT_EQ(sink.Attachment(n, 0), expected);
    EXPECT_EQ(testenv::ReadFile(platform::ProgramFolder() + "/TestAttachment.txt"), expected);
  }
  EXPECT_TRUE(d.runStatuses.empty());
  EXPECT_GE(d.ui.testButtonEnabled, 2);
}

// A listener that counts the connections made to it.
class Listener {
 public:
  Listener() { server.listen(QHostAddress::LocalHost, 0); }
  int port() const { return server.serverPort(); }
  bool Connected() {
    PumpUntil([] { return false; }, 0);
    QCoreApplication::processEvents();
    return server.hasPendingConnections();
  }
  QTcpServer server;
};

TEST(MailDispatch, IncompleteSettingsOpenThePreferencesAndSendNothing) {
  struct Case {
    const char* name;
    std::string key;  // emptied preference, or "" for a destination that is no e-mail one
  } cases[] = {{"no sender", "txtEmailFrom"}, {"no server", "txtServer"}, {"not an e-mail destination", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener;
    Dispatch d(listener.port());
    platform::msgbox_test::Reset();
    platform::msgbox_test::QueueAnswer(platform::vbOK);
    if (!c.key.empty()) SetPreference(c.key, "");
    d.dispatcher.MailAttachments = {};
    d.dispatcher.MailSent = true;
    d.dispatcher.MailDone = false;
    d.dispatcher.PrepareBackupMail(c.key.empty() ? "" : "dest@receiver.test", "s", {});
    d.dispatcher.SendMail();
    ASSERT_EQ(platform::msgbox_test::Records().size(), 1u);
    EXPECT_EQ(platform::msgbox_test::Records()[0].prompt,
              "You must fill out email server preferences before sending mail.");
    EXPECT_EQ(d.ui.preferencesShown, 1);
    EXPECT_TRUE(d.dispatcher.MailDone);
    EXPECT_FALSE(d.dispatcher.MailSent);
    EXPECT_TRUE(d.ui.statuses.empty());
    EXPECT_FALSE(listener.Connected());
  }
}

TEST(MailDispatch, LineBreaksAndMissingFilesAreRefusedBeforeConnecting) {
  const std::string folder = testenv::MakeScratchFolder("refuse");
  testenv::WriteFile(folder + "/a\nb.zip", "x");
  testenv::WriteFile(folder + "/good.zip", "x");
  struct Case {
    std::string from, to, subject;
    std::vector<std::string> files;
    std::string reason;
  } cases[] = {
      {"a@b.test\r\nRCPT TO:<x@y.test>", "dest@receiver.test", "s", {}, "Mail not sent: the sender address holds a line break"},
      {"a@b.test", "dest@receiver.test\n", "s", {}, "Mail not sent: the recipient address holds a line break"},
      {"a@b.test", "dest@receiver.test", "Backup\r\nBcc: x@y.test", {}, "Mail not sent: the subject holds a line break"},
      {"a@b.test", "dest@receiver.test", "s", {folder + "/good.zip", folder + "/a\nb.zip"},
       "Mail not sent: the attachment name holds a line break"},
      {"a@b.test", "dest@receiver.test", "s", {folder + "/good.zip", folder + "/missing.zip"},
       "Attachment not found: " + folder + "/missing.zip"},
      {"a@b.test", "dest@receiver.test", "s", {folder}, "Attachment not found: " + folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Listener listener;
    Dispatch d(listener.port());
    App().LoggingEnabled = true;
    SetPreference("txtEmailFrom", c.from);
    d.dispatcher.MailAttachments = c.files;
    d.dispatcher.MailDone = false;
    d.dispatcher.PrepareBackupMail(c.to, c.subject, {});
    d.dispatcher.SendMail();
    EXPECT_TRUE(d.dispatcher.MailDone);
    EXPECT_FALSE(d.dispatcher.MailSent);
    EXPECT_FALSE(d.dispatcher.AttemptUnderWay());
    EXPECT_EQ(App().LastErrorText, c.reason);
    ASSERT_FALSE(d.ui.statuses.empty());
    EXPECT_EQ(d.ui.statuses.back(), c.reason);
    EXPECT_FALSE(listener.Connected());
  }
  const std::string log = testenv::ReadFile(platform::ProgramFolder() + "/status.log");
  EXPECT_NE(log.find("Mail not sent: the subject holds a line break"), std::string::npos);
  EXPECT_EQ(log.find("Bcc"), std::string::npos) << "the log names the field, not the value";
}

}  // namespace
