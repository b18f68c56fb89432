// The restore run against pyftpdlib: versions fetched from their folder on
// the server, files the server refuses, a refused log-in and a server that
// never answers.
#include <algorithm>

#include <QStatusBar>

#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/test_set.h"
#include "common/peers.h"
#include "storage/FtpVersionRemoval.h"
#include "engine/run_support.h"
#include "foundation/SetFile.h"
#include "foundation/modRegistry.h"
#include "ftpview/FtpDestinationBox.h"
#include "ftp/FtpSession.h"
#include "ftpview/frmFTPBrowse.h"
#include "ftp/ftp_support.h"
#include "platform/FormModel.h"
#include "platform/ProgramFolder.h"
#include "restore/VersionRows.h"
#include "storage/Storage.h"
#include "restore_support.h"

namespace {

using namespace restore_test;
using restore::RestoreRun;

class FtpRestore : public RestoreFixture {
 protected:
  // The scene's version folder, put on the server as /bk/v1.
  template <class Server>
  static void Upload(const Scene& s, const Server& server) {
    ASSERT_EQ(Sh("mkdir -p " + Quote(server.root() + "/bk") + " && cp -r " + Quote(s.version) + " " +
                 Quote(server.root() + "/bk/v1")),
              0);
  }

  static RestoreRequest FtpRequest(const Scene& s, int compression, int encryption, int port,
                                   const std::string& password) {
    RestoreRequest r = s.Request(compression, encryption);
    r.Version.kind = "FTP";
    r.Version.folder = "/bk/v1/";  // the trailing "/" must not double
    r.Version.host = "127.0.0.1";
    r.Version.port = std::to_string(port);
    r.Version.user = "quillon";
    r.Version.password = modRegistry::ToggleCharHighBit(std::string(password));
    return r;
  }

  RestoreRun::End Run(const RestoreRequest& r, int ticks = 200,
                      std::chrono::milliseconds tick = std::chrono::milliseconds(50)) {
    return RestoreFixture::Run(r, [&](RestoreRun& run) { run.SetFtpWatchdog(ticks, tick); });
  }

  long Logged(const std::string& start) const {
    return std::count_if(sink.logged.begin(), sink.logged.end(),
                         [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }

  // The outcome of a restore that one cause left whole: the cause once,
  // first, then every listed file as a bare path; the log alike.
  void ExpectToldOnce(const std::string& cause, const std::vector<std::string>& files) {
    std::string expected = "Restore incomplete.\r\n" + cause + "\r\nThe following files could not be restored:";
    for (const std::string& f : files) expected += "\r\n" + f;
    EXPECT_EQ(status, expected);
    const auto heading = std::find(sink.logged.begin(), sink.logged.end(), "Restore incomplete.");
    ASSERT_NE(heading, sink.logged.end());
    std::vector<std::string> logged(heading + 1,
                                    std::min(heading + 3 + static_cast<long>(files.size()), sink.logged.end()));
    std::vector<std::string> told {cause, "The following files could not be restored:"};
    told.insert(told.end(), files.begin(), files.end());
    EXPECT_EQ(logged, told);
  }
};

TEST_F(FtpRestore, EachPackingModeComesFromTheVersionsFolder) {
  struct Case {
    int compression;
    int encryption;
    bool passive;
  } cases[] = {{1, 1, true}, {1, 0, false}, {2, 0, true}, {2, 1, false}, {0, 1, true}};
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.compression) + " cipher " + std::to_string(c.encryption) +
                 (c.passive ? " passive" : " active"));
    Scene s;
    s.Store(c.compression, c.encryption);
    s.WriteList();
    Sh("rm -rf " + Quote(server.root() + "/bk"));
    Upload(s, server);
    RestoreRequest r = FtpRequest(s, c.compression, c.encryption, server.port(), server.password());
    r.FtpPassive = c.passive;
    EXPECT_EQ(Run(r), RestoreRun::End::Finished);
    EXPECT_EQ(status, "Done!");
    for (const auto& f : failures) ADD_FAILURE() << f.path << ": " << f.reason;
    // The downloads show how far they have come (against the size the
    // server announced, when it did).
    EXPECT_FALSE(sink.progress.empty());
    for (const auto& [bytes, total] : sink.progress) EXPECT_TRUE(bytes >= 0 && (total < 0 || bytes <= total)) << bytes;
    EXPECT_EQ(Sh("diff -r " + Quote(s.src) + " " + Quote(s.fresh + "/" + Rest(s.src))), 0);
    if (c.compression == 1) {
      const std::string remote = "/bk/v1/My_Backup.zip" + std::string(c.encryption ? ".bf" : "");
      EXPECT_EQ(Logged("Downloading File: " + remote + " > "), 1);
      EXPECT_EQ(std::count(sink.statuses.begin(), sink.statuses.end(), "FTP: Downloading " + remote + "..."), 1);
    }
    sink = {};
  }
}

