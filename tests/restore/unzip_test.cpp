// The unzip wrapper on archives Info-ZIP's zip made: the unpacked tree must
// be the one Info-ZIP's unzip gives, and the listing the one zipinfo shows.
#include <sys/stat.h>
#include <utime.h>

#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "archive/ZipLib.h"
#include "common/threads.h"
#include "platform/ProgramFolder.h"
#include "restore/modUnzip.h"
#include "unzip_support.h"

using namespace unzip_test;

namespace {

class UnzipZipArchives : public testing::Test {
 protected:
  // Runs before each test: builds four files and one empty folder under a fresh scratch folder,
  // then sets every time stamp to an even second so that ExpectSameTree's two-second allowance is
  // never spent on the archive's time rounding.
  void SetUp() override {
    work = testenv::MakeScratchFolder("uz");
    src = work + "/src";
    MakeFile(src + "/top.txt", "top level\n");
    MakeFile(src + "/docs/empty.txt", "");
    // A name with blanks, which the SpaceToUnderScore test and the damaged-entry test both rely
    // on.
    MakeFile(src + "/docs/report with blanks.txt", std::string(40000, 'r'));
    // The length argument is needed because the leading NUL would end a plain literal; the file is
    // 4 + 3000 = 3004 bytes, the size checked in the overwrite test.
    MakeFile(src + "/docs/deep/er/leaf.bin", std::string("\x00\x01\x02\xff", 4) + std::string(3000, 'x'));
    // Holds no files, so it reaches the archive only as a folder entry; the placement test checks
    // that it still appears below the extraction folder.
    Sh("mkdir -p " + Quote(src + "/hollow"));
    // Times the archive can hold exactly (even seconds), set after the files.
    Sh("cd " + Quote(src) + " && find . -exec touch -d '2021-03-04 05:06:08' {} +");
  }

  // The tree zipped with extra flags, its names in sorted order (not the
  // file system's listing order, so the questions come in the same order on
  // every file system); returns the archive.
  std::string ZipTree(const std::string& flags, const std::string& name) {
    // The archive goes in work, beside src rather than inside it, so find never lists the archive
    // as one of its own entries.
    std::string zip = work + "/" + name;
    std::string out;
    // -mindepth 1 keeps "." itself out of the list, and zip reads the names from stdin through -@;
    // EXPECT is used rather than ASSERT because gtest's ASSERT only works in functions returning
    // void.
    EXPECT_EQ(Sh("cd " + Quote(src) + " && find . -mindepth 1 | LC_ALL=C sort | zip -q " + flags + " " + Quote(zip) +
                     " -@",
                 &out),
              0)
        << out;
    return zip;
  }

