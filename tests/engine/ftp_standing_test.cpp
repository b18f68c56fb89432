// What stands on an FTP server where a delivery goes, against what happens
// to the delivery: a folder this program folder did not make is never
// written into, and a delivery that does not end leaves only its own marked
// working folder, which the next run removes with all it holds.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/test_set.h"
#include "engine/Destination.h"
#include "storage/FtpVersionRemoval.h"
#include "storage/Journal.h"
#include "foundation/SetFile.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "ftp/ftp_support.h"
#include "platform/Checkpoint.h"
#include "run_support.h"

using namespace runtest;

namespace {

const std::string kStandingVersion = "-2026_12_08- Docs";

// Every file and link below `root`, by relative path: a file's bytes, a
// link's target after "-> ". Links are not followed.
std::map<std::string, std::string> StandingTree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const std::string& f : testfs::FilesBelow(root)) {
    const std::string path = root + "/" + f;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      out[f] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      out[f] = testenv::ReadFile(path);
    }
  }
  return out;
}

// The paths of a tree, for a failure's message (the bytes would drown it).
std::string Paths(const std::map<std::string, std::string>& tree) {
  std::string out;
  for (const auto& [path, bytes] : tree) out += path + " (" + std::to_string(bytes.size()) + ")\n";
  return out;
}

// The names in `folder` that begin with `prefix`.
std::vector<std::string> StandingNames(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(folder, entries);
  for (const auto& e : entries)
    if (e.name.rfind(prefix, 0) == 0) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

class FtpStandingBase : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    const std::string mark = modGeneral::ProgramMark();
    m_otherMark = mark == "0badc0de" ? "0badc0df" : "0badc0de";
  }
  void TearDown() override {
    platform::SetCheckpointHook({});
    RunFixture::TearDown();
  }
  void Install(int port, const std::string& password, int compression = 0) {
    SetPlan s = FtpSet();
    s.compression = compression;
    InstallSet(s);
    UseLocalFtp(1, port, password, true);
  }
  // The set as the next run loads it from its file.
  void Reload() {
    TestSet().ProjectData = modGeneral::ReadSetText("Docs");
    TestSet().globalVersions = VersionArray(VersionLines(TestSet().ProjectData));
  }
  // What a user and another program folder keep beside the versions: a
  // file of the user's, another program folder's working folder, and a
  // folder of the user's named like a working folder without a mark.
  void PutNeighbours(const std::string& bk) {
    testenv::WriteFile(bk + "/notes.txt", "the user's own");
    const std::string others = bk + "/.quillon-partial-" + m_otherMark + "-abcdef";
    ::mkdir(others.c_str(), 0700);
    testenv::WriteFile(others + "/a.txt", "another program folder's upload");
    ::mkdir((bk + "/.quillon-partial-mine").c_str(), 0700);
    testenv::WriteFile(bk + "/.quillon-partial-mine/x.txt", "the user's look-alike");
  }
  // Runs the installed set in a child process killed at the `nth` reach of
  // checkpoint `step`, as the kill tables kill a run.
  void RunKilledAt(const std::string& step, int nth) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int seen = 0;
      platform::SetCheckpointHook([&](const char* at) {
        if (step == at && ++seen == nth) ::raise(SIGKILL);
      });
      Run();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run ended before " << step;
  }
  // The working folders this program folder's deliveries left in `bk`.
  std::vector<std::string> OwnWorking(const std::string& bk) {
    return StandingNames(bk, "." "quillon-partial-" + modGeneral::ProgramMark());
  }
  std::string m_otherMark;
};

// ---- What stands where the version goes, one run that would succeed ----

enum class Stands {
  UsersFolder,          // the run's exact name, holding same-named files of the user's
  OtherProgramVersion,  // another program folder's version: the run's names at their lengths
  LinkToCopy,           // the version's name is a link to an exact copy
  OwnLeftover,          // this program folder's working folder, a file the user put there
  OwnVersion,           // this set's own version of the same day
  OwnVersionWithUsersFile,  // the same, a file of the user's added to it
  OwnVersionWithLinkedFolder,  // the same, a folder of it moved away and a link to it left
};

struct StandsRow {
  const char* name;
  Stands stands;
  const char* listing;  // of the scripted peer
  const char* mlsd = "";  // its MLSD option, "" where it offers none
};

void PrintTo(const StandsRow& row, std::ostream* os) { *os << row.name; }

const StandsRow kStandsRows[] = {
    {"users_folder_unix", Stands::UsersFolder, "listing=unix"},
    {"users_folder_dos", Stands::UsersFolder, "listing=dos"},
    {"users_folder_hidelinks", Stands::UsersFolder, "listing=hidelinks"},
    {"other_program_version_unix", Stands::OtherProgramVersion, "listing=unix"},
    {"other_program_version_dos", Stands::OtherProgramVersion, "listing=dos"},
    {"other_program_version_hidelinks", Stands::OtherProgramVersion, "listing=hidelinks"},
    {"link_to_copy_unix", Stands::LinkToCopy, "listing=unix"},
    {"link_to_copy_dos", Stands::LinkToCopy, "listing=dos"},
    {"link_to_copy_hidelinks", Stands::LinkToCopy, "listing=hidelinks"},
    {"own_leftover_unix", Stands::OwnLeftover, "listing=unix"},
    {"own_leftover_dos", Stands::OwnLeftover, "listing=dos"},
    {"own_version_unix", Stands::OwnVersion, "listing=unix"},
    {"own_version_dos", Stands::OwnVersion, "listing=dos"},
    {"own_version_hidelinks", Stands::OwnVersion, "listing=hidelinks"},
    {"own_version_with_users_file_unix", Stands::OwnVersionWithUsersFile, "listing=unix"},
    // MLSD offered, its facts telling a link as a link.
    {"users_folder_dos_mlsd", Stands::UsersFolder, "listing=dos", "mlsd=facts"},
    {"other_program_version_hidelinks_mlsd", Stands::OtherProgramVersion, "listing=hidelinks", "mlsd=facts"},
    {"link_to_copy_dos_mlsd", Stands::LinkToCopy, "listing=dos", "mlsd=facts"},
    {"link_to_copy_hidelinks_mlsd", Stands::LinkToCopy, "listing=hidelinks", "mlsd=facts"},
    {"own_version_dos_mlsd", Stands::OwnVersion, "listing=dos", "mlsd=facts"},
    {"own_version_hidelinks_mlsd", Stands::OwnVersion, "listing=hidelinks", "mlsd=facts"},
    {"own_version_with_users_file_hidelinks_mlsd", Stands::OwnVersionWithUsersFile, "listing=hidelinks",
     "mlsd=facts"},
    // The own version's folder that is a link to an exact copy: kept where a
    // listing tells a link, emptied through it where none can.
    {"own_version_linked_folder_unix", Stands::OwnVersionWithLinkedFolder, "listing=unix"},
    {"own_version_linked_folder_hidelinks", Stands::OwnVersionWithLinkedFolder, "listing=hidelinks"},
    {"own_version_linked_folder_dos_mlsd", Stands::OwnVersionWithLinkedFolder, "listing=dos", "mlsd=facts"},
    {"own_version_linked_folder_hidelinks_mlsd", Stands::OwnVersionWithLinkedFolder, "listing=hidelinks",
     "mlsd=facts"},
};

