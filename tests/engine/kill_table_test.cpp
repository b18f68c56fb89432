// A backup killed at each step it takes (packing, enciphering, copying,
// naming the version, saving the set, rotating): the next start and the next
// run find every listed version whole, no line for a removed or mixed
// folder, and nothing of the program's left in tmp/ or the destination.
#include <ostream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/infozip.h"
#include "common/kill_child.h"
#include "common/patience.h"
#include "common/plaintext.h"
#include "foundation/VersionLines.h"
#include "platform/Checkpoint.h"
#include "platform/ProgramFolder.h"
#include "platform/TextUtil.h"
#include "run_support.h"
#include "storage/VersionWriter.h"

using namespace runtest;

namespace {



using Contents = std::map<std::string, std::string>;  // absolute source path -> bytes

// A line of one run's sources that nothing but their contents holds.
std::string Marker(const std::string& run) { return "plaintext-marker-9d27c1 of run " + run; }

// Every entry below root (links not followed) whose name is one of the
// program's working names.
void CollectOurs(const std::string& root, std::vector<std::string>& out) {
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(root, entries);
  for (const auto& e : entries) {
    const std::string path = root + "/" + e.name;
    if (e.name.rfind(".quillon-", 0) == 0) out.push_back(path);
    if (e.isFolder && !e.isLink) CollectOurs(path, out);
  }
}

std::vector<std::string> Ours(const std::string& root) {
  std::vector<std::string> out;
  CollectOurs(root, out);
  return out;
}

// One row of the table: how the set packs, names and protects its versions.
struct Config {
  const char* name;
  int compression;
  int useTimeStamp;
  int protect;
};

constexpr Config kRows[] = {
    {"packing0_stamps", 0, -1, 0},
    {"packing0_no_stamps_enciphered", 0, 0, 1},
    {"packing1_stamps_enciphered", 1, -1, 1},
    {"packing1_no_stamps", 1, 0, 0},
    {"packing2_stamps", 2, -1, 0},
    {"packing2_no_stamps_enciphered", 2, 0, 1},
};

// Each row's steps are dealt over this many cases (case k takes the steps
// k, k + kShares, ...), so CTest runs them side by side.
constexpr int kShares = 2;
constexpr int kLastStep = 80;

struct Share {
  Config row;
  int first;
};

void PrintTo(const Share& s, std::ostream* os) { *os << s.row.name << ", steps " << s.first << " by " << kShares; }

std::vector<Share> Shares() {
  std::vector<Share> out;
  for (const Config& r : kRows)
    for (int k = 1; k <= kShares; ++k) out.push_back({r, k});
  return out;
}

class KillTable : public RunFixture, public ::testing::WithParamInterface<Share> {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    m_tree = m_base + "/tree";
    ::mkdir(m_tree.c_str(), 0700);
    ::mkdir((m_tree + "/sub").c_str(), 0700);
  }
  void TearDown() override {
    platform::SetCheckpointHook({});
    RunFixture::TearDown();
  }

  // The sources as one run sees them: every file differs between runs, so
  // a folder holding copies of two runs matches neither.
  Contents WriteSources(const std::string& run) {
    Contents c;
    c[m_tree + "/notes.txt"] = "notes of run " + run + "\n" + Marker(run) + "\n";
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "run " + run + " line " + std::to_string(i) + "\n";
    c[m_tree + "/sub/big.txt"] = big;
    for (const auto& [path, data] : c) testenv::WriteFile(path, data);
    return c;
  }

  // The set of one row of the table, its first version stored.
  void StartWith(const Config& c, const std::string& dest) {
    SetPlan s;
    s.files = {m_tree};
    s.dests = {{1, dest}};
    s.compression = c.compression;
    s.useTimeStamp = c.useTimeStamp;
    s.protect = c.protect;
    s.deleteBackups = 1;
    s.keep = 1;
    InstallSet(s);
    m_first = WriteSources("1");
    platform::SetNow({2026, 12, 8, 21, 5, 0});
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
  }

