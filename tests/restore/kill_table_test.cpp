// A restore in place killed at each step it takes (fetching, deciphering,
// unpacking, placing each file): no user file is ever torn, no plaintext is
// left in the program folder, beside the user's files only working names of
// the files being restored stay, and the next restore removes those and
// brings every file back.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs_helpers.h"
#include "common/kill_child.h"
#include "common/plaintext.h"
#include "common/random_bytes.h"
#include "engine/BackupRun.h"
#include "platform/Checkpoint.h"
#include "restore_support.h"

namespace {

using namespace restore_test;

// A folder for the user's files on another file system than the program
// folder when there is one, so placing goes through the replacing copy;
// else beside the program folder.
std::string UserFilesFolder(const std::string& fallback) {
  struct stat shm {
  }, home {};
  if (::stat("/dev/shm", &shm) == 0 && ::stat(platform::ProgramFolder().c_str(), &home) == 0 &&
      shm.st_dev != home.st_dev) {
    char templ[] = "/dev/shm/quillon-kill-XXXXXX";
    if (::mkdtemp(templ)) return templ;
  }
  return fallback;
}

class RestoreKillTable : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(); }
  void TearDown() override {
    platform::SetCheckpointHook({});
    ResetRunState();
    for (const auto& f : m_elsewhere) platform::fileops::RemoveTree(f);
  }

  // Restores in a child process killed at its n-th checkpoint. Returns the
  // step's name, or "" when the restore ended first.
  static std::string RestoreKilledAt(int n, const RestoreRequest& r) {
    return killtest::RunKilledAt(n, [&r] {
      WindowlessRestore restoring;
      restoring.prompt.answers = {kReplaceYesToAll};
      restoring.Run(r);
    });
  }

  std::vector<std::string> m_elsewhere;
};

// One row of the table: how the version is stored and where the user's
// files are.
struct Row {
  const char* name;
  int compression;
  int encryption;
  bool otherFileSystem;
};

constexpr Row kRows[] = {
    {"packing0", 0, 0, false},
    {"packing0_enciphered", 0, 1, false},
    {"packing1_enciphered", 1, 1, false},
    {"packing1_user_files_elsewhere", 1, 0, true},
    {"packing2_enciphered_user_files_elsewhere", 2, 1, true},
};

// Each row's steps are dealt over this many cases (case k takes the steps
// k, k + kShares, ...), so CTest runs them side by side.
constexpr int kShares = 4;
constexpr int kLastStep = 60;

struct Share {
  Row row;
  int first;
};

void PrintTo(const Share& s, std::ostream* os) { *os << s.row.name << ", steps " << s.first << " by " << kShares; }

std::vector<Share> Shares() {
  std::vector<Share> out;
  for (const Row& r : kRows)
    for (int k = 1; k <= kShares; ++k) out.push_back({r, k});
  return out;
}

class RestoreKillSteps : public RestoreKillTable, public ::testing::WithParamInterface<Share> {};