  // work is a new scratch folder for each test; src is the tree built under it.
  std::string work, src;
};

// Each case zips the same tree with different zip flags (-9 best compression, -0 stored) and
// compares it against Info-ZIP's unzip; folders off pairs with unzip -j, which drops paths.
TEST_F(UnzipZipArchives, GiveTheTreeInfoZipUnzipGives) {
  struct Case {
    const char* flags;
    bool folders;
  } cases[] = {{"", true}, {"-9", true}, {"-0", true}, {"-fz", true}, {"", false}};  // -fz: zip64 records
  // n is bumped inside the ZipTree call, so the first case writes tree0.zip but unpacks to ours1
  // and theirs1.
  int n = 0;
  for (const auto& c : cases) {
    std::string zip = ZipTree(c.flags, "tree" + std::to_string(n++) + ".zip");
    std::string ours = work + "/ours" + std::to_string(n);
    std::string theirs = work + "/theirs" + std::to_string(n);
    Unpack u(zip, ours, c.folders);
    EXPECT_TRUE(u.unzip.Unzip()) << c.flags << " status " << u.unzip.LastStatus() << u.AllMessages();
    EXPECT_EQ(u.unzip.LastStatus(), 0);
    std::string out;
    // ASSERT, because without Info-ZIP's tree there is nothing to compare against.
    ASSERT_EQ(Sh(std::string("unzip -q ") + (c.folders ? "" : "-j ") + Quote(zip) + " -d " + Quote(theirs), &out), 0)
        << out;
    // Set after the unpacking, so it only labels failures of the tree comparison; the earlier
    // checks print the flags themselves.
    SCOPED_TRACE(std::string("flags '") + c.flags + "' folders " + (c.folders ? "on" : "off"));
    ExpectSameTree(Tree(ours), Tree(theirs));
  }
}

// A listener that throws (called from inside the unzip library) ends
// nothing: every entry is unpacked, and its failure is in the status log.
TEST_F(UnzipZipArchives, AListenersFailureIsLoggedAndTheUnpackingGoesOn) {
  const std::string zip = ZipTree("", "tree.zip");
  const std::string log = platform::ProgramFolder() + "/status.log";
  // With logging on, the listener's failure is written to status.log in the program folder.
  App().LoggingEnabled = true;
  Unpack u(zip, work + "/ours");
  int started = 0;
  u.unzip.FileStarting = [&](const std::string&, bool&) {
    // Only the first call throws; started ending above one shows later entries still got their
    // callback.
    if (++started == 1) throw std::runtime_error("a listener's fault");
  };
  EXPECT_TRUE(u.unzip.Unzip()) << u.AllMessages();
  EXPECT_EQ(testenv::ReadFile(work + "/ours/top.txt"), "top level\n");
  EXPECT_GT(started, 1);
  // A missing log reads as empty, so the find below fails and prints what was read.
  const std::string logged = testenv::Exists(log) ? testenv::ReadFile(log) : "";
  // The logged line names the event and the exception text, ending in CR LF.
  EXPECT_NE(logged.find("clsUnzip.FileStarting: a listener's fault\r\n"), std::string::npos) << logged;
}

TEST_F(UnzipZipArchives, DirectoryListsWhatZipinfoShows) {
  std::string zip = ZipTree("", "tree.zip");
  Unpack u(zip, work + "/unused");
  // Directory fills the entry table without unpacking anything.
  u.unzip.Directory();
  EXPECT_EQ(u.unzip.LastStatus(), 0);

  // unzip -v: Length Method Size Cmpr Date Time CRC-32 Name, folder lines end in "/".
  std::string listing;
  ASSERT_EQ(Sh("unzip -v " + Quote(zip), &listing), 0);
  std::set<std::string> expected;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string length, method, size, cmpr, date, time, crc, name;
    // Lines with fewer than seven fields, such as the totals line, fail here; the header and dash
    // lines pass but are dropped below because their length field is not all digits.
    if (!(f >> length >> method >> size >> cmpr >> date >> time >> crc)) continue;
    // The rest of the line is the name, so "report with blanks.txt" keeps its blanks.
    std::getline(f >> std::ws, name);
    // Folder entries end in "/" and are skipped, which leaves only the four files.
    if (length.find_first_not_of("0123456789") != std::string::npos || crc.size() != 8 || name.empty() ||
        name.back() == '/')
      continue;
    // Keyed by name, length, packed size and CRC and kept in a set, so entry order does not
    // matter.
    expected.insert(name + "|" + length + "|" + size + "|" + crc);
  }
  std::set<std::string> listed;
  // Entries are numbered from 1 to FileCount; indexes 0 and FileCount + 1 throw AppError, as the
  // last two checks show.
  for (int i = 1; i <= u.unzip.FileCount(); ++i) {
    char crc[16];
    // Eight lowercase hex digits with leading zeros, the form of unzip -v's CRC column.
    std::snprintf(crc, sizeof crc, "%08x", u.unzip.FileCRC(i));
    std::string dir = u.unzip.FileDirectory(i);
    // The wrapper keeps an entry's folder apart from its file name, and a top-level entry has an
    // empty folder; joining them gives unzip's full name.
    std::string name = dir.empty() ? u.unzip.Filename(i) : dir + "/" + u.unzip.Filename(i);
    listed.insert(name + "|" + std::to_string(u.unzip.FileSize(i)) + "|" + std::to_string(u.unzip.FilePackedSize(i)) +
                  "|" + crc);
    EXPECT_TRUE(u.unzip.FileSelected(i));
    EXPECT_FALSE(u.unzip.FileEncrypted(i));
  }
  EXPECT_EQ(listed, expected) << listing;
  EXPECT_EQ(u.unzip.FileCount(), 4);
  EXPECT_THROW(u.unzip.Filename(0), AppError);
  EXPECT_THROW(u.unzip.FileSize(u.unzip.FileCount() + 1), AppError);
}