  // The row's first version is stored once per case; each step starts from
  // a copy of what that run left: the destination, the program folder, and
  // the program-wide state.
  void KeepFirst(const std::string& dest) {
    m_kept = testenv::MakeScratchFolder("first");
    ASSERT_TRUE(testfs::CopyTree(dest, m_kept + "/dest"));
    ASSERT_TRUE(testfs::CopyTree(platform::ProgramFolder(), m_kept + "/program"));
    m_keptApp = App();
    m_keptSet = TestSet();
  }
  void BackToFirst(const std::string& dest) {
    for (const auto& [from, to] :
         {std::pair {m_kept + "/dest", dest}, {m_kept + "/program", platform::ProgramFolder()}}) {
      platform::fileops::RemoveTree(to);
      ASSERT_TRUE(testfs::CopyTree(from, to)) << from;
    }
    ForgetWhenWritten(platform::ProgramFolder());
    App() = m_keptApp;
    TestSet() = m_keptSet;
  }

  // Runs the installed set in a child process that is killed at its n-th
  // checkpoint. Returns the step's name, or "" when the run ended first.
  std::string RunKilledAt(int n) {
    return killtest::RunKilledAt(n, [this] { Run(); });
  }

  // What a folder version line gives back: each stored file unpacked and
  // deciphered as a restore would, under its source path. Steps meet the
  // same stored bytes again (the first run's version in every step), which
  // give the same tree: each stored state is unpacked once.
  Contents Restored(const std::string& line) {
    const auto f = platform::SplitFields(line, '|');
    if (f.size() < 8 || f[0] != "LAN") return {{"bad line", line}};
    const std::string folder = f[1];
    const int compression = std::atoi(f[5].c_str());
    std::string key = f[5] + '|' + f[6] + '|' + f[7];
    for (const std::string& rel : compression == 1 ? std::vector<std::string> {""} : FilesBelow(folder)) {
      std::string bytes;
      if (platform::fileops::ReadWhole(compression == 1 ? f[2] : folder + "/" + rel, bytes) != 0) return restore(f);
      key += '\0' + rel + '\0' + std::to_string(bytes.size()) + ':' + bytes;
    }
    const auto known = m_restored.find(key);
    if (known != m_restored.end()) return known->second;
    return m_restored[key] = restore(f);
  }

  Contents restore(const std::vector<std::string>& f) {
    const std::string folder = f[1];
    const int compression = std::atoi(f[5].c_str());
    const bool protect = f[6] == "1";
    const std::string password = f[7];
    const std::string work = testenv::MakeScratchFolder("restored");
    auto plain = [&](const std::string& stored) {
      if (!protect) return stored;
      const std::string out = work + "/deciphered-" + std::to_string(++m_serial);
      try {
        modHEX::DecryptFile(stored, out, password);
      } catch (...) {
        return std::string();
      }
      return out;
    };
    Contents got;
    const std::string unpacked = work + "/unpacked";
    if (compression == 1) {
      const std::string zip = plain(f[2]);
      if (zip.empty() || testfs::Sh("unzip -qo " + Quote(zip) + " -d " + Quote(unpacked)) != 0) return {{"bad", zip}};
    } else {
      for (const std::string& rel : FilesBelow(folder)) {
        // As a restore walks the folder: a delivery's working folder at its
        // top is no part of the version.
        if (const auto slash = rel.find('/');
            slash != std::string::npos && modGeneral::IsDeliveryFolderName(rel.substr(0, slash)))
          continue;
        const std::string stored = plain(folder + "/" + rel);
        if (stored.empty()) return {{"undecipherable", rel}};
        std::string name = protect ? rel.substr(0, rel.size() - 3) : rel;
        if (compression == 2) {
          if (testfs::Sh("unzip -qo " + Quote(stored) + " -d " + Quote(unpacked)) != 0) return {{"bad zip", rel}};
        } else {
          got["/" + name] = testenv::ReadFile(stored);
        }
      }
    }
    if (compression != 0)
      for (const std::string& rel : FilesBelow(unpacked)) got["/" + rel] = testenv::ReadFile(unpacked + "/" + rel);
    platform::fileops::RemoveTree(work);
    return got;
  }

  // Every listed version restores whole to the sources of one run.
  void CheckLines(const Contents& first, const Contents& second, const std::string& when) {
    for (const std::string& line : VersionLines(modGeneral::ReadSetText("Docs"))) {
      const Contents got = Restored(line);
      const bool whole = got == first || got == second;
      EXPECT_TRUE(whole) << when << ": the line describes a removed or mixed folder: " << line;
    }
  }

