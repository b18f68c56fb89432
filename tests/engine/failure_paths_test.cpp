// A failure met while a run stores a file reaches the run's outcome and its
// log line whole: the user's path, the numbered error and the system's word
// for it. Faults are injected where the run writes or reads an attachment,
// and servers that refuse (uploads, a log-in, a recipient) stand in for a
// destination that takes nothing.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "common/test_set.h"
#include "engine/FtpDestination.h"
#include "ftp/ftp_support.h"
#include "mail_run_support.h"
#include "platform/ProgramFolder.h"
#include "run_support.h"

using namespace runtest;

namespace {

class FailurePaths : public MailRunFixture {};

// Faults on the copy of one listed file, wherever the delivery writes it. The
// copies are flushed together, so a flush fault fails the delivery as a whole
// (see the plain copies' tests), not one file.
TEST_F(FailurePaths, AFailedCopyNamesTheFileTheNumberAndTheCause) {
  struct Case {
    const char* op;
    int err;
    std::string numbered;
  } cases[] = {
      {"write", ENOSPC, "Error 61 Disk full"},           {"write", EIO, "Error 75 Path/File access error"},
      {"rename", EPERM, "Error 70 Permission denied"},
      {"tmpfile", EACCES, "Error 70 Permission denied"},
  };
  for (const auto& c : cases) {
    const std::string cause = std::strerror(c.err);
    SCOPED_TRACE(std::string(c.op) + ": " + cause);
    FreshState();
    platform::SetNow(kRunTime);
    const std::string dest = m_base + "/dest";
    platform::fileops::RemoveTree(dest);
    ::mkdir(dest.c_str(), 0700);
    SetPlan s = BasicSet(dest);
    s.useTimeStamp = 0;
    InstallSet(s);
    sink = RecordingSink {};
    const std::string op = c.op;
    const int err = c.err;
    sink.onLog = [op, err](const std::string& l) {
      const auto arrow = l.find(" > ");
      if (l.rfind("Backing Up: ", 0) == 0 && l.size() > 11 && l.compare(l.size() - 11, 11, "/report.doc") == 0)
        platform::fileops::InjectFault(op, l.substr(arrow + 3), err);
    };
    Run();
    platform::fileops::ClearFaults();
    const std::string file = m_src + "/report.doc";
    EXPECT_FALSE(lastRunOK);
    const std::string status = StoredStatus("Docs");
    EXPECT_EQ(status, "FAILURE 1 of 5 files could not be copied to " + dest + ": " + cause + " (first: " + file + ")");
    EXPECT_TRUE(Contains(sink.outcome, cause + " (first: " + file + ")")) << sink.outcome;
    EXPECT_TRUE(Contains(ReadLog(), "Could not copy: " + c.numbered + " File: " + file + " (" + cause + ")"))
        << ReadLog();
    EXPECT_TRUE(Contains(lastCopyErrors, c.numbered + "\r\nFile: " + file)) << lastCopyErrors;
  }
}

// A server that refuses every upload: each file's refusal keeps the user's
// path and the server's reply to the log, and the outcome names the first.
TEST_F(FailurePaths, AnUploadRefusedKeepsThePathAndTheReply) {
  ftptest::FaultFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  struct Case {
    int compression;
    std::string shown;  // the path the outcome names
  } cases[] = {
      {0, m_src + "/"},
      {1, "/bk/My_Backup.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("compression " + std::to_string(c.compression));
    FreshState();
    platform::SetNow(kRunTime);
    SetPlan s = BasicSet("");
    s.compression = c.compression;
    s.useTimeStamp = 0;
    s.dests = {{2, ""}};
    InstallSet(s);
    UseLocalFtp(1, server.port(), server.password(), true);
    TestSet().CurrentItem.Destinations[1].FTPUser = "reader";
    TestSet().CurrentItem.Destinations[1].FTPFolder = "/bk";
    sink = RecordingSink {};
    Run();
    EXPECT_FALSE(lastRunOK);
    const std::string status = StoredStatus("Docs");
    EXPECT_TRUE(Contains(status, c.shown)) << status;
    EXPECT_TRUE(Contains(status, "16550")) << status;
    EXPECT_TRUE(Contains(sink.outcome, c.shown)) << sink.outcome;
    EXPECT_FALSE(Contains(status, platform::ProgramFolder() + "/tmp")) << status;
    if (c.compression == 0) {
      EXPECT_TRUE(Contains(ReadLog(), "Could not copy: Error 16550 ")) << ReadLog();
      EXPECT_TRUE(Contains(ReadLog(), " File: " + m_src + "/")) << ReadLog();
    }
  }
}

// A mail that fails keeps the server or the attachment it failed on and the
// reason: the outcome shows the reason as the mail dispatch gave it, the log
// line names the server too where the reason does not.
TEST_F(FailurePaths, AFailedMailKeepsTheServerOrAttachmentAndTheReason) {
  struct Case {
    const char* name;
    bool refuseRecipient;  // else the attachment cannot be read
    std::string outcome;   // in the stored status and the outcome
    std::string logged;    // in the log
  } cases[] = {
      {"recipient refused", true, "RCPT TO refused: 550 No such user here",
       "Could not send mail: RCPT TO refused: 550 No such user here (127.0.0.1)"},
      {"attachment unreadable", false, "(Error 70 Permission denied)",
       "Could not send mail: Could not read the attachment: " + platform::ProgramFolder() + "/tmp/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    modMail::Dispatcher().Attach(&socket, &timer, &ui);
    const std::string rcpt = "owner@receiver.test";
    mailtest::Sink server(c.refuseRecipient ? std::vector<std::string> {"--reject-rcpt", rcpt}
                                            : std::vector<std::string> {});
    UsePort(server.port());
    SetPlan s = BasicSet("");
    s.dests = {{3, ""}};
    s.compression = 1;
    InstallSet(s);
    TestSet().CurrentItem.Destinations[1].EmailID = rcpt;
    sink = RecordingSink {};
    // The one archive is made in the run's folder; once it is made, reading
    // it there to send it fails.
    if (!c.refuseRecipient)
      sink.onLog = [](const std::string& l) {
        if (l == "Sending Mail") platform::fileops::InjectFault("read", platform::ProgramFolder() + "/tmp", EACCES);
      };
    Run();
    platform::fileops::ClearFaults();
    EXPECT_FALSE(lastRunOK);
    const std::string status = StoredStatus("Docs");
    EXPECT_TRUE(Contains(status, c.outcome)) << status;
    EXPECT_TRUE(Contains(sink.outcome, c.outcome)) << sink.outcome;
    EXPECT_TRUE(Contains(ReadLog(), c.logged)) << ReadLog();
    EXPECT_FALSE(server.Has(1));
  }
}

// A log-in that fails keeps the server and the reason to the outcome and the
// log line: a refused password (the server's reply with its number), a server
// that closes the connection while logging in.
TEST_F(FailurePaths, AFailedFtpLogInKeepsTheServerAndTheReason) {
  struct Case {
    const char* name;
    std::string script;
    std::string shown;  // in the stored status, the outcome and the log
  } cases[] = {
      {"password refused",
       R"(["send","220 hi\r\n"],["expect","USER"],["send","331 password\r\n"],["expect","PASS"],)"
       R"(["send","530 Login incorrect.\r\n"])",
       "FTP log-in to 127.0.0.1 failed: 16530 "},
      {"closed during log-in", R"(["send","220 hi\r\n"],["expect","USER"],["close"])",
       "FTP log-in to 127.0.0.1 failed: the server closed the connection during log-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    platform::SetNow(kRunTime);
    ftptest::ScriptPeer server("[[" + c.script + "]]");
    FTP_PEER_OR_SKIP(server);
    SetPlan s = BasicSet("");
    s.compression = 1;
    s.useTimeStamp = 0;
    s.dests = {{2, ""}};
    InstallSet(s);
    UseLocalFtp(1, server.port(), "pw", true);
    sink = RecordingSink {};
    Run();
    EXPECT_FALSE(lastRunOK);
    const std::string status = StoredStatus("Docs");
    EXPECT_TRUE(Contains(status, c.shown)) << status;
    EXPECT_TRUE(Contains(sink.outcome, c.shown)) << sink.outcome;
    EXPECT_TRUE(Contains(ReadLog(), c.shown)) << ReadLog();
  }
}

}  // namespace