TEST_F(FtpRestore, AFileTheServerRefusesFailsAloneAndLeavesNoShortFile) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  Scene s;
  s.Store(0, 0);
  s.WriteList();
  Upload(s, server);
  const std::string gone = s.files[1];
  ASSERT_EQ(Sh("rm " + Quote(server.root() + "/bk/v1/" + Rest(gone))), 0);

  EXPECT_EQ(Run(FtpRequest(s, 0, 0, server.port(), server.password())), RestoreRun::End::Finished);
  // The copy that did not arrive is a file not found, and the log says to
  // check the log-in.
  EXPECT_EQ(status.rfind("Restore incomplete.\r\nThe following files could not be restored (file not found error):\r\n" +
                             gone + ": ",
                         0),
            0u)
      << status;
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].path, gone);
  EXPECT_TRUE(failures[0].notFound);
  EXPECT_NE(failures[0].reason.find("550"), std::string::npos) << failures[0].reason;
  EXPECT_EQ(Logged("Download Failed - Check Login"), 1);
  EXPECT_NE(::access(s.Restored(gone).c_str(), F_OK), 0) << "no empty or short file is placed";
  for (const auto& f : s.files) {
    if (f != gone) {
      EXPECT_EQ(testenv::ReadFile(s.Restored(f)), testenv::ReadFile(f)) << f;
    }
  }
}

// A server that sends half of a file and confirms it: in mode 0 that file
// is not restored, not placed short, and the restore does not end "Done!".
TEST_F(FtpRestore, AFileTheServerCutsShortIsNotRestored) {
  ftptest::FaultFtpd server;
  FTP_PEER_OR_SKIP(server);
  Scene s;
  s.Add("short.txt", std::string(1000, 'x'));
  s.Store(0, 0);
  s.WriteList();
  Upload(s, server);
  const std::string cut = s.files.back();

  EXPECT_EQ(Run(FtpRequest(s, 0, 0, server.port(), server.password())), RestoreRun::End::Finished);
  EXPECT_EQ(status.rfind("Restore incomplete.", 0), 0u) << status;
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].path, cut);
  EXPECT_NE(failures[0].reason.find("The download ended after 500 of 1000 bytes."), std::string::npos)
      << failures[0].reason;
  EXPECT_NE(::access(s.Restored(cut).c_str(), F_OK), 0);
  for (const auto& f : s.files) {
    if (f != cut) {
      EXPECT_EQ(testenv::ReadFile(s.Restored(f)), testenv::ReadFile(f)) << f;
    }
  }
}