  std::string m_tree;
  std::string m_kept;
  AppState m_keptApp;
  SetState m_keptSet;
  Contents m_first;
  std::map<std::string, Contents> m_restored;  // by the stored bytes
  int m_serial = 0;
};

TEST_P(KillTable, ABackupKilledAtAnyStepLeavesOnlyWholeVersions) {
  const Config& c = GetParam().row;
  const std::string row = "packing " + std::to_string(c.compression) + (c.useTimeStamp ? ", stamps" : ", no stamps") +
                          (c.protect ? ", enciphered" : "");
  const std::string dest = m_base + "/dest";
  ::mkdir(dest.c_str(), 0700);
  StartWith(c, dest);
  KeepFirst(dest);
  int n = GetParam().first;
  for (; n <= kLastStep; n += kShares) {
    BackToFirst(dest);
    const Contents second = WriteSources("2");
    platform::SetNow({2026, 12, 9, 21, 5, 0});
    const std::string step = RunKilledAt(n);
    const std::string where = row + ", killed at step " + std::to_string(n) + " (" + step + ")";

    // An enciphered set's plaintext never has a name in the program folder:
    // not while packing, not the whole archive waiting for the cipher.
    if (c.protect) {
      const auto holding = plaintext::FilesHolding(platform::ProgramFolder(), Marker("2"));
      EXPECT_TRUE(holding.empty()) << where << ": plaintext left in " << (holding.empty() ? "" : holding[0]);
    }

    // The next start: its working folders go, the set is loaded (and its
    // rotation runs, finishing a removal the kill cut short). A run killed
    // while its working folder stood is told as interrupted, never as the
    // success of the run before.
    const bool leftItsFolder = !TmpEntries().empty();
    engine::RemoveLeftoverRunFolders();
    EXPECT_TRUE(TmpEntries().empty()) << where;
    if (leftItsFolder) {
      EXPECT_EQ(StoredStatus("Docs"), "FAILURE Interrupted: the program stopped before the run ended") << where;
    }
    shell.SetRecorded("Docs");
    CheckLines(m_first, second, where);
    if (c.useTimeStamp) {
      EXPECT_FALSE(VersionLines(modGeneral::ReadSetText("Docs")).empty()) << where << ": no version left";
    }
    EXPECT_TRUE(Ours(m_tree).empty()) << where;

    // The next run: whole, and nothing of the killed one left.
    platform::SetNow({2026, 12, 10, 21, 5, 0});
    Run();
    EXPECT_TRUE(lastRunOK) << where << ": " << lastStatusText;
    const auto lines = VersionLines(modGeneral::ReadSetText("Docs"));
    ASSERT_FALSE(lines.empty()) << where;
    EXPECT_EQ(Restored(lines[0]), second) << where;
    CheckLines(m_first, second, where + ", after the next run");
    // A version folder whose line the kill prevented is recorded by the
    // next run when its file list shows it whole; without its list nothing
    // proves the program made it, and it is left as it is, and said so.
    if (c.useTimeStamp) {
      std::set<std::string> listed;
      for (const auto& l : lines) listed.insert(platform::SplitFields(l, '|')[1]);
      for (const auto& name : Names(dest)) {
        if (name.rfind(".quillon-", 0) == 0) continue;
        EXPECT_TRUE(listed.count(dest + "/" + name) ||
                    Contains(ReadLog(), "Left as it is, not a version this program folder made: " + dest + "/" + name))
            << where << ": a version folder no line names: " << name;
      }
    }
    const auto ours = Ours(dest);
    EXPECT_TRUE(ours.empty()) << where << ": " << (ours.empty() ? "" : ours[0]) << ReadLog();
    EXPECT_TRUE(TmpEntries().empty()) << where;
    if (step.empty()) break;
  }
  EXPECT_LE(n, kLastStep) << row << ": the run did not end within the table";
}

INSTANTIATE_TEST_SUITE_P(Rows, KillTable, ::testing::ValuesIn(Shares()),
                         [](const ::testing::TestParamInfo<Share>& info) {
                           return std::string(info.param.row.name) + "_steps" + std::to_string(info.param.first) +
                                  "_by" + std::to_string(kShares);
                         });

}  // namespace

