#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QTimer>
#include <gtest/gtest.h>

#include "common/testenv.h"
#include "foundation/AppState.h"
#include "foundation/MaskMatch.h"
#include "foundation/cDirList.h"
#include "foundation/clsdirsearch.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"

namespace {

void mkdirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  ASSERT_FALSE(ec) << path;
}
void symlinkTo(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

void bindSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);  // the socket file stays behind
}

std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

std::set<std::string> asSet(const FoundPaths& found) { return {found.begin(), found.end()}; }

std::vector<std::string> asList(const FoundPaths& found) { return {found.begin(), found.end()}; }

class FileSearch : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    platform::SetNow({2026, 3, 7, 9, 0, 0});
    ResetAppState();
    root = testenv::MakeScratchFolder("search");
    D = root + "/D";
  }

  // Every kind of entry a home folder can hold, including those that must
  // never be listed or entered: a FIFO would hang a reader, a link to an
  // ancestor would make the walk endless.
  void buildTree() {
    const std::string outside = root + "/outside";
    mkdirs(outside);
    testenv::WriteFile(outside + "/o.txt", "o");
    mkdirs(D);
    for (const char* name : {"Report.txt", "report.txt", "UPPER.TXT", "Mixed.TxT", "notes.md", "noext", ".hidden.txt",
                             "\xC3\x84rger.TXT", "[1].txt", "1.txt", "a.b.c"})
      testenv::WriteFile(D + "/" + name, name);
    mkdirs(D + "/x.txt");
    testenv::WriteFile(D + "/x.txt/inner.txt", "i");
    testenv::WriteFile(D + "/x.txt/inner.md", "i");
    mkdirs(D + "/sub/deep");
    testenv::WriteFile(D + "/sub/b.txt", "b");
    testenv::WriteFile(D + "/sub/c.log", "c");
    testenv::WriteFile(D + "/sub/deep/z.Txt", "z");
    symlinkTo("..", D + "/loop");
    symlinkTo("..", D + "/sub/deep/up.txt");
    symlinkTo(outside, D + "/outlink");
    symlinkTo("notes.md", D + "/filelink.txt");
    symlinkTo("/dev/null", D + "/null.txt");
    symlinkTo("nowhere", D + "/dangling.txt");
    ASSERT_EQ(::mkfifo((D + "/fifo.txt").c_str(), 0644), 0);
    bindSocket(D + "/sock.txt");
  }

  std::set<std::string> find(const std::string& args) {
    std::string out;
    EXPECT_EQ(testenv::Run("find " + testenv::Quote(D) + " " + args, &out), 0) << args;
    return lines(out);
  }

  std::string root;
  std::string D;
};

TEST_F(FileSearch, MatchesFindOnATreeWithLinksAndSpecialFiles) {
  buildTree();
  struct Case {
    const char* masks;
    const char* findArgs;
  } cases[] = {
      {"*.*", "-xtype f"},
      {"*", "-xtype f"},
      {"*.txt|*.TXT|", "-xtype f -iname '*.txt'"},
      {"?EPORT.txt", "-xtype f -iname '?eport.txt'"},
      {"*.md|notes.*", "-xtype f -iname '*.md'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.masks);
    clsdirsearch search;
    std::vector<std::string> folders;
    std::vector<std::string> events;
    search.searching = [&](const std::string& folder) { folders.push_back(folder); };
    search.found = [&](const std::string& name, const std::string& folder) { events.push_back(folder + name); };
    search.findfiles(D, c.masks);

    const std::set<std::string> expected = find(c.findArgs);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(asSet(search.filesfound()), expected);
    EXPECT_EQ(search.filesfound().Count(), expected.size());  // each path once
    EXPECT_EQ(events, asList(search.filesfound()));
    // Entered: the folder itself, its real subfolders; never a linked folder.
    EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()),
              (std::set<std::string> {D + "/", D + "/x.txt/", D + "/sub/", D + "/sub/deep/"}));
  }
}

TEST_F(FileSearch, FolderWithOrWithoutFinalSlashAndLinkedStartFolder) {
  buildTree();
  clsdirsearch plain;
  plain.findfiles(D, "*.*");
  clsdirsearch slash;
  slash.findfiles(D + "/", "*.*");
  EXPECT_EQ(asList(slash.filesfound()), asList(plain.filesfound()));

  // A link given as the start folder is followed; its paths keep the link.
  symlinkTo(D, root + "/Dlink");
  clsdirsearch linked;
  linked.findfiles(root + "/Dlink", "*.txt");
  std::string out;
  ASSERT_EQ(
      testenv::Run("find " + testenv::Quote(root + "/Dlink/") + " -xtype f -iname '*.txt' | sed 's#Dlink//#Dlink/#'",
                   &out),
      0);
  EXPECT_EQ(asSet(linked.filesfound()), lines(out));
}