// Expected output holds neither docs/deep nor hollow: once leaf.bin is deselected, the only
// folders written are those holding written files.
TEST_F(UnzipZipArchives, ADeselectedEntryStaysInTheArchive) {
  std::string zip = ZipTree("", "tree.zip");
  std::string target = work + "/out";
  Unpack u(zip, target);
  u.unzip.Directory();
  int dropped = 0;
  for (int i = 1; i <= u.unzip.FileCount(); ++i)
    if (u.unzip.Filename(i) == "leaf.bin") {
      u.unzip.FileSelected(i, false);
      dropped = i;
    }
  ASSERT_GT(dropped, 0);
  ASSERT_TRUE(u.unzip.Unzip()) << u.AllMessages();
  EXPECT_EQ(Paths(Tree(target)),
            (std::vector<std::string> {"docs", "docs/empty.txt", "docs/report with blanks.txt", "top.txt"}));

  // Every entry deselected: nothing comes out.
  std::string none = work + "/none";
  Unpack n(zip, none);
  n.unzip.Directory();
  // All entries deselected: Unzip still reports success and the target ends up with no paths.
  for (int i = 1; i <= n.unzip.FileCount(); ++i) n.unzip.FileSelected(i, false);
  EXPECT_TRUE(n.unzip.Unzip()) << n.AllMessages();
  EXPECT_TRUE(Paths(Tree(none)).empty());
}