// ------------------------------------------------------------------------
// The folder destination's journal, step by interruption, with the real
// clock: the second run of a day replaces the set's own version of the
// same name (with time stamps) or moves its copies over the old ones
// (without); it is killed at each checkpoint from its commit on, and the
// run that settles its record at each checkpoint of the settling. The
// next two runs then end whole, and every line stands on exactly the data
// it was made from: each run's source has a length of its own, so a line
// on another run's data is caught by its size.
namespace {

// A destination and the program as a case left them, to go back to: their
// files and the program-wide state.
struct Kept {
  std::string folder;
  AppState app;
  SetState set;
};

Kept KeepAt(const std::string& name, const std::string& dest) {
  Kept k {testenv::MakeScratchFolder(name), App(), TestSet()};
  EXPECT_TRUE(testfs::CopyTree(dest, k.folder + "/dest"));
  EXPECT_TRUE(testfs::CopyTree(platform::ProgramFolder(), k.folder + "/program"));
  return k;
}

void BackTo(const Kept& k, const std::string& dest) {
  for (const auto& [from, to] :
       {std::pair {k.folder + "/dest", dest}, {k.folder + "/program", platform::ProgramFolder()}}) {
    platform::fileops::RemoveTree(to);
    ASSERT_TRUE(testfs::CopyTree(from, to)) << from;
  }
  ForgetWhenWritten(platform::ProgramFolder());
  App() = k.app;
  TestSet() = k.set;
}

// Each row's delivering steps are dealt over kShares cases (case k takes
// the steps k, k + kShares, ...), so CTest runs them side by side.
struct JournalRow {
  const char* name;
  int useTimeStamp;
  int first;
};

class FolderJournalTable : public RunFixture, public ::testing::WithParamInterface<JournalRow> {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    platform::UseRealClock();
    m_tree = m_base + "/tree";
    ::mkdir(m_tree.c_str(), 0700);
    m_dest = Dest("dest");
    SetPlan s;
    s.files = {m_tree};
    s.dests = {{1, m_dest}};
    s.useTimeStamp = GetParam().useTimeStamp;
    s.deleteBackups = 0;
    InstallSet(s);
  }
  void TearDown() override {
    platform::SetCheckpointHook({});
    platform::fileops::ClearFaults();
    RunFixture::TearDown();
  }

  // Run n's sources: a length of their own.
  Contents Sources(int n) { return m_runs[n] = WriteRunSources(m_tree, n); }


  // Run `n` in a child killed at the k-th checkpoint met from `from` on
  // ("" from the start) up to `until`: the step's name, or "" when the run
  // passed `until` or ended first.
  std::string RunKilled(int n, int k, const std::string& from, const std::string& until) {
    Sources(n);
    bool counting = from.empty();
    bool past = false;
    int count = 0;
    const std::string step = killtest::RunKilledWhen(
        [&](const char* at) {
          if (past) return false;
          if (!counting && from == at) counting = true;
          if (!counting) return false;
          if (!until.empty() && until == at) past = true;
          return !past && ++count >= k;
        },
        [this] { Run(); });
    FakeShell::reload("Docs");
    return step;
  }

  // What a line's folder holds, by source path; its working folders are no
  // part of it.
  Contents Holds(const std::string& folder) {
    Contents got;
    for (const std::string& rel : FilesBelow(folder)) {
      if (rel.rfind(".quillon-", 0) == 0) continue;
      got["/" + rel] = testenv::ReadFile(folder + "/" + rel);
    }
    return got;
  }

