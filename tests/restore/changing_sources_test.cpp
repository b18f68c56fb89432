// A source file that changes while a backup reads it, in every packing and
// cipher mode, to a folder and to pyftpdlib: what is stored is a state the
// file really had or nothing, the other files restore, and the status names
// the file that changed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "common/random_bytes.h"
#include "engine/FtpDestination.h"
#include "engine/run_support.h"
#include "ftp/ftp_support.h"
#include "restore_support.h"

namespace changing_sources {

enum class Change {
  ShrinkOnce,  // cut to a tenth, in place, in one step
  GrowOnce,    // made a tenth longer, in place, in one step
  ShrinkEach,  // one byte shorter each time a block of it is read
  GrowEach,    // one byte longer each time a block of it is read
  Vanish,      // removed
  Folder,      // removed, and a folder made in its place
};

const char* NameOf(Change c) {
  switch (c) {
    case Change::ShrinkOnce: return "ShrinkOnce";
    case Change::GrowOnce: return "GrowOnce";
    case Change::ShrinkEach: return "ShrinkEach";
    case Change::GrowEach: return "GrowEach";
    case Change::Vanish: return "Vanish";
    case Change::Folder: return "Folder";
  }
  return "";
}

// The file's time and mode before a change: a restored state carries the
// time it had, this one or the change's.
constexpr time_t kTimeBefore = 1600000000;
constexpr mode_t kModeBefore = 0640;

// Whether this process has the file open: its reader is at work on it.
bool OpenHere(const std::string& path) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  bool open = false;
  char link[4096];
  while (dirent* e = ::readdir(dir)) {
    const std::string fd = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(fd.c_str(), link, sizeof link);
    if (n > 0 && std::string(link, static_cast<size_t>(n)) == path) open = true;
  }
  ::closedir(dir);
  return open;
}

// Changes the file at a checkpoint inside its read (after a block of it was
// read, copied, packed or sent), as a program writing it meanwhile would:
// in place, never by a rename. The checkpoint may be another reader's, on
// another thread (files are packed side by side), so a change made "once"
// is one step no reader can meet half done: a change in two steps (a cut,
// then a write) could reach the reading of the file once more, which
// rightly finds it changed again.
class ChangeWhileRead {
 public:
  ChangeWhileRead(std::string path, Change change) : m_path(std::move(path)), m_change(change) {
    platform::SetCheckpointHook([this](const char* step) {
      if (std::strcmp(step, "copy-block") != 0 && std::strcmp(step, "source-block") != 0) return;
      // Readers run on worker threads too.
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_done || !OpenHere(m_path)) return;
      apply();
      struct stat st {};
      if (m_done && ::stat(m_path.c_str(), &st) == 0) m_changedTime = st.st_mtime;
    });
  }
  ~ChangeWhileRead() { platform::SetCheckpointHook({}); }
  ChangeWhileRead(const ChangeWhileRead&) = delete;
  ChangeWhileRead& operator=(const ChangeWhileRead&) = delete;

  int Times() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_times;
  }
  // The file's time once a change made once was whole.
  time_t ChangedTime() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changedTime;
  }

 private:
  void apply() {
    ++m_times;
    switch (m_change) {
      case Change::ShrinkOnce:
      case Change::GrowOnce:
        ASSERT_EQ(::truncate(m_path.c_str(), m_change == Change::ShrinkOnce ? kSize / 10 : kSize + kSize / 10), 0);
        m_done = true;
        break;
      case Change::GrowEach: {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(fd, "g", 1), 1);
        ::close(fd);
        break;
      }
      case Change::ShrinkEach: {
        struct stat st {};
        ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
        ASSERT_EQ(::truncate(m_path.c_str(), st.st_size - 1), 0);
        break;
      }
      case Change::Vanish:
      case Change::Folder:
        ASSERT_EQ(::unlink(m_path.c_str()), 0);
        if (m_change == Change::Folder) {
          ASSERT_EQ(::mkdir(m_path.c_str(), 0700), 0);
        }
        m_done = true;
        break;
    }
  }

 public:
  // Large enough to be read in several blocks by every reader.
  static constexpr size_t kSize = 3 << 20;

 private:
  const std::string m_path;
  const Change m_change;
  std::mutex m_mutex;
  bool m_done = false;
  int m_times = 0;
  time_t m_changedTime = 0;
};

struct Case {
  Change change;
  bool ftp;
};

class ChangingSource : public runtest::HookedRunFixture, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    HookedRunFixture::SetUp();
    FtpWatchdog(40, std::chrono::milliseconds(50));
  }
  void TearDown() override {
    HookedRunFixture::TearDown();
  }
};