TEST_F(FileSearch, OrderFollowsMasksThenListingThenSubfolders) {
  mkdirs(D + "/sub");
  for (const char* name : {"k.txt", "a.md", "q.txt", "m.md", "b.txt", "z.md", "notes.md"})
    testenv::WriteFile(D + "/" + name, "x");
  testenv::WriteFile(D + "/sub/first.md", "x");

  // With one mask the order is the folder's own listing order, as `ls -U` gives it.
  clsdirsearch flat;
  flat.searchinsubfolders(false);
  flat.findfiles(D, "*.*");
  std::string listing;
  ASSERT_EQ(testenv::Run("cd " + testenv::Quote(D) + " && ls -U1 -p | grep -v /$", &listing), 0);
  std::vector<std::string> expected;
  std::istringstream in(listing);
  for (std::string name; std::getline(in, name);) expected.push_back(D + "/" + name);
  EXPECT_EQ(asList(flat.filesfound()), expected);

  // Files of the second mask follow all of the first; a file matching both
  // is listed once, in the first group; subfolders come last.
  clsdirsearch search;
  search.findfiles(D, "*.md|NOTES.*|*.txt");
  std::vector<std::string> kinds;
  for (const auto& p : search.filesfound()) kinds.push_back(p.substr(p.size() - 3));
  EXPECT_EQ(kinds, (std::vector<std::string> {".md", ".md", ".md", ".md", "txt", "txt", "txt", ".md"}));
  EXPECT_EQ(search.filesfound()[search.filesfound().Count() - 1], D + "/sub/first.md");
}

// A folder that holds nothing a backup keeps is listed, whatever the masks:
// they choose files. A folder holding a file the masks pass over is not
// empty, one whose listing failed is not known to be, and the start
// folder itself is never listed.
TEST_F(FileSearch, ListsTheFoldersThatHoldNothing) {
  mkdirs(D + "/top");
  mkdirs(D + "/nest/deeper/deepest");
  mkdirs(D + "/odd");
  ASSERT_EQ(::mkfifo((D + "/odd/fifo").c_str(), 0644), 0);
  symlinkTo("nowhere", D + "/odd/dangling");
  symlinkTo("..", D + "/odd/up");
  mkdirs(D + "/other");
  testenv::WriteFile(D + "/other/notes.md", "not matched, still there");
  mkdirs(D + "/locked/inside");
  mkdirs(D + "/files");
  testenv::WriteFile(D + "/files/a.txt", "a");
  platform::fileops::InjectFault("list", D + "/locked/", EACCES);
  clsdirsearch search;
  search.findfiles(D, "*.txt");
  EXPECT_EQ(asSet(search.emptyfolders()),
            (std::set<std::string> {D + "/top/", D + "/nest/deeper/deepest/", D + "/odd/"}));
  EXPECT_EQ(asList(search.filesfound()), std::vector<std::string> {D + "/files/a.txt"});

  // An empty start folder is no empty folder of the backup; a new search
  // starts afresh.
  search.findfiles(D + "/top", "*.*");
  EXPECT_EQ(search.emptyfolders().Count(), 0u);
}

TEST_F(FileSearch, TopFolderOnlyWhenSubfoldersAreOff) {
  buildTree();
  clsdirsearch search;
  search.searchinsubfolders(false);
  int entered = 0;
  search.searching = [&](const std::string&) { ++entered; };
  search.findfiles(D, "*.*");
  EXPECT_EQ(asSet(search.filesfound()), find("-maxdepth 1 -xtype f"));
  EXPECT_EQ(entered, 1);
}