  // Every line reads back byte for byte, names a version holding exactly
  // the data of one run, and records that run's size: `newest` is the run
  // whose data the set's first line must stand on.
  void CheckLines(int newest, const std::string& when) {
    const auto lines = VersionLines(modGeneral::ReadSetText("Docs"));
    ASSERT_EQ(lines.size(), 1u) << when;
    for (const std::string& line : lines) {
      const modGeneral::VersionLine v = modGeneral::ParseVersionLine(line);
      EXPECT_EQ(modGeneral::FormatVersionLine(v), line) << when;
      const Contents held = Holds(v.folder);
      EXPECT_EQ(held, m_runs[newest]) << when << ": " << line;
      EXPECT_EQ(modGeneral::SizeKbBytes(v.sizeKb), TotalBytes(m_runs[newest])) << when << ": " << line;
      std::string list;
      EXPECT_EQ(platform::fileops::ReadWhole(modGeneral::VersionListPath(line), list), 0) << when;
      for (const auto& f : modGeneral::ParseVersionList(list))
        EXPECT_EQ(f.size, static_cast<std::int64_t>(m_runs[newest][f.path].size())) << when << ": " << f.path;
    }
  }

  // The next two runs end whole, leave nothing of the program's, and their
  // lines stand on their own data.
  void NextTwo(int first, const std::string& where) {
    for (int n = first; n < first + 2; ++n) {
      Sources(n);
      Run();
      const std::string when = where + ", then run " + std::to_string(n);
      EXPECT_TRUE(lastRunOK) << when << ": " << lastStatusText << "\n" << ReadLog();
      EXPECT_EQ(StoredStatus("Docs").rfind("Success", 0), 0u) << when << ": " << StoredStatus("Docs");
      EXPECT_EQ(StoredStatus("Docs").find("record is kept"), std::string::npos) << when;
      CheckLines(n, when);
      const auto ours = Ours(m_dest);
      EXPECT_TRUE(ours.empty()) << when << ": " << (ours.empty() ? "" : ours[0]);
      EXPECT_EQ(Journals(), 0u) << when;
    }
  }

  static std::size_t Journals() {
    std::size_t n = 0;
    for (const std::string& name : Names(platform::ProgramFolder() + "/data/versions"))
      if (name.rfind("journal-", 0) == 0) ++n;
    return n;
  }

  std::string m_tree;
  std::string m_dest;
  std::map<int, Contents> m_runs;
};

TEST_P(FolderJournalTable, EveryStepCutByAKillSettlesToLinesOnTheirOwnData) {
  Sources(1);
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  CheckLines(1, "run 1");
  const Kept first = KeepAt("first", m_dest);
  int delivering = GetParam().first;
  for (;; delivering += kShares) {
    ASSERT_LE(delivering, 40) << "the delivery did not end within the table";
    BackTo(first, m_dest);
    const std::string step = RunKilled(2, delivering, "delivered", "");
    const std::string where = std::string(GetParam().name) + ", run 2 killed at " + std::to_string(delivering) + " (" +
                              (step.empty() ? "not killed" : step) + ")";
    if (step.empty()) {
      NextTwo(3, where);
      break;
    }
    const Kept killed = KeepAt("killed", m_dest);
    for (int settling = 1;; ++settling) {
      ASSERT_LE(settling, 40) << where << ": the settling did not end within the table";
      BackTo(killed, m_dest);
      const std::string cut = RunKilled(3, settling, "settling", "settled");
      if (cut.empty()) break;
      NextTwo(4, where + ", run 3 killed at " + std::to_string(settling) + " of its settling (" + cut + ")");
    }
    BackTo(killed, m_dest);
    NextTwo(3, where);
  }
  EXPECT_GT(delivering, kShares) << "no step after the copies was cut";
}

INSTANTIATE_TEST_SUITE_P(Rows, FolderJournalTable,
                         ::testing::Values(JournalRow {"stamps", -1, 1}, JournalRow {"stamps", -1, 2},
                                           JournalRow {"no_stamps", 0, 1}, JournalRow {"no_stamps", 0, 2}),
                         [](const ::testing::TestParamInfo<JournalRow>& info) {
                           return std::string(info.param.name) + "_steps" + std::to_string(info.param.first) + "_by" +
                                  std::to_string(kShares);
                         });

}  // namespace

