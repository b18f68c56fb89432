// Path splitting, NUL cutting, folder creation, the file test, Base64, the
// folder picker, file times and document launch.
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <vector>

#include <QUrl>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/testenv.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "paths_support.h"
#include "platform/MsgBox.h"

using paths_support::ScopedEnv;

namespace {

// Uses lstat, so a symbolic link to a folder does not count as a folder.
bool IsFolder(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives the number of the AppError the call throws, or 0 when it returns normally; any other
// exception type passes through to the test.
int ErrorNumberOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const AppError& e) {
    return e.number;
  }
  return 0;
}

}  // namespace

TEST(Paths, SplitsLocalPathsAtSlashOnly) {
  struct Case {
    const char* path;
    const char* parent;
    const char* last;
  } cases[] = {
      {"/a/f.txt", "/a", "f.txt"},
      {"/a/", "/a", ""},
      {"/a/b/f.txt", "/a/b", "f.txt"},
      {"/f.txt", "/", "f.txt"},
      {"/", "/", ""},
      {"a/b", "a", "b"},
      {"/a//b/", "/a/b", ""},
      {"/a\\b/c\\d", "/a\\b", "c\\d"},
  };
  // Each case checks both calls; LastPathPart takes its argument by reference and must leave it
  // equal to its result, so "/a/b/f.txt" becomes "f.txt".
  for (const auto& c : cases) {
    EXPECT_EQ(modGeneral::ParentFolder(c.path), c.parent) << c.path;
    std::string arg = c.path;
    EXPECT_EQ(modGeneral::LastPathPart(arg), c.last) << c.path;
    EXPECT_EQ(arg, c.last) << "the argument is rewritten too: " << c.path;
  }
  std::string bare = "f.txt";
  EXPECT_EQ(modGeneral::LastPathPart(bare), "f.txt");
}

// ParentFolder throws 5 for empty, slashless and climbing paths, while LastPathPart throws 9 for
// an empty string but 5 for a climbing one.
TEST(Paths, BadPathsRaiseToTheCaller) {
  EXPECT_EQ(ErrorNumberOf([] { modGeneral::ParentFolder(""); }), 5);
  EXPECT_EQ(ErrorNumberOf([] { modGeneral::ParentFolder("f.txt"); }), 5);
  EXPECT_EQ(ErrorNumberOf([] { modGeneral::ParentFolder("/a/../etc/f"); }), 5);
  std::string empty;
  EXPECT_EQ(ErrorNumberOf([&] { modGeneral::LastPathPart(empty); }), 9);
  std::string climbing = "/a/../..";
  EXPECT_EQ(ErrorNumberOf([&] { modGeneral::LastPathPart(climbing); }), 5);
}

TEST(Paths, NamePartsAndFtpParents) {
  struct Case {
    const char* full;
    const char* dir;
    const char* name;
    const char* trimmed;
  } cases[] = {
      {"/dir/file.zip", "/dir", "file.zip", "file.zip"},
      {"dir/file.zip", "dir", "file.zip", "file.zip"},
      {"file.zip", "", "file.zip", "file.zip"},
      {"/dir/", "/dir", "", ""},
      {"/", "", "", ""},
      {"", "", "", ""},
      {"C:\\a/b", "C:\\a", "b", "b"},  // "\" is part of a name here
      {"a\\b", "", "a\\b", "a\\b"},
      {"/a/../b", "", "", "b"},  // a climbing path gives nothing to join with
  };
  // Basedir yields empty for a name with no slash and for the root alone, while TrimPath keeps the
  // last part even of a climbing path that the other two reject.
  for (const auto& c : cases) {
    EXPECT_EQ(modGeneral::Basedir(c.full), c.dir) << c.full;
    EXPECT_EQ(modGeneral::Basename(c.full), c.name) << c.full;
    EXPECT_EQ(modGeneral::TrimPath(c.full), c.trimmed) << c.full;
  }

  struct Ftp {
    const char* path;
    const char* parent;
  } ftp[] = {{"file.zip", "/"}, {"/", "/"},      {"/a/b/c", "/a/b"}, {"/a/b", "/a"},
             {"/a", "/"},       {"//a/b", "/a"}, {"a/b/c", "/a/b"},  {"a/", "/a"}};
  // FTPParentFolder always returns a rooted path: a relative path is rooted first ("a/b/c" gives
  // "/a/b"), doubled slashes collapse, and a bare name or the root gives "/".
  for (const auto& c : ftp) EXPECT_EQ(modGeneral::FTPParentFolder(c.path), c.parent) << c.path;
}

TEST(Paths, NulCutting) {
  const std::string withNul("abc\0def", 7);
  const std::string leadingNul("\0abc", 4);
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {{"plain", "plain"}, {withNul, "abc"}, {leadingNul, ""}, {"", ""}};
  // StripNulls and TrimNull both cut at the first NUL byte, so a leading NUL leaves nothing; only
  // StripNulls also writes the result back into its argument.
  for (const auto& c : cases) {
    std::string item = c.in;
    EXPECT_EQ(modTreeViewHandler::StripNulls(item), c.out);
    EXPECT_EQ(item, c.out) << "StripNulls rewrites its argument";
    const std::string s = c.in;
    EXPECT_EQ(modFTPBackup::TrimNull(s), c.out);
  }
}

