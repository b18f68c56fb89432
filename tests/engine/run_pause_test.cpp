// Pause during a backup run delivering to pyftpdlib: the upload stops
// between its blocks and goes on on the same transfer after Resume; Cancel
// ends a held run as it ends any other.
#include <sys/stat.h>

#include <algorithm>

#include <QTimer>
#include <gtest/gtest.h>

#include "common/test_set.h"
#include "common/random_bytes.h"
#include "ftp/ftp_support.h"
#include "run_support.h"

using namespace runtest;

namespace {

class RunPause : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    // One file large enough that the upload takes many blocks.
    const std::string folder = m_base + "/big";
    ::mkdir(folder.c_str(), 0700);
    m_big = folder + "/big.bin";
    m_data = testdata::RandomBytes(6 << 20, 7);
    testenv::WriteFile(m_big, m_data);
  }

  void InstallFtp(int port, const std::string& password) {
    SetPlan s = FtpSet();
    s.files = {m_big};
    s.compression = 0;
    InstallSet(s);
    UseLocalFtp(1, port, password);
  }

  // The length of the upload in progress on the server (stored under its
  // temporary name), or -1 while there is none.
  static std::int64_t UploadOnServer(const std::string& root) {
    for (const auto& f : FilesBelow(root)) {
      const std::string name = f.substr(f.rfind('/') + 1);
      if (name.rfind(".quillon-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
        struct stat st {};
        if (::stat((root + "/" + f).c_str(), &st) == 0) return st.st_size;
      }
    }
    return -1;
  }

  std::string m_big;
  std::string m_data;
};

}  // namespace

// Held once the first blocks went: the server's copy stops growing at what
// the client reported sent (less the server's own write buffer) and stays
// so for a second; after Resume the same
// transfer (one STOR) completes and the server holds the file byte for byte.
TEST_F(RunPause, PauseHoldsTheUploadBetweenBlocksAndResumeCompletesIt) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  InstallFtp(server.port(), server.password());

  std::vector<std::int64_t> sizes;  // the server's copy, every 100 ms of the hold
  std::int64_t reportedAtResume = -1;
  QTimer probe;
  probe.setInterval(100);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    sizes.push_back(UploadOnServer(server.root()));
    // Once the bytes on their way have landed the size must stay: eleven
    // equal samples (a second) end the hold, or fifty samples in all.
    const bool still = sizes.size() >= 11 && sizes.back() >= 0 &&
                       std::all_of(sizes.end() - 11, sizes.end(), [&](std::int64_t n) { return n == sizes.back(); });
    if (still || sizes.size() >= 50) {
      probe.stop();
      reportedAtResume = sink.uploads.back().first;
      sink.paused = false;
    }
  });
  const auto whole = static_cast<std::int64_t>(m_data.size());
  sink.onUpload = [&](std::int64_t done, std::int64_t) {
    if (done > 0 && done < whole && !probe.isActive() && sizes.empty()) {
      sink.paused = true;
      probe.start();
    }
  };
  const size_t storsBefore = server.Count("STOR");
  Run();

  ASSERT_FALSE(sizes.empty()) << "the upload was never held";
  ASSERT_LT(sizes.size(), 50u) << "the server's copy kept growing while held";
  EXPECT_GT(sizes.back(), 0);
  EXPECT_LT(sizes.back(), static_cast<std::int64_t>(m_data.size())) << "held before its end";
  // Nothing sent beyond what was reported while held; the server's copy may
  // lag what it was sent by what its own write buffer (8 KiB) still holds.
  EXPECT_LE(sizes.back(), reportedAtResume) << "sent beyond what was reported while held";
  EXPECT_GE(sizes.back() + 8192, reportedAtResume) << "reported far beyond what the server got";
  EXPECT_TRUE(lastRunOK) << StoredStatus("Docs") << "\n" << ReadLog();
  EXPECT_EQ(server.Count("STOR", storsBefore), 1) << "the same transfer went on";
  std::string stored;
  for (const auto& f : FilesBelow(server.root()))
    if (f.size() >= 8 && f.compare(f.size() - 8, 8, "/big.bin") == 0) stored = server.root() + "/" + f;
  ASSERT_FALSE(stored.empty());
  EXPECT_TRUE(testenv::ReadFile(stored) == m_data) << "the upload changed bytes";
  EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")).size(), 1u);
}

// Cancel while held: the run ends at once as a cancelled one, adds no
// version line and leaves no working folder.
TEST_F(RunPause, CancelEndsAHeldRun) {
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/bk").c_str(), 0700);
  InstallFtp(server.port(), server.password());
  // Cancel once the run has been told it is paused: it holds from then on.
  QTimer cancel;
  cancel.setInterval(10);
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    if (sink.pausedAnswers == 0) return;
    cancel.stop();
    CancelRun();
  });
  sink.onUpload = [&](std::int64_t done, std::int64_t) {
    if (done > 0 && done < static_cast<std::int64_t>(m_data.size()) && !sink.paused) {
      sink.paused = true;
      cancel.start();
    }
  };
  Run();
  cancel.stop();
  EXPECT_TRUE(sink.paused) << "the upload was never held";
  EXPECT_FALSE(lastRunOK);
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE (Destination1 FTP = CANCELLED)");
  EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  EXPECT_TRUE(TmpEntries().empty());
  EXPECT_EQ(sink.countdowns, 1);
}