TEST_F(FileSearch, StopsWhenItsRunIsCancelled) {
  buildTree();
  // Set before the search: nothing found, not even a folder announced.
  platform::RunControl run;
  run.Cancel();
  clsdirsearch search(&run);
  int events = 0;
  search.searching = [&](const std::string&) { ++events; };
  search.found = [&](const std::string&, const std::string&) { ++events; };
  search.findfiles(D, "*.*");
  EXPECT_EQ(search.filesfound().Count(), 0u);
  EXPECT_EQ(events, 0);

  // Set while a subfolder is being entered: nothing of it, no folder after it.
  run.Clear();
  std::vector<std::string> folders;
  clsdirsearch walk(&run);
  walk.searching = [&](const std::string& folder) {
    folders.push_back(folder);
    if (folders.size() == 2) run.Cancel();
  };
  walk.findfiles(D, "*.*");
  EXPECT_EQ(folders.size(), 2u);
  EXPECT_EQ(asSet(walk.filesfound()), find("-maxdepth 1 -xtype f"));
}

TEST_F(FileSearch, CancelStopsTheWholeWalkAndTheNextSearchStartsAfresh) {
  buildTree();
  clsdirsearch search;
  search.found = [&](const std::string&, const std::string&) { search.Cancel(); };
  search.findfiles(D, "*.*");
  EXPECT_EQ(search.filesfound().Count(), 1u);

  search.found = nullptr;
  search.findfiles(D, "*.*");  // an earlier Cancel does not carry over
  EXPECT_EQ(asSet(search.filesfound()), find("-xtype f"));
}

TEST_F(FileSearch, UnreadableFoldersYieldNothingAndTheWalkGoesOn) {
  buildTree();
  const std::string log = platform::ProgramFolder() + "/status.log";
  platform::fileops::RemoveTree(log);
  App().LoggingEnabled = true;
  platform::fileops::InjectFault("list", D + "/sub/", EACCES);
  clsdirsearch search;
  search.findfiles(D, "*.*");
  std::set<std::string> expected = find("-xtype f -not -path '" + D + "/sub/*'");
  EXPECT_EQ(asSet(search.filesfound()), expected);
  // The skipped folder leaves one line in the log, naming it.
  ASSERT_TRUE(testenv::Exists(log));
  const std::set<std::string> logged = lines(testenv::ReadFile(log));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged.begin()->find(D + "/sub/"), std::string::npos) << *logged.begin();
  App().LoggingEnabled = false;

  // A missing folder and a file given as the folder: empty, still announced.
  for (const std::string& path : {root + "/missing", D + "/notes.md"}) {
    std::vector<std::string> folders;
    search.searching = [&](const std::string& folder) { folders.push_back(folder); };
    search.findfiles(path, "*.*");
    EXPECT_EQ(search.filesfound().Count(), 0u) << path;
    EXPECT_EQ(folders, std::vector<std::string> {path + "/"});
  }
}

TEST_F(FileSearch, ReportsWhatItCouldNotReadAndSkipsTheFoldersItIsTold) {
  buildTree();
  clsdirsearch search;
  platform::fileops::InjectFault("list", D + "/x.txt", EACCES);
  // The skipped folder is named through a path with a link in it; a missing
  // folder in the list changes nothing.
  symlinkTo(D, root + "/via");
  search.skipfolders({root + "/via/sub", root + "/missing"});
  search.findfiles(D, "*.*");
  platform::fileops::ClearFaults();
  ASSERT_EQ(search.unreadable().size(), 1u);
  EXPECT_EQ(search.unreadable()[0].path, D + "/x.txt");
  EXPECT_EQ(search.unreadable()[0].reason, "Permission denied");
  EXPECT_EQ(search.skipped(), std::vector<std::string> {D + "/sub"});
  for (const auto& f : search.filesfound()) {
    EXPECT_NE(f.rfind(D + "/sub/", 0), 0u) << f;
    EXPECT_NE(f.rfind(D + "/x.txt/", 0), 0u) << f;
  }
  EXPECT_TRUE(search.filesfound().Contains(D + "/notes.md"));

  // The next search starts with no report of its own.
  search.findfiles(D, "*.*");
  EXPECT_TRUE(search.unreadable().empty());
}

// A link whose target lies in a folder the user may not search: following
// it fails with EACCES (injected, since root may search every folder).
TEST_F(FileSearch, ALinkIntoAFolderTheUserMayNotSearchIsReported) {
  mkdirs(D);
  const std::string shut = root + "/shut";
  mkdirs(shut);
  testenv::WriteFile(shut + "/t.txt", "t");
  symlinkTo(shut + "/t.txt", D + "/link.txt");
  testenv::WriteFile(D + "/plain.txt", "p");
  platform::fileops::InjectFault("stat", D + "/link.txt", EACCES);
  clsdirsearch search;
  search.findfiles(D, "*.*");
  ASSERT_EQ(search.unreadable().size(), 1u);
  EXPECT_EQ(search.unreadable()[0].path, D + "/link.txt");
  EXPECT_EQ(search.unreadable()[0].reason, "Permission denied");
  EXPECT_EQ(search.filesfound().Count(), 1u);
  EXPECT_TRUE(search.filesfound().Contains(D + "/plain.txt"));
}

