// A failure met while a run stores a file reaches the run's outcome and its
// log line whole: the user's path, the numbered error and the system's word
// for it. Faults are injected where the run writes or reads an attachment,
// and servers that refuse (uploads, a log-in, a recipient) stand in for a
// destination that takes nothing.
#include <cerrno>
#include <cstring>
#include <sstream>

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

// Faults met while one listed file is stored: on its copy, wherever the
// delivery writes it (the copies are flushed together, so a flush fault fails
// the delivery as a whole, see the plain copies' tests, not one file); on the
// file itself as the cipher reads it, which is the file's own failure; on the
// working .bf the cipher writes, which names the working file in the log and
// its folder (where the disk is full) beside the user's file in the outcome.
TEST_F(FailurePaths, AFailedCopyNamesTheFileTheNumberAndTheCause) {
  enum class At { Copy, CipherRead, CipherWrite };
  const std::string file = m_src + "/report.doc";
  const std::string dest = m_base + "/dest";
  const std::string work = platform::ProgramFolder() + "/tmp/";
  const auto copied = [&](const std::string& numbered, int err) {
    return std::vector<std::string> {"Could not copy: " + numbered + " File: " + file + " (" + std::strerror(err) +
                                     ")"};
  };
  struct Case {
    At at;
    const char* op;
    int err;
    std::string status;               // the stored status, whole
    std::vector<std::string> logged;  // in the log, each
    std::string copyError;            // in the copy errors shown, or ""
    std::string fileWord = {};        // the loaded language's word for "File: ", which the log keeps
  } cases[] = {
      {At::Copy, "write", ENOSPC,
       "FAILURE 1 of 5 files could not be copied to " + dest + ": " + std::strerror(ENOSPC) + " (first: " + file + ")",
       copied("Error 61 Disk full", ENOSPC), "Error 61 Disk full\r\nFile: " + file},
      {At::Copy, "write", EIO,
       "FAILURE 1 of 5 files could not be copied to " + dest + ": " + std::strerror(EIO) + " (first: " + file + ")",
       copied("Error 75 Path/File access error", EIO), "Error 75 Path/File access error\r\nDatei: " + file,
       "Datei: "},
      {At::Copy, "rename", EPERM,
       "FAILURE 1 of 5 files could not be copied to " + dest + ": " + std::strerror(EPERM) + " (first: " + file + ")",
       copied("Error 70 Permission denied", EPERM), "Error 70 Permission denied\r\nFile: " + file},
      {At::Copy, "tmpfile", EACCES,
       "FAILURE 1 of 5 files could not be copied to " + dest + ": " + std::strerror(EACCES) + " (first: " + file + ")",
       copied("Error 70 Permission denied", EACCES), "Error 70 Permission denied\r\nFile: " + file},
      {At::CipherRead,
       "read",
       EACCES,
       "FAILURE 1 folders or files could not be read (first: " + file + ": " + std::strerror(EACCES) + ")",
       {"Could not read: " + file + ": " + std::strerror(EACCES)},
       ""},
      {At::CipherWrite,
       "write",
       ENOSPC,
       "FAILURE 1 of 5 files could not be copied (first: Error 61 Disk full in <written>, writing the working "
       "copy of " + file + ")",
       {"Could not encrypt: Error 61 Disk full File: " + work, std::string(" (") + std::strerror(ENOSPC) + ")",
        "Could not copy: Error 61 Disk full File: " + file},
       "Error 61 Disk full\r\nFile: " + file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + ": " + std::strerror(c.err) + (c.at == At::Copy ? "" : ", enciphered"));
    FreshState();
    platform::SetNow(kRunTime);
    platform::fileops::RemoveTree(dest);
    ::mkdir(dest.c_str(), 0700);
    SetPlan s = BasicSet(dest);
    s.useTimeStamp = 0;
    s.protect = c.at == At::Copy ? 0 : 1;
    InstallSet(s);
    sink = RecordingSink {};
    sink.translations.clear();
    if (!c.fileWord.empty()) sink.translations["MSG_COPY_ERROR_FILE"] = c.fileWord;
    const std::string op = c.op;
    const int err = c.err;
    // The folder of the working file the cipher wrote, as its log line names it.
    std::string written;
    const std::string at = c.at == At::Copy ? "Backing Up: " + file + " > " : "Encryting " + file;
    if (c.at == At::CipherRead) platform::fileops::InjectFault(op, file, err);
    sink.onLog = [&c, &written, op, err, at, work](const std::string& l) {
      // The copy's target is named on its line; the cipher's working file
      // lies below the program's tmp folder, and only this file's fails.
      if (c.at == At::Copy && l.rfind(at, 0) == 0) platform::fileops::InjectFault(op, l.substr(at.size()), err);
      if (c.at == At::CipherWrite && l == at) platform::fileops::InjectFault(op, work, err);
      if (c.at == At::CipherWrite && l.rfind("Could not encrypt: ", 0) == 0) {
        platform::fileops::ClearFaults();
        const std::string named = "File: " + work;
        if (const auto from = l.find(named); from != std::string::npos)
          written = platform::fileops::FolderOf(l.substr(from + 6, l.rfind(" (") - from - 6));
      }
    };
    Run();
    platform::fileops::ClearFaults();
    EXPECT_FALSE(lastRunOK);
    const std::string status = StoredStatus("Docs");
    std::string expected = c.status;
    if (const auto at = expected.find("<written>"); at != std::string::npos) {
      // The program's own folder, where the disk is full, not the user's file.
      EXPECT_EQ(written.rfind(work, 0), 0u) << written;
      expected.replace(at, 9, written);
    }
    EXPECT_EQ(status, expected);
    EXPECT_TRUE(Contains(sink.outcome, expected.substr(std::string("FAILURE ").size()))) << sink.outcome;
    for (const std::string& line : c.logged) EXPECT_TRUE(Contains(ReadLog(), line)) << line << "\n" << ReadLog();
    if (!c.copyError.empty()) {
      EXPECT_TRUE(Contains(lastCopyErrors, c.copyError)) << lastCopyErrors;
    }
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
    SetPlan s = FtpSet();
    s.compression = c.compression;
    s.useTimeStamp = 0;
    InstallSet(s);
    UseLocalFtp(1, server.port(), server.password(), true);
    TestSet().CurrentItem.Destinations[1].FTPUser = "reader";
    TestSet().CurrentItem.Destinations[1].FTPFolder = "/bk";
    sink = RecordingSink {};
    Run();
    EXPECT_FALSE(lastRunOK);
    const std::string status = StoredStatus("Docs");
    EXPECT_TRUE(Contains(status, c.shown)) << status;
    // The server's own reply code, not the number the failure carries.
    EXPECT_TRUE(Contains(status, ": 550 ")) << status;
    EXPECT_FALSE(Contains(status, "16550")) << status;
    EXPECT_TRUE(Contains(sink.outcome, c.shown)) << sink.outcome;
    EXPECT_FALSE(Contains(status, platform::ProgramFolder() + "/tmp")) << status;
    if (c.compression == 0) {
      EXPECT_TRUE(Contains(ReadLog(), "Could not copy: 550 ")) << ReadLog();
      EXPECT_TRUE(Contains(ReadLog(), " File: " + m_src + "/")) << ReadLog();
    }
  }
}

