// Backup and test mails through a real SMTP server (aiosmtpd on 127.0.0.1).
#include <random>

#include <QTcpServer>
#include <gtest/gtest.h>

#include "common/test_set.h"
#include "common/random_bytes.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "mail_support.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/MsgBox.h"
#include "platform/ProgramFolder.h"

using namespace mailtest;

namespace {

using testdata::RandomBytes;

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
  ASSERT_TRUE(PumpUntil([&] { return sink.Has(1); }));
  const QJsonObject m = sink.Message(1);
  EXPECT_EQ(S(m["greeting"]), "EHLO");
  // A host name without a dot is no name a server must take: the
  // connection's address stands for it.
  const std::string host = platform::WinsockControl::LocalHostName();
  EXPECT_EQ(S(m["hostname"]), host.find('.') != std::string::npos ? host : "[127.0.0.1]");
  EXPECT_TRUE(m["login"].isNull());
  EXPECT_EQ(S(m["mail_from"]), "backup@sender.test");
  EXPECT_EQ(m["rcpt_tos"].toArray().size(), 1);
  EXPECT_EQ(S(m["rcpt_tos"].toArray()[0]), "dest@receiver.test");
  const std::string raw = S(m["raw"]);
  const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 4);
  EXPECT_EQ(head.rfind("From: <backup@sender.test>\r\nTo: dest@receiver.test\r\nSubject: Nightly backup\r\nDate: ", 0),
            0u)
      << head;
  EXPECT_NE(head.find("\r\nX-Mailer: Quillon\r\nMime-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Content-Transfer-Encoding: 7bit\r\n\r\n"),
            std::string::npos)
      << head;
  EXPECT_TRUE(m["defects"].toArray().isEmpty()) << QJsonDocument(m["defects"].toArray()).toJson().toStdString();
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
    EXPECT_EQ(sink.Decoded(1, "bin", i), files[static_cast<size_t>(i)].second) << "binascii";
    EXPECT_EQ(sink.Decoded(1, "gnu", i), files[static_cast<size_t>(i)].second) << "GNU uudecode";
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

