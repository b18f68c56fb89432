// Deleting, measuring and dating folders, file dates and the process's own
// temporary folder.
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/child_exit.h"
#include "common/testenv.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "paths_support.h"
#include "platform/FileOps.h"
#include "platform/MsgBox.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceMode.h"

using paths_support::LogCapture;
using paths_support::ScopedEnv;
using testing::HasSubstr;

namespace {

// Creates one folder with mode 0700 and fails the test if mkdir reports an error, including when
// the folder already exists.
void MakeDir(const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p; }

// Sets the access and modification times to t seconds, with zero nanoseconds; flag 0 follows
// links, so a link's target is what gets dated.
void SetMTime(const std::string& p, std::time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// 2026-12-09 01:25:14 UTC.
constexpr std::time_t kStamp = 1796779514;

// A folder with nested folders, a read-only file in a read-only folder, and
// links to a file and a folder outside it.
struct Tree {
  // The folder the tests delete or measure, "victim" inside its own scratch folder.
  std::string root;
  // A separate scratch folder holding the link targets; whatever walks root must leave its 5000
  // and 7000 bytes alone and must not count them.
  std::string outside;
};

// Regular files inside root total 10 + 300 + 1234 = 1544 bytes. ro.txt is written before a/b is
// made read-only (0555), because no file could be created there afterwards. The links are made
// last and their results are not checked.
Tree MakeTree(const std::string& hint) {
  Tree t {testenv::MakeScratchFolder(hint) + "/victim", testenv::MakeScratchFolder(hint + "-outside")};
  testenv::WriteFile(t.outside + "/keep.txt", std::string(5000, 'k'));
  MakeDir(t.outside + "/keepdir");
  testenv::WriteFile(t.outside + "/keepdir/inner.txt", std::string(7000, 'i'));
  MakeDir(t.root);
  MakeDir(t.root + "/a");
  MakeDir(t.root + "/a/b");
  MakeDir(t.root + "/empty");
  testenv::WriteFile(t.root + "/top.txt", std::string(10, 't'));
  testenv::WriteFile(t.root + "/a/mid.txt", std::string(300, 'm'));
  testenv::WriteFile(t.root + "/a/b/ro.txt", std::string(1234, 'r'));
  ::chmod((t.root + "/a/b/ro.txt").c_str(), 0444);
  ::chmod((t.root + "/a/b").c_str(), 0555);
  ::symlink((t.outside + "/keep.txt").c_str(), (t.root + "/a/filelink").c_str());
  ::symlink(t.outside.c_str(), (t.root + "/a/dirlink").c_str());
  return t;
}

// Sums st_size of regular files as find reports them; -type f does not follow links, so filelink
// and dirlink add nothing. awk prints with %.0f so a multi-gigabyte sum is not written in exponent
// form.
double FindSum(const std::string& dir) {
  std::string out;
  EXPECT_EQ(
      testenv::Run(
          "find " + testenv::Quote(dir) + " -type f -printf '%s\\n' | awk '{s += $1} END {printf \"%.0f\", s}'", &out),
      0);
  // find prints nothing for a folder with no files, so awk's END prints an empty sum; "0" stands
  // in for it before stod.
  return std::stod(out.empty() ? "0" : out);
}

}  // namespace

TEST(Folders, DeleteFolderTreeTakesEverythingInsideButNoLinkTarget) {
  Tree t = MakeTree("del");
  // A trailing slash is accepted; the tree goes, including the read-only file inside the read-only
  // folder.
  EXPECT_TRUE(modGeneral::DeleteFolderTree(t.root + "/"));
  EXPECT_FALSE(testenv::Exists(t.root));
  EXPECT_EQ(testenv::ReadFile(t.outside + "/keep.txt"), std::string(5000, 'k'));
  EXPECT_EQ(testenv::ReadFile(t.outside + "/keepdir/inner.txt"), std::string(7000, 'i'));

  // Gone already, or never a folder: False, without error.
  EXPECT_FALSE(modGeneral::DeleteFolderTree(t.root));
  EXPECT_FALSE(modGeneral::DeleteFolderTree(t.outside + "/keep.txt"));
  EXPECT_TRUE(testenv::Exists(t.outside + "/keep.txt"));
}

TEST(Folders, DeleteFolderTreeReportsAFailedRemoval) {
  Tree t = MakeTree("delfail");
  // Every removal under root is made to fail with EACCES, so the call must report false and root
  // must remain.
  platform::fileops::InjectFault("remove", t.root, EACCES);
  EXPECT_FALSE(modGeneral::DeleteFolderTree(t.root));
  EXPECT_TRUE(testenv::Exists(t.root));
}

TEST(Folders, DeleteFolderTreeRefusesFoldersThatMustStay) {
  const std::string s = testenv::MakeScratchFolder("refuse");
  const std::string home = s + "/home";
  MakeDir(home);
  testenv::WriteFile(home + "/.profile", "x");
  MakeDir(s + "/victim");
  testenv::WriteFile(s + "/victim/f", "x");
  MakeDir(s + "/target");
  testenv::WriteFile(s + "/target/f", "x");
  ASSERT_EQ(::symlink((s + "/target").c_str(), (s + "/link").c_str()), 0);
  // A link higher up leads to the program folder under another name.
  ASSERT_EQ(::symlink(testenv::Root().c_str(), (s + "/rootlink").c_str()), 0);
  // A data folder holding a file is created under the program folder so the data-folder refusal
  // has something to guard; mkdir's result is ignored since the folder may already exist.
  const std::string program = platform::ProgramFolder();
  ::mkdir((program + "/data").c_str(), 0700);
  testenv::WriteFile(program + "/data/set.sbd", "x");

  ScopedEnv homeEnv("HOME", home);
  LogCapture log;
  const std::string refused[] = {
      "",
      "victim",
      s + "/./victim",
      s + "/victim/../victim",
      home,
      home + "/",
      s,  // above $HOME
      program,
      program + "/",
      program + "/data",
      testenv::Root(),  // above the program folder
      s + "/rootlink/home",
      s + "/rootlink/home/data",
      s + "/link",
      s + "/link/",
      s + "/link//",
  };
  // Each path is refused for a reason checked at 581: empty, relative, a "." or ".." component,
  // home or above, program or data folder or above, the root, or a link. The rootlink entries
  // reach the home and data folders through a link higher up.
  for (const auto& path : refused) EXPECT_FALSE(modGeneral::DeleteFolderTree(path)) << path;

  // Even were the checks wrong, nothing may be removed while the root is tried.
  platform::fileops::InjectFault("remove", "", EPERM);
  EXPECT_FALSE(modGeneral::DeleteFolderTree("/"));
  EXPECT_FALSE(modGeneral::DeleteFolderTree("//"));
  platform::fileops::ClearFaults();

  // Every refusal left its target intact.
  for (const char* kept : {"/victim/f", "/target/f", "/home/.profile"}) EXPECT_TRUE(testenv::Exists(s + kept)) << kept;
  EXPECT_TRUE(testenv::Exists(s + "/link"));
  EXPECT_TRUE(testenv::Exists(program + "/data/set.sbd"));

  const std::string text = log.Text();
  for (const char* reason : {"(empty path)", "(not an absolute path)", "component)", "(a symbolic link)",
                             "(the root folder)", "(the home folder or a folder above it)",
                             "(the program folder or a folder above it)", "(the data folder or a folder above it)"})
    EXPECT_THAT(text, HasSubstr(reason));
  // The log quotes the path exactly as given.
  EXPECT_THAT(text, HasSubstr("DeleteFolderTree refused \"" + s + "/link\""));
}

TEST(Folders, GetFolderSizeSumsRegularFilesLikeFind) {
  Tree t = MakeTree("size");
  ASSERT_EQ(testenv::Run("truncate -s 3G " + testenv::Quote(t.root + "/a/sparse.img")), 0);
  // 1544 bytes plus 3 GiB. truncate makes a sparse file, so both find's %s and GetFolderSize must
  // count its apparent size, not the blocks on disk.
  const double expected = 10 + 300 + 1234 + 3.0 * 1024 * 1024 * 1024;
  EXPECT_DOUBLE_EQ(FindSum(t.root), expected);
  EXPECT_DOUBLE_EQ(modGeneral::GetFolderSize(t.root), expected);
  EXPECT_DOUBLE_EQ(modGeneral::GetFolderSize(t.root + "/"), expected);
  EXPECT_DOUBLE_EQ(modGeneral::GetFolderSize(t.root + "/empty"), 0);

  // The folder asked for may itself be reached through a link.
  ASSERT_EQ(::symlink(t.root.c_str(), (t.outside + "-link").c_str()), 0);
  // A link given as the folder itself is followed, unlike the links found inside it.
  EXPECT_DOUBLE_EQ(modGeneral::GetFolderSize(t.outside + "-link"), expected);

  // Missing: -1 with no box.
  EXPECT_EQ(modGeneral::GetFolderSize(t.root + "/none"), -1);
  EXPECT_EQ(modGeneral::GetFolderSize(t.root + "/top.txt"), -1);
  EXPECT_EQ(modGeneral::GetFolderSize(""), -1) << "not the whole file system";
  EXPECT_TRUE(platform::msgbox_test::Records().empty());
}

TEST(Folders, GetFolderDateIsTheFolderTimeOr1901) {
  ScopedEnv tz("TZ", "UTC");
  const std::string s = testenv::MakeScratchFolder("date");
  SetMTime(s, kStamp);
  EXPECT_DOUBLE_EQ(modGeneral::GetFolderDate(s), platform::ToVbDate({2026, 12, 9, 1, 25, 14}));
  EXPECT_DOUBLE_EQ(modGeneral::GetFolderDate(s + "/none"), platform::ToVbDate({1901, 1, 1, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(modGeneral::GetFolderDate(s + "/none"), 367);
  EXPECT_DOUBLE_EQ(modGeneral::GetFolderDate(""), 367);
  EXPECT_TRUE(platform::msgbox_test::Records().empty());
}

TEST(Folders, FolderFailuresAreLoggedAndShowNoBox) {
  const std::string s = testenv::MakeScratchFolder("denied");
  testenv::WriteFile(s + "/f", "12345");
  platform::fileops::InjectFault("stat", s, EACCES);
  platform::fileops::InjectFault("list", s, EACCES);
  // Both service and interactive mode must log and stay silent. A fresh LogCapture on each pass
  // holds only that pass's lines.
  for (bool service : {false, true}) {
    platform::ServiceMode = service;
    LogCapture log;
    EXPECT_EQ(modGeneral::GetFolderSize(s), -1) << service;
    EXPECT_DOUBLE_EQ(modGeneral::GetFolderDate(s), 367) << service;
    EXPECT_TRUE(platform::msgbox_test::Records().empty()) << service;
    EXPECT_THAT(log.Text(), HasSubstr("GetFolderSize failed for \"" + s + "\" (Permission denied)")) << service;
    EXPECT_THAT(log.Text(), HasSubstr("GetFolderDate failed for \"" + s + "\" (Permission denied)")) << service;
  }
  // ServiceMode is global, so it is reset for later tests.
  platform::ServiceMode = false;
}

// What cannot be read below the folder is skipped and logged; the rest
// still counts.
TEST(Folders, GetFolderSizeSkipsWhatItCannotReadAndShowsNoBox) {
  const std::string s = testenv::MakeScratchFolder("size-denied");
  testenv::WriteFile(s + "/f", "12345");
  MakeDir(s + "/sub");
  testenv::WriteFile(s + "/sub/g", "123");
  MakeDir(s + "/open");
  testenv::WriteFile(s + "/open/h", "12");
  platform::fileops::InjectFault("list", s + "/sub", EACCES);
  LogCapture log;
  // 5 bytes from f plus 2 from open/h; the 3 bytes of sub/g sit in the folder whose listing fails.
  EXPECT_DOUBLE_EQ(modGeneral::GetFolderSize(s), 7);
  EXPECT_TRUE(platform::msgbox_test::Records().empty());
  EXPECT_THAT(log.Text(), HasSubstr("GetFolderSize skipped \"" + s + "/sub\" (Permission denied)"));
}

TEST(Folders, GetFileDateIsAGeneralDateAndRaisesForAMissingFile) {
  ScopedEnv tz("TZ", "UTC");
  const std::string s = testenv::MakeScratchFolder("fdate");
  testenv::WriteFile(s + "/f", "x");
  SetMTime(s + "/f", kStamp);
  EXPECT_EQ(modGeneral::GetFileDate(s + "/f"), "2026-12-09 01:25:14");
  // Moving the time back by its own hours, minutes and seconds puts it at midnight, and the
  // general date then drops the time part.
  SetMTime(s + "/f", kStamp - (1 * 3600 + 25 * 60 + 14));
  EXPECT_EQ(modGeneral::GetFileDate(s + "/f"), "2026-12-09");
  try {
    modGeneral::GetFileDate(s + "/missing");
    ADD_FAILURE() << "a missing file must raise";
  } catch (const AppError& e) {
    // The error carries number 76 and the system errno.
    EXPECT_EQ(e.number, 76);
    EXPECT_EQ(e.sysErr, ENOENT);
  }
}

TEST(Folders, WinTmpDirIsOnePrivateFolderPerProcess) {
  const std::string dir = modFTPBackup::WinTmpDir();
  const std::string base = platform::ProgramFolder() + "/tmp/";
  ASSERT_THAT(dir, testing::StartsWith(base));
  ASSERT_EQ(dir.back(), '/');
  // The first '/' after base is the final one, so the folder sits exactly one level below tmp/.
  EXPECT_EQ(dir.find('/', base.size()), dir.size() - 1) << "one level below tmp/";
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call in the same process returns the same folder.
  EXPECT_EQ(modFTPBackup::WinTmpDir(), dir);

  // Another process gets its own folder, removed when it exits.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child makes its own folder, leaves a file in it, and sends the path through the pipe. It
  // leaves through std::exit so exit-time cleanup runs; _exit(3) on a failed write skips it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    const std::string mine = modFTPBackup::WinTmpDir();
    testenv::WriteFile(mine + "probe", "x");
    if (::write(fds[1], mine.data(), mine.size()) < 0) ::_exit(3);
    ::close(fds[1]);
    std::exit(0);
  }
  ::close(fds[1]);
  std::string childDir;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) childDir.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  // On timeout the child is killed and reaped so no zombie outlives the test.
  if (!childexit::WaitExit(child, status, testenv::Patience())) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child did not exit";
  }
  ASSERT_THAT(childDir, testing::StartsWith(base));
  EXPECT_NE(childDir, dir);
  EXPECT_FALSE(testenv::Exists(childDir)) << "removed at the child's exit";
  EXPECT_TRUE(testenv::Exists(dir)) << "this process's folder stays";

  // Removed from outside (tmp/ emptied): the next call makes a fresh one.
  ASSERT_EQ(platform::fileops::RemoveTree(dir), 0);
  const std::string fresh = modFTPBackup::WinTmpDir();
  EXPECT_NE(fresh, "");
  EXPECT_TRUE(testenv::Exists(fresh));
}

TEST(Folders, WinTmpDirRefusesAPlantedLink) {
  const std::string base = platform::ProgramFolder() + "/tmp";
  const std::string elsewhere = testenv::MakeScratchFolder("elsewhere");
  // Any real tmp folder is removed so the link can take its name.
  if (testenv::Exists(base)) {
    ASSERT_EQ(platform::fileops::RemoveTree(base), 0);
  }
  ASSERT_EQ(::symlink(elsewhere.c_str(), base.c_str()), 0);
  // With tmp a link, WinTmpDir returns an empty string and the link's target stays empty.
  EXPECT_EQ(modFTPBackup::WinTmpDir(), "");
  std::vector<platform::fileops::Entry> entries;
  ASSERT_EQ(platform::fileops::ListFolder(elsewhere, entries), 0);
  EXPECT_TRUE(entries.empty()) << "nothing written through the link";
  ::unlink(base.c_str());
}
