// The zip builder against Info-ZIP's unzip: every archive it writes must
// test clean, list exactly the expected names and give back the same bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QTimer>
#include <gtest/gtest.h>

#include "common/infozip.h"
#include "common/fs_helpers.h"
#include "common/testenv.h"
#include "engine/clsZipFiles.h"
#include "engine/modZip.h"
#include "foundation/AppState.h"
#include "platform/FileOps.h"
#include "archive/ZipLib.h"

namespace {

using infozip::ExpectTestsClean;
using infozip::Names;
using infozip::Tool;
using infozip::Unpacked;
using testenv::Quote;

// Entry name of an absolute path.
std::string EntryOf(const std::string& path) { return path.substr(1); }

// Compressible but not trivial data of a given size.
std::string TextLike(size_t size, unsigned seed) {
  // Builds the text word by word from a fixed pseudo-random sequence, so the same size and seed
  // always give the same bytes.
  std::string s;
  s.reserve(size);
  // Unsigned 32-bit arithmetic wraps by definition, so the sequence is the same on every run and
  // platform.
  std::uint32_t x = seed * 2654435761u + 1;
  static const char* words[] = {"backup ", "archive ", "version ", "folder ", "quillon ", "zip ", "data\n"};
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    // Bits from 16 up pick one of the seven words: repeated words keep the data compressible,
    // while their changing order keeps it from being trivial.
    s += words[(x >> 16) % 7];
  }
  // The last word can run past the size asked for, so the text is cut back to exactly `size`
  // bytes.
  s.resize(size);
  return s;
}

// Each test starts from reset application state with its own scratch source and output folders,
// and the archive lies in the output folder so a test can see any stray file beside it.
class ZipBuilder : public testing::Test {
 protected:
  void SetUp() override {
    ResetAppState();
    src = testenv::MakeScratchFolder("src");
    out = testenv::MakeScratchFolder("out");
    zip = out + "/set.zip";
  }
  // The relative path may hold subfolders; the returned absolute path is what EntryOf turns into
  // the expected entry name.
  std::string Make(const std::string& rel, const std::string& data) {
    testfs::MakeFile(src + "/" + rel, data);
    return src + "/" + rel;
  }
  std::string src, out, zip;
};

// An empty file, a non-ASCII UTF-8 name and a 5 MiB file cover the edge sizes and name bytes in
// one archive.
TEST_F(ZipBuilder, PacksNestedFilesUnderTheirPathsWithoutLeadingSlash) {
  std::string empty = Make("docs/empty.txt", "");
  std::string cafe = Make("docs/sub/caf\xc3\xa9.txt", "caf\xc3\xa9 au lait\n");
  std::string big = Make("big/five.log", TextLike(5 * 1024 * 1024, 1));

  clsZipFiles z;
  z.ZipFileName(zip);
  for (const auto& f : {empty, cafe, big}) z.AddFile(f);
  EXPECT_EQ(z.ZipFileCount(), 3);
  ASSERT_EQ(z.MakeZipFile(), 0) << z.GetLastMessage();

  ExpectTestsClean(zip);
  EXPECT_EQ(Names(zip), (std::set<std::string> {EntryOf(empty), EntryOf(cafe), EntryOf(big)}));
  EXPECT_EQ(Unpacked(zip, EntryOf(cafe)), "caf\xc3\xa9 au lait\n");
  EXPECT_EQ(Unpacked(zip, EntryOf(big)), testenv::ReadFile(big));
  EXPECT_EQ(Unpacked(zip, EntryOf(empty)), "");

  std::string listing;
  ASSERT_EQ(Tool("zipinfo " + Quote(zip) + " " + Quote(EntryOf(big)), &listing), 0);
  // zipinfo marks a deflated entry "defN", so the large compressible file must have been deflated,
  // not stored.
  EXPECT_NE(listing.find("defN"), std::string::npos) << listing;
  // The builder's message collects the library's printed lines, with one "  adding:" line per
  // packed entry.
  EXPECT_NE(z.GetLastMessage().find("  adding: " + EntryOf(big)), std::string::npos);
}

TEST_F(ZipBuilder, NamesDifferingOnlyInCaseAreTwoEntriesAndARepeatIsOne) {
  std::string upper = Make("A.txt", "upper");
  std::string lower = Make("a.txt", "lower");
  clsZipFiles z;
  z.ZipFileName(zip);
  z.AddFile(upper);
  z.AddFile(lower);
  // Adding the same path again does not grow the list, while "A.txt" and "a.txt" stay two names.
  z.AddFile(upper);
  EXPECT_EQ(z.ZipFileCount(), 2);
  ASSERT_EQ(z.MakeZipFile(), 0) << z.GetLastMessage();
  ExpectTestsClean(zip);
  EXPECT_EQ(Names(zip), (std::set<std::string> {EntryOf(upper), EntryOf(lower)}));
  EXPECT_EQ(Unpacked(zip, EntryOf(lower)), "lower");
}