TEST_P(ChangingSource, StoresAStateTheFileHadOrLeavesItOutAlone) {
  const Case c = GetParam();
  std::optional<ftptest::PyFtpd> server;
  if (c.ftp) {
    server.emplace();
    FTP_PEER_OR_SKIP(*server);
  }
  const std::string big = m_src + "/big.bin";
  const std::string original = testdata::RandomBytes(ChangeWhileRead::kSize, 11);
  int n = 0;
  for (int compression : {0, 1, 2}) {
    for (int protect : {0, 1}) {
      SCOPED_TRACE(std::string(NameOf(c.change)) + (c.ftp ? " to FTP" : " to a folder") + ", Compression " +
                   std::to_string(compression) + " ProtectData " + std::to_string(protect));
      const std::string tag = std::to_string(++n);
      ::rmdir(big.c_str());
      testenv::WriteFile(big, original);
      const struct timespec before[2] = {{0, UTIME_OMIT}, {kTimeBefore, 0}};
      ASSERT_EQ(::chmod(big.c_str(), kModeBefore), 0);
      ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), before, 0), 0);
      runtest::SetPlan plan = c.ftp ? FtpSet() : BasicSet(Dest("dest" + tag));
      plan.compression = compression;
      plan.protect = protect;
      if (c.ftp) {
        plan.pattern = "-yyyy_mm_dd-" + tag;
        ::mkdir((server->root() + "/bk").c_str(), 0700);
      }
      runtest::InstallSet(plan);
      if (c.ftp) runtest::UseLocalFtp(1, server->port(), server->password());

      std::string changed;  // the state the change left, when it changed once
      time_t changedTime = 0;
      {
        ChangeWhileRead changing(big, c.change);
        Run();
        ASSERT_GE(changing.Times(), 1) << "the file was changed while it was read";
        changedTime = changing.ChangedTime();
      }
      const bool once = c.change == Change::ShrinkOnce || c.change == Change::GrowOnce;
      if (once) changed = testenv::ReadFile(big);
      const std::string stored = runtest::StoredStatus("Docs");
      if (once) {
        // Read once more, as it is now: whole, and the run a success.
        EXPECT_TRUE(lastRunOK) << lastStatusText << "\n" << stored;
        EXPECT_EQ(stored, "Success");
      } else {
        // It fails alone, named; the destination is not blamed.
        EXPECT_FALSE(lastRunOK);
        EXPECT_NE(stored.find(big), std::string::npos) << stored;
        if (c.change == Change::ShrinkEach || c.change == Change::GrowEach) {
          EXPECT_NE(stored.find("changed while it was read"), std::string::npos) << stored;
        }
        if (c.change == Change::Folder) {
          // Whichever reader met the folder in its place tells it one way.
          EXPECT_NE(stored.find(big + ": not a regular file any more)"), std::string::npos) << stored;
        }
        EXPECT_NE(stored.find("could not be read"), std::string::npos) << stored;
        EXPECT_EQ(stored.find("could not be uploaded"), std::string::npos) << stored;
        EXPECT_EQ(stored.find("could not be copied"), std::string::npos) << stored;
      }
      // The rest is a version, recorded, and restores.
      auto r = restore_test::NewestVersionRequest("Docs", m_base + "/new" + tag);
      ASSERT_TRUE(r) << "the version is recorded";
      restore_test::WindowlessRestore restoring;
      restoring.Run(*r, [](restore::RestoreRun& run) { run.SetFtpWatchdog(200, std::chrono::milliseconds(50)); });
      const std::string back = r->NewFolder + "/" + restore_test::Rest(m_src);
      for (const auto& [name, content] : m_snapshot)
        EXPECT_EQ(testenv::ReadFile(back + "/" + name), content) << name;
      struct stat st {};
      const bool restored = ::lstat((back + "/big.bin").c_str(), &st) == 0;
      if (once) {
        ASSERT_TRUE(restored);
        const std::string got = testenv::ReadFile(back + "/big.bin");
        // The two states the file had: as it was, and as the change left it.
        EXPECT_TRUE(got == original || got == changed) << "restored " << got.size() << " bytes; the file had "
                                                       << original.size() << " and then " << changed.size();
        // With its bytes, the time of the state stored.
        if (got == original) {
          EXPECT_EQ(st.st_mtime, kTimeBefore);
        } else if (got == changed) {
          EXPECT_EQ(st.st_mtime, changedTime);
        }
        EXPECT_EQ(st.st_mode & 07777, kModeBefore);
        EXPECT_EQ(restoring.status, "Done!");
      } else {
        EXPECT_FALSE(restored) << "a file that would not hold still is not in the version";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ChangingSource,
                         testing::Values(Case {Change::ShrinkOnce, false}, Case {Change::GrowOnce, false},
                                         Case {Change::ShrinkEach, false}, Case {Change::GrowEach, false},
                                         Case {Change::Vanish, false}, Case {Change::Folder, false},
                                         Case {Change::ShrinkOnce, true}, Case {Change::GrowOnce, true},
                                         Case {Change::ShrinkEach, true}, Case {Change::GrowEach, true},
                                         Case {Change::Vanish, true}, Case {Change::Folder, true}),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(NameOf(info.param.change)) + (info.param.ftp ? "Ftp" : "Folder");
                         });

}  // namespace changing_sources
