/*
 * Tests RegStore, a registry-style store kept in a text hive file. Keys are backslash paths in
 * brackets, and each value is one line of the form "name"=sz:"…" or "name"=dword:…. Each test
 * opens a store on a scratch hive path, writes through it or writes the file by hand, and reads
 * back through the same or a fresh store. Errors come back as registry numbers: kRegNotFound,
 * kRegInvalidParameter or kRegAccessDenied. A hive that cannot be parsed is renamed to .bad and
 * reported once through the problem handler, by hive and line but never content. The store then
 * reads as empty.
 */
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "platform/RegStore.h"

using platform::RegStore;
using platform::RegValue;

namespace {

// All 256 byte values in order, so one round trip covers NUL, CR, LF, quotes, backslashes and
// bytes above 127.
std::string allBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

// Permission bits only; a failed stat fails the test and yields 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Collects the store's problem reports while it lives and removes the handler when destroyed, so
// each case sees only its own reports.
struct ProblemLog {
  std::vector<std::string> hives;
  std::vector<std::string> reasons;
  ProblemLog() {
    RegStore::SetProblemHandler([this](const std::string& hive, const std::string& reason) {
      hives.push_back(hive);
      reasons.push_back(reason);
    });
  }
  ~ProblemLog() { RegStore::SetProblemHandler(nullptr); }
};

}  // namespace

// Values and names written by one store must read back unchanged in another, including text that
// looks like a key or value line.
TEST(RegStore, StringsAndNamesComeBackByteForByteFromAFreshStore) {
  std::string hive = testenv::MakeScratchFolder("reg") + "/h.reg";
  struct Case {
    std::string name;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"blanks", "  x  "},
      {"bracket", "[x]"},
      {"crlf", "line1\r\nline2\n[forged]\n\"x\"=sz:\"y\""},
      {"quotes and backslashes", "\"\\\"\\x41\\\\"},
      {"nul inside", std::string("ab\0cd", 5)},
      {"every byte", allBytes()},
      {"empty", ""},
      {"name \"with\" = \\ and \t\x01", "v"},
      {"", "the unnamed value"},
  };
  {
    // The inner scope ends this store before a fresh one reads the file, so the read comes from
    // disk.
    RegStore store(hive);
    for (const auto& c : cases) ASSERT_EQ(store.SetString("A\\B", c.name, c.data), 0) << c.name;
    ASSERT_EQ(store.SetDword("A\\B", "zero", 0), 0);
    ASSERT_EQ(store.SetDword("A\\B", "max", 0xFFFFFFFFu), 0);
  }
  RegStore fresh(hive);
  for (const auto& c : cases) {
    RegValue v;
    ASSERT_EQ(fresh.QueryValue("A\\B", c.name, v), 0) << c.name;
    EXPECT_EQ(v.type, platform::REG_SZ);
    EXPECT_EQ(v.data, c.data) << c.name;
    EXPECT_EQ(v.size(), c.data.size() + 1) << "a string's size counts its NUL";
  }
  RegValue v;
  ASSERT_EQ(fresh.QueryValue("A\\B", "max", v), 0);
  EXPECT_EQ(v.type, platform::REG_DWORD);
  EXPECT_EQ(v.number, 0xFFFFFFFFu);
  EXPECT_EQ(v.size(), 4u);
  ASSERT_EQ(fresh.QueryValue("A\\B", "zero", v), 0);
  EXPECT_EQ(v.type, platform::REG_DWORD);
  EXPECT_EQ(v.number, 0u);

  // No value can start a line of its own: one key line, one line per value.
  std::string text = testenv::ReadFile(hive);
  // With 9 strings and 2 numbers the file is [A], a blank line, [A\B] and 11 value lines: 14
  // newlines. Any data byte that broke a line would raise the count.
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 2 + cases.size() + 2 + 1) << text;  // [A], blank, [A\B], values
}