class FtpStanding : public FtpStandingBase, public testing::WithParamInterface<StandsRow> {};

}  // namespace

// A folder with the version's name that this program folder cannot prove
// its set's own stays byte for byte and the destination fails with the
// reason; the set's own version is replaced, by its proof; this program
// folder's leftover working folder goes whole. What the user and another
// program folder keep beside them stays, whatever the listing style.
TEST_P(FtpStanding, WhatStandsIsUntouchedOrRemovedByTheRule) {
  const StandsRow& row = GetParam();
  std::vector<std::string> options {row.listing};
  if (*row.mlsd) options.push_back(row.mlsd);
  ftptest::QuirkFtpd server(options);
  FTP_PEER_OR_SKIP(server);
  const std::string bk = server.root() + "/bk";
  const std::string version = bk + "/" + kStandingVersion;
  ::mkdir(bk.c_str(), 0700);
  PutNeighbours(bk);
  Install(server.port(), server.password());
  const bool own = row.stands == Stands::OwnVersion || row.stands == Stands::OwnVersionWithUsersFile ||
                   row.stands == Stands::OwnVersionWithLinkedFolder;
  // The linked folder of the own version, relative to the version folder,
  // and the copy it leads to.
  std::string linked;
  const std::string copy = server.root() + "/copy";
  switch (row.stands) {
    case Stands::UsersFolder:
      testenv::Run("mkdir -p " + Quote(version + m_src + "/sub"));
      testenv::WriteFile(version + m_src + "/a.txt", "the user's a.txt");
      testenv::WriteFile(version + m_src + "/sub/deep.bin", "the user's deep.bin");
      testenv::WriteFile(version + "/mine.txt", "the user's");
      break;
    case Stands::OtherProgramVersion:
    case Stands::LinkToCopy: {
      // The run's own names at their own lengths, other bytes.
      const std::string at = row.stands == Stands::LinkToCopy ? server.root() + "/copy" : version;
      for (const auto& [path, bytes] : StandingTree(m_src)) {
        const std::string target = at + m_src + "/" + path;
        testenv::Run("mkdir -p " + Quote(target.substr(0, target.rfind('/'))));
        testenv::WriteFile(target, std::string(bytes.size(), 'o'));
      }
      if (row.stands == Stands::LinkToCopy && ::symlink("../copy", version.c_str()) != 0) FAIL() << "symlink";
      break;
    }
    case Stands::OwnLeftover: {
      const std::string left = bk + "/.quillon-partial-" + modGeneral::ProgramMark() + "-zyx987";
      testenv::Run("mkdir -p " + Quote(left + m_src));
      testenv::WriteFile(left + m_src + "/a.txt", std::string(testenv::ReadFile(m_src + "/a.txt").size(), 'u'));
      break;
    }
    case Stands::OwnVersion:
    case Stands::OwnVersionWithUsersFile:
    case Stands::OwnVersionWithLinkedFolder:
      testenv::WriteFile(m_src + "/old-only.txt", "only in the first version");
      Run();
      ASSERT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
      ::unlink((m_src + "/old-only.txt").c_str());
      testenv::WriteFile(m_src + "/a.txt", "lower case name, changed");
      if (row.stands == Stands::OwnVersionWithUsersFile) testenv::WriteFile(version + "/mine.txt", "the user's");
      if (row.stands == Stands::OwnVersionWithLinkedFolder) {
        for (const auto& [path, bytes] : StandingTree(m_src))
          if (linked.empty() && path.find('/') != std::string::npos) linked = m_src + "/" + path.substr(0, path.find('/'));
        ASSERT_FALSE(linked.empty()) << "the source has a folder";
        ASSERT_EQ(::rename((version + linked).c_str(), copy.c_str()), 0);
        ASSERT_EQ(::symlink(copy.c_str(), (version + linked).c_str()), 0);
      }
      Reload();
      platform::SetNow({2026, 12, 8, 22, 15, 0});
      break;
  }
  const auto before = StandingTree(server.root());
  const auto copyBefore = StandingTree(copy);
  Run();
  const std::string log = ReadLog();
  const std::string status = StoredStatus("Docs");
  const std::string lines = modGeneral::ReadSetText("Docs");
  // Beside the version: untouched, and no working folder of this run's.
  EXPECT_EQ(testenv::ReadFile(bk + "/notes.txt"), "the user's own");
  EXPECT_EQ(testenv::ReadFile(bk + "/.quillon-partial-" + m_otherMark + "-abcdef/a.txt"),
            "another program folder's upload");
  EXPECT_EQ(testenv::ReadFile(bk + "/.quillon-partial-mine/x.txt"), "the user's look-alike");
  if (row.stands == Stands::OwnLeftover) {
    // No record names it: a delivery of a copy of this program folder may
    // still be filling it.
    EXPECT_EQ(OwnWorking(bk).size(), 1u) << log;
    EXPECT_TRUE(Contains(log, "no record of this program folder names it")) << log;
  } else {
    EXPECT_TRUE(OwnWorking(bk).empty()) << log;
  }
  // The set's own version holding what it did not write, where a listing
  // can tell: neither written into, nor moved, nor replaced.
  const bool linkTold = std::string(row.listing) == "listing=unix" || *row.mlsd;
  if (row.stands == Stands::OwnVersionWithUsersFile || (row.stands == Stands::OwnVersionWithLinkedFolder && linkTold)) {
    EXPECT_FALSE(lastRunOK);
    EXPECT_NE(status.find("The folder " + kStandingVersion + " in /bk on 127.0.0.1 is this set's version, but it "
                          "holds what the version did not write: "),
              std::string::npos)
        << status << "\n" << log;
    EXPECT_EQ(status.find("did not make it"), std::string::npos) << status;
    EXPECT_TRUE(StandingTree(server.root()) == before) << Paths(StandingTree(server.root())) << log;
    EXPECT_TRUE(StandingTree(copy) == copyBefore);
    EXPECT_EQ(VersionLines(lines).size(), 1u) << lines;
    return;
  }
  if (!own && row.stands != Stands::OwnLeftover) {
    EXPECT_FALSE(lastRunOK);
    EXPECT_NE(status.find(engine::StandingFolderText(kStandingVersion, "/bk on 127.0.0.1")), std::string::npos)
        << status << "\n" << log;
    EXPECT_TRUE(StandingTree(server.root()) == before) << Paths(StandingTree(server.root())) << log;
    EXPECT_TRUE(VersionLines(lines).empty());
    return;
  }
  ASSERT_TRUE(lastRunOK) << status << "\n" << log;
  EXPECT_EQ(VersionLines(lines).size(), 1u) << lines;
  // The new version is whole under its name.
  auto stored = StandingTree(version + m_src);
  if (row.stands == Stands::OwnVersionWithUsersFile || row.stands == Stands::OwnVersionWithLinkedFolder) {
    // The old version held a file it did not write, or a link: it is not
    // removed, and the outcome names where it stays.
    const auto aside = StandingNames(bk, ".quillon-removed-");
    ASSERT_EQ(aside.size(), 1u) << log;
    if (row.stands == Stands::OwnVersionWithUsersFile) {
      EXPECT_EQ(testenv::ReadFile(bk + "/" + aside[0] + "/mine.txt"), "the user's");
    } else {
      // What a listing can tell is a link is never entered: the copy stays
      // byte for byte. Where none can (no link marks, no MLSD), the copy
      // is emptied through the link.
      const bool told = std::string(row.listing) == "listing=unix" || *row.mlsd;
      const auto copied = StandingTree(copy);
      EXPECT_EQ(copied == copyBefore, told) << Paths(copied) << log;
      EXPECT_EQ(copied.empty(), !told) << Paths(copied) << log;
      struct stat st {};
      EXPECT_TRUE(::lstat((bk + "/" + aside[0] + linked).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << log;
    }
    EXPECT_NE(lastCopyErrors.find("was not all removed ("), std::string::npos) << lastCopyErrors;
    EXPECT_TRUE(Contains(status, "Success. FTP: The version /bk/" + kStandingVersion + " this run replaced was not all removed ("))
        << status;
    EXPECT_NE(lastCopyErrors.find("; what stays is at /bk/" + aside[0]), std::string::npos) << lastCopyErrors;
  } else {
    EXPECT_TRUE(StandingNames(bk, ".quillon-removed-").empty()) << log;
  }
  EXPECT_TRUE(stored == StandingTree(m_src)) << Paths(stored) << log;
  EXPECT_FALSE(testenv::Exists(version + m_src + "/old-only.txt"));
}

INSTANTIATE_TEST_SUITE_P(, FtpStanding, testing::ValuesIn(kStandsRows),
                         [](const testing::TestParamInfo<StandsRow>& i) { return std::string(i.param.name); });

namespace {

// ---- How a delivery ends, with or without its set's own version standing ----

enum class StandingEnds { Fails, Cancelled, Killed };

struct StandingEndRow {
  const char* name;
  StandingEnds ends;
  const char* step;  // the checkpoint a kill or a Cancel comes at
  int nth;
  bool ownStands;  // the set's own version of the same day stands
  std::vector<std::string> options;  // of the scripted peer
};

void PrintTo(const StandingEndRow& row, std::ostream* os) { *os << row.name; }

const StandingEndRow kStandingEndings[] = {
    {"fails_at_the_third_store", StandingEnds::Fails, "", 0, false, {"drop=STOR:3"}},
    {"fails_at_the_third_store_own_stands", StandingEnds::Fails, "", 0, true, {"drop=STOR:8"}},
    {"server_refuses_folder_renames", StandingEnds::Fails, "", 0, false, {"rename=nofolders"}},
    {"server_lies_about_folder_renames", StandingEnds::Fails, "", 0, false, {"rename=fakefolders"}},
    {"cancelled_after_the_second_store", StandingEnds::Cancelled, "ftp-stored", 2, false, {}},
    {"killed_once_the_working_folder_stands", StandingEnds::Killed, "ftp-working", 1, false, {}},
    {"killed_after_the_second_store", StandingEnds::Killed, "ftp-stored", 2, false, {}},
    {"killed_after_the_second_store_own_stands", StandingEnds::Killed, "ftp-stored", 2, true, {}},
    {"killed_with_the_own_version_aside", StandingEnds::Killed, "ftp-aside", 1, true, {}},
    {"killed_between_the_rename_and_the_line", StandingEnds::Killed, "ftp-renamed", 1, false, {}},
    {"killed_between_the_rename_and_the_line_own_stands", StandingEnds::Killed, "ftp-renamed", 1, true, {}},
};

class FtpEndings : public FtpStandingBase, public testing::WithParamInterface<StandingEndRow> {};

}  // namespace

// A delivery that does not end leaves nothing under the version's name
// that was not there, and nothing of the user's or another program folder's
// changes; what it left is its own marked working folder, which goes at
// once where the server answers and otherwise with the next run, whole. A
// kill after the rename leaves a whole version; the set's own version set
// aside by a kill gets its name back at the next run.
TEST_P(FtpEndings, OnlyTheWorkingFolderIsLeftAndTheNextRunRemovesIt) {
  const StandingEndRow& row = GetParam();
  auto first = std::make_unique<ftptest::QuirkFtpd>(row.options);
  ftptest::QuirkFtpd& server = *first;
  FTP_PEER_OR_SKIP(server);
  const std::string bk = server.root() + "/bk";
  const std::string version = bk + "/" + kStandingVersion;
  ::mkdir(bk.c_str(), 0700);
  PutNeighbours(bk);
  ftpDeadlines.answerLimit = testenv::SilenceLimit();
  Install(server.port(), server.password());
  std::map<std::string, std::string> ownBefore;
  if (row.ownStands) {
    // The first version of the day is whole; the next one changes a file.
    std::vector<std::string> options;
    {
      Run();
      ASSERT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
    }
    ownBefore = StandingTree(version);
    testenv::WriteFile(m_src + "/a.txt", "lower case name, changed");
    Reload();
  }
  const auto neighbours = [&] {
    auto t = StandingTree(bk);
    for (auto it = t.begin(); it != t.end();)
      it = it->first.rfind(kStandingVersion, 0) == 0 || it->first.rfind(".quillon-partial-" + modGeneral::ProgramMark(), 0) == 0 ||
                   it->first.rfind(".quillon-removed-", 0) == 0
               ? t.erase(it)
               : std::next(it);
    return t;
  };
  const auto neighboursBefore = neighbours();
  if (row.ends == StandingEnds::Killed) {
    RunKilledAt(row.step, row.nth);
  } else {
    int seen = 0;
    if (row.ends == StandingEnds::Cancelled)
      platform::SetCheckpointHook([&](const char* at) {
        if (std::string(at) == row.step && ++seen == row.nth) CancelRun();
      });
    Run();
    platform::SetCheckpointHook({});
    EXPECT_FALSE(lastRunOK);
  }
  const std::string log = ReadLog();
  EXPECT_TRUE(neighbours() == neighboursBefore) << Paths(neighbours()) << log;
  const bool renamed = std::string(row.step) == "ftp-renamed";
  const bool aside = std::string(row.step) == "ftp-aside";
  if (renamed) {
    EXPECT_TRUE(StandingTree(version + m_src) == StandingTree(m_src)) << "a kill after the rename leaves a whole version\n" << Paths(StandingTree(version));
  } else if (aside) {
    EXPECT_FALSE(testenv::Exists(version));
    ASSERT_EQ(StandingNames(bk, ".quillon-removed-").size(), 1u);
    EXPECT_TRUE(StandingTree(bk + "/" + StandingNames(bk, ".quillon-removed-")[0]) == ownBefore);
  } else if (row.ownStands) {
    EXPECT_TRUE(StandingTree(version) == ownBefore) << "the set's own version stays as it was\n" << Paths(StandingTree(version));
  } else {
    EXPECT_FALSE(testenv::Exists(version)) << log;
  }
  if (row.ends == StandingEnds::Fails) {
    // A server that answers has the working folder taken at once; one that
    // dropped the connection is not called again for it.
    const bool dropped = row.options[0].rfind("drop=", 0) == 0;
    EXPECT_EQ(OwnWorking(bk).size(), dropped ? 1u : 0u) << log;
    const std::string status = StoredStatus("Docs");
    if (row.options[0] == "rename=nofolders") {
      EXPECT_NE(status.find("The FTP server refused to rename the folder /bk/.quillon-partial-"), std::string::npos)
          << status;
    }
    if (row.options[0] == "rename=fakefolders") {
      EXPECT_NE(status.find("The FTP server confirmed the rename of the folder /bk/.quillon-partial-"),
                std::string::npos)
          << status;
    }
  }
  if (row.ends == StandingEnds::Cancelled) {
    EXPECT_TRUE(OwnWorking(bk).empty()) << log;
  }
  if (row.ends == StandingEnds::Killed && !renamed && !aside) {
    EXPECT_EQ(OwnWorking(bk).size(), 1u) << log;
  }

  // The next run, the next day, on the server started again without its
  // faults.
  platform::SetNow({2026, 12, 9, 21, 5, 0});
  const std::string root = server.root();
  const int port = server.port();
  first.reset();
  ftptest::QuirkFtpd next({}, "pw-quirks", port);
  FTP_PEER_OR_SKIP(next);
  ::rmdir((next.root()).c_str());
  ASSERT_EQ(::rename(root.c_str(), next.root().c_str()), 0);
  Reload();
  UseLocalFtp(1, next.port(), next.password(), true);
  Run();
  const std::string nextBk = next.root() + "/bk";
  EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
  EXPECT_TRUE(OwnWorking(nextBk).empty()) << ReadLog();
  EXPECT_EQ(testfs::FilesBelow(nextBk + "/-2026_12_09- Docs" + m_src), testfs::FilesBelow(m_src));
  // The set's own version set aside by a kill gets its name back.
  EXPECT_TRUE(StandingNames(nextBk, ".quillon-removed-").empty()) << ReadLog();
  if (aside) {
    EXPECT_TRUE(StandingTree(nextBk + "/" + kStandingVersion) == ownBefore) << ReadLog();
  }
  auto after = StandingTree(nextBk);
  for (auto it = after.begin(); it != after.end();)
    it = it->first.rfind("-2026_12_", 0) == 0 || it->first.rfind(".quillon-removed-", 0) == 0 ? after.erase(it)
                                                                                              : std::next(it);
  EXPECT_TRUE(after == neighboursBefore) << Paths(after) << ReadLog();
}

INSTANTIATE_TEST_SUITE_P(, FtpEndings, testing::ValuesIn(kStandingEndings),
                         [](const testing::TestParamInfo<StandingEndRow>& i) { return std::string(i.param.name); });

// A server that stores a name beginning with a blank under another name
// fails the delivery with what happened, and leaves nothing behind: the
// file it renamed goes with the working folder.
TEST_F(FtpStandingBase, AServerThatStoresAnotherNameSaysSoAndLeavesNothing) {
  ftptest::QuirkFtpd server({"names=blank"});
  FTP_PEER_OR_SKIP(server);
  const std::string bk = server.root() + "/bk";
  ::mkdir(bk.c_str(), 0700);
  testenv::WriteFile(m_src + "/ lead blank.txt", "a name with a leading blank");
  Install(server.port(), server.password());
  for (int attempt = 0; attempt < 2; ++attempt) {
    Run();
    EXPECT_FALSE(lastRunOK);
    EXPECT_NE(StoredStatus("Docs").find("The FTP server stored  lead blank.txt under another name"),
              std::string::npos)
        << StoredStatus("Docs");
    EXPECT_EQ(StoredStatus("Docs").find("did not do it"), std::string::npos) << StoredStatus("Docs");
    EXPECT_TRUE(testfs::FilesBelow(bk).empty()) << ReadLog();
  }
}

// Records earlier builds kept of each file an FTP delivery stored are set
// aside unread, named once in the outcome, and nothing is removed by them,
// whatever they say.
TEST_F(FtpStandingBase, OldDeliveryRecordsAreSetAsideUnread) {
  ftptest::QuirkFtpd server({});
  FTP_PEER_OR_SKIP(server);
  const std::string bk = server.root() + "/bk";
  ::mkdir(bk.c_str(), 0700);
  const std::string older = bk + "/-2026_12_01- Docs";
  ::mkdir(older.c_str(), 0700);
  testenv::WriteFile(older + "/a.txt", "stored");
  testenv::WriteFile(bk + "/x.txt", "above");
  const std::string head = "quillon ftp delivery 1\nset Docs\nhost 127.0.0.1\nport " + std::to_string(server.port()) +
                           "\nuser quillon\n";
  const std::vector<std::string> records {
      head + "top /bk\nfolder -2026_12_01- Docs\nfile 6 -2026_12_01- Docs/a.txt\n",
      head + "top /bk\nfolder -2026_12_08- Docs\nfile 6 -2026_12_08- Docs/x/../../-2026_12_01- Docs/a.txt\n",
      head + "top /bk\nfolder ..\nfile 5 ../x.txt\n",
      head + "top /bk\nfolder .\n",
      head + "top /elsewhere\nfolder -2026_12_01- Docs\n",
      std::string(100000, 'x'),
  };
  std::vector<std::string> paths;
  for (const std::string& text : records) {
    char name[32];
    std::snprintf(name, sizeof name, "ftp-%016zx.delivering", paths.size() + 0x5eed);
    paths.push_back(modGeneral::DataFolder() + "/versions/" + name);
    testenv::Run("mkdir -p " + Quote(modGeneral::DataFolder() + "/versions"));
    testenv::WriteFile(paths.back(), text);
  }
  // A step record of the build before the journal: kept and named, never acted on.
  const std::string step = modGeneral::DataFolder() + "/versions/ftp-00000000000051e9.step";
  const std::string stepText = "quillon ftp steps 1\nset Docs\nhost 127.0.0.1\nport " + std::to_string(server.port()) +
                               "\ntop /bk\nwork .quillon-partial-" + modGeneral::ProgramMark() + "-abcdef\n";
  testenv::WriteFile(step, stepText);
  Install(server.port(), server.password(), 1);
  const auto before = StandingTree(server.root());
  Run();
  EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
  EXPECT_TRUE(modGeneral::DeliveryRecordPaths().empty());
  EXPECT_EQ(testenv::ReadFile(step), stepText);
  EXPECT_TRUE(Contains(StoredStatus("Docs"), "nothing is done by it: " + step)) << StoredStatus("Docs");
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(testenv::ReadFile(paths[i] + ".unread"), records[i]);
    EXPECT_NE(lastCopyErrors.find("set aside unread, and nothing was removed by it: " + paths[i] + ".unread"),
              std::string::npos)
        << lastCopyErrors;
    EXPECT_TRUE(Contains(StoredStatus("Docs"), paths[i] + ".unread")) << StoredStatus("Docs");
  }
  auto after = StandingTree(server.root());
  after.erase("bk/" + kStandingVersion + "/My_Backup.zip");
  EXPECT_TRUE(after == before) << Paths(after);
  // Named once: the next run says nothing of them.
  platform::SetNow({2026, 12, 9, 21, 5, 0});
  Reload();
  Run();
  EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
  EXPECT_EQ(lastCopyErrors.find("set aside unread"), std::string::npos) << lastCopyErrors;
}

// On vsftpd (which names a folder by where it lies), as on pyftpdlib: a
// run killed after its second store leaves its working folder with the
// folders it made; the next run removes it whole and nothing beside it.
TEST_F(FtpStandingBase, VsftpdLosesOnlyTheWorkingFolderAKilledRunLeft) {
  ftptest::Vsftpd server;
  FTP_PEER_OR_SKIP(server);
  const std::string bk = server.root() + "/bk";
  ::mkdir(bk.c_str(), 0777);
  PutNeighbours(bk);
  Install(server.port(), "");
  TestSet().CurrentItem.Destinations[1].FTPUser = "";
  TestSet().CurrentItem.Destinations[1].FTPFolder = bk;
  RunKilledAt("ftp-stored", 2);
  ASSERT_EQ(OwnWorking(bk).size(), 1u) << ReadLog();
  EXPECT_FALSE(testenv::Exists(bk + "/" + kStandingVersion));
  platform::SetNow({2026, 12, 9, 21, 5, 0});
  Reload();
  Run();
  EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
  EXPECT_TRUE(OwnWorking(bk).empty()) << ReadLog();
  EXPECT_EQ(testenv::ReadFile(bk + "/notes.txt"), "the user's own");
  EXPECT_EQ(testenv::ReadFile(bk + "/.quillon-partial-" + m_otherMark + "-abcdef/a.txt"),
            "another program folder's upload");
  EXPECT_EQ(testfs::FilesBelow(bk + "/-2026_12_09- Docs" + m_src), testfs::FilesBelow(m_src));
}

namespace {

// ---- Each step on the server, interrupted ----

// How a run is cut: killed at a checkpoint, its connection dropped, the
// server gone silent, or a command refused.
enum class Cut { Kill, Drop, Silent, Refuse };
enum class Peer { Quirk, PyFtpd, Vsftpd };

struct CutRow {
  const char* name;
  const char* step;  // the step the record names when the cut comes
  Cut cut;
  bool settling = false;  // cut inside the run that settles an earlier run's record
  const char* kill = "";  // the checkpoint a kill comes at
  int nth = 1;
  std::vector<std::string> options = {};  // of the scripted peer, armed for the cut run only
  const char* leave = "";                 // settling: the checkpoint the run before is killed at
  int leaveNth = 1;
  bool ownStands = true;  // the set's own version of the day stands before the cut run
  Peer peer = Peer::Quirk;
};

void PrintTo(const CutRow& row, std::ostream* os) { *os << row.name; }

const CutRow kCutRows[] = {
    // The delivering run.
    {"fill_kill", "fill", Cut::Kill, false, "ftp-working"},
    {"fill_drop", "fill", Cut::Drop, false, "", 1, {"dropafter=MKD"}},
    {"fill_silent", "fill", Cut::Silent, false, "", 1, {"silentafter=MKD"}},
    {"fill_refused", "fill", Cut::Refuse, false, "", 1, {"refuse=MKD~.quillon-partial-"}},
    {"fill_store_kill", "fill", Cut::Kill, false, "ftp-stored", 2},
    {"fill_store_drop", "fill", Cut::Drop, false, "", 1, {"drop=STOR:2"}},
    {"fill_store_silent", "fill", Cut::Silent, false, "", 1, {"silent=STOR:2"}},
    {"aside_kill", "aside", Cut::Kill, false, "ftp-aside"},
    {"aside_drop", "aside", Cut::Drop, false, "", 1, {"dropafter=RNTO~.quillon-removed-"}},
    {"aside_silent", "aside", Cut::Silent, false, "", 1, {"silentafter=RNTO~.quillon-removed-"}},
    {"aside_refused", "aside", Cut::Refuse, false, "", 1, {"refuse=RNTO~.quillon-removed-"}},
    {"into_place_kill", "into-place", Cut::Kill, false, "ftp-into-place"},
    {"into_place_kill_renamed", "into-place", Cut::Kill, false, "ftp-renamed"},
    {"into_place_kill_renamed_no_own", "into-place", Cut::Kill, false, "ftp-renamed", 1, {}, "", 1, false},
    {"into_place_drop", "into-place", Cut::Drop, false, "", 1, {"dropafter=RNTO~- Docs"}},
    {"into_place_silent", "into-place", Cut::Silent, false, "", 1, {"silentafter=RNTO~- Docs"}},
    {"into_place_confirming_listing_drop", "into-place", Cut::Drop, false, "", 1, {"afterrename=LIST:drop:- Docs"}},
    // The issue's own: the rename into place refused with the own version
    // aside, the server silent at the working folder's removal.
    {"into_place_refused_rmd_silent", "into-place", Cut::Refuse, false, "", 1, {"refuse=RNTO~- Docs", "silent=RMD"}},
    {"into_place_refused_no_own", "into-place", Cut::Refuse, false, "", 1, {"refuse=RNTO~- Docs"}, "", 1, false},
    {"name_back_kill", "name-back", Cut::Kill, false, "ftp-named-back", 1, {"refuse=RNTO~- Docs"}},
    {"name_back_drop", "name-back", Cut::Drop, false, "", 1, {"refuse=RNTO~- Docs", "dropafter=RNTO~- Docs~2"}},
    {"name_back_silent", "name-back", Cut::Silent, false, "", 1, {"refuse=RNTO~- Docs", "silentafter=RNTO~- Docs~2"}},
    {"line_saved_kill_before", "line-saved", Cut::Kill, false, "ftp-recorded"},
    {"line_saved_kill", "line-saved", Cut::Kill, false, "ftp-line-saved"},
    {"line_saved_drop", "line-saved", Cut::Drop, false, "", 1, {"drop=DELE"}},
    {"line_saved_silent", "line-saved", Cut::Silent, false, "", 1, {"silent=DELE"}},
    {"line_saved_refused", "line-saved", Cut::Refuse, false, "", 1, {"refuse=DELE~"}},
    // The run that settles a record an earlier run's kill left.
    {"settle_fill_drop", "fill", Cut::Drop, true, "", 1, {"drop=RMD"}, "ftp-stored", 2},
    {"settle_fill_silent", "fill", Cut::Silent, true, "", 1, {"silent=RMD"}, "ftp-stored", 2},
    {"settle_fill_refused", "fill", Cut::Refuse, true, "", 1, {"refuse=RMD~"}, "ftp-stored", 2},
    {"settle_name_back_kill", "name-back", Cut::Kill, true, "ftp-named-back", 1, {}, "ftp-aside"},
    {"settle_name_back_drop", "name-back", Cut::Drop, true, "", 1, {"dropafter=RNTO~- Docs"}, "ftp-aside"},
    {"settle_name_back_silent", "name-back", Cut::Silent, true, "", 1, {"silentafter=RNTO~- Docs"}, "ftp-aside"},
    {"settle_name_back_refused", "name-back", Cut::Refuse, true, "", 1, {"refuse=RNTO~- Docs"}, "ftp-aside"},
    {"settle_into_place_kill", "into-place", Cut::Kill, true, "ftp-line-recorded", 1, {}, "ftp-renamed"},
    {"settle_line_saved_kill", "line-saved", Cut::Kill, true, "ftp-line-saved", 1, {}, "ftp-recorded"},
    {"settle_line_saved_drop", "line-saved", Cut::Drop, true, "", 1, {"drop=DELE"}, "ftp-line-saved"},
    {"settle_line_saved_silent", "line-saved", Cut::Silent, true, "", 1, {"silent=DELE"}, "ftp-line-saved"},
    {"settle_line_saved_refused", "line-saved", Cut::Refuse, true, "", 1, {"refuse=DELE~"}, "ftp-line-saved"},
    // The main rows on pyftpdlib and vsftpd.
    {"pyftpdlib_aside_kill", "aside", Cut::Kill, false, "ftp-aside", 1, {}, "", 1, true, Peer::PyFtpd},
    {"pyftpdlib_into_place_kill_renamed",
     "into-place",
     Cut::Kill,
     false,
     "ftp-renamed",
     1,
     {},
     "",
     1,
     true,
     Peer::PyFtpd},
    {"pyftpdlib_line_saved_kill", "line-saved", Cut::Kill, false, "ftp-line-saved", 1, {}, "", 1, true, Peer::PyFtpd},
    {"vsftpd_fill_kill", "fill", Cut::Kill, false, "ftp-stored", 2, {}, "", 1, true, Peer::Vsftpd},
    {"vsftpd_aside_kill", "aside", Cut::Kill, false, "ftp-aside", 1, {}, "", 1, true, Peer::Vsftpd},
    {"vsftpd_into_place_kill_renamed", "into-place", Cut::Kill, false, "ftp-renamed", 1, {}, "", 1, true, Peer::Vsftpd},
    {"vsftpd_settle_name_back_kill",
     "name-back",
     Cut::Kill,
     true,
     "ftp-named-back",
     1,
     {},
     "ftp-aside",
     1,
     true,
     Peer::Vsftpd},
};

// One of the three servers, its files seen where it keeps them.
struct CutPeer {
  std::unique_ptr<ftptest::QuirkFtpd> quirk;
  std::unique_ptr<ftptest::PyFtpd> pyftpd;
  std::unique_ptr<ftptest::Vsftpd> vsftpd;
  std::string gate;  // the file that arms the scripted peer's faults
  bool ok() const { return quirk ? quirk->ok() : pyftpd ? pyftpd->ok() : vsftpd->ok(); }
  std::string reason() const { return quirk ? quirk->reason() : pyftpd ? pyftpd->reason() : vsftpd->reason(); }
  std::string root() const { return quirk ? quirk->root() : pyftpd ? pyftpd->root() : vsftpd->root(); }
  // Where a folder a line names lies here.
  std::string Local(const std::string& folder) const { return vsftpd ? folder : root() + folder; }
};

class FtpCuts : public FtpStandingBase, public testing::WithParamInterface<CutRow> {
 protected:
  void SetUp() override {
    FtpStandingBase::SetUp();
    // A real clock: a line made twice from two readings differs.
    platform::UseRealClock();
  }
  // The records the program folder keeps of changes under way.
  static std::vector<std::string> Records() {
    std::vector<std::string> out;
    for (const std::string& n : StandingNames(modGeneral::DataFolder() + "/versions", "journal-"))
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".step") == 0) out.push_back(n);
    return out;
  }
  // The source's data of the nth run: a.txt of a length no other run's has,
  // so a line's size tells which run's data it was made from.
  void Data(int n) {
    testenv::WriteFile(m_src + "/a.txt", std::string(static_cast<size_t>(5 + n), static_cast<char>('A' + n)));
    m_data.push_back(StandingTree(m_src));
  }
  std::int64_t Total(const std::map<std::string, std::string>& tree) {
    std::int64_t total = 0;
    for (const auto& [path, bytes] : tree) total += static_cast<std::int64_t>(bytes.size());
    return total;
  }
  // Every line of the set names a folder that holds exactly the data the
  // line was made from, one line a folder.
  void ExpectLinesOnTheirData(const CutPeer& peer, const std::string& when) {
    std::set<std::string> folders;
    for (const std::string& text : VersionLines(modGeneral::ReadSetText("Docs"))) {
      const modGeneral::VersionLine line = modGeneral::ParseVersionLine(text);
      EXPECT_TRUE(folders.insert(line.folder).second) << when << ": two lines of " << line.folder;
      const std::int64_t bytes = modGeneral::SizeKbBytes(line.sizeKb);
      const auto made = std::find_if(m_data.begin(), m_data.end(), [&](const auto& d) { return Total(d) == bytes; });
      ASSERT_NE(made, m_data.end()) << when << ": no run's data has the size of " << text;
      // A version a record names set aside lies under its name aside until
      // the record is settled.
      std::string at = peer.Local(line.folder);
      for (const std::string& name : Records()) {
        storage::JournalRecord record;
        std::string why;
        if (storage::Journal::Parse(testenv::ReadFile(modGeneral::DataFolder() + "/versions/" + name), record, why) &&
            record.own == text && testenv::Exists(at.substr(0, at.rfind('/') + 1) + record.aside))
          at = at.substr(0, at.rfind('/') + 1) + record.aside;
      }
      EXPECT_TRUE(StandingTree(at + m_src) == *made)
          << when << ": the line " << text << " is not on the data it was made from\n"
          << Paths(StandingTree(peer.Local(line.folder))) << ReadLog();
    }
  }
  std::vector<std::map<std::string, std::string>> m_data;
};

}  // namespace