TEST_F(FtpRestore, ARefusedLogInFailsEveryFileAndPlacesNothing) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  Scene s;
  s.Store(1, 0);
  s.WriteList();
  Upload(s, server);
  // An archive a backup left in tmp/ must never be taken for the version.
  platform::fileops::MakeFolder(platform::ProgramFolder() + "/tmp", 0700);
  testenv::WriteFile(platform::ProgramFolder() + "/tmp/My_Backup.zip", testenv::ReadFile(s.version + "/My_Backup.zip"));

  EXPECT_EQ(Run(FtpRequest(s, 1, 0, server.port(), "not-the-password")), RestoreRun::End::Finished);
  platform::fileops::RemoveFile(platform::ProgramFolder() + "/tmp/My_Backup.zip");
  ASSERT_EQ(failures.size(), s.files.size());
  for (const auto& f : failures) EXPECT_NE(f.reason.find("refused"), std::string::npos) << f.reason;
  // The refusal is the server's, not the archive's: said once, and the files
  // it left below it.
  const std::string said = "the FTP log-in to 127.0.0.1 was refused (530 ";
  ASSERT_EQ(failures[0].reason.rfind(said, 0), 0u) << failures[0].reason;
  const std::string refusal = "T" + failures[0].reason.substr(1);
  ExpectToldOnce(refusal, s.files);
  EXPECT_NE(::access(s.fresh.c_str(), F_OK), 0) << "nothing is placed";
  EXPECT_EQ(Logged("FTP: Log-in refused."), 1);
  EXPECT_EQ(Logged("FTP: Connection Failed"), 0) << "a refused log-in is not retried";

  // File by file: the refusal holds for every later file without a new try.
  sink = {};
  Scene t;
  t.Store(0, 0);
  t.WriteList();
  Sh("rm -rf " + Quote(server.root() + "/bk"));
  Upload(t, server);
  EXPECT_EQ(Run(FtpRequest(t, 0, 0, server.port(), "not-the-password")), RestoreRun::End::Finished);
  EXPECT_EQ(failures.size(), t.files.size());
  ExpectToldOnce(refusal, t.files);
  EXPECT_EQ(Logged("FTP: Log-in refused."), 1);
  EXPECT_NE(::access(t.fresh.c_str(), F_OK), 0);
}

TEST_F(FtpRestore, ASilentServerIsTriedFourTimesThenTheRunFinishes) {
  peers::SilentServer silent;  // takes connections, never greets
  Scene s;
  s.Store(0, 0);
  s.WriteList();
  RestoreRequest r = FtpRequest(s, 0, 0, silent.port(), "pw");
  EXPECT_EQ(Run(r, 3, std::chrono::milliseconds(10)), RestoreRun::End::Finished);
  EXPECT_FALSE(control.Cancelled()) << "the watchdog gives up without the cancel flag";
  EXPECT_EQ(Logged("FTP: Connection Failed"), 4);
  EXPECT_EQ(failures.size(), s.files.size());
  EXPECT_EQ(FailureOf(s.files.back()), "could not connect to 127.0.0.1: no answer");
  ExpectToldOnce("Could not connect to 127.0.0.1: no answer", s.files);
  EXPECT_EQ(sink.countdownSteps, 1);
}