// A write that differs from an earlier one only in letter case updates the same value. The file
// keeps the key's and name's first spelling.
TEST(RegStore, KeysAndValueNamesIgnoreCase) {
  RegStore store(testenv::MakeScratchFolder("reg") + "/h.reg");
  ASSERT_EQ(store.SetString("SOFTWARE\\Maker\\App", "txtPort", "21"), 0);
  ASSERT_EQ(store.SetString("software\\MAKER\\app", "txtport", "2121"), 0);
  RegValue v;
  ASSERT_EQ(store.QueryValue("Software\\maker\\APP", "TXTPORT", v), 0);
  EXPECT_EQ(v.data, "2121");
  std::string text = testenv::ReadFile(store.Path());
  EXPECT_NE(text.find("[SOFTWARE\\Maker\\App]\n\"txtPort\"=sz:\"2121\"\n"), std::string::npos)
      << "the first spelling stays, and there is one value: " << text;
  EXPECT_EQ(text.find("txtport"), std::string::npos);
}

// The hive lives in a folder that does not exist yet. OpenKey finds nothing before the first
// write, and CreateKey makes every parent level.
TEST(RegStore, OpenCreateQueryAndDeleteReportTheRegistryNumbers) {
  RegStore store(testenv::MakeScratchFolder("reg") + "/sub/h.reg");
  EXPECT_EQ(store.OpenKey("A"), platform::kRegNotFound) << "no hive file yet";
  ASSERT_EQ(store.CreateKey("A\\B\\C"), 0);
  for (const char* k : {"A", "a\\b", "A\\B\\C"}) EXPECT_EQ(store.OpenKey(k), 0) << k;
  EXPECT_EQ(store.OpenKey("A\\X"), platform::kRegNotFound);
  // Refused paths are an empty one, a doubled backslash, a leading or trailing backslash, and a
  // control character.
  for (const char* bad : {"", "A\\\\B", "\\A", "A\\", "A\\B\x01"}) {
    EXPECT_EQ(store.OpenKey(bad), platform::kRegInvalidParameter) << bad;
    EXPECT_EQ(store.SetString(bad, "n", "v"), platform::kRegInvalidParameter) << bad;
  }

  RegValue v;
  EXPECT_EQ(store.QueryValue("A\\B", "missing", v), platform::kRegNotFound);
  EXPECT_EQ(store.QueryValue("Nope", "missing", v), platform::kRegNotFound);
  ASSERT_EQ(store.SetString("A\\B\\C", "n", "v"), 0);
  ASSERT_EQ(store.SetString("A\\B\\D", "n", "v"), 0);
  // Deletion matches value names regardless of letter case; deleting again reports not found.
  EXPECT_EQ(store.DeleteValue("A\\B\\C", "N"), 0);
  EXPECT_EQ(store.QueryValue("A\\B\\C", "n", v), platform::kRegNotFound);
  EXPECT_EQ(store.DeleteValue("A\\B\\C", "n"), platform::kRegNotFound);

  // Deleting a key takes its subkeys, here C and D, and keeps its parent; a second delete finds
  // nothing.
  EXPECT_EQ(store.DeleteKey("a\\B"), 0);
  EXPECT_EQ(store.OpenKey("A\\B\\D"), platform::kRegNotFound) << "subkeys go with their key";
  EXPECT_EQ(store.OpenKey("A"), 0);
  EXPECT_EQ(store.DeleteKey("A\\B"), platform::kRegNotFound);
}

// Folders created for the hive get 0700, and the hive and its .lock file get 0600.
TEST(RegStore, HiveIsPrivateAndItsNewFoldersToo) {
  std::string base = testenv::MakeScratchFolder("reg");
  RegStore store(base + "/one/two/h.reg");
  ASSERT_EQ(store.SetString("K", "n", "v"), 0);
  EXPECT_EQ(modeOf(base + "/one"), 0700u);
  EXPECT_EQ(modeOf(base + "/one/two"), 0700u);
  EXPECT_EQ(modeOf(store.Path()), 0600u);
  EXPECT_EQ(modeOf(store.Path() + ".lock"), 0600u);
}