// A run cut at any step its record names, in the delivering run or in the
// run that settles an earlier record, with a real clock: after it and
// after each of the next two runs, every line stands on exactly the data
// it was made from and no folder has two; the next two runs succeed, leave
// no working folder, nothing set aside and no record, and nothing of the
// user's or another program folder's changes.
TEST_P(FtpCuts, EveryLineStandsOnItsOwnData) {
  const CutRow& row = GetParam();
  CutPeer peer;
  peer.gate = m_base + "/armed";
  switch (row.peer) {
    case Peer::Quirk: {
      std::vector<std::string> options = row.options;
      options.push_back("armed=" + peer.gate);
      peer.quirk = std::make_unique<ftptest::QuirkFtpd>(options);
      break;
    }
    case Peer::PyFtpd: peer.pyftpd = std::make_unique<ftptest::PyFtpd>(); break;
    case Peer::Vsftpd: peer.vsftpd = std::make_unique<ftptest::Vsftpd>(); break;
  }
  FTP_PEER_OR_SKIP(peer);
  const std::string bk = peer.root() + "/bk";
  ::mkdir(bk.c_str(), 0777);
  PutNeighbours(bk);
  ftpDeadlines.answerLimit = testenv::SilenceLimit();
  ftpDeadlines.answerSecond = std::chrono::milliseconds(250);
  Install(peer.quirk    ? peer.quirk->port()
          : peer.pyftpd ? peer.pyftpd->port()
                        : peer.vsftpd->port(),
          peer.quirk    ? peer.quirk->password()
          : peer.pyftpd ? peer.pyftpd->password()
                        : "");
  if (peer.vsftpd) {
    TestSet().CurrentItem.Destinations[1].FTPUser = "";
    TestSet().CurrentItem.Destinations[1].FTPFolder = bk;
  }
  const auto neighbours = [&] {
    auto t = StandingTree(bk);
    for (auto it = t.begin(); it != t.end();)
      it = it->first.find("- Docs") != std::string::npos ||
                   it->first.rfind(".quillon-partial-" + modGeneral::ProgramMark(), 0) == 0 ||
                   it->first.rfind(".quillon-removed-", 0) == 0
               ? t.erase(it)
               : std::next(it);
    return t;
  };
  const auto neighboursBefore = neighbours();
  int n = 0;
  auto whole = [&] {
    Data(n++);
    Reload();
    Run();
    const std::string when = "run " + std::to_string(n);
    EXPECT_EQ(StoredStatus("Docs"), "Success") << when << "\n" << ReadLog();
    ExpectLinesOnTheirData(peer, when);
  };
  if (row.ownStands) whole();
  if (row.settling) {
    Data(n++);
    Reload();
    RunKilledAt(row.leave, row.leaveNth);
    ASSERT_EQ(Records().size(), 1u) << "the kill at " << row.leave << " leaves a record\n" << ReadLog();
    ExpectLinesOnTheirData(peer, "the run killed at " + std::string(row.leave));
  }
  // The cut run.
  Data(n++);
  Reload();
  testenv::WriteFile(peer.gate, "");
  if (row.cut == Cut::Kill) {
    RunKilledAt(row.kill, row.nth);
  } else {
    Run();
  }
  ::unlink(peer.gate.c_str());
  const std::string cutStatus = StoredStatus("Docs");
  ExpectLinesOnTheirData(peer, "the cut run");
  EXPECT_TRUE(neighbours() == neighboursBefore) << Paths(neighbours());
  EXPECT_EQ(cutStatus.find("did not make it"), std::string::npos) << cutStatus;
  // The record's line, if it names one: the one line a run may record of it.
  std::string recordLine;
  for (const std::string& name : Records()) {
    storage::JournalRecord record;
    std::string why;
    ASSERT_TRUE(storage::Journal::Parse(testenv::ReadFile(modGeneral::DataFolder() + "/versions/" + name), record, why))
        << why;
    recordLine = record.line;
  }
  // The next two runs, on a server that does what it is asked.
  for (int next = 0; next < 2; ++next) {
    whole();
    const std::string log = ReadLog();
    const std::vector<std::string> lines = VersionLines(modGeneral::ReadSetText("Docs"));
    ASSERT_EQ(lines.size(), 1u) << modGeneral::ReadSetText("Docs");
    if (next == 0 && Contains(log, "Recorded the version whose line was lost")) {
      EXPECT_FALSE(recordLine.empty()) << log;
    }
    EXPECT_TRUE(OwnWorking(bk).empty()) << log;
    EXPECT_TRUE(StandingNames(bk, ".quillon-removed-").empty()) << log;
    EXPECT_TRUE(neighbours() == neighboursBefore) << Paths(neighbours());
    EXPECT_TRUE(Records().empty()) << log;
  }
  for (const std::string& f : StandingNames(modGeneral::DataFolder() + "/versions", "ftp-"))
    ADD_FAILURE() << "left in the program folder: " << f;
}