// Only top.txt and docs/empty.txt exist beforehand; the answer codes read from the case names are
// 100 skip, 102 replace, 103 replace all and 104 replace none, and 7 is not a known code.
TEST_F(UnzipZipArchives, ExistingFilesAreReplacedOnlyAsTheOptionsAndAnswersSay) {
  std::string zip = ZipTree("", "tree.zip");
  struct Case {
    const char* what;
    bool prompt, overwrite;
    std::vector<int> answers;  // one per question asked
    int asked;
    bool topReplaced, emptyReplaced;
  } cases[] = {
      {"keep by default", false, false, {}, 0, false, false},
      {"overwrite", false, true, {}, 0, true, true},
      {"no listener keeps", true, false, {}, 2, false, false},
      {"skip then replace", true, false, {100, 102}, 2, true, false},  // docs/empty.txt is asked first
      {"replace all", true, false, {103}, 1, true, true},
      {"replace none", true, false, {104}, 1, false, false},
      {"unknown answer keeps", true, false, {7, 7}, 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so one case's output never becomes the next case's existing
    // files.
    std::string target = testenv::MakeScratchFolder("ow");
    MakeFile(target + "/top.txt", "old top");
    MakeFile(target + "/docs/empty.txt", "old empty");
    Unpack u(zip, target);
    u.unzip.PromptToOverwrite(c.prompt);
    u.unzip.OverwriteExisting(c.overwrite);
    int asked = 0;
    // With no answers the prompt is left unset; "no listener keeps" shows that both files are kept
    // then, and the asked count is not checked.
    if (!c.answers.empty())
      u.unzip.OverwritePrompt = [&](const std::string& file, std::int32_t& response) {
        // rfind at position 0 is a prefix test: the file asked about is a full path inside the
        // target.
        EXPECT_EQ(file.rfind(target, 0), 0u) << file;
        // Past the last answer the last one is reused, so "replace all" (one answer) would give
        // 103 again if asked a second time.
        response = c.answers[static_cast<size_t>(std::min<int>(asked, static_cast<int>(c.answers.size()) - 1))];
        ++asked;
      };
    EXPECT_TRUE(u.unzip.Unzip()) << u.AllMessages();
    if (!c.answers.empty()) {
      EXPECT_EQ(asked, c.asked);
    }
    EXPECT_EQ(testenv::ReadFile(target + "/top.txt"), c.topReplaced ? "top level\n" : "old top");
    EXPECT_EQ(testenv::ReadFile(target + "/docs/empty.txt"), c.emptyReplaced ? "" : "old empty");
    // leaf.bin did not exist beforehand, so every case writes its 3004 bytes.
    EXPECT_EQ(testenv::ReadFile(target + "/docs/deep/er/leaf.bin").size(), 3004u);
  }
}

// top.txt is written now, later than the archive's time, and is kept; empty.txt is set back to a
// time earlier than the archive's and is replaced. OverwriteExisting lets that replacement happen
// without a prompt.
TEST_F(UnzipZipArchives, OnlyNewerAndBlanksToUnderscoresDoWhatTheySay) {
  std::string zip = ZipTree("", "tree.zip");
  std::string target = work + "/out";
  MakeFile(target + "/top.txt", "newer on disk");
  MakeFile(target + "/docs/empty.txt", "older on disk");
  struct utimbuf older {
    1000000000, 1000000000
  };
  ::utime((target + "/docs/empty.txt").c_str(), &older);
  Unpack u(zip, target);
  u.unzip.ExtractOnlyNewer(true);
  u.unzip.OverwriteExisting(true);
  u.unzip.SpaceToUnderScore(true);
  ASSERT_TRUE(u.unzip.Unzip()) << u.AllMessages();
  EXPECT_EQ(testenv::ReadFile(target + "/top.txt"), "newer on disk");
  EXPECT_EQ(testenv::ReadFile(target + "/docs/empty.txt"), "");
  EXPECT_TRUE(testenv::Exists(target + "/docs/report_with_blanks.txt"));
  EXPECT_FALSE(testenv::Exists(target + "/docs/report with blanks.txt"));
}

TEST_F(UnzipZipArchives, TestingChecksEveryEntryAndWritesNothing) {
  std::string zip = ZipTree("", "tree.zip");
  std::string target = work + "/out";
  Unpack u(zip, target);
  // Test mode checks each entry, reports "testing: " plus the entry path through UnzipMessage, and
  // never creates the target.
  u.unzip.TestZip(true);
  EXPECT_TRUE(u.unzip.Unzip()) << u.AllMessages();
  EXPECT_FALSE(testenv::Exists(target));
  EXPECT_NE(u.AllMessages().find("testing: docs/deep/er/leaf.bin"), std::string::npos) << u.AllMessages();
}

// Files placed in folders of the caller's, all in one pass: each lands
// under its own name in its own folder, whichever thread writes it; a
// folder that is not there or a name that is not one plain part fails that
// entry alone and writes nothing anywhere else; the folder entries still go
// below the extraction folder.
TEST_F(UnzipZipArchives, PlacedEntriesLandInTheirOwnFoldersAndNowhereElse) {
  const std::string zip = ZipTree("", "tree.zip");
  // The same cases run with 1 and with 4 as the Threads setting.
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    testthreads::Threads t(threads);
    const std::string base = work + "/placed" + std::to_string(threads);
    const std::string a = base + "/a", b = base + "/b", target = base + "/x";
    Sh("mkdir -p " + Quote(a) + " " + Quote(b));
    struct Case {
      const char* entry;
      std::string folder;
      const char* name;
      const char* lands;  // where it is written, or "" for nowhere
    } cases[] = {
        {"top.txt", a, "w1", "a/w1"},
        {"docs/deep/er/leaf.bin", b, "w2", "b/w2"},
        {"docs/report with blanks.txt", base + "/missing", "w3", ""},
        {"docs/empty.txt", a, "../escaped", ""},
    };
    Unpack u(zip, target);
    std::map<std::string, std::string> aboutEntry;
    // emplace keeps the first message for each entry.
    u.unzip.EntryMessage = [&](const std::string& entry, const std::string& m) { aboutEntry.emplace(entry, m); };
    // Every file entry is in the cases; only folder entries get the empty EntryPlace, and they go
    // below target.
    u.unzip.PlaceEntry([&](const std::string& entry) {
      for (const Case& c : cases)
        if (entry == c.entry) return archive::EntryPlace {c.folder, c.name};
      return archive::EntryPlace {};
    });
    // False because two entries fail, even though the others are written.
    EXPECT_FALSE(u.unzip.Unzip());
    std::set<std::string> written;
    // Folders are left out, so target's folder entries do not appear in written.
    for (const auto& [path, node] : Tree(base))
      if (node.type != 'd') written.insert(path);
    for (const Case& c : cases) {
      if (*c.lands) {
        EXPECT_TRUE(written.count(c.lands)) << c.entry;
        EXPECT_EQ(testenv::ReadFile(base + "/" + c.lands), testenv::ReadFile(src + "/" + c.entry)) << c.entry;
        EXPECT_FALSE(aboutEntry.count(c.entry)) << c.entry;
      } else {
        EXPECT_TRUE(aboutEntry.count(c.entry)) << c.entry << u.AllMessages();
      }
    }
    EXPECT_EQ(written, (std::set<std::string> {"a/w1", "b/w2"})) << u.AllMessages();
    EXPECT_FALSE(testenv::Exists(base + "/missing"));
    EXPECT_FALSE(testenv::Exists(base + "/escaped"));
    // Only the folder entries went below the extraction folder.
    EXPECT_TRUE(testenv::Exists(target + "/docs/deep/er"));
    EXPECT_TRUE(testenv::Exists(target + "/hollow"));
  }
}