// Each case is a file that cannot be parsed. The binary one contains readable text so the report
// can be checked for leaked content.
TEST(RegStore, GarbageHiveIsKeptAsBadAndReadsEmpty) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"binary", std::string("\x00\xff\x13secret-looking\x00\n", 19)},
      {"value before any key", "\"n\"=sz:\"v\"\n[K]\n"},
      {"unterminated string", "[K]\n\"n\"=sz:\"v\n"},
      {"short number", "[K]\n\"n\"=dword:0a\n"},
      {"unknown escape", "[K]\n\"n\"=sz:\"\\q\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProblemLog problems;
    std::string hive = testenv::MakeScratchFolder("bad") + "/h.reg";
    testenv::WriteFile(hive, c.text);
    RegStore store(hive);
    RegValue v;
    // The first read sets the file aside: the hive is gone and .bad holds the original bytes
    // exactly.
    EXPECT_EQ(store.QueryValue("K", "n", v), platform::kRegNotFound);
    EXPECT_FALSE(testenv::Exists(hive));
    ASSERT_TRUE(testenv::Exists(hive + ".bad"));
    EXPECT_EQ(testenv::ReadFile(hive + ".bad"), c.text);
    ASSERT_EQ(problems.hives.size(), 1u);
    EXPECT_EQ(problems.hives[0], hive);
    EXPECT_NE(problems.reasons[0].find("line "), std::string::npos) << problems.reasons[0];
    EXPECT_EQ(problems.reasons[0].find("secret"), std::string::npos) << "the content is never reported";

    // The hive works again; the bad copy stays for a person to look at.
    ASSERT_EQ(store.SetString("K", "n", "fresh"), 0);
    ASSERT_EQ(store.QueryValue("K", "n", v), 0);
    EXPECT_EQ(v.data, "fresh");
    EXPECT_EQ(testenv::ReadFile(hive + ".bad"), c.text);
  }
}

// A write that meets a garbage hive moves it to .bad first, so the new hive holds only the new key
// and value.
TEST(RegStore, WriteOnGarbageHiveSetsItAsideFirst) {
  ProblemLog problems;
  std::string hive = testenv::MakeScratchFolder("bad") + "/h.reg";
  testenv::WriteFile(hive, "not a hive\n");
  RegStore store(hive);
  ASSERT_EQ(store.SetString("K", "n", "v"), 0);
  EXPECT_EQ(testenv::ReadFile(hive + ".bad"), "not a hive\n");
  EXPECT_EQ(testenv::ReadFile(hive), "[K]\n\"n\"=sz:\"v\"\n");
  EXPECT_EQ(problems.hives.size(), 1u);
}

// CR LF line ends, blank lines and a key repeated in another case all read as one key; dword
// 0000000A reads as 10.
TEST(RegStore, HandEditedHiveWithCrLfAndRepeatedKeysStillReads) {
  std::string hive = testenv::MakeScratchFolder("reg") + "/h.reg";
  testenv::WriteFile(hive, "[A\\B]\r\n\"x\"=sz:\"1\"\r\n\r\n[a\\b]\r\n\"Y\"=dword:0000000A\r\n");
  RegStore store(hive);
  RegValue v;
  ASSERT_EQ(store.QueryValue("A\\B", "x", v), 0);
  EXPECT_EQ(v.data, "1");
  ASSERT_EQ(store.QueryValue("A\\B", "y", v), 0);
  EXPECT_EQ(v.number, 10u);
  EXPECT_FALSE(testenv::Exists(hive + ".bad"));
}