INSTANTIATE_TEST_SUITE_P(, FtpCuts, testing::ValuesIn(kCutRows),
                         [](const testing::TestParamInfo<CutRow>& i) { return std::string(i.param.name); });

// A copy of this program folder made mid-delivery (the same mark, a copy
// of the original's record, which no lock guards) delivering to the same
// server folder while the original fills its working folder passes the
// record by, its holder still running, and leaves that working folder as
// it is. Both versions end whole, and no working folder or record stays.
TEST_F(FtpStandingBase, ACopiedProgramFolderLeavesTheOthersWorkingFolderAlone) {
  ftptest::QuirkFtpd server({});
  FTP_PEER_OR_SKIP(server);
  const std::string bk = server.root() + "/bk";
  ::mkdir(bk.c_str(), 0700);
  PutNeighbours(bk);
  Install(server.port(), server.password());
  const std::string held = m_base + "/held", go = m_base + "/go";
  const pid_t pid = ::fork();
  if (pid == 0) {
    int seen = 0;
    platform::SetCheckpointHook([&](const char* at) {
      if (std::string(at) != "ftp-stored" || ++seen != 1) return;
      testenv::WriteFile(held, "");
      testenv::PollUntil([&] { return testenv::Exists(go); }, testenv::Patience(), std::chrono::milliseconds(20));
    });
    Run();
    ::_exit(lastRunOK ? 0 : 3);
  }
  ASSERT_TRUE(testenv::PollUntil([&] { return testenv::Exists(held); }, testenv::Patience(), std::chrono::milliseconds(20)));
  const std::vector<std::string> filling = OwnWorking(bk);
  ASSERT_EQ(filling.size(), 1u);
  const auto before = StandingTree(bk + "/" + filling[0]);
  // The copy was made mid-delivery: it holds a copy of the original's
  // record, a file of its own that no lock guards, whose holder still runs.
  std::vector<std::string> copied;
  for (const std::string& name : StandingNames(modGeneral::DataFolder() + "/versions", "journal-")) {
    const std::string path = modGeneral::DataFolder() + "/versions/" + name;
    testenv::WriteFile(path + ".copy", testenv::ReadFile(path));
    ASSERT_EQ(::rename((path + ".copy").c_str(), path.c_str()), 0);
    copied.push_back(name);
  }
  ASSERT_FALSE(copied.empty());
  platform::SetNow({2026, 12, 9, 21, 5, 0});
  Run();
  EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
  EXPECT_TRUE(StandingTree(bk + "/" + filling[0]) == before) << ReadLog();
  testenv::WriteFile(go, "");
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadLog();
  EXPECT_TRUE(OwnWorking(bk).empty()) << ReadLog();
  for (const char* day : {"/-2026_12_08- Docs", "/-2026_12_09- Docs"})
    EXPECT_EQ(testfs::FilesBelow(bk + day + m_src), testfs::FilesBelow(m_src)) << day;
  EXPECT_TRUE(StandingNames(modGeneral::DataFolder() + "/versions", "journal-").empty());
}