// What a mail reader sees: standard headers, the subject and the user's own
// body read back exactly, no defects, and the archive in the UU block.
TEST(MailToTheSink, AStandardMessageWithTheUsersSubjectAndBody) {
  const std::string folder = testenv::MakeScratchFolder("std");
  const std::string archive = RandomBytes(1000, 5);
  testenv::WriteFile(folder + "/B\xC3\xBCro.zip", archive);
  const std::string longSubject =
      "Nightly backup of the accounts, the letters, the photographs and everything else on the office computer";
  struct Case {
    const char* name;
    std::string subject;
    std::string storedBody;  // line breaks as the set file keeps them
    std::string body;        // what the reader gets
  } cases[] = {
      {"non-ASCII subject and a body", "Sauvegarde B\xC3\xBCro",
       "Hallo,\xC2\xB6"
       "die Sicherung ist da.\xC2\xB6"
       ".sig",
       "Hallo,\r\ndie Sicherung ist da.\r\n.sig\r\n\r\n"},
      {"a pilcrow the user typed", "Backup",
       "Absatz \xFF\xC2\xB6 3\xC2\xB6"
       "Ende",
       "Absatz \xC2\xB6 3\r\nEnde\r\n\r\n"},
      {"a long subject and no body", longSubject, "", ""},
      {"a long non-ASCII subject", "Sicherung f\xC3\xBCr " + longSubject, "", ""},
      {"a subject that looks encoded", "=?utf-8?B?eA==?= and  two blanks", "x", "x\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    Dispatch d(sink.port());
    platform::SetNow({2026, 12, 12, 23, 5, 9});
    d.SendBackup({folder + "/B\xC3\xBCro.zip"}, "dest@receiver.test", c.subject, c.storedBody);
    ASSERT_TRUE(d.dispatcher.MailSent) << d.dispatcher.LastFailure.what;
    ASSERT_TRUE(PumpUntil([&] { return sink.Has(1); }));
    const QJsonObject m = sink.Message(1);
    EXPECT_TRUE(m["defects"].toArray().isEmpty()) << QJsonDocument(m["defects"].toArray()).toJson().toStdString();
    const QJsonObject headers = m["headers"].toObject();
    EXPECT_EQ(S(headers["Subject"]), c.subject);
    EXPECT_EQ(S(headers["Date"]).substr(0, 25), "Sat, 12 Dec 2026 23:05:09");
    EXPECT_EQ(S(headers["Message-ID"]).rfind("<20261212230509.", 0), 0u) << S(headers["Message-ID"]);
    EXPECT_NE(S(headers["Message-ID"]).find("@sender.test>"), std::string::npos);
    EXPECT_EQ(S(m["charset"]), "utf-8");
    const std::string content = S(m["content"]);
    // The reader's text: the user's body first, then the standard text.
    EXPECT_EQ(content.substr(0, c.body.size() + 16), c.body + "This is an autom") << content.substr(0, 200);
    // No header line is longer than a reader's line.
    const std::string raw = S(m["raw"]);
    std::size_t pos = 0;
    for (std::size_t end; (end = raw.find("\r\n", pos)) != std::string::npos && end > pos; pos = end + 2)
      EXPECT_LE(end - pos, 78u) << raw.substr(pos, end - pos);
    ASSERT_EQ(m["attachments"].toArray().size(), 1);
    EXPECT_EQ(S(m["attachments"].toArray()[0]), "B\xC3\x83\xC2\xBCro.zip") << "the sink reads the name as Latin-1";
    EXPECT_EQ(sink.Decoded(1, "bin", 0), archive);
    EXPECT_EQ(sink.Decoded(1, "gnu", 0), archive);
  }
}

TEST(MailToTheSink, AuthLoginSendsTheStoredLoginAndNeverLogsThePassword) {
  const std::string password = "p\xC3\xA4sswort";  // "pässwort" in UTF-8
  struct Case {
    std::string user;
    std::string greeting;
    bool loggedIn;
  } cases[] = {{"backup", "EHLO", true}, {"", "EHLO", false}};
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
    ASSERT_TRUE(PumpUntil([&] { return sink.Has(1); }));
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
  const std::string expected = "This is a test attachment from Quillon\r\n";
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE("test mail " + std::to_string(n));
    // A run's status line that was prepared for a backup mail is not a test
    // mail's.
    d.dispatcher.PrepareBackupMail("dest@receiver.test", "x",
                                   [&](const std::string& s) { d.runStatuses.push_back(s); });
    // The subject of the destination the user is looking at.
    d.dispatcher.PrepareTestMail("Set subject");
    d.SendTest();
    ASSERT_TRUE(d.dispatcher.MailSent);
    EXPECT_FALSE(d.dispatcher.MailTestMode);
    ASSERT_TRUE(PumpUntil([&] { return sink.Has(n); }));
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
    // The person who asked is told, not only the status bar.
    ASSERT_EQ(d.ui.testResults.size(), static_cast<size_t>(n));
    EXPECT_EQ(d.ui.testResults.back(), "sent: Test message sent to prefs@receiver.test.");
  }
  EXPECT_TRUE(d.runStatuses.empty());
  EXPECT_GE(d.ui.testButtonEnabled, 2);
  // Tested with no destination at hand: a subject still names the mail.
  d.SendTest();
  ASSERT_TRUE(d.dispatcher.MailSent);
  ASSERT_TRUE(PumpUntil([&] { return sink.Has(3); }));
  EXPECT_EQ(S(sink.Message(3)["headers"].toObject()["Subject"]), "Quillon - Test Message");
}

// A test attachment that cannot be written stops the test mail before
// anything is sent; the person is told which file and why, with the number
// of a file written.
TEST(MailToTheSink, ATestAttachmentThatCannotBeWrittenIsNamedWithItsCause) {
  struct Case {
    int err;
    const char* numbered;
  } cases[] = {{ENOSPC, "Error 61 Disk full"}, {EACCES, "Error 70 Permission denied"}, {EIO, "Error 75 Path/File access error"}};
  Sink sink;
  const std::string path = MailDispatcher::TestAttachmentPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numbered);
    Dispatch d(sink.port());
    platform::fileops::InjectFault("write", path, c.err);
    d.dispatcher.PrepareTestMail("s");
    d.SendTest();
    platform::fileops::ClearFaults();
    EXPECT_FALSE(d.dispatcher.MailSent);
    const std::string reason = "Could not read the attachment: " + path + " (" + c.numbered + ")";
    EXPECT_EQ(d.dispatcher.LastFailure.what, reason);
    EXPECT_EQ(d.dispatcher.LastFailure.path, path);
    EXPECT_EQ(d.dispatcher.LastFailure.err, c.err);
    EXPECT_EQ(d.ui.testResults, std::vector<std::string> {"not sent: " + reason});
    EXPECT_FALSE(testenv::Exists(path));
    EXPECT_FALSE(sink.Has(1));
  }
}

// A listener that counts the connections made to it.
class Listener {
 public:
  Listener() { server.listen(QHostAddress::LocalHost, 0); }
  int port() const { return server.serverPort(); }
  // A connection the kernel has taken is in the listening socket's queue:
  // looked at there, with no wait.
  bool Connected() { return server.hasPendingConnections() || server.waitForNewConnection(0); }
  QTcpServer server;
};