// The folder cannot be made, so writes give access denied with the system's message in
// LastErrorText. A read of the same hive gives not found.
TEST(RegStore, FailuresLeaveTheHiveAndGiveAReason) {
  std::string base = testenv::MakeScratchFolder("fail");
  // A folder of the hive's path that is a regular file fails even as root.
  testenv::WriteFile(base + "/file", "x");
  RegStore blocked(base + "/file/settings/h.reg");
  EXPECT_EQ(blocked.SetString("K", "n", "v"), platform::kRegAccessDenied);
  EXPECT_EQ(blocked.LastErrorText(), "Not a directory");
  EXPECT_EQ(blocked.CreateKey("K"), platform::kRegAccessDenied);
  RegValue v;
  EXPECT_EQ(blocked.QueryValue("K", "n", v), platform::kRegNotFound) << "a hive that cannot exist is empty";

  // An unreadable hive is reported on reading and never overwritten.
  std::string hive = base + "/h.reg";
  RegStore store(hive);
  ASSERT_EQ(store.SetString("K", "n", "old"), 0);
  // While reads fail, every call gives access denied, a write included, so the store never
  // replaces a hive it could not read.
  platform::fileops::InjectFault("read", hive, EIO);
  EXPECT_EQ(store.OpenKey("K"), platform::kRegAccessDenied);
  EXPECT_EQ(store.QueryValue("K", "n", v), platform::kRegAccessDenied);
  EXPECT_EQ(store.SetString("K", "other", "new"), platform::kRegAccessDenied);
  EXPECT_EQ(store.LastErrorText(), "Input/output error");
  platform::fileops::ClearFaults();
  // A failed write leaves the old value; the queries after the faults are cleared find "old" and
  // no "other".
  platform::fileops::InjectFault("write", hive, ENOSPC);
  EXPECT_EQ(store.SetString("K", "n", "new"), platform::kRegAccessDenied);
  platform::fileops::ClearFaults();
  ASSERT_EQ(store.QueryValue("K", "n", v), 0);
  EXPECT_EQ(v.data, "old");
  EXPECT_EQ(store.QueryValue("K", "other", v), platform::kRegNotFound);
}

// The machine hive lies under ProgramFolder's settings folder. The user hives lie under quillon in
// XDG_CONFIG_HOME, which these expectations take to be Root()/config, or under $HOME/.config when
// it is unset.
TEST(RegStore, HivesLieInTheProgramFolderAndTheUsersConfigFolder) {
  EXPECT_EQ(RegStore::MachineHivePath(), platform::ProgramFolder() + "/settings/machine.reg");
  std::string config = testenv::Root() + "/config";
  EXPECT_EQ(RegStore::UserHivePath(), config + "/quillon/user.reg");
  EXPECT_EQ(RegStore::UserSettingsHivePath(), config + "/quillon/usersettings.reg");

  // XDG_CONFIG_HOME and HOME are set back afterwards so later tests see the same paths.
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (testenv::Root() + "/fakehome").c_str(), 1);
  EXPECT_EQ(RegStore::UserHivePath(), testenv::Root() + "/fakehome/.config/quillon/user.reg");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("HOME", savedHome.c_str(), 1);
}