// Two accounts on one server, each with a home of its own that it names
// "/": bob's run never takes up alice's record (nor removes her working
// folder); alice's next run settles it.
TEST_F(FtpStandingBase, ARecordIsTakenUpOnlyByItsOwnAccount) {
  ftptest::QuirkFtpd server({"accounts=alice,bob"});
  FTP_PEER_OR_SKIP(server);
  for (const char* who : {"alice", "bob"}) ::mkdir((server.root() + "/" + who + "/bk").c_str(), 0700);
  const std::string aliceBk = server.root() + "/alice/bk";
  Install(server.port(), server.password());
  TestSet().CurrentItem.Destinations[1].FTPUser = "alice";
  RunKilledAt("ftp-stored", 2);
  ASSERT_EQ(OwnWorking(aliceBk).size(), 1u) << ReadLog();
  const auto left = StandingTree(aliceBk);
  const auto records = StandingNames(modGeneral::DataFolder() + "/versions", "journal-");
  ASSERT_FALSE(records.empty());
  platform::SetNow({2026, 12, 9, 21, 5, 0});
  Reload();
  TestSet().CurrentItem.Destinations[1].FTPUser = "bob";
  Run();
  EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
  EXPECT_TRUE(StandingTree(aliceBk) == left) << Paths(StandingTree(aliceBk));
  EXPECT_EQ(StandingNames(modGeneral::DataFolder() + "/versions", "journal-"), records);
  platform::SetNow({2026, 12, 10, 21, 5, 0});
  Reload();
  TestSet().CurrentItem.Destinations[1].FTPUser = "alice";
  Run();
  EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
  EXPECT_TRUE(OwnWorking(aliceBk).empty()) << ReadLog();
  EXPECT_TRUE(StandingNames(modGeneral::DataFolder() + "/versions", "journal-").empty());
}