// A working name given for the first time is written at once, with no
// temporary: an entry whose data fails its check leaves nothing under it,
// and a name that is taken already fails its entry and keeps what is there,
// whichever thread writes it.
TEST_F(UnzipZipArchives, APlacedEntryThatFailsLeavesNothingUnderItsName) {
  // Stored, so that the flipped byte fails the CRC check.
  const std::string zip = ZipTree("-0", "tree.zip");
  std::string listing;
  // unzip -Z1 lists one name per line; counting the lines before the entry gives its zero-based
  // position, which is passed to the fixture's flip.
  ASSERT_EQ(Sh("unzip -Z1 " + Quote(zip), &listing), 0);
  std::istringstream lines(listing);
  int index = 0;
  for (std::string line; std::getline(lines, line) && line != "docs/report with blanks.txt";) ++index;
  Fixture("flip " + Quote(zip) + " " + std::to_string(index));
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    testthreads::Threads t(threads);
    const std::string a = work + "/placed-damaged" + std::to_string(threads);
    Sh("mkdir -p " + Quote(a));
    // A name already taken, holding "mine"; top.txt is placed on it and must fail without
    // replacing it.
    MakeFile(a + "/taken", "mine");
    struct Case {
      const char* entry;
      const char* name;
      const char* holds;  // what the name holds after, or nullptr for nothing
    } cases[] = {
        {"docs/report with blanks.txt", "w1", nullptr},
        {"top.txt", "taken", "mine"},
        {"docs/deep/er/leaf.bin", "w2", ""},
    };
    Unpack u(zip, work + "/x" + std::to_string(threads));
    std::map<std::string, std::string> aboutEntry;
    u.unzip.EntryMessage = [&](const std::string& entry, const std::string& m) { aboutEntry.emplace(entry, m); };
    u.unzip.PlaceEntry([&](const std::string& entry) {
      for (const Case& c : cases)
        if (entry == c.entry) return archive::EntryPlace {a, c.name};
      return archive::EntryPlace {};
    });
    EXPECT_FALSE(u.unzip.Unzip());
    std::set<std::string> names;
    for (const auto& [path, node] : Tree(a)) names.insert(path);
    // Only the existing file and the good leaf copy; the damaged entry left nothing under w1.
    EXPECT_EQ(names, (std::set<std::string> {"taken", "w2"})) << u.AllMessages();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.entry);
      if (!c.holds) EXPECT_FALSE(testenv::Exists(a + "/" + c.name));
      else if (*c.holds) EXPECT_EQ(testenv::ReadFile(a + "/" + c.name), c.holds);
      else EXPECT_EQ(testenv::ReadFile(a + "/" + c.name), testenv::ReadFile(src + "/" + c.entry));
      // A case whose holds is nullptr or non-empty expects one message: nullptr becomes "x", so
      // the damaged entry and the taken name each have one, while "" (the good copy) has none.
      EXPECT_EQ(aboutEntry.count(c.entry), *(c.holds ? c.holds : "x") ? 1u : 0u) << u.AllMessages();
    }
  }
}

TEST(UnzipWrapper, StatusesForBadCallsAreResultsNotErrors) {
  std::string work = testenv::MakeScratchFolder("many");
  // More entries than the include list can name, one of them deselected.
  Sh("cd " + Quote(work) + " && mkdir m && for i in $(seq 1 1030); do : > m/f$i; done && zip -q -r many.zip m");
  Unpack u(work + "/many.zip", work + "/out");
  u.unzip.Directory();
  ASSERT_EQ(u.unzip.FileCount(), 1030);
  // Deselecting one leaves 1029 to name, more than the include list takes, so Unzip fails with
  // BadParams before writing anything.
  u.unzip.FileSelected(1, false);
  EXPECT_FALSE(u.unzip.Unzip());
  EXPECT_EQ(u.unzip.LastStatus(), archive::uzstatus::BadParams);
  EXPECT_FALSE(testenv::Exists(work + "/out/m"));

  // An empty archive name fails; a missing file gives NotAZip.
  Unpack none("", work + "/out");
  EXPECT_FALSE(none.unzip.Unzip());
  Unpack missing(work + "/absent.zip", work + "/out");
  EXPECT_FALSE(missing.unzip.Unzip());
  EXPECT_EQ(missing.unzip.LastStatus(), archive::uzstatus::NotAZip);
}

