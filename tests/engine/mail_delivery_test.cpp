// E-mail destinations end to end: a real backup run mails through the
// program's mail dispatch to aiosmtpd on 127.0.0.1.
#include <QTimer>

#include "common/test_set.h"
#include "common/threads.h"
#include "mail_run_support.h"
#include "perfile_support.h"

using namespace runtest;

namespace {

// Adds the mail destination's recipient, subject and body to an installed set, and reads zip
// entries through unzip; the sink server, port and run come from MailRunFixture.
class MailRun : public MailRunFixture {
 protected:
  // The set with its e-mail destination at `number`.
  void InstallMailSet(SetPlan s, int number = 1) {
    InstallSet(s);
    // Destinations is indexed by destination number, so the default fills slot 1, and the refusal
    // cases pass the mail's position plus one.
    DestinationInfo& d = TestSet().CurrentItem.Destinations[static_cast<size_t>(number)];
    d.EmailID = "owner@receiver.test";
    d.Subject = "Docs backup";
    // The set file keeps the body's line breaks as pilcrows.
    d.Body = "Weekly docs.\xC2\xB6See the archive.";
  }

  // The bytes of a zip entry as Info-ZIP unpacks them.
  static std::string Unpacked(const std::string& zip, const std::string& entry) {
    std::string out;
    EXPECT_EQ(testenv::Run("unzip -p " + Quote(zip) + " " + Quote(entry), &out), 0) << entry;
    return out;
  }
};

TEST_F(MailRun, OneArchiveGoesAsOneMessageToTheDestination) {
  mailtest::Sink server;
  UsePort(server.port());
  SetPlan s = MailSet();
  s.compression = 1;
  InstallMailSet(s);
  Run();

  EXPECT_TRUE(lastRunOK) << lastStatusText;
  EXPECT_EQ(StoredStatus("Docs"), "Success");
  ASSERT_TRUE(server.Has(1));
  EXPECT_FALSE(server.Has(2));
  const QJsonObject m = server.Message(1);
  EXPECT_EQ(mailtest::S(m["rcpt_tos"].toArray()[0]), "owner@receiver.test");
  EXPECT_EQ(mailtest::S(m["headers"].toObject()["Subject"]), "Docs backup");
  // The body's pilcrow must arrive as a CRLF line break, with the program's notice after a blank
  // line; rfind at position 0 tests for a prefix.
  EXPECT_EQ(mailtest::S(m["content"]).rfind("Weekly docs.\r\nSee the archive.\r\n\r\nThis is an automatic", 0), 0u)
      << mailtest::S(m["content"]).substr(0, 200);
  ASSERT_EQ(m["attachments"].toArray().size(), 1);
  EXPECT_EQ(mailtest::S(m["attachments"].toArray()[0]), "My_Backup.zip");
  const std::string zip = m_base + "/mailed.zip";
  testenv::WriteFile(zip, server.Attachment(1, 0));
  EXPECT_EQ(testenv::Run("unzip -tqq " + Quote(zip)), 0);
  for (const char* f : {"A.txt", "a.txt", "report.doc", "report.doc.zip", "sub/deep.bin"})
    EXPECT_EQ(Unpacked(zip, (m_src + "/" + f).substr(1)), testenv::ReadFile(m_src + "/" + f)) << f;
  // A mail destination writes no version lines into the set text.
  EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  EXPECT_TRUE(TmpEntries().empty()) << "the run folder is gone";
  EXPECT_EQ(sink.mailEnds, std::vector<std::string> {"sent"});
}

TEST_F(MailRun, FileByFileEncipheredCopiesGoAsOneBlockEach) {
  mailtest::Sink server;
  UsePort(server.port());
  SetPlan s = MailSet();
  s.compression = 2;
  s.protect = 1;
  InstallMailSet(s);
  Run();

  EXPECT_TRUE(lastRunOK) << lastStatusText;
  ASSERT_TRUE(server.Has(1));
  const QJsonArray names = server.Message(1)["attachments"].toArray();
  ASSERT_EQ(names.size(), 5);
  std::vector<std::string> got;
  for (int i = 0; i < names.size(); ++i) {
    const std::string name = mailtest::S(names[i]);
    got.push_back(name);
    // The name must be longer than ".zip.bf", seven characters, before its end can be compared.
    ASSERT_GT(name.size(), 7u);
    ASSERT_EQ(name.substr(name.size() - 7), ".zip.bf");
    const std::string bf = m_base + "/" + std::to_string(i) + ".bf";
    const std::string zip = m_base + "/" + std::to_string(i) + ".zip";
    testenv::WriteFile(bf, server.Attachment(1, i));
    modHEX::DecryptFile(bf, zip, s.password);
    std::string entries;
    // unzip -Z1 lists one entry per line, and each per-file archive holds a single entry, so
    // dropping the final newline leaves its name, the source path without its leading slash.
    ASSERT_EQ(testenv::Run("unzip -Z1 " + Quote(zip), &entries), 0);
    ASSERT_FALSE(entries.empty());
    entries.pop_back();
    EXPECT_EQ(Unpacked(zip, entries), testenv::ReadFile("/" + entries)) << name;
  }
  std::sort(got.begin(), got.end());
  // The five source files give five attachments; report.doc.zip, though already a zip, is packed
  // again into report.doc.zip.zip.
  EXPECT_EQ(got, (std::vector<std::string> {"A.txt.zip.bf", "a.txt.zip.bf", "deep.bin.zip.bf", "report.doc.zip.bf",
                                            "report.doc.zip.zip.bf"}));
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(Snapshot(), m_snapshot) << "no temporaries beside the sources";
}

// One archive per file, packed side by side on four threads, with and
// without the cipher (one case each, so CTest runs them side by side): the
// mail holds every file whole, attached in list order.
class MailRunPerFile : public MailRun, public testing::WithParamInterface<int> {};

TEST_P(MailRunPerFile, OneArchivePerFileAttachesEveryFileInListOrder) {
  const int protect = GetParam();
  // Four workers pack the per-file archives side by side; WorkersRunning must be zero at the end,
  // so no worker outlives the run.
  testthreads::Threads four(4);
  const std::vector<std::string> many = perfiletest::WriteMany(m_src + "/many", 30);
  mailtest::Sink server;
  UsePort(server.port());
  SetPlan s = MailSet();
  s.compression = 2;
  s.protect = protect;
  InstallMailSet(s);
  std::vector<std::string> log;
  // A fresh sink drops anything recorded before; its log lines name each file as it is compressed,
  // which gives the order the attachments must follow.
  sink = RecordingSink {};
  sink.onLog = [&](const std::string& line) { log.push_back(line); };
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  ASSERT_TRUE(server.Has(1));
  const QJsonArray names = server.Message(1)["attachments"].toArray();
  const std::vector<std::string> packed = perfiletest::Logged(log, "Compressing ");
  // Attachments are matched to logged sources by position: attachment i must carry the i-th source
  // compressed.
  ASSERT_EQ(static_cast<size_t>(names.size()), packed.size());
  const std::string suffix = protect ? ".zip.bf" : ".zip";
  std::vector<std::string> order;
  for (int i = 0; i < names.size(); ++i) {
    const std::string& source = packed[static_cast<size_t>(i)];
    EXPECT_EQ(mailtest::S(names[i]), modGeneral::Basename(source) + suffix);
    const std::string stored = m_base + "/attached" + suffix;
    testenv::WriteFile(stored, server.Attachment(1, i));
    EXPECT_TRUE(perfiletest::Unpacked(stored, m_base, protect ? s.password : "") == testenv::ReadFile(source))
        << source;
    // Only the thirty files under many are compared with the set's listed order; the other sources
    // are checked for content alone.
    if (source.rfind(m_src + "/many/", 0) == 0) order.push_back(source);
  }
  EXPECT_EQ(order, perfiletest::Listed("Docs", m_src + "/many"));
  EXPECT_EQ(order.size(), many.size());
  // Every file below the source folder was packed, none skipped.
  EXPECT_EQ(packed.size(), FilesBelow(m_src).size());
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(testthreads::WorkersRunning(), 0);
}

INSTANTIATE_TEST_SUITE_P(, MailRunPerFile, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                           // Names the two instances after the parameter.
                           return std::string(info.param ? "enciphered" : "plain");
                         });