TEST_F(ZipBuilder, MissingNamesAreWarningsWhileAnyFileMatched) {
  std::string real = Make("real.txt", "here");
  std::string missing = src + "/gone.txt";
  clsZipFiles z;
  z.ZipFileName(zip);
  z.AddFile(missing);
  z.AddFile(real);
  ASSERT_EQ(z.MakeZipFile(), 0) << z.GetLastMessage();
  // A missing name only warns as long as some other name matched; the archive still gets built
  // from the rest.
  EXPECT_NE(z.GetLastMessage().find("name not matched: " + missing), std::string::npos) << z.GetLastMessage();
  EXPECT_EQ(Names(zip), (std::set<std::string> {EntryOf(real)}));
}

TEST_F(ZipBuilder, FailuresLeaveTheTargetAsItWas) {
  std::string real = Make("real.txt", "here");
  std::string blocker = Make("plain-file", "not a folder");
  // This earlier archive must survive every failing case below, including the one that targets the
  // same path.
  testenv::WriteFile(zip, "previous archive");
  struct Case {
    const char* what;
    std::string zipName;
    std::vector<std::string> names;
  } cases[] = {
      {"only the placeholder and missing names", zip, {src + "/nope1", src + "/nope2"}},
      {"archive in a missing folder", out + "/no/such/folder/set.zip", {real}},
      {"archive below a regular file", blocker + "/set.zip", {real}},
      {"archive name is a folder", out, {real}},
  };
  for (const auto& c : cases) {
    clsZipFiles z;
    z.ZipFileName(c.zipName);
    for (const auto& n : c.names) z.AddFile(n);
    // Any nonzero result counts as failure here; the kind of failure is not checked.
    EXPECT_NE(z.MakeZipFile(), 0) << c.what;
    EXPECT_EQ(testenv::ReadFile(zip), "previous archive") << c.what;
    // Only set.zip may remain in the output folder, so a temporary left by a failed build would
    // show up here.
    EXPECT_EQ(testfs::NamesIn(out), std::vector<std::string> {"set.zip"}) << c.what << ": no stray file";
  }
}

TEST_F(ZipBuilder, AFreshArchiveDropsEntriesOfTheOldOne) {
  std::string stale = Make("stale.txt", "old");
  std::string fresh = Make("fresh.txt", "new");
  {
    clsZipFiles z;
    z.ZipFileName(zip);
    z.AddFile(stale);
    ASSERT_EQ(z.MakeZipFile(), 0);
  }
  clsZipFiles z;
  z.ZipFileName(zip);
  // With updating off, the old archive's entries are dropped rather than merged with the new ones.
  z.UpdatingZip(false);
  z.AddFile(fresh);
  ASSERT_EQ(z.MakeZipFile(), 0) << z.GetLastMessage();
  ExpectTestsClean(zip);
  EXPECT_EQ(Names(zip), (std::set<std::string> {EntryOf(fresh)}));
}

TEST_F(ZipBuilder, AFifoAmongTheNamesIsSkippedWithoutBlocking) {
  std::string real = Make("real.txt", "here");
  std::string fifo = src + "/pipe";
  // Opening a FIFO with no writer would block, so the test hangs unless the builder skips it; it
  // must also name it in its message.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  clsZipFiles z;
  z.ZipFileName(zip);
  z.AddFile(fifo);
  z.AddFile(real);
  ASSERT_EQ(z.MakeZipFile(), 0) << z.GetLastMessage();
  EXPECT_NE(z.GetLastMessage().find(fifo), std::string::npos) << z.GetLastMessage();
  EXPECT_EQ(Names(zip), (std::set<std::string> {EntryOf(real)}));
}

TEST_F(ZipBuilder, SevenThousandNamesFitAndOneMoreFailsTheArchive) {
  std::vector<std::string> files;
  // 7001 empty files: the first 7000 fill the archive to its limit, and the last one pushes it
  // over.
  for (int i = 0; i < 7001; ++i) {
    std::string path = src + "/f" + std::to_string(i);
    testenv::WriteFile(path, "");
    files.push_back(path);
  }
  {
    clsZipFiles z;
    z.ZipFileName(zip);
    for (int i = 0; i < 7000; ++i) z.AddFile(files[static_cast<size_t>(i)]);
    ASSERT_EQ(z.MakeZipFile(), 0) << z.GetLastMessage().substr(0, 500);
    EXPECT_EQ(Names(zip).size(), 7000u);
    // A run at exactly the limit must leave no failure reason behind.
    EXPECT_FALSE(z.LastReason().failed()) << z.LastReason().what;
  }
  // A separate archive name, so the archive that succeeded cannot be mistaken for the output of
  // this over-limit run.
  std::string zip2 = out + "/over.zip";
  clsZipFiles z;
  z.ZipFileName(zip2);
  for (const auto& f : files) z.AddFile(f);
  // Going over the limit is reported as BadParams, and no archive file is created.
  EXPECT_EQ(z.MakeZipFile(), archive::zpresult::BadParams);
  EXPECT_FALSE(testenv::Exists(zip2));
  // A failure of this archive, with its own reason: nothing later may take
  // it for a stop asked for.
  EXPECT_EQ(z.LastReason().what, "(The limit for zip files is 7000 compressed files)");
  EXPECT_EQ(z.LastReason().path, zip2);
}