// Hand-edited or damaged hives: each reads with the keys a reader expects,
// and a write followed by a read keeps them and grows the file by no more
// than the new value. One that cannot be read is set aside whole, named with
// its line, and the program goes on with an empty hive.
TEST(RegStore, DamagedAndHandEditedHivesReadInBoundedWork) {
  std::string deep = "[K]\n\"x\"=sz:\"1\"\n[a";
  for (int i = 1; i < 20000; ++i) deep += "\\a";
  deep += "]\n\"n\"=sz:\"v\"\n";
  std::string many = "[K]\n";
  for (int i = 0; i < 20000; ++i) many += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
  struct Expect {
    const char* key;
    const char* name;
    std::string data;  // "" for a number
  };
  struct Case {
    const char* what;
    std::string text;
    std::vector<Expect> values;  // empty: the hive is damaged
    // Start of the expected problem text, matched as a prefix.
    const char* problem = "";
  };
  // In the letter-case case the later value wins: soft\k's "a" reads "2", and "b" is found under
  // "Soft" by the name "B".
  const std::vector<Case> cases = {
      {"a key 20,000 levels deep", deep, {}, "line 3 is a key deeper than 32 levels"},
      {"a line of 2 MiB", "[K]\n\"n\"=sz:\"" + std::string(2 << 20, 'x') + "\"\n", {}, "line 2 is longer than"},
      {"a key line of 5,000 bytes", "[K" + std::string(5000, 'k') + "]\n", {}, "line 1 is a key line longer than"},
      {"a CR inside a key line", "[K\rL]\n", {}, "line 1 is not a key or value line"},
      {"keys and names repeated in other letter cases",
       "[Soft\\K]\n\"a\"=sz:\"1\"\n[SOFT\\k]\n\"A\"=sz:\"2\"\n[soft]\n\"b\"=dword:00000001\n",
       {{"soft\\k", "a", "2"}, {"Soft", "B", ""}}},
      {"a CR inside a value and CR LF ends",
       "[K]\r\n\"a\"=sz:\"x\ry\"\r\n\"b\"=sz:\"\r\"\r\n",
       {{"K", "a", "x\ry"}, {"K", "b", "\r"}}},
      {"20,000 values in one key", many, {{"K", "v0", ""}, {"K", "V19999", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProblemLog problems;
    const std::string hive = testenv::MakeScratchFolder("damaged") + "/user.reg";
    testenv::WriteFile(hive, c.text);
    RegStore store(hive);
    // Checks every expected value; it is run both before and after writing.
    const auto readAll = [&] {
      for (const Expect& e : c.values) {
        RegValue v;
        ASSERT_EQ(store.QueryValue(e.key, e.name, v), 0) << e.key << " " << e.name;
        if (e.data.empty()) EXPECT_EQ(v.type, platform::REG_DWORD);
        else EXPECT_EQ(v.data, e.data);
      }
    };
    readAll();
    RegValue v;
    EXPECT_EQ(store.QueryValue("K", "new", v), platform::kRegNotFound);
    // An empty values list means the hive is damaged: exactly one report, and .bad keeps the file
    // unchanged.
    if (c.values.empty()) {
      ASSERT_EQ(problems.hives.size(), 1u);
      EXPECT_EQ(problems.hives[0], hive);
      EXPECT_EQ(problems.reasons[0].rfind(c.problem, 0), 0u) << problems.reasons[0];
      EXPECT_EQ(testenv::ReadFile(hive + ".bad"), c.text) << "the damaged file is kept";
    } else {
      EXPECT_TRUE(problems.hives.empty());
    }

    // After a damaged read the write starts from an empty hive: [K] plus "new"=sz:"value" is 21
    // bytes, within the 32-byte limit. A readable hive may grow by at most 32 bytes over its text.
    ASSERT_EQ(store.SetString("K", "new", "value"), 0);
    const std::string written = testenv::ReadFile(hive);
    readAll();
    ASSERT_EQ(store.QueryValue("K", "new", v), 0);
    EXPECT_EQ(v.data, "value");
    EXPECT_LE(written.size(), (c.values.empty() ? 0 : c.text.size()) + 32);
    // Writing the same value again must reproduce the file byte for byte.
    ASSERT_EQ(store.SetString("K", "new", "value"), 0);
    EXPECT_EQ(testenv::ReadFile(hive), written) << "a second read and write changes nothing";
  }
}

// No call writes a key or a value that a later read would take as damage.
TEST(RegStore, KeysAndValuesBeyondTheBoundsAreRefused) {
  // Keys and values beyond the limits a read enforces are refused with kRegInvalidParameter. Such
  // a write would make the next read treat the hive as damaged.
  RegStore store(testenv::MakeScratchFolder("bounds") + "/h.reg");
  std::string deep = "a";
  // deep has 33 levels; dropping its first "a\" leaves the 32 allowed.
  for (int i = 1; i < 33; ++i) deep += "\\a";
  EXPECT_EQ(store.CreateKey(deep), platform::kRegInvalidParameter);
  EXPECT_EQ(store.CreateKey(deep.substr(2)), 0) << "32 levels";
  EXPECT_EQ(store.CreateKey(std::string(5000, 'k')), platform::kRegInvalidParameter);
  // A 1 MiB value is refused, and the query shows nothing was stored.
  EXPECT_EQ(store.SetString("K", "n", std::string(1 << 20, 'x')), platform::kRegInvalidParameter);
  RegValue v;
  EXPECT_EQ(store.QueryValue("K", "n", v), platform::kRegNotFound);
}