// The set's own version, changed by the user while the run of the same
// day fills its working folder, is proved again just before it is set
// aside: the destination fails with the words for it, and nothing moves.
namespace {

class FolderJournalRows : public RunFixture {
 protected:
  void TearDown() override {
    platform::SetCheckpointHook({});
    RunFixture::TearDown();
  }
  std::vector<std::string> Lines() { return VersionLines(modGeneral::ReadSetText("Docs")); }
};

TEST_F(FolderJournalRows, AUsersEditDuringASameDayReplacementKeepsTheVersion) {
  const std::string dest = Dest("dest");
  InstallSet(BasicSet(dest));
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  const std::string name = "-2026_12_08- Docs";
  const std::string edited = dest + "/" + name + m_src + "/report.doc";
  const auto before = Lines();
  testenv::WriteFile(m_src + "/report.doc", "a newer report");
  platform::SetCheckpointHook([&](const char* step) {
    if (std::string(step) == "delivered") testenv::WriteFile(edited, "the user's edit");
  });
  Run();
  platform::SetCheckpointHook({});
  EXPECT_FALSE(lastRunOK);
  EXPECT_TRUE(Contains(StoredStatus("Docs"), storage::OwnVersionHoldsText(name, dest, m_src.substr(1) + "/report.doc")))
      << StoredStatus("Docs");
  EXPECT_EQ(testenv::ReadFile(edited), "the user's edit");
  EXPECT_EQ(Lines(), before);
  EXPECT_TRUE(Ours(dest).empty());
}

// A copy of the program folder made while a delivery fills its working
// folder (the same mark, the record of that delivery, held by a process
// still running) leaves that working folder alone; and a delivery whose
// working folder lost a copy meanwhile records nothing.
TEST_F(FolderJournalRows, ACopyOfTheProgramFolderLeavesARunningDeliveryAlone) {
  const std::string dest = Dest("dest");
  const SetPlan plan = BasicSet(dest);
  InstallSet(plan);
  const std::string held = m_base + "/held", go = m_base + "/go";
  const pid_t pid = ::fork();
  if (pid == 0) {
    platform::SetCheckpointHook([&](const char* at) {
      if (std::string(at) != "delivered") return;
      testenv::WriteFile(held, "");
      testenv::PollUntil([&] { return testenv::Exists(go); }, testenv::Patience(), std::chrono::milliseconds(5));
    });
    Run();
    ::_exit(lastRunOK ? 0 : 3);
  }
  ASSERT_TRUE(
      testenv::PollUntil([&] { return testenv::Exists(held); }, testenv::Patience(), std::chrono::milliseconds(5)));
  const auto ours = Ours(dest);
  ASSERT_EQ(ours.size(), 1u);
  const std::string work = ours[0];
  const auto filling = FilesBelow(work);

  // The copy, a day later, delivers beside it.
  const std::string copy = m_base + "/copied program folder";
  ASSERT_TRUE(testfs::CopyTree(platform::ProgramFolder(), copy));
  const std::string own = std::getenv("QUILLON_HOME");
  ::setenv("QUILLON_HOME", copy.c_str(), 1);
  platform::ResetProgramFolderCache();
  FakeShell::reload("Docs");
  platform::SetNow({2026, 12, 9, 21, 5, 0});
  Run();
  const bool copyOK = lastRunOK;
  const std::string copyStatus = StoredStatus("Docs");
  ::setenv("QUILLON_HOME", own.c_str(), 1);
  platform::ResetProgramFolderCache();
  EXPECT_TRUE(copyOK) << copyStatus;
  EXPECT_EQ(FilesBelow(work), filling) << "the copy touched the running delivery's working folder";

  // A copy gone from the working folder: the delivery is no version.
  ASSERT_FALSE(filling.empty());
  ASSERT_EQ(::unlink((work + "/" + filling[0]).c_str()), 0);
  testenv::WriteFile(go, "");
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the delivery missing a copy succeeded";
  EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  EXPECT_TRUE(Contains(StoredStatus("Docs"), "no longer holds what this delivery copied into it"))
      << StoredStatus("Docs");
  EXPECT_FALSE(testenv::Exists(dest + "/-2026_12_08- Docs"));
  EXPECT_TRUE(Ours(dest).empty());
}

}  // namespace