// What the flags do to the archive: a folder brings its contents only when
// recursing, an update keeps what the archive held, and the zip library
// never enciphers (the archive cipher does that afterwards).
TEST_F(ZipBuilder, RecursingAndUpdatingShapeTheArchiveAndItIsNeverLocked) {
  Make("dir/a.txt", "a");
  Make("dir/deep/b.txt", "b");
  const std::string old = Make("old.txt", "old");
  // Entry names are the absolute path without its leading slash, so every expected name starts
  // with this prefix.
  const std::string top = (src.substr(1) + "/");
  struct Case {
    bool recurse, update;
    std::set<std::string> entries;
  } cases[] = {
      {false, false, {top + "dir/"}},
      {true, false, {top + "dir/", top + "dir/a.txt", top + "dir/deep/", top + "dir/deep/b.txt"}},
      {false, true, {top + "old.txt", top + "dir/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.recurse ? "recurse" : "flat") + (c.update ? ", update" : ""));
    platform::fileops::RemoveFile(zip);
    {
      clsZipFiles first;
      first.ZipFileName(zip);
      first.AddFile(old);
      ASSERT_EQ(first.MakeZipFile(), 0) << first.GetLastMessage();
    }
    clsZipFiles z;
    z.ZipFileName(zip);
    z.RecurseFolders(c.recurse);
    z.UpdatingZip(c.update);
    // Encryption and system files are switched on to show the library still writes plain entries.
    z.Encrypted(true);
    z.IncludeSystemFiles(true);
    z.AddFile(src + "/dir");
    ASSERT_EQ(z.MakeZipFile(), 0) << z.GetLastMessage();
    EXPECT_EQ(Names(zip), c.entries);
    std::string listing;
    // unzip gets an empty password and stdin from /dev/null, so a locked entry fails the test
    // instead of waiting at a password prompt.
    EXPECT_EQ(Tool("unzip -t -P '' " + Quote(zip) + " </dev/null", &listing), 0) << "no entry is locked\n" << listing;
  }
}

TEST_F(ZipBuilder, RelativeNamesAreTakenAgainstTheRootFolder) {
  std::string real = Make("sub/real.txt", "here");
  clsZipFiles z;
  z.ZipFileName(zip);
  // A relative name is resolved against the root folder, yet the entry still carries the full path
  // without its leading slash.
  z.RootDirectory(src);
  z.AddFile("sub/real.txt");
  ASSERT_EQ(z.MakeZipFile(), 0) << z.GetLastMessage();
  EXPECT_EQ(Names(zip), (std::set<std::string> {EntryOf(real)}));
}

TEST_F(ZipBuilder, WindowEventsRunWhileALargeFileIsPacked) {
  std::string big = Make("big.bin", TextLike(20 * 1024 * 1024, 7));
  int fired = 0;
  QTimer timer;
  // A zero-interval timer fires each time the event loop processes events, so counting its firings
  // counts pumps.
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
  timer.start();
  clsZipFiles z;
  z.ZipFileName(zip);
  z.AddFile(big);
  ASSERT_EQ(z.MakeZipFile(), 0) << z.GetLastMessage();
  timer.stop();
  // More than the one pump of the "adding" line: the packing itself pumps.
  EXPECT_GT(fired, 10);
}

TEST_F(ZipBuilder, RemovingAnUnlistedNameLeavesTheListAsItWas) {
  clsZipFiles z;
  z.AddFile("/a");
  // Removing a name that was never added is ignored, and the count stays at one.
  z.RemoveFile("/b");
  EXPECT_EQ(z.ZipFileCount(), 1);
  z.RemoveFile("/a");
  EXPECT_EQ(z.ZipFileCount(), 0);
}

// The library's print text: bytes 0 to length inclusive, up to the first
// NUL, never more than 4097, appended to what the call printed before.
TEST(ZipPrintText, KeepsBytesUpToTheFirstNulAndAtMost4097) {
  std::string pattern(5000, '\0');
  // The repeating alphabet makes any wrong cut point show up in the compared text.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
  std::string nulLate = pattern;
  // This NUL lies past byte 4097, so it must not shorten the kept text.
  nulLate[4500] = '\0';
  struct Case {
    const char* what;
    std::string buffer;
    unsigned long length;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"a line and its NUL", std::string("  adding: a.txt\n\0", 17), 16, "  adding: a.txt\n"},
      {"stops at the first NUL", std::string("ab\0cd\0", 6), 4, "ab"},
      {"the byte at index length is kept", "abcdef", 3, "abcd"},
      {"4097 bytes fit", pattern, 4096, pattern.substr(0, 4097)},
      {"a longer text is cut", pattern, 5000, pattern.substr(0, 4097)},
      {"a NUL past the cut changes nothing", nulLate, 4999, pattern.substr(0, 4097)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The "before|" prefix shows that the callback appends to the text rather than replacing it.
    std::string printed = "before|";
    EXPECT_EQ(modZip::ZipPrintCallback(printed, c.buffer.data(), c.length), 0);
    EXPECT_EQ(printed, "before|" + c.kept);
  }
}

}  // namespace