TEST(Paths, MakePathCreatesTheFoldersAboveTheLastComponent) {
  const std::string s = testenv::MakeScratchFolder("mk");
  // The last component counts as a file name and is not created, so only a and a/b appear.
  modGeneral::MakePath(s + "/a/b/f.txt");
  EXPECT_TRUE(IsFolder(s + "/a"));
  EXPECT_TRUE(IsFolder(s + "/a/b"));
  EXPECT_FALSE(testenv::Exists(s + "/a/b/f.txt"));

  modGeneral::MakePath(s + "/c/d");
  EXPECT_TRUE(IsFolder(s + "/c"));
  EXPECT_FALSE(testenv::Exists(s + "/c/d"));

  // A trailing slash leaves an empty last component, so f is created as a folder.
  modGeneral::MakePath(s + "/e/f/");
  EXPECT_TRUE(IsFolder(s + "/e/f"));

  // A climbing path creates nothing at all.
  modGeneral::MakePath(s + "/g/../h/i/f.txt");
  EXPECT_FALSE(testenv::Exists(s + "/g"));
  EXPECT_FALSE(testenv::Exists(s + "/h"));

  // A regular file in the way, or a folder that exists, is no error.
  testenv::WriteFile(s + "/file", "x");
  // Neither call may throw: the first meets a regular file where a folder is needed, and the
  // second finds every folder already made.
  modGeneral::MakePath(s + "/file/sub/f.txt");
  modGeneral::MakePath(s + "/a/b/f.txt");
  // MakeFolder creates one level only, so with its parent missing it creates nothing.
  modGeneral::MakeFolder(s + "/missing/parent");
  EXPECT_FALSE(testenv::Exists(s + "/missing"));
  modGeneral::MakeFolder(s + "/one");
  EXPECT_TRUE(IsFolder(s + "/one"));
}

TEST(Paths, FileExistsNamesExactlyAnExistingNonFolder) {
  const std::string s = testenv::MakeScratchFolder("fe");
  testenv::WriteFile(s + "/Set.sbd", "x");
  testenv::WriteFile(s + "/.hidden", "x");
  ::mkdir((s + "/dir").c_str(), 0700);
  testenv::WriteFile(s + "/dir/inner.txt", "x");
  ASSERT_EQ(::symlink((s + "/Set.sbd").c_str(), (s + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((s + "/gone").c_str(), (s + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink((s + "/dir").c_str(), (s + "/dirlink").c_str()), 0);

  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {s + "/Set.sbd", true},
      {s + "/.hidden", true},
      {s + "/link", true},
      {s + "/set.sbd", false},
      {s + "/SET.SBD", false},
      {s + "/Set.sbd/", false},
      {s + "/dir", false},
      {s + "/dir/", false},
      {s + "/dirlink", false},
      {s + "/dangling", false},
      {s + "/Set.*", false},
      {s + "/none", false},
      {"", false},
      {s + "/dir/inner.txt", true},
  };
  // Matching is case-sensitive and literal: a wildcard, a trailing slash or a different case all
  // count as absent, and a link counts only when it leads to a file.
  for (const auto& c : cases) EXPECT_EQ(modGeneral::FileExists(c.path), c.exists) << c.path;
}

TEST(Paths, Base64MatchesTheStandardVectorsAndTheBase64Tool) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : vectors) EXPECT_EQ(modGeneral::Base64Encode(in, 0), out) << in;

  const std::string s = testenv::MakeScratchFolder("b64");
  std::mt19937 rng(20260509);
  // The sizes give every remainder modulo 3, which decides the padding: 1, 2 and 0 leave two, one
  // and no "=". base64 -w0 produces the reference as one unwrapped line, matching a line length of
  // 0.
  for (size_t size : {1u, 2u, 3u, 4u, 255u, 256u, 257u, 4096u, 100001u}) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng() & 0xFF);
    testenv::WriteFile(s + "/in.bin", bytes);
    std::string expected;
    ASSERT_EQ(testenv::Run("base64 -w0 " + testenv::Quote(s + "/in.bin"), &expected), 0);
    EXPECT_EQ(modGeneral::Base64Encode(bytes, 0), expected) << size << " bytes";
  }
  // A positive line length breaks with CR LF, never after the last line.
  EXPECT_EQ(modGeneral::Base64Encode("foobarfoo", 4), "Zm9v\r\nYmFy\r\nZm9v");
  // Three input bytes make exactly four characters, one full line, so no break follows.
  EXPECT_EQ(modGeneral::Base64Encode("foo", 4), "Zm9v");
}