TEST_F(MailRun, RefusedAndUnansweredMailsFailTheDestination) {
  // mailAt is the mail destination's zero-based place in dests; rotation and status belong to the
  // whole run.
  struct Case {
    const char* name;
    std::string rejected;  // a recipient the sink refuses; "" for a server that never answers
    std::vector<DestPlan> dests;
    int mailAt;
    int rotation;
    std::string status;
  } cases[] = {
      {"recipient refused", "owner@receiver.test", {{3, ""}}, 0, 1, "FAILURE RCPT TO was refused: 550 No such user here"},
      {"silent server", "", {{3, ""}}, 0, 1, "FAILURE No greeting from 127.0.0.1 - timed out"},
      {"folder, then a refused mail",
       "owner@receiver.test",
       {{1, "lan"}, {3, ""}},
       1,
       2,
       "FAILURE (Destination1 LAN = Success) (Destination2 EMAIL = FAILURE) Destination 2 (E-mail): RCPT TO was refused: "
       "550 No such user here"},
      // A mail time-out is that destination's failure, not the run's cancel.
      {"silent server, then a folder", "", {{3, ""}, {1, "lan"}}, 0, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from FreshState and attaches the mail dispatcher to the fixture's timer and
    // window again, as SetUp does for the first.
    FreshState();
    modMail::Dispatcher().Attach(&timer, &ui);
    std::unique_ptr<mailtest::Sink> server;
    std::unique_ptr<mailtest::Script> silent;
    // With no refused recipient the case uses a scripted server that never greets; a 3 ms timer
    // lets the mail's wait for a greeting run out quickly, while the refusing sink keeps a 50 ms
    // timer.
    if (c.rejected.empty()) {
      silent = std::make_unique<mailtest::Script>("no-greeting");
      UsePort(silent->port());
      timer.setInterval(3);
    } else {
      server = std::make_unique<mailtest::Sink>(std::vector<std::string> {"--reject-rcpt", c.rejected});
      UsePort(server->port());
      timer.setInterval(50);
    }
    SetPlan s = SetTo(c.dests);
    // Each case's set starts without lines: a version of an earlier case,
    // which nothing proves its own now, goes first.
    for (DestPlan& d : s.dests)
      if (d.type == 1) {
        platform::fileops::RemoveTree(m_base + "/" + d.folder);
        d.folder = Dest(d.folder);
      }
    s.rotation = c.rotation;
    s.compression = 1;
    // InstallMailSet takes the destination number, one more than the mail's place in dests.
    InstallMailSet(s, c.mailAt + 1);
    sink.mailEnds.clear();
    Run();
    EXPECT_FALSE(lastRunOK);
    if (server) {
      // A refusal reaches the window.
      ASSERT_EQ(sink.mailEnds.size(), 1u);
      // A refusal's end line starts with "not sent".
      EXPECT_EQ(sink.mailEnds[0].rfind("not sent", 0), 0u) << sink.mailEnds[0];
    }
    if (!c.status.empty()) {
      EXPECT_EQ(StoredStatus("Docs"), c.status);
    } else {
      // Where a folder follows the silent server, only the time-out words are looked for anywhere
      // in the status, not the whole text.
      EXPECT_NE(StoredStatus("Docs").find("No greeting from 127.0.0.1 - timed out"), std::string::npos)
          << StoredStatus("Docs");
    }
    EXPECT_FALSE(lastRunCancelled) << "a mail's failure cancelled its run";
    const auto versions = VersionLines(modGeneral::ReadSetText("Docs"));
    // The mail destination gets no version line, so there is one fewer than destinations: none for
    // a lone mail, one when a folder is present.
    EXPECT_EQ(versions.size(), c.dests.size() - 1) << "only the folder gets a version line";
    EXPECT_TRUE(TmpEntries().empty());
    if (server) {
      // A refused recipient leaves the sink with no message.
      EXPECT_FALSE(server->Has(1));
    }
  }
}

}  // namespace