// ------------------------------------------------------------------------
// The rotation's removal of a folder version, cut by a kill at each of its
// steps (the record written, the folder renamed aside, the set saved
// without its line, the folder deleted): the next start's rotation and the
// next two runs settle the record as its step allows, so each line stands
// on its own version, byte for byte as a run never cut makes it. Beside the
// versions, a file of the user's, another program folder's working and
// removal folders, and a removal name of this program folder that no record
// names all stay as they are.
namespace {

using Tree = std::map<std::string, std::string>;  // path below the destination -> bytes

class FolderRemovalRows : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    m_dest = Dest("dest");
    SetPlan s = BasicSet(m_dest);
    s.deleteBackups = 1;
    s.keep = 1;
    InstallSet(s);
    const std::string other = modGeneral::ProgramMark() == "0badc0de" ? "0badc0df" : "0badc0de";
    m_unrecorded = modGeneral::OwnWorkingPrefix(".quillon-removed-") + "norec1";
    testenv::WriteFile(m_dest + "/mine.txt", "the user's own file");
    for (const std::string& folder :
         {".quillon-partial-" + other + "-abcdef", ".quillon-removed-" + other + "-abcdef", m_unrecorded}) {
      ::mkdir((m_dest + "/" + folder).c_str(), 0700);
      testenv::WriteFile(m_dest + "/" + folder + "/half.bin", "not this program folder's to remove");
    }
    platform::SetNow({2026, 12, 8, 21, 5, 0});
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    m_first = KeepAt("first", m_dest);
    // The runs never cut: the lines, statuses and trees the cut ones must
    // end with.
    for (int day = 9; day <= 11; ++day) {
      platform::SetNow({2026, 12, day, 21, 5, 0});
      Run();
      ASSERT_TRUE(lastRunOK) << lastStatusText;
      m_expected[day] = {Lines(), StoredStatus("Docs"), DestTree()};
    }
  }
  void TearDown() override {
    platform::SetCheckpointHook({});
    RunFixture::TearDown();
  }

  struct After {
    std::vector<std::string> lines;
    std::string status;
    Tree tree;
  };

  void Back(const Kept& k) { BackTo(k, m_dest); }

  std::vector<std::string> Lines() { return VersionLines(modGeneral::ReadSetText("Docs")); }
  Tree DestTree() {
    Tree t;
    for (const std::string& rel : FilesBelow(m_dest)) t[rel] = testenv::ReadFile(m_dest + "/" + rel);
    return t;
  }
  static std::size_t Records() {
    std::size_t n = 0;
    for (const std::string& name : Names(platform::ProgramFolder() + "/data/versions"))
      if (name.rfind("journal-", 0) == 0) ++n;
    return n;
  }
  std::vector<std::string> Aside() {
    std::vector<std::string> out;
    for (const std::string& name : Names(m_dest))
      if (modGeneral::IsOwnWorkingName(name, ".quillon-removed-") && name != m_unrecorded) out.push_back(name);
    return out;
  }

  // Run 2 (day 9) in a child killed at the k-th step of its rotation's
  // removal: the step's name, or "" when the run ended first.
  std::string RunKilledInTheRemoval(int k) {
    platform::SetNow({2026, 12, 9, 21, 5, 0});
    int count = 0;
    const std::string step = killtest::RunKilledWhen(
        [&](const char* at) { return std::string(at).rfind("rotate-", 0) == 0 && ++count >= k; }, [this] { Run(); });
    FakeShell::reload("Docs");
    return step;
  }

  // The next two runs (days 10 and 11) end as the runs never cut did: the
  // same lines byte for byte, the same status, the same tree.
  void NextTwoAsNeverCut(const std::string& where) {
    for (int day = 10; day <= 11; ++day) {
      platform::SetNow({2026, 12, day, 21, 5, 0});
      Run();
      const std::string when = where + ", then the run of day " + std::to_string(day);
      EXPECT_TRUE(lastRunOK) << when << ": " << lastStatusText;
      EXPECT_EQ(Lines(), m_expected[day].lines) << when;
      EXPECT_EQ(StoredStatus("Docs"), m_expected[day].status) << when;
      EXPECT_EQ(DestTree(), m_expected[day].tree) << when << "\n" << ReadLog();
      EXPECT_EQ(Records(), 0u) << when;
    }
  }

  std::string m_dest;
  std::string m_unrecorded;
  Kept m_first;
  std::map<int, After> m_expected;
};