TEST(UnzipWrapper, PrintCallbackPassesOnlyMessagesOfTwoTo1023Bytes) {
  clsUnzip u;
  std::vector<std::string> got;
  u.UnzipMessage = [&](std::int32_t level, const std::string& m) {
    EXPECT_EQ(level, 1);
    got.push_back(m);
  };
  std::string big(1100, 'm');
  // big is 1100 bytes, so every length tried stays inside it; of the six lengths only 2 and 1023
  // reach the listener, always at level 1.
  for (size_t len : {0u, 1u, 2u, 1023u, 1024u, 1100u}) modUnzip::UnzipPrintCallback(u, big.c_str(), len);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), 2u);
  EXPECT_EQ(got[1].size(), 1023u);

  std::string name = "a/b/c.txt", folder;
  // Splits at the last "/": the folder gets "a/b" and the name keeps "c.txt"; with no "/", both
  // strings are left as they were.
  modUnzip::SplitDirFile(name, folder);
  EXPECT_EQ(folder, "a/b");
  EXPECT_EQ(name, "c.txt");
  std::string plain = "c.txt", kept = "before";
  modUnzip::SplitDirFile(plain, kept);
  EXPECT_EQ(kept, "before");
  EXPECT_EQ(plain, "c.txt");
}

TEST(UnzipWrapper, AfterOneRefusedPasswordNoMoreAreAsked) {
  std::string work = testenv::MakeScratchFolder("pw");
  MakeFile(work + "/s/a.txt", "a");
  MakeFile(work + "/s/b.txt", "b");
  // Both entries are encrypted with the same password.
  Sh("cd " + Quote(work + "/s") + " && zip -q -P secret ../enc.zip a.txt b.txt");
  Unpack u(work + "/enc.zip", work + "/out");
  int asked = 0;
  u.unzip.PasswordRequest = [&](std::string& pw, bool&) {
    ++asked;
    pw = "   ";  // blanks only: trimmed to nothing, a refusal
  };
  EXPECT_FALSE(u.unzip.Unzip());
  EXPECT_EQ(u.unzip.LastStatus(), archive::uzstatus::BadPassword);
  // Two encrypted entries, yet only one request: after a refusal no more are asked, and nothing is
  // written.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Paths(Tree(work + "/out")), std::vector<std::string> {});
}

// Built with the library's own zip routines from absolute paths, including a UTF-8 name, a
// 100000-byte file and an empty file.
TEST(UnzipRoundTrip, PackedByAbsolutePathsUnpacksBelowTheTarget) {
  std::string src = testenv::MakeScratchFolder("rt-src");
  std::vector<std::string> files = {src + "/one.txt", src + "/sub/two.bin", src + "/sub/deeper/caf\xc3\xa9.txt",
                                    src + "/sub/empty"};
  std::vector<std::string> data = {"one\n", std::string(100000, '\x07'), "caf\xc3\xa9", ""};
  for (size_t i = 0; i < files.size(); ++i) MakeFile(files[i], data[i]);

  std::string zip = testenv::MakeScratchFolder("rt-zip") + "/set.zip";
  // The zip side is set up with empty callbacks before its options are set.
  archive::ZpInit(archive::ZipCallbacks {});
  archive::ZipOptions o;
  // With "/" as the root folder, the stored names are the absolute paths without their leading
  // "/".
  o.RootFolder = "/";
  archive::ZpSetOptions(o);
  archive::ZipNameList names;
  for (size_t i = 0; i < files.size(); ++i) names.Names[i] = files[i];
  ASSERT_EQ(archive::ZpArchive(static_cast<int>(files.size()), zip, names), 0);

  std::string w = testenv::MakeScratchFolder("rt-w");
  Unpack u(zip, w);
  ASSERT_TRUE(u.unzip.Unzip()) << u.AllMessages();
  // Each file lands at the target plus its full original path, so src + "/one.txt" is read back
  // from w + src + "/one.txt".
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(testenv::ReadFile(w + files[i]), data[i]) << files[i];
}

}  // namespace