// A mail that fails keeps the server or the attachment it failed on and the
// reason: the outcome shows the reason as the mail dispatch gave it, the log
// line names the server too where the reason does not.
TEST_F(FailurePaths, AFailedMailKeepsTheServerOrAttachmentAndTheReason) {
  const std::string file = m_src + "/report.doc";
  struct Case {
    const char* name;
    int compression;
    std::string unreadable;  // the attachment whose reading fails with `err`, else the recipient is refused
    int err;
    std::vector<std::string> outcome;  // in the stored status and the outcome, each
    std::string logged;                // in the log
    std::string to = "owner@receiver.test";
    std::string once = {};  // said in one log line besides the run's outcome line
  } cases[] = {
      {"recipient refused",
       1,
       "",
       0,
       {"RCPT TO was refused: 550 No such user here"},
       "Could not send mail: RCPT TO was refused: 550 No such user here (127.0.0.1)"},
      // The one archive is made in the run's folder; once it is made, reading
      // it there to send it fails.
      {"archive unreadable",
       1,
       platform::ProgramFolder() + "/tmp",
       EACCES,
       {"Could not read the attachment: " + platform::ProgramFolder() + "/tmp/", "(Error 70 Permission denied)"},
       "Could not send mail: Could not read the attachment: " + platform::ProgramFolder() + "/tmp/"},
      // A set that kept an address beyond ASCII: refused before the server
      // is reached, and the log says "not sent" once.
      {"recipient beyond ASCII",
       1,
       "",
       0,
       {"Mail not sent: the recipient address holds a character beyond ASCII"},
       "Could not send mail: the recipient address holds a character beyond ASCII, which this program cannot send\r\n",
       "j\xC3\xB6rg@receiver.test",
       "holds a character beyond ASCII"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    modMail::Dispatcher().Attach(&timer, &ui);
    const std::string rcpt = "owner@receiver.test";
    mailtest::Sink server(c.unreadable.empty() ? std::vector<std::string> {"--reject-rcpt", rcpt}
                                               : std::vector<std::string> {});
    UsePort(server.port());
    SetPlan s = MailSet();
    s.compression = c.compression;
    InstallSet(s);
    TestSet().CurrentItem.Destinations[1].EmailID = c.to;
    sink = RecordingSink {};
    if (!c.unreadable.empty())
      sink.onLog = [&c](const std::string& l) {
        if (l == "Sending Mail") platform::fileops::InjectFault("read", c.unreadable, c.err);
      };
    Run();
    platform::fileops::ClearFaults();
    EXPECT_FALSE(lastRunOK);
    const std::string status = StoredStatus("Docs");
    for (const std::string& part : c.outcome) {
      EXPECT_TRUE(Contains(status, part)) << status;
      EXPECT_TRUE(Contains(sink.outcome, part)) << sink.outcome;
    }
    EXPECT_TRUE(Contains(ReadLog(), c.logged)) << ReadLog();
    EXPECT_FALSE(Contains(ReadLog(), "Could not send mail: Mail not sent")) << ReadLog();
    if (!c.once.empty()) {
      int saying = 0;
      std::istringstream log(ReadLog());
      for (std::string line; std::getline(log, line);)
        if (Contains(line, c.once) && !Contains(line, "Backup Complete: FAILURE")) ++saying;
      EXPECT_EQ(saying, 1) << ReadLog();
    }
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
       "FTP log-in to 127.0.0.1 failed: 530 "},
      {"closed during log-in", R"(["send","220 hi\r\n"],["expect","USER"],["close"])",
       "FTP log-in to 127.0.0.1 failed: the server closed the connection during log-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    platform::SetNow(kRunTime);
    ftptest::ScriptPeer server("[[" + c.script + "]]");
    FTP_PEER_OR_SKIP(server);
    SetPlan s = FtpSet();
    s.compression = 1;
    s.useTimeStamp = 0;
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
