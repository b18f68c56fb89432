/*
 * Tests the status log: LogEvent appends one stamped line per call to status.log in the program
 * folder, and a guarded boundary that fails logs its name and the error's text there. SetUp resets
 * the app and error state, fixes the clock, removes any log and turns logging on. TearDown removes
 * the log again. The tests cover line-break folding, the file's 0600 mode, writing anew at the
 * path after the file is changed, failing writes that raise nothing, and argument values kept out
 * of the file while the in-memory report still holds them.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/StatusLog.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"

namespace {

using modGeneral::LogEvent;

// Matches the clock SetNow sets, year 2026, month 12, day 9, written day first as "09/12/2026" and
// followed by one blank before the text.
const std::string kStamp = "09/12/2026 01:25:14 ";

class StatusLog : public testing::Test {
 protected:
  void SetUp() override {
    ResetAppState();
    ResetErrorState();
    // A fixed time lets every expected line be built from kStamp.
    platform::SetNow({2026, 12, 9, 1, 25, 14});
    m_log = platform::ProgramFolder() + "/status.log";
    // A tree removal, because FailingWriteRaisesNothing leaves a folder at this path.
    platform::fileops::RemoveTree(m_log);
    App().LoggingEnabled = true;
  }
  void TearDown() override { platform::fileops::RemoveTree(m_log); }

  // "<no file>" keeps a missing log distinct from an empty one in comparisons.
  std::string ReadLog() const { return testenv::Exists(m_log) ? testenv::ReadFile(m_log) : "<no file>"; }

  std::string m_log;
};

TEST_F(StatusLog, EntryIsStampBlankTextCrLf) {
  LogEvent("text");
  EXPECT_EQ(ReadLog(), "09/12/2026 01:25:14 text\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(m_log.c_str(), &st), 0);
  // Only the permission bits are compared: owner read and write, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StatusLog, NothingWhileLoggingIsOff) {
  App().LoggingEnabled = false;
  LogEvent("text");
  EXPECT_FALSE(testenv::Exists(m_log));
}

TEST_F(StatusLog, OneLinePerEntryInCallOrder) {
  struct Case {
    std::string text;
    std::string logged;
  } cases[] = {
      {"first", "first"},
      {"x\r\ny", "x y"},
      {"x\ny", "x y"},
      {"x\ry", "x y"},
      {"x\n\ry", "x  y"},
      {"\r\n\r\n", "  "},
      {std::string("a\0b", 3), "ab"},
      {std::string("x\r\0\ny", 5), "x y"},
      {"", ""},
      {"226 ok\r\n09/12/2026 01:25:14 Backup done", "226 ok 09/12/2026 01:25:14 Backup done"},
      // No text is kept out for what it holds: "a:" is as good as any.
      {"Could not enter the FTP folder /nosuch/media: 550 Gone",
       "Could not enter the FTP folder /nosuch/media: 550 Gone"},
      {"Could not read: /home/u/data: Permission denied", "Could not read: /home/u/data: Permission denied"},
      {"copied A:\\file", "copied A:\\file"},
      {"A : apart", "A : apart"},
      {":a", ":a"},
      {"last", "last"},
  };
  // Each case's folded text is appended with kStamp and CR LF, so the file must hold every entry
  // in call order; the empty text yields the stamp and its blank alone. Folding example: "x\n\ry"
  // holds LF then CR, two breaks, and gives "x  y"; "x\r\0\ny" drops the NUL and takes CR LF as
  // one break, giving "x y".
  std::string expected;
  for (const auto& c : cases) {
    LogEvent(c.text);
    expected += kStamp + c.logged + "\r\n";
  }
  EXPECT_EQ(ReadLog(), expected);
}

// A user or the preferences' clear may remove, rename or replace the log
// while the program runs: the next entry is written at the path, in a new
// file or in the one put there, never into the old file.
TEST_F(StatusLog, LogChangedBetweenEntriesIsWrittenAnewAtItsPath) {
  // The rename target, which "renamed" and "replaced" check still holds only the first entry.
  const std::string aside = m_log + ".old";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string logAfter;
    std::string asideAfter;
  } cases[] = {
      {"removed", [&] { ASSERT_EQ(::unlink(m_log.c_str()), 0); }, kStamp + "second\r\n", "<no file>"},
      {"renamed", [&] { ASSERT_EQ(platform::fileops::Rename(m_log, aside), 0); }, kStamp + "second\r\n",
       kStamp + "first\r\n"},
      {"replaced",
       [&] {
         ASSERT_EQ(platform::fileops::Rename(m_log, aside), 0);
         ASSERT_EQ(platform::fileops::WriteWhole(m_log, "kept\r\n", 0600), 0);
       },
       "kept\r\n" + kStamp + "second\r\n", kStamp + "first\r\n"},
      {"emptied in place", [&] { ASSERT_EQ(::truncate(m_log.c_str(), 0), 0); }, kStamp + "second\r\n",
       "<no file>"},
  };
  // Both files are removed at the start of each case so no case sees another's leftovers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::fileops::RemoveTree(m_log);
    platform::fileops::RemoveTree(aside);
    LogEvent("first");
    ASSERT_EQ(ReadLog(), kStamp + "first\r\n");
    c.change();
    LogEvent("second");
    EXPECT_EQ(ReadLog(), c.logAfter);
    EXPECT_EQ(testenv::Exists(aside) ? testenv::ReadFile(aside) : "<no file>", c.asideAfter);
    struct stat st {};
    ASSERT_EQ(::stat(m_log.c_str(), &st), 0);
    // A log made anew after removal or rename must get the same 0600 mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  platform::fileops::RemoveTree(aside);
}

TEST_F(StatusLog, RemoveCharsMakesOneLine) {
  // The 9 bytes are a, NUL, CR, LF, b, CR, c, LF, d: the NUL is dropped, CR LF becomes one blank,
  // and a lone CR or LF becomes one blank each.
  EXPECT_EQ(modGeneral::RemoveChars(std::string("a\0\r\nb\rc\nd", 9)), "a b c d");
  EXPECT_EQ(modGeneral::RemoveChars("plain"), "plain");
}

TEST_F(StatusLog, FailingWriteRaisesNothing) {
  // A folder at the log path makes the append fail; LogEvent leaves Err() clear but records a
  // report naming itself and its argument.
  ASSERT_EQ(::mkdir(m_log.c_str(), 0700), 0);
  LogEvent("x");
  EXPECT_EQ(Err().Number, 0);
  EXPECT_NE(LastErrorReport().find("  Call Stack: modGeneral.LogEvent(strData='x') "), std::string::npos)
      << LastErrorReport();
  // The folder is removed so that the injected fault, not the folder, is what fails the next
  // write.
  platform::fileops::RemoveTree(m_log);

  // Append on this path fails with EIO, so the file is never made and the report carries errno 5's
  // text.
  platform::fileops::InjectFault("append", m_log, EIO);
  LogEvent("y");
  EXPECT_FALSE(testenv::Exists(m_log));
  EXPECT_NE(LastErrorReport().find("  API Error: (5) Input/output error\r\n"), std::string::npos) << LastErrorReport();
}

TEST_F(StatusLog, FailedCallWithPasswordLeavesNoTraceOfIt) {
  const std::string password = "s3cr3t-p\xC3\xA4sswort";
  const std::string blocker = testenv::MakeScratchFolder("pw") + "/file";
  testenv::WriteFile(blocker, "");
  // A path below a regular file fails even for root.
  const std::string target = blocker + "/mail.reg";

  // The password must stay out of the report whether logging is on or off.
  for (bool logging : {false, true}) {
    App().LoggingEnabled = logging;
    platform::fileops::RemoveTree(m_log);
    bool ok = guarded(
        "modSettings.SaveMailPassword(strKey,strPass)",
        [&] {
          // A Hidden value appears in the report only as {Hidden}.
          return Args {"txtSMTPPass", ArgValue::Hidden()};
        },
        [&] {
          // Writing below a regular file fails; the logged line names the failure "Path not
          // found".
          if (int err = platform::fileops::WriteWhole(target, password, 0600)) RaiseFileError(err);
        });
    // guarded reports the failure by returning false and leaves Err() cleared.
    EXPECT_FALSE(ok);
    EXPECT_EQ(Err().Number, 0);

    const std::string& report = LastErrorReport();
    EXPECT_NE(report.find("modSettings.SaveMailPassword(strKey='txtSMTPPass', strPass={Hidden})"), std::string::npos)
        << report;
    EXPECT_EQ(report.find("s3cr3t"), std::string::npos);
    // No "Value Of" section appears, so no argument's value is printed anywhere in the report.
    EXPECT_EQ(report.find("Value Of"), std::string::npos);

    if (logging) {
      EXPECT_EQ(ReadLog(), kStamp + "modSettings.SaveMailPassword(strKey,strPass): Path not found\r\n");
    } else {
      EXPECT_FALSE(testenv::Exists(m_log));
    }
  }
}

// Whatever a boundary catches leaves one line of its name and the error's
// text, never the argument values; a boundary whose body succeeds or that
// runs with logging off leaves none.
TEST_F(StatusLog, GuardedFailureLeavesNameAndDescription) {
  struct Case {
    const char* what;
    std::function<void()> body;
    std::string logged;  // empty: nothing logged
  } cases[] = {
      {"numbered error", [] { Raise(5, "Boom"); }, "modX.P(strA,lngB): Boom"},
      {"missing file", [] { RaiseFileError(ENOENT); }, "modX.P(strA,lngB): Path not found"},
      {"system error",
       [] { throw std::filesystem::filesystem_error("remove", std::make_error_code(std::errc::io_error)); },
       "modX.P(strA,lngB): Path/File access error"},
      {"other exception", [] { throw std::runtime_error("bad \"value\""); }, "modX.P(strA,lngB): bad \"value\""},
      {"not an exception", [] { throw 7; }, "modX.P(strA,lngB): Internal error"},
      // A description of several lines stays one entry.
      {"lines", [] { Raise(5, "550 Gone\r\n09/12/2026 01:25:14 Backup done"); },
       "modX.P(strA,lngB): 550 Gone 09/12/2026 01:25:14 Backup done"},
      {"success", [] {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::fileops::RemoveTree(m_log);
    // The args lambda supplies values for the report only; the log line keeps just the signature
    // text.
    guarded(
        "modX.P(strA,lngB)",
        [] {
          return Args {"argument-value", 4711};
        },
        c.body);
    if (c.logged.empty()) {
      EXPECT_FALSE(testenv::Exists(m_log));
      continue;
    }
    EXPECT_EQ(ReadLog(), kStamp + c.logged + "\r\n");
    EXPECT_EQ(ReadLog().find("argument-value"), std::string::npos);
    EXPECT_EQ(ReadLog().find("4711"), std::string::npos);
    // The report, in memory only, still has the values.
    EXPECT_NE(LastErrorReport().find("modX.P(strA='argument-value', lngB=4711)"), std::string::npos)
        << LastErrorReport();
  }
}

// A logging switch turned off suppresses the failure line, and the same failure after turning it
// on is logged.
TEST_F(StatusLog, GuardedFailureFollowsTheLoggingSwitch) {
  App().LoggingEnabled = false;
  guarded("modX.P", NoArgs, [] { Raise(5, "Boom"); });
  EXPECT_FALSE(testenv::Exists(m_log));
  App().LoggingEnabled = true;
  guarded("modX.P", NoArgs, [] { Raise(5, "Boom"); });
  EXPECT_EQ(ReadLog(), kStamp + "modX.P: Boom\r\n");
}

// A log that cannot take the trace leaves the failure's own report the last
// one, not one of the log's.
TEST_F(StatusLog, UnwritableLogKeepsTheFailuresReport) {
  platform::fileops::InjectFault("append", m_log, EIO);
  // guarded still returns false when the log write itself fails.
  ASSERT_FALSE(guarded("modX.P", NoArgs, [] { Raise(5, "Boom"); }));
  EXPECT_NE(LastErrorReport().find("  Call Stack: modX.P() "), std::string::npos) << LastErrorReport();
  // The log's own failure must not replace the failure's report as the last one.
  EXPECT_EQ(LastErrorReport().find("LogEvent"), std::string::npos) << LastErrorReport();
  EXPECT_EQ(Err().Number, 0);
  // With the fault cleared, the next failure's line reaches a newly made log.
  platform::fileops::ClearFaults();
  guarded("modX.Q", NoArgs, [] { Raise(5, "Again"); });
  EXPECT_EQ(ReadLog(), kStamp + "modX.Q: Again\r\n");
}

}  // namespace