TEST_F(FileSearch, PumpsEventsAndShowsProgressDuringALongWalk) {
  buildTree();
  clsdirsearch search;
  bool timerRan = false;
  bool ranDuringWalk = false;
  std::vector<std::string> progress;
  QTimer::singleShot(0, [&] { timerRan = true; });
  // The walk's clock goes by hand. While less than 10 ms pass, the walk keeps
  // to itself; a slow folder (12 ms) stands for a large tree: the walk must
  // then give way to the event loop, not only at its end.
  std::chrono::steady_clock::time_point now {};
  search.clock = [&] { return now; };
  search.found = [&](const std::string&, const std::string&) { ranDuringWalk = ranDuringWalk || timerRan; };
  search.progress = [&](const std::string& text) { progress.push_back(text); };
  bool first = true;
  search.searching = [&](const std::string&) {
    if (first) now += std::chrono::milliseconds(9);
    first = false;
  };
  search.findfiles(D, "*.*");
  EXPECT_FALSE(timerRan);
  EXPECT_TRUE(progress.empty());
  search.searching = [&](const std::string&) { now += std::chrono::milliseconds(12); };
  search.findfiles(D, "*.*");
  EXPECT_TRUE(ranDuringWalk);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().rfind("[Indexing Files]\r\n" + D + "/", 0), 0u) << progress.front();

  // A pause holds the walk, still pumping, until something lifts it.
  clsdirsearch paused;
  bool lifted = false;
  paused.searching = [&](const std::string&) {
    if (lifted) return;
    paused.pause(true);
    QTimer::singleShot(0, [&] {
      lifted = true;
      paused.pause(false);
    });
  };
  paused.findfiles(D, "*.*");
  EXPECT_TRUE(lifted);
  EXPECT_EQ(asSet(paused.filesfound()), find("-xtype f"));
}

TEST(MaskMatch, WildcardsAndCaseFolding) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"Report.TXT", "*.txt", true},
      {"noext", "*.*", true},
      {".profile", "*.*", true},
      {"anything", "", false},
      {"[1].txt", "[1].txt", true},  // "[" is literal, not a set
      {"1.txt", "[1].txt", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abbc", "a?c", false},
      {"\xC3\xA9", "?", true},  // "?" is one character, not one byte
      {"abcabd", "*abd", true},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*ppx", false},
      {"a.b.c", "*.c", true},
      {"\xC3\x84rger.txt", "\xC3\xA4*", true},                         // Ä / ä
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", true},  // ΣΑΣ / σας (final sigma)
      {"\xE1\xBA\x9Ex", "\xC3\x9F*", true},                            // ẞ folds to ß
      {"STRASSE",
       "stra\xC3\x9F"
       "e",
       false},                      // simple folding: ß is not ss
      {"k", "\xE2\x84\xAA", true},  // Kelvin sign folds to k
      {"\xFF.txt", "?.TXT", true},  // a stray byte is one character
      {"\xFE.txt", "\xFF.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(maskmatch::MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(DirList, KeysAreExactNamesAndHeldOnce) {
  cDirList list;
  platform::DateTime t {2026, 1, 2, 3, 4, 5};
  EXPECT_TRUE(list.Add(0x10 | 0x2, t, t, t, 0, "Docs"));
  EXPECT_TRUE(list.Add(0x20 | 0x1, t, t, t, 5000000000LL, "docs"));
  EXPECT_FALSE(list.Add(0x20, t, t, t, 1, "Docs"));
  ASSERT_EQ(list.Count(), 2u);
  const cDirItem* docs = list.Item("Docs");
  ASSERT_NE(docs, nullptr);
  EXPECT_TRUE(docs->Directory && docs->Hidden && !docs->Archive);
  EXPECT_EQ(list.Item(2)->FileSize, 5000000000LL);
  EXPECT_TRUE(list.Item(2)->ReadOnly);
  EXPECT_EQ(list.Item(std::size_t {3}), nullptr);
  list.Clear();
  EXPECT_EQ(list.Item("docs"), nullptr);
}

}  // namespace