TEST(Paths, FileTimesBecomeLocalDates) {
  auto fileTime = [](std::uint64_t ticks) {
    // Splits the 64-bit tick count into the low and high 32-bit halves of the structure.
    return modFTP::FILETIME {static_cast<std::uint32_t>(ticks & 0xFFFFFFFFu), static_cast<std::uint32_t>(ticks >> 32)};
  };
  constexpr std::uint64_t kPerSecond = 10000000ULL;
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 00:00 UTC
  {
    ScopedEnv tz("TZ", "UTC");
    // Tick 0 lies 134774 days before the Unix epoch (11644473600 seconds divided by 86400), and
    // 25569 minus 134774 gives -109205.
    EXPECT_DOUBLE_EQ(modFTP::Win32ToVbTime(fileTime(0)), -109205);
    // The epoch itself gives 25569. The next case adds 1136203200 seconds, which is 13150.5 days,
    // to reach 38719.5.
    EXPECT_DOUBLE_EQ(modFTP::Win32ToVbTime(fileTime(kUnixEpoch)), 25569);
    // 2006-01-02 12:00:00 UTC.
    EXPECT_DOUBLE_EQ(modFTP::Win32ToVbTime(fileTime(kUnixEpoch + 1136203200ULL * kPerSecond)), 38719.5);
  }
  {
    ScopedEnv tz("TZ", "EST5");
    // The result is local time: under EST5 the same instant reads five hours earlier, which is
    // 5/24 of a day less.
    EXPECT_DOUBLE_EQ(modFTP::Win32ToVbTime(fileTime(kUnixEpoch + 1136203200ULL * kPerSecond)), 38719.5 - 5.0 / 24.0);
  }
}

TEST(Paths, ExecShellOpensUrlsNeverCommandLines) {
  std::vector<QUrl> opened;
  bool answer = true;
  // The injected opener records each URL it receives and returns the test's current answer, so no
  // real desktop program starts.
  modGeneral::SetShellOpener([&](const QUrl& url) {
    opened.push_back(url);
    return answer;
  });

  // Shell characters stay part of one local file name: the opener receives a file URL whose local
  // path equals the text unchanged.
  const std::string odd = "/tmp/a b; rm -rf x $(id) `id`.txt";
  EXPECT_EQ(modGeneral::ExecShell(odd, "", ""), 33);
  // A relative name is joined to the folder argument, giving /opt/q/LiveUpdate.exe; an accepted
  // launch returns 33.
  EXPECT_EQ(modGeneral::ExecShell("LiveUpdate.exe", "/opt/q", ""), 33);
  EXPECT_EQ(modGeneral::ExecShell("HTTPS://quillon.example/page?x=1", "", ""), 33);
  // A path that climbs out of the folder and an empty path both return 31 without reaching the
  // opener, which is why only three URLs are recorded.
  EXPECT_EQ(modGeneral::ExecShell("../../etc/passwd", "/opt/q", ""), 31);
  EXPECT_EQ(modGeneral::ExecShell("", "", ""), 31);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_TRUE(opened[0].isLocalFile());
  EXPECT_EQ(opened[0].toLocalFile().toStdString(), odd);
  EXPECT_EQ(opened[1].toLocalFile().toStdString(), "/opt/q/LiveUpdate.exe");
  EXPECT_EQ(opened[2].scheme().toStdString(), "https");
  EXPECT_EQ(opened[2].host().toStdString(), "quillon.example");

  answer = false;
  // When the opener reports failure the result is 31, the same as for a refused path.
  EXPECT_EQ(modGeneral::ExecShell("/tmp/doc.txt", "", ""), 31);
  // Clears the injected opener so later tests do not reach this lambda, whose captured locals go
  // out of scope.
  modGeneral::SetShellOpener(nullptr);
}

// What a launch's result reads as to the user: only a failure says anything,
// and nothing is shown (the window that launched shows it).
TEST(Paths, ShellResultsReadAsTextsAndOnlyFailuresSay) {
  bool answer = false;
  modGeneral::SetShellOpener([&](const QUrl&) { return answer; });
  const std::int32_t failed = modGeneral::ExecShell("/tmp/doc.txt", "", "");
  answer = true;
  const std::int32_t opened = modGeneral::ExecShell("/tmp/doc.txt", "", "");
  modGeneral::SetShellOpener(nullptr);

  EXPECT_EQ(modGeneral::ShellErrorText(opened), "");
  EXPECT_EQ(modGeneral::ShellErrorText(failed), "The desktop has no program that opens it");
  EXPECT_EQ(modGeneral::ShellErrorText(0), "Unknown error") << "a result no launch gives";
  // The message-box records stay empty, so ShellErrorText only returns text and shows no dialog.
  EXPECT_TRUE(platform::msgbox_test::Records().empty()) << "nothing shown";
}

// The platform test the service-mode start asks: this system always offers
// what the service mode needs.
TEST(Paths, ThePlatformTestAnswersTrue) { EXPECT_TRUE(modWindowsVersion::IsNTCompatible()); }
