// A backup killed at each step it takes (packing, enciphering, copying,
// naming the version, saving the set, rotating): the next start and the next
// run find every listed version whole, no line for a removed or mixed
// folder, and nothing of the program's left in tmp/ or the destination.
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "common/infozip.h"
#include "common/kill_child.h"
#include "foundation/VersionLines.h"
#include "platform/Checkpoint.h"
#include "platform/TextUtil.h"
#include "run_support.h"

using namespace runtest;

namespace {

using Contents = std::map<std::string, std::string>;  // absolute source path -> bytes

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

class KillTable : public RunFixture {
 protected:
  struct Config {
    int compression;
    int useTimeStamp;
    int protect;
  };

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
    c[m_tree + "/notes.txt"] = "notes of run " + run + "\n";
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

  // Runs the installed set in a child process that is killed at its n-th
  // checkpoint. Returns the step's name, or "" when the run ended first.
  std::string RunKilledAt(int n) {
    return killtest::RunKilledAt(n, [this] { Run(); });
  }

  // What a folder version line gives back: each stored file unpacked and
  // deciphered as a restore would, under its source path.
  Contents Restored(const std::string& line) {
    const auto f = platform::SplitFields(line, '|');
    if (f.size() < 8 || f[0] != "LAN") return {{"bad line", line}};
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
  void CheckLines(const std::vector<Contents>& runs, const std::string& when) {
    for (const std::string& line : VersionLines(modGeneral::ReadSetText("Docs"))) {
      const Contents got = Restored(line);
      const bool whole = std::find(runs.begin(), runs.end(), got) != runs.end();
      EXPECT_TRUE(whole) << when << ": the line describes a removed or mixed folder: " << line;
    }
  }

  std::string m_tree;
  Contents m_first;
  int m_serial = 0;
};

TEST_F(KillTable, ABackupKilledAtAnyStepLeavesOnlyWholeVersions) {
  const Config configs[] = {
      {0, -1, 0}, {0, 0, 1}, {1, -1, 1}, {1, 0, 0}, {2, -1, 0}, {2, 0, 1},
  };
  for (const Config& c : configs) {
    const std::string row = "packing " + std::to_string(c.compression) + (c.useTimeStamp ? ", stamps" : ", no stamps") +
                            (c.protect ? ", enciphered" : "");
    int n = 1;
    for (; n <= 80; ++n) {
      FreshState();
      const std::string dest = m_base + "/dest";
      platform::fileops::RemoveTree(dest);
      ::mkdir(dest.c_str(), 0700);
      StartWith(c, dest);
      const Contents second = WriteSources("2");
      platform::SetNow({2026, 12, 9, 21, 5, 0});
      const std::string step = RunKilledAt(n);
      const std::string where = row + ", killed at step " + std::to_string(n) + " (" + step + ")";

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
      CheckLines({m_first, second}, where);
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
      CheckLines({m_first, second}, where + ", after the next run");
      // A version folder whose line the kill prevented is recorded by the
      // next run when its file list shows it whole, and goes otherwise:
      // every folder named as a version has its line.
      if (c.useTimeStamp) {
        std::set<std::string> listed;
        for (const auto& l : lines) listed.insert(platform::SplitFields(l, '|')[1]);
        for (const auto& name : Names(dest)) {
          if (name.rfind(".quillon-", 0) == 0) continue;
          EXPECT_TRUE(listed.count(dest + "/" + name)) << where << ": a version folder no line names: " << name;
        }
      }
      const auto ours = Ours(dest);
      EXPECT_TRUE(ours.empty()) << where << ": " << (ours.empty() ? "" : ours[0]);
      EXPECT_TRUE(TmpEntries().empty()) << where;
      if (step.empty()) break;
    }
    EXPECT_LE(n, 80) << row << ": the run did not end within the table";
  }
}

}  // namespace
