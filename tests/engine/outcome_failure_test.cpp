// A run's outcome keeps the failure its destination met whole: after a real
// run of each kind of destination the run's state holds the failure's
// number, the path it was met on and its errno (or the server's reply), not
// only the words the window shows.
#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/BackupRun.h"
#include "ftp/FtpSession.h"
#include "ftp/ftp_support.h"
#include "mail_run_support.h"
#include "platform/Failure.h"
#include "platform/FileOps.h"

using namespace runtest;

namespace {

class OutcomeFailure : public MailRunFixture {
 protected:
  void TearDown() override {
    platform::fileops::ClearFaults();
    MailRunFixture::TearDown();
  }

  // One run of the installed set: the failure its state ended with.
  platform::Failure RunForOutcome() {
    engine::BackupRun run(sink);
    run.SetDeadlines(ftpDeadlines);
    Listen(run);
    run.RunBackup(TestSet());
    EXPECT_FALSE(run.RunOK());
    EXPECT_FALSE(run.State().Succeeded());
    // The heading the window shows stays the reason as the status words it.
    EXPECT_EQ(run.State().Outcome(),
              "The backup could not be completed successfully: " + StoredStatus("Docs").substr(8));
    return run.State().Failure();
  }
};

TEST_F(OutcomeFailure, EachKindOfDestinationEndsWithTheFailureWhole) {
  ftptest::PyFtpd ftp;
  FTP_PEER_OR_SKIP(ftp);
  ftptest::FaultFtpd refusing;
  FTP_PEER_OR_SKIP(refusing);
  ::mkdir((refusing.root() + "/bk").c_str(), 0700);
  mailtest::Sink mail({"--reject-rcpt", "owner@receiver.test"});

  const std::string underFile = m_base + "/plain.txt/dest";
  const std::string full = m_base + "/full";
  const std::string unwritable = m_base + "/unwritable";
  // Which server, user and folder an FTP row delivers to.
  const auto ftpTo = [&](int port, const std::string& password, const std::string& user, const std::string& folder) {
    UseLocalFtp(1, port, password);
    TestSet().CurrentItem.Destinations[1].FTPUser = user;
    TestSet().CurrentItem.Destinations[1].FTPFolder = folder;
  };
  // A folder that stands, whose `op` fails with `err` below it.
  const auto faulty = [](const std::string& folder, const char* op, int err) {
    return [=] {
      ::mkdir(folder.c_str(), 0700);
      platform::fileops::InjectFault(op, folder, err);
    };
  };
  struct Case {
    const char* name;
    DestPlan dest;                  // 1 a folder, 2 FTP, 3 mail
    int compression;                // 0 plain copies, 1 one archive
    std::function<void()> arrange;  // after the set is installed
    std::int32_t code;
    std::string path;  // the path the failure was met on, or the start of it
    bool pathExact;
    int err;
  } cases[] = {
      {"folder under a regular file",
       {1, underFile},
       0,
       [&] { testenv::WriteFile(m_base + "/plain.txt", "a file, no folder"); },
       platform::fileops::kErrPathNotFound,
       underFile,
       true,
       ENOTDIR},
      {"folder that takes no working folder",
       {1, unwritable},
       0,
       faulty(unwritable, "mkdir", EACCES),
       platform::fileops::kErrPermission,
       unwritable + "/.quillon-partial-",  // the working folder, not the destination
       false,
       EACCES},
      // The copy's own failure, met in the delivery's working folder there.
      {"folder whose disk is full",
       {1, full},
       0,
       faulty(full, "write", ENOSPC),
       platform::fileops::kErrDiskFull,
       full + "/",
       false,
       ENOSPC},
      {"FTP folder refused",
       {2, ""},
       1,
       [&] { ftpTo(ftp.port(), ftp.password(), "quillon", "/missing"); },
       platform::kServerReplyBase + 550,
       "/missing",
       true,
       0},
      {"FTP archive store refused",
       {2, ""},
       1,
       [&] { ftpTo(refusing.port(), refusing.password(), "reader", "/bk"); },
       platform::kServerReplyBase + 550,
       "/bk/My_Backup.zip",
       true,
       0},
      {"FTP file store refused",
       {2, ""},
       0,
       [&] { ftpTo(refusing.port(), refusing.password(), "reader", "/bk"); },
       platform::kServerReplyBase + 550,
       m_src + "/",
       false,
       0},
      {"mail recipient refused",
       {3, ""},
       1,
       [&] {
         UsePort(mail.port());
         TestSet().CurrentItem.Destinations[1].EmailID = "owner@receiver.test";
       },
       550,
       "127.0.0.1",
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    modMail::Dispatcher().Attach(&timer, &ui);
    platform::SetNow(kRunTime);
    SetPlan s = BasicSet("");
    s.dests = {c.dest};
    s.compression = c.compression;
    s.useTimeStamp = 0;
    InstallSet(s);
    c.arrange();
    sink = RecordingSink {};
    const platform::Failure f = RunForOutcome();
    platform::fileops::ClearFaults();
    // A server's reply is its own code as the user reads it.
    EXPECT_EQ(platform::ShownNumber(f.code), platform::ShownNumber(c.code)) << f.what;
    if (c.pathExact) EXPECT_EQ(f.path, c.path) << f.what;
    else EXPECT_EQ(f.path.rfind(c.path, 0), 0u) << f.path << ": " << f.what;
    EXPECT_EQ(f.err, c.err) << f.what;
    EXPECT_EQ(f.what, StoredStatus("Docs").substr(8));
  }
}

}  // namespace