TEST_P(RestoreKillSteps, ARestoreKilledAtAnyStepTearsNothingAndLeavesNothing) {
  const Row& c = GetParam().row;
  const std::string row = "packing " + std::to_string(c.compression) + (c.encryption ? ", enciphered" : "") +
                          (c.otherFileSystem ? ", user files elsewhere" : "");
  // The version is stored once; each step starts from a copy of it.
  Scene s;
  if (c.otherFileSystem) {
    const std::string at = UserFilesFolder(s.root);
    if (at != s.root) m_elsewhere.push_back(at);
    s.src = at + "/src";
    s.files.clear();
    s.Add("a.txt", "alpha\n");
    s.Add("sub/deeper/c d.txt", testdata::RandomBytes((1 << 20) + 5, 7));
  }
  // Bytes that do not pack to nothing, in blocks the copies and the
  // cipher take several steps over.
  s.Add("sub/big.bin", testdata::RandomBytes((1 << 20) + 11, 3));
  // A line that only the file's contents hold.
  const std::string marker = "plaintext-marker-41b7e0";
  s.Add("sub/marked.txt", "before " + marker + " after\n");
  s.Store(c.compression, c.encryption);
  const std::string kept = s.root + "/version-as-stored";
  ASSERT_TRUE(testfs::CopyTree(s.version, kept));
  std::map<std::string, std::string> stored, edited;
  for (const auto& f : s.files) {
    stored[f] = testenv::ReadFile(f);
    edited[f] = "edited " + f;
  }
  const RestoreRequest r = s.Request(c.compression, c.encryption, false);

  int n = GetParam().first;
  for (; n <= kLastStep; n += kShares) {
    platform::fileops::RemoveTree(s.version);
    ASSERT_TRUE(testfs::CopyTree(kept, s.version));
    s.WriteList();
    for (const auto& f : s.files) testenv::WriteFile(f, edited[f]);
    const std::string step = RestoreKilledAt(n, r);
    const std::string where = row + ", killed at step " + std::to_string(n) + " (" + step + ")";

    // Each user file is the old one or the restored one, whole.
    for (const auto& f : s.files) {
      const std::string now = testenv::ReadFile(f);
      EXPECT_TRUE(now == edited[f] || now == stored[f]) << where << ": " << f << " is torn";
    }
    // Nothing deciphered or unpacked has a name in the program folder.
    const auto holding = plaintext::FilesHolding(platform::ProgramFolder(), marker);
    EXPECT_TRUE(holding.empty()) << where << ": plaintext left in " << (holding.empty() ? "" : holding[0]);
    // Beside the user's files a kill leaves at most working names of the
    // files being restored: the user's own data, not the program's.
    for (const std::string& left : Temporaries(s.src)) {
      const std::string name = left.substr(left.rfind('/') + 1);
      EXPECT_TRUE(name.rfind(".quillon-restore-", 0) == 0 || name.rfind("..quillon-restore-", 0) == 0)
          << where << ": " << left;
    }
    // The next start removes the restore's working folder.
    engine::RemoveLeftoverRunFolders();
    EXPECT_TRUE(NoRestoreFolderLeft()) << where;

    // The next restore brings everything back.
    WindowlessRestore restoring;
    restoring.prompt.answers = {kReplaceYesToAll};
    restoring.Run(r);
    EXPECT_TRUE(restoring.failures.empty()) << where << ": " << restoring.status.substr(0, 600);
    for (const auto& f : s.files) EXPECT_TRUE(testenv::ReadFile(f) == stored[f]) << where << ": " << f;
    EXPECT_TRUE(Temporaries(s.src).empty()) << where;
    EXPECT_TRUE(restoring.noFolderLeft) << where;
    if (step.empty()) break;
  }
  EXPECT_LE(n, kLastStep) << row << ": the restore did not end within the table";
}

INSTANTIATE_TEST_SUITE_P(Rows, RestoreKillSteps, ::testing::ValuesIn(Shares()),
                         [](const ::testing::TestParamInfo<Share>& info) {
                           return std::string(info.param.row.name) + "_steps" + std::to_string(info.param.first) +
                                  "_by" + std::to_string(kShares);
                         });

// Listing the files of an enciphered version writes none of its plaintext:
// whichever step the listing is killed at, and after it ends, no file in
// the program folder or the temporary folder holds a name from the archive.
TEST_F(RestoreKillTable, AListingOfAnEncipheredVersionLeavesNoPlaintext) {
  const std::string marker = "plain-marker-5f3a9c";
  Scene s;
  s.Add(marker + ".txt", "listed\n");
  s.Store(1, 1);
  const RestoreRequest r = s.Request(1, 1);
  auto plaintextAt = [&marker] {
    std::string out;
    Sh("grep -rlaF -- " + Quote(marker) + " " + Quote(platform::ProgramFolder()) + " " + Quote(std::getenv("TMPDIR")),
       &out);
    return out;
  };
  auto list = [&r] {
    WindowlessRestore w;
    restore::RestoreRun run(w.sink, w.prompt, w.control);
    std::vector<std::string> names;
    const std::string why = run.VersionFiles(r, names);
    EXPECT_EQ(why, "");
    return names;
  };
  int n = 1;
  for (; n <= 20; ++n) {
    const std::string step = killtest::RunKilledAt(n, [&list] { list(); });
    EXPECT_EQ(plaintextAt(), "") << "killed at step " << n << " (" << step << ")";
    if (step.empty()) break;
  }
  EXPECT_GE(n, 2) << "the listing was never killed while open";
  EXPECT_LE(n, 20);

  const std::vector<std::string> names = list();
  EXPECT_NE(std::find(names.begin(), names.end(), s.src + "/" + marker + ".txt"), names.end());
  EXPECT_EQ(plaintextAt(), "");
}

}  // namespace