// Behind each FTP reason the failure met stays whole: the server's reply
// with the remote path a file was fetched from, or the watchdog's "no
// answer"; so too behind the reason a version cannot be browsed.
TEST_F(FtpRestore, TheFailureBehindAnFtpReasonIsKept) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  peers::SilentServer silent;
  Scene s;
  s.Store(0, 0);
  s.WriteList();
  Upload(s, server);
  const std::string gone = s.files[1];
  ASSERT_EQ(Sh("rm " + Quote(server.root() + "/bk/v1/" + Rest(gone))), 0);
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    int port;
    std::string password;
    int ticks;
    std::int32_t code;
    std::string path;
  };
  const Case cases[] = {
      {"a refused log-in", server.port(), "not-the-password", 200, platform::kServerReplyBase + 530, ""},
      {"a silent server", silent.port(), "pw", 3, ftp::FtpSession::kErrNoAnswer, ""},
      {"a refused file", server.port(), server.password(), 200, platform::kServerReplyBase + 550,
       "/bk/v1/" + Rest(gone)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink = {};
    EXPECT_EQ(Run(FtpRequest(s, 0, 0, c.port, c.password), c.ticks, c.ticks == 3 ? 10ms : 50ms),
              RestoreRun::End::Finished);
    const auto f = std::find_if(failures.begin(), failures.end(), [&](const auto& n) { return n.path == gone; });
    ASSERT_NE(f, failures.end());
    EXPECT_EQ(f->failure.code, c.code) << f->reason;
    EXPECT_EQ(f->failure.path, c.path);
  }

  std::vector<std::string> names;
  RestoreRun browse(sink, prompt, control);
  browse.SetFtpWatchdog(200, 50ms);
  EXPECT_NE(browse.VersionFiles(FtpRequest(s, 0, 0, server.port(), "not-the-password"), names).find("refused"),
            std::string::npos);
  EXPECT_EQ(browse.VersionFailure().code, platform::kServerReplyBase + 530);

  // A single archive whose download finds no room for the working folder:
  // the version is unreadable for that reason, and the next listing is
  // read as usual.
  const std::string tmp = platform::ProgramFolder() + "/tmp";
  platform::fileops::InjectFault("mkdir", tmp + "/restore", ENOSPC);
  EXPECT_EQ(browse.VersionFiles(FtpRequest(s, 1, 0, server.port(), server.password()), names),
            "the working folder could not be created (No space left on device)");
  EXPECT_EQ(browse.VersionFailure().err, ENOSPC);
  EXPECT_FALSE(browse.Running());
  platform::fileops::ClearFaults();
  EXPECT_EQ(browse.VersionFiles(FtpRequest(s, 0, 0, server.port(), server.password()), names), "");
  EXPECT_FALSE(names.empty());
}

// Versions that real backup runs delivered to the server, restored from the
// picker's row into a new folder.
class FtpRoundTrip : public runtest::RunFixture {
 protected:
  struct NoSources : modGeneral::SourceNodesView {
    int Count() const override { return 0; }
    bool Checked(int) const override { return false; }
    std::string Text(int) const override { return {}; }
  };
};

// Empty folders too: made on the server, given back with their modes and
// times.
TEST_F(FtpRoundTrip, BackedUpVersionsComeBackAsTheyWere) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  restore_test::AddEmptyFolders(m_src);
  // The destination's passive switch decides the mode of the backup's data
  // connections and of the restore's.
  struct Case {
    int compression;
    int protect;
    bool passive;
  } cases[] = {{1, 1, true}, {1, 0, false}, {2, 0, true}, {0, 1, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("Compression " + std::to_string(c.compression) + " ProtectData " + std::to_string(c.protect) +
                 (c.passive ? " passive" : " active"));
    const char* mode = c.passive ? "PASV" : "PORT";
    const char* other = c.passive ? "PORT" : "PASV";
    runtest::SetPlan plan = FtpSet();
    plan.compression = c.compression;
    plan.protect = c.protect;
    runtest::InstallSet(plan);
    DestinationInfo& d = TestSet().CurrentItem.Destinations[1];
    d.FTPHost = "127.0.0.1";
    d.FTPPort = std::to_string(server.port());
    d.FTPUser = "quillon";
    d.FTPPass = server.password();
    d.FTPFolder = "/bk/run" + std::to_string(++n);
    ::mkdir((server.root() + d.FTPFolder).c_str(), 0700);
    d.FTPPassive = c.passive ? -1 : 0;
    const BackupItem item = TestSet().CurrentItem;
    size_t before = server.Commands().size();
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText << " " << lastCopyErrors;
    EXPECT_GT(server.Count(mode, before), 0);
    EXPECT_EQ(server.Count(other, before), 0);

    auto r = restore_test::NewestVersionRequest("Docs", m_base + "/new" + std::to_string(n));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->Version.IsFtp());
    // The picker reads the switch from the set as the editor saves it (the
    // fixture's set file names no real server).
    r->FtpPassive = storage::PassiveFor(modGeneral::NewSetText(item, NoSources {}), r->Version);

    restore_test::WindowlessRestore restoring;
    before = server.Commands().size();
    restoring.Run(*r);
    EXPECT_EQ(restoring.status, "Done!");
    EXPECT_GT(server.Count(mode, before), 0);
    EXPECT_EQ(server.Count(other, before), 0);
    EXPECT_EQ(testenv::Run("diff -r " + testenv::Quote(m_src) + " " +
                           testenv::Quote(r->NewFolder + "/" + restore_test::Rest(m_src))),
              0);
    restore_test::ExpectEmptyFolders(r->NewFolder + "/" + restore_test::Rest(m_src));
    EXPECT_TRUE(restoring.noFolderLeft);
  }
}