namespace {

struct LostLineRow {
  const char* name;
  bool plainFile;  // a plain file at the version's name, else an empty folder
};

void PrintTo(const LostLineRow& row, std::ostream* os) { *os << row.name; }

class FtpLostLine : public FtpStandingBase, public testing::WithParamInterface<LostLineRow> {};

}  // namespace

// A record that names the rename into place, its working folder gone and
// the version's name holding a plain file or an empty folder: no line is
// recorded, nothing is removed or renamed, and the record is kept and
// named in the status.
TEST_P(FtpLostLine, WhatDoesNotHoldTheListIsNeverRecorded) {
  ftptest::QuirkFtpd server({});
  FTP_PEER_OR_SKIP(server);
  const std::string bk = server.root() + "/bk";
  ::mkdir(bk.c_str(), 0700);
  Install(server.port(), server.password());
  RunKilledAt("ftp-renamed", 1);
  const std::string version = bk + "/" + kStandingVersion;
  ASSERT_TRUE(testenv::Exists(version));
  testenv::Run("rm -rf " + Quote(version));
  if (GetParam().plainFile) {
    testenv::WriteFile(version, "a file of the user's");
  } else {
    ::mkdir(version.c_str(), 0700);
  }
  const auto before = StandingTree(server.root());
  Reload();
  Run();
  EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty()) << modGeneral::ReadSetText("Docs");
  EXPECT_TRUE(StandingTree(server.root()) == before) << Paths(StandingTree(server.root()));
  EXPECT_TRUE(Contains(StoredStatus("Docs"), "could not be settled (the version /bk/" + kStandingVersion +
                                                 " whose line was lost was not recorded"))
      << StoredStatus("Docs");
  // The record, its list and what its delivery wrote.
  EXPECT_EQ(StandingNames(modGeneral::DataFolder() + "/versions", "journal-").size(), 3u);
  if (GetParam().plainFile) {
    EXPECT_EQ(testenv::ReadFile(version), "a file of the user's");
  }
}

INSTANTIATE_TEST_SUITE_P(, FtpLostLine,
                         testing::Values(LostLineRow {"plain_file", true}, LostLineRow {"empty_folder", false}),
                         [](const testing::TestParamInfo<LostLineRow>& i) { return std::string(i.param.name); });