TEST_F(FolderRemovalRows, EachStepCutByAKillSettlesAsItsRecordAllows) {
  Back(m_first);
  const std::vector<std::string> before = Lines();
  ASSERT_EQ(before.size(), 1u);
  std::set<std::string> steps;
  for (int k = 1;; ++k) {
    ASSERT_LE(k, 8) << "the removal did not end within the table";
    Back(m_first);
    const std::string step = RunKilledInTheRemoval(k);
    if (step.empty()) break;
    steps.insert(step);
    const std::string where = "killed at " + step;
    // The removal's record names it whatever the step; the set lists the
    // old line until it is saved without it.
    EXPECT_EQ(Records(), 1u) << where;
    const bool saved = step == "rotate-saved" || step == "rotate-removed";
    std::vector<std::string> lines = {m_expected[9].lines[0]};
    if (!saved) lines.push_back(before[0]);
    EXPECT_EQ(Lines(), lines) << where;

    // The next start: the set is loaded and its rotation, due while the
    // old line stays, takes the record up first (the version gets its name
    // back and is removed again); with the line gone it is not due, and the
    // next run's delivery settles the record.
    shell.SetRecorded("Docs");
    EXPECT_EQ(Lines(), m_expected[9].lines) << where;
    EXPECT_FALSE(testenv::Exists(m_dest + "/-2026_12_08- Docs")) << where;
    EXPECT_EQ(Records(), saved ? 1u : 0u) << where << "\n" << ReadLog();
    EXPECT_TRUE(Contains(ReadLog(), "Left as it is, named by no record this run could take up: " + m_dest + "/" +
                                        m_unrecorded))
        << where;
    NextTwoAsNeverCut(where);
  }
  EXPECT_EQ(steps, (std::set<std::string> {"rotate-recorded", "rotate-renamed", "rotate-saved", "rotate-removed"}));
}

// A file of the user's put into the version set aside after a kill keeps
// that folder whole: with the line still listed it gets its name back and
// stays a version the rotation refuses; with the line gone the folder stays
// aside with its record, named in the status of every run after.
TEST_F(FolderRemovalRows, AUsersFileInAVersionSetAsideKeepsTheFolder) {
  for (const char* cut : {"rotate-renamed", "rotate-saved"}) {
    Back(m_first);
    platform::SetNow({2026, 12, 9, 21, 5, 0});
    ASSERT_EQ(killtest::RunKilledWhen([&](const char* at) { return std::string(at) == cut; }, [this] { Run(); }),
              cut);
    FakeShell::reload("Docs");
    const auto aside = Aside();
    ASSERT_EQ(aside.size(), 1u) << cut;
    const std::string user = "/" + aside[0] + "/letter.txt";
    testenv::WriteFile(m_dest + user, "the user's letter");
    const Tree held = DestTree();

    shell.SetRecorded("Docs");
    for (int day = 10; day <= 11; ++day) {
      platform::SetNow({2026, 12, day, 21, 5, 0});
      Run();
      const std::string when = std::string(cut) + ", the run of day " + std::to_string(day);
      EXPECT_TRUE(lastRunOK) << when << ": " << lastStatusText;
      const std::string status = StoredStatus("Docs");
      // Aside, whole, with its record, and said: a version set aside that
      // holds what it did not write gets neither its name nor its line
      // back, whether the set was saved without its line or not.
      if (std::string(cut) == "rotate-saved") {
        EXPECT_EQ(Lines(), m_expected[day].lines) << when;
      }
      const Tree now = DestTree();
      for (const auto& [rel, bytes] : held) {
        if (rel.rfind(aside[0] + "/", 0) != 0) continue;
        const auto found = now.find(rel);
        EXPECT_TRUE(found != now.end() && found->second == bytes) << when << ": " << rel;
      }
      EXPECT_FALSE(testenv::Exists(m_dest + "/-2026_12_08- Docs/letter.txt")) << when;
      EXPECT_EQ(Records(), 1u) << when;
      EXPECT_TRUE(Contains(status, m_dest + "/" + aside[0])) << when << ": " << status;
      EXPECT_TRUE(Contains(status, "letter.txt")) << when << ": " << status;
      EXPECT_EQ(testenv::ReadFile(m_dest + "/mine.txt"), "the user's own file") << when;
    }
  }
}

}  // namespace