// A log-in the server refuses for good ends the backup's destination and the
// restore's fetching alike, on the first attempt; a transient refusal is
// tried again by both.
TEST_F(FtpRoundTrip, BackupAndRestoreTakeARefusedLogInAlike) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ftptest::ScriptPeer busy(R"([[["send","421 too many users\r\n"]]])");
  FTP_PEER_OR_SKIP(busy);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  runtest::SetPlan plan = FtpSet();
  plan.compression = 1;
  auto install = [&](int port, const std::string& password) {
    runtest::InstallSet(plan);
    runtest::UseLocalFtp(1, port, password);
  };
  install(server.port(), server.password());
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  auto version = restore_test::NewestVersionRequest("Docs", m_base + "/new");
  ASSERT_TRUE(version);
  // Ticks short enough for a test, long enough for pyftpdlib's delayed 530.
  FtpWatchdog(100, std::chrono::milliseconds(100));

  struct Case {
    const char* name;
    bool refusedForGood;
  } cases[] = {{"wrong password", true}, {"421 too many users", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = c.refusedForGood ? server.port() : busy.port();
    const std::string password = c.refusedForGood ? "not-the-password" : server.password();
    auto failedAttempts = [](const std::vector<std::string>& lines) {
      return std::count_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("FTP: Connection Failed", 0) == 0; });
    };
    const long attemptsBefore = server.Count("USER");

    install(port, password);
    sink = {};
    Run();
    EXPECT_FALSE(lastRunOK);
    const std::string backupOutcome = runtest::StoredStatus("Docs");

    RestoreRequest r = *version;
    r.Version.port = std::to_string(port);
    r.Version.password = modRegistry::ToggleCharHighBit(std::string(password));
    restore_test::WindowlessRestore restoring;
    restoring.Run(r, [](restore::RestoreRun& run) { run.SetFtpWatchdog(100, std::chrono::milliseconds(100)); });
    ASSERT_FALSE(restoring.failures.empty());
    const std::string restoreOutcome = restoring.failures.front().reason;

    if (c.refusedForGood) {
      EXPECT_EQ(failedAttempts(sink.lines), 0) << "the backup does not try again";
      EXPECT_EQ(failedAttempts(restoring.sink.logged), 0) << "the restore does not try again";
      EXPECT_EQ(server.Count("USER") - attemptsBefore, 2) << "one log-in each";
      EXPECT_NE(backupOutcome.find(": 530 Not logged in."), std::string::npos) << backupOutcome;
      EXPECT_NE(restoreOutcome.find("refused (530 Not logged in.)"), std::string::npos) << restoreOutcome;
    } else {
      EXPECT_EQ(failedAttempts(sink.lines), 4) << "the backup tries again";
      EXPECT_EQ(failedAttempts(restoring.sink.logged), 4) << "the restore tries again";
      // Both name what the busy server said, not only that it could not be reached.
      EXPECT_NE(backupOutcome.find("Could not connect to 127.0.0.1: too many users"), std::string::npos)
          << backupOutcome;
      EXPECT_NE(restoreOutcome.find("could not connect to 127.0.0.1: too many users"), std::string::npos)
          << restoreOutcome;
    }
  }
}

}  // namespace

