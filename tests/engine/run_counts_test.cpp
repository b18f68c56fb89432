// The counts a run announces, per packing mode and destination kind, against
// the tree it backs up: the list, the entries packed into one archive, and
// what each destination delivers, with the size of every upload.
#include <gtest/gtest.h>

#include "ftp/ftp_support.h"
#include "mail_run_support.h"

using namespace runtest;

namespace {

using engine::RunPhase;
using Counts = RecordingSink::Counts;

class RunCounts : public MailRunFixture {
 protected:
  void SetUp() override {
    MailRunFixture::SetUp();
  }
  void TearDown() override {
    MailRunFixture::TearDown();
  }

  std::int64_t TreeBytes() const {
    std::int64_t bytes = 0;
    for (const std::string& f : FilesBelow(m_src))
      bytes += static_cast<std::int64_t>(testenv::ReadFile(m_src + "/" + f).size());
    return bytes;
  }

  // The counts given in one phase, in order.
  std::vector<Counts> In(RunPhase phase) const {
    std::vector<Counts> out;
    for (const auto& p : sink.phasedCounts)
      if (p.phase == phase) out.push_back(p.counts);
    return out;
  }

  // Counts never go back, and never past their totals, which stay put.
  static void ExpectSteady(const std::vector<Counts>& counts) {
    for (size_t i = 0; i < counts.size(); ++i) {
      const Counts& c = counts[i];
      EXPECT_LE(c.done, c.files) << i;
      EXPECT_LE(c.bytesDone, c.bytes) << i;
      if (i == 0) continue;
      const Counts& b = counts[i - 1];
      EXPECT_EQ(c.files, b.files) << i;
      EXPECT_EQ(c.bytes, b.bytes) << i;
      EXPECT_GE(c.done, b.done) << i;
      EXPECT_GE(c.bytesDone, b.bytesDone) << i;
    }
  }
};

// Each upload in order: its size as announced at its start, and the most
// sent of it.
struct Upload {
  std::int64_t total = 0;
  std::int64_t sent = 0;
};
std::vector<Upload> Uploads(const RecordingSink& sink) {
  std::vector<Upload> out;
  for (const auto& [done, total] : sink.uploads) {
    if (done == 0) out.push_back({total, 0});
    else if (!out.empty()) out.back().sent = std::max(out.back().sent, done);
  }
  return out;
}

TEST_F(RunCounts, EachModeAndDestinationCountsWhatItDelivers) {
  ftptest::PyFtpd ftp;
  FTP_PEER_OR_SKIP(ftp);
  mailtest::Sink smtp;
  const std::int64_t tree = TreeBytes();
  const std::size_t files = FilesBelow(m_src).size();
  ASSERT_EQ(files, 5u);
  int mails = 0;
  for (int kind : {1, 2, 3}) {
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE("destination type " + std::to_string(kind) + ", packing mode " + std::to_string(mode));
      FreshState();
      platform::SetNow(kRunTime);
      const std::string dest = kind == 1 ? Dest("dest-1" + std::to_string(mode)) : "";
      const std::string ftpFolder = "/bk" + std::to_string(mode);
      ::mkdir((ftp.root() + ftpFolder).c_str(), 0700);
      SetPlan s = SetTo({{kind, dest}});
      s.compression = mode;
      s.useTimeStamp = 0;
      InstallSet(s);
      if (kind == 2) {
        UseLocalFtp(1, ftp.port(), ftp.password());
        TestSet().CurrentItem.Destinations[1].FTPFolder = ftpFolder;
      }
      if (kind == 3) {
        UsePort(smtp.port());
        TestSet().CurrentItem.Destinations[1].EmailID = "owner@receiver.test";
      }
      sink = RecordingSink {};
      Run();
      ASSERT_TRUE(lastRunOK) << lastStatusText << "\n" << ReadLog();

      // The list: every file of the tree and its bytes, none done yet.
      const auto listed = In(RunPhase::Listing);
      ASSERT_FALSE(listed.empty());
      EXPECT_EQ(listed.back(), (Counts {0, files, 0, tree}));

      // One archive: its entries and bytes packed, up to the whole tree.
      const auto packed = In(RunPhase::Packing);
      if (mode == 1) {
        ASSERT_FALSE(packed.empty());
        ExpectSteady(packed);
        EXPECT_EQ(packed.back(), (Counts {files, files, tree, tree}));
      } else {
        EXPECT_TRUE(packed.empty());
      }

      // What the destination delivers: each file of the tree, or the one
      // archive of its size; at the end all of it.
      std::int64_t archive = 0;
      if (mode == 1) {
        if (kind == 1) archive = static_cast<std::int64_t>(testenv::ReadFile(dest + "/My_Backup.zip").size());
        if (kind == 2)
          archive = static_cast<std::int64_t>(testenv::ReadFile(ftp.root() + ftpFolder + "/My_Backup.zip").size());
        if (kind == 3) archive = static_cast<std::int64_t>(smtp.Attachment(mails + 1, 0).size());
        ASSERT_GT(archive, 0);
      }
      const auto delivered = In(RunPhase::Delivering);
      ASSERT_FALSE(delivered.empty());
      ExpectSteady(delivered);
      const Counts all = mode == 1 ? Counts {1, 1, archive, archive} : Counts {files, files, tree, tree};
      EXPECT_EQ(delivered.front(), (Counts {0, all.files, 0, all.bytes}));
      EXPECT_EQ(delivered.back(), all);

      // Every upload announces the size of what it sends and sends all of it.
      const auto uploads = Uploads(sink);
      if (kind != 2) {
        EXPECT_TRUE(uploads.empty());
      } else {
        ASSERT_EQ(uploads.size(), mode == 1 ? 1u : files);
        std::int64_t sum = 0;
        for (const Upload& u : uploads) {
          EXPECT_GT(u.total, 0);
          EXPECT_EQ(u.sent, u.total);
          sum += u.total;
        }
        std::int64_t onServer = 0;
        for (const std::string& f : FilesBelow(ftp.root() + ftpFolder))
          onServer += static_cast<std::int64_t>(testenv::ReadFile(ftp.root() + ftpFolder + "/" + f).size());
        EXPECT_EQ(sum, onServer);
        if (mode == 0) {
          EXPECT_EQ(sum, tree);
        }
      }
      if (kind == 3) mails += 1;
      EXPECT_EQ(sink.phases.back(), RunPhase::Ended);
    }
  }
}

}  // namespace