// A backup mail may run with nobody at the screen: incomplete settings fail
// it with what is missing and open nothing. A test mail, which the user
// asked for, says its settings are incomplete, for the window that asked to
// show the box and the preferences (editor::SendTestMail); the dispatch
// itself shows nothing either way.
TEST(MailDispatch, IncompleteSettingsFailABackupMailAndAskOnlyForATestMail) {
  struct Case {
    const char* name;
    std::string key;  // emptied preference, or "" for a destination that is no e-mail one
    bool test;
    std::string reason;  // of a backup mail
  } cases[] = {
      {"no sender", "txtEmailFrom", false, "Mail not sent: no sender address in Preferences"},
      {"no server", "txtServer", false, "Mail not sent: no SMTP server in Preferences"},
      {"not an e-mail destination", "", false, "Mail not sent: the destination has no e-mail address"},
      {"test mail, no server", "txtServer", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener;
    Dispatch d(listener.port());
    platform::msgbox_test::Reset();
    if (!c.key.empty()) SetPreference(c.key, "");
    d.dispatcher.MailAttachments = {};
    d.dispatcher.MailSent = true;
    d.dispatcher.MailDone = false;
    if (c.test) {
      d.dispatcher.MailTestMode = true;
    } else {
      d.dispatcher.PrepareBackupMail(c.key.empty() ? "" : "dest@receiver.test", "s", {});
      if (!c.key.empty()) {
        EXPECT_EQ(MailDispatcher::MissingSettings(), c.reason);
      }
    }
    d.dispatcher.SendMail();
    EXPECT_TRUE(d.dispatcher.MailDone);
    EXPECT_FALSE(d.dispatcher.MailSent);
    EXPECT_FALSE(listener.Connected());
    EXPECT_TRUE(platform::msgbox_test::Records().empty());
    EXPECT_EQ(d.ui.preferencesShown, 0);
    EXPECT_EQ(d.dispatcher.SettingsIncomplete, c.test);
    if (!c.test) {
      EXPECT_EQ(d.dispatcher.LastFailure.what, c.reason);
    }
  }
}

TEST(MailDispatch, UnsafeValuesAreRefusedBeforeConnecting) {
  const std::string folder = testenv::MakeScratchFolder("refuse");
  testenv::WriteFile(folder + "/a\nb.zip", "x");
  testenv::WriteFile(folder + "/good.zip", "x");
  struct Case {
    std::string from, to, subject;
    std::vector<std::string> files;
    std::string reason;
  } cases[] = {
      {"a@b.test\r\nRCPT TO:<x@y.test>",
       "dest@receiver.test",
       "s",
       {},
       "Mail not sent: the sender address holds a line break"},
      {"a@b.test", "dest@receiver.test\n", "s", {}, "Mail not sent: the recipient address holds a line break"},
      {"a@b.test",
       "dest@receiver.test",
       "Backup\r\nBcc: x@y.test",
       {},
       "Mail not sent: the subject holds a line break"},
      {"a@b.test",
       "dest@receiver.test",
       "s",
       {folder + "/good.zip", folder + "/a\nb.zip"},
       "Mail not sent: the attachment name holds a line break"},
      {"a@b.test",
       "dest@receiver.test> NOTIFY=SUCCESS",
       "s",
       {},
       "Mail not sent: the recipient address holds a blank, a bracket or a control character"},
      {"<a@b.test",
       "dest@receiver.test",
       "s",
       {},
       "Mail not sent: the sender address holds a blank, a bracket or a control character"},
      {"a@b.test",
       "dest@receiver.test\x7F",
       "s",
       {},
       "Mail not sent: the recipient address holds a blank, a bracket or a control character"},
      // No SMTPUTF8 is asked for, so an address beyond ASCII cannot go.
      {"a@b.test",
       "j\xC3\xB6rg@receiver.test",
       "s",
       {},
       "Mail not sent: the recipient address holds a character beyond ASCII, which this program cannot send"},
      {"b\xC3\xB6rn@sender.test",
       "dest@receiver.test",
       "s",
       {},
       "Mail not sent: the sender address holds a character beyond ASCII, which this program cannot send"},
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
    EXPECT_EQ(d.dispatcher.LastFailure.what, c.reason);
    ASSERT_FALSE(d.ui.statuses.empty());
    EXPECT_EQ(d.ui.statuses.back(), c.reason);
    EXPECT_FALSE(listener.Connected());
  }
  const std::string logFile = platform::ProgramFolder() + "/status.log";
  const std::string log = testenv::Exists(logFile) ? testenv::ReadFile(logFile) : std::string();
  // The run a backup mail is sent for logs its refusal, once.
  EXPECT_EQ(log.find("Mail not sent"), std::string::npos) << log;
  EXPECT_EQ(log.find("Bcc"), std::string::npos) << "the log names the field, not the value";
}

}  // namespace