namespace {

struct BrowseBox : FtpDestinationBox {
  std::string h, p, u, pw, f;
  std::string host() const override { return h; }
  std::string port() const override { return p; }
  std::string user() const override { return u; }
  std::string password() const override { return pw; }
  std::string folder() const override { return f; }
  std::int16_t FTPPassive() const override { return -1; }
  void setFolder(const std::string& folder) override { f = folder; }
};

// The folder browser, the restore and the version rotation log in through
// the same session: a log-in the server refuses is tried once by each and
// reads the same in what each shows.
TEST_F(FtpRoundTrip, TheBrowserTheRestoreAndTheRotationReadARefusedLogInAlike) {
  using namespace std::chrono_literals;
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  ::mkdir((server.root() + "/bk/old").c_str(), 0700);
  const std::string wrong = "not-the-password";
  const std::string refusal = "530 Not logged in.";

  auto browse = [&] {
    BrowseBox box;
    box.h = "127.0.0.1";
    box.p = std::to_string(server.port());
    box.u = "quillon";
    box.pw = wrong;
    frmFTPBrowse w(&box);
    platform::Forms::Load(w);
    platform::pumpUntil([&] { return w.stBar->currentMessage().startsWith("Log-in failed"); }, testenv::Patience());
    const std::string shown = w.stBar->currentMessage().toStdString();
    w.cmdCancel_Click();
    return shown;
  };
  auto restoreOne = [&] {
    RestoreRequest r;
    r.Version.kind = "FTP";
    r.Version.host = "127.0.0.1";
    r.Version.port = std::to_string(server.port());
    r.Version.user = "quillon";
    r.Version.password = modRegistry::ToggleCharHighBit(std::string(wrong));
    r.FtpPassive = true;
    r.Version.folder = "/bk/old";
    r.SetName = "Docs";
    r.NewFolder = m_base + "/fetched";
    r.Compression = 1;
    r.ArchiveName = "My_Backup.zip";
    testenv::WriteFile(RestoreRun::RestoreListPath(r.SetName), "/a.txt\r\n");
    RecordingSink sink;
    ScriptedPrompt prompt;
    platform::RunControl control;
    RestoreRun run(sink, prompt, control);
    run.RestoreBackup(r);
    std::string shown = run.StatusText();
    for (const auto& l : sink.logged) shown += "\n" + l;
    return shown;
  };
  auto rotate = [&] {
    const BackupItem item = ftptest::OneFtpDestination(server.port());
    auto line = [&](const std::string& folder) {
      return "FTP|quillon|" + modRegistry::ToggleCharHighBit(std::string(wrong)) + "|127.0.0.1|" + std::to_string(server.port()) +
             "|" + folder + "|" + folder + "/My_Backup.zip|2026-12-08 21:05:00|1|1|0|";
    };
    const std::vector<std::string> lines = {line("/bk/new"), line("/bk/old")};
    App().LoggingEnabled = true;
    storage::FtpVersionRemover remover(item);
    EXPECT_EQ(remover.Remove(lines, 1), storage::FtpVersionRemover::Outcome::Trouble);
    const std::string log = platform::ProgramFolder() + "/status.log";
    return testenv::Exists(log) ? testenv::ReadFile(log) : std::string();
  };

  struct Case {
    const char* name;
    std::function<std::string()> shows;
    std::string expected;
  } cases[] = {
      {"the folder browser", browse, "Log-in failed: " + refusal},
      {"the restore", restoreOne, "The FTP log-in to 127.0.0.1 was refused (" + refusal + ")"},
      {"the version rotation", rotate, "Version not removed: 127.0.0.1 /bk/old: log-in refused: " + refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long users = server.Count("USER"), passwords = server.Count("PASS");
    const std::string shown = c.shows();
    EXPECT_NE(shown.find(c.expected), std::string::npos) << shown;
    EXPECT_EQ(server.Count("USER") - users, 1) << "a refused log-in is not tried again";
    EXPECT_EQ(server.Count("PASS") - passwords, 1);
  }
  EXPECT_TRUE(testenv::Exists(server.root() + "/bk/old")) << "nothing removed without a log-in";
}

}  // namespace
