// Pause while a backup run mails a large file to aiosmtpd: the mail's worker
// holds between blocks of the message, the server takes nothing more while
// paused, and no time limit of the mail runs out however long the hold; after
// Resume the mail goes on and arrives whole. Cancel ends a held run with
// nothing delivered.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <QTimer>
#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/random_bytes.h"
#include "mail_run_support.h"

using namespace runtest;

namespace {

class MailRunPause : public MailRunFixture {
 protected:
  void SetUp() override {
    MailRunFixture::SetUp();
    // Large enough that the message takes many blocks to go out.
    const std::string folder = m_base + "/big";
    ::mkdir(folder.c_str(), 0700);
    m_big = folder + "/big.bin";
    m_data = testdata::RandomBytes(24u << 20, 5);
    testenv::WriteFile(m_big, m_data);
    SetPlan s = MailSet();
    s.files = {m_big};
    s.compression = compressNone;
    InstallSet(s);
    DestinationInfo& d = TestSet().CurrentItem.Destinations[1];
    d.EmailID = "owner@receiver.test";
    d.Subject = "Big backup";
  }

  // Pauses the run once the message is under way (its first block went).
  void PauseWhileTheMessageGoes() {
    sink.onUpload = [this](std::int64_t done, std::int64_t total) {
      m_lastDone = done;
      if (done > 0 && done < total && !m_pausedOnce) {
        m_pausedOnce = true;
        sink.paused = true;
        m_messageBytes = total;
      }
    };
  }

  static bool WorkerHeld() { return modMail::Dispatcher().WorkerHeld(); }

  std::string m_big;
  std::string m_data;
  bool m_pausedOnce = false;
  std::int64_t m_messageBytes = 0;
  std::int64_t m_lastDone = 0;  // the message's bytes the worker has sent
};

}  // namespace

// The server's count is sampled once the bytes on their way have landed
// (it holds at least the message's bytes the worker sent, and then stays for
// 200 ms; a mail not held would only stop at its end)
// and again 300 ms later; then the watchdog ticks every millisecond, well
// beyond the longest limit of the mail, before Resume.
TEST_F(MailRunPause, PauseHoldsTheMessageBetweenBlocksAndResumeDeliversItWhole) {
  mailtest::Sink server({"--brief", "--count"});
  UsePort(server.port());
  PauseWhileTheMessageGoes();

  enum { Going, Holding, Sampled, Ticking, Resumed } stage = Going;
  std::chrono::steady_clock::time_point heldAt, countSince, sampledAt;
  std::int64_t lastCount = -1, first = -1, second = -1;
  int ticksWhileHeld = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (stage == Ticking) ++ticksWhileHeld;
  });
  const auto pausedAt = std::chrono::steady_clock::now();
  QTimer probe;
  probe.setInterval(20);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = std::chrono::steady_clock::now();
    const auto since = [&](std::chrono::steady_clock::time_point t) { return now - t; };
    if (!m_pausedOnce) return;
    if (stage == Going && WorkerHeld()) {
      stage = Holding;
      heldAt = now;
      lastCount = server.Received();
      countSince = now;
    } else if (stage == Holding) {
      // The bytes already on their way (in the sockets' buffers) land first.
      if (const std::int64_t n = server.Received(); n != lastCount || n < m_lastDone) {
        lastCount = n;
        countSince = now;
        if (since(heldAt) > testenv::Patience()) {
          first = n;
          sampledAt = now;
          stage = Sampled;
        }
      } else if (since(countSince) >= std::chrono::milliseconds(200)) {
        first = n;
        sampledAt = now;
        stage = Sampled;
      }
    } else if (stage == Sampled && since(sampledAt) >= std::chrono::milliseconds(300)) {
      second = server.Received();
      stage = Ticking;
      timer.setInterval(1);
    } else if (stage == Ticking &&
               (ticksWhileHeld > MailDispatcher::kFinalReplyTickLimit + 10 || since(heldAt) > testenv::Patience())) {
      timer.setInterval(50);
      stage = Resumed;
      sink.paused = false;
    }
    // A worker never held: let the run end so the case fails, not hangs.
    if (stage == Going && since(pausedAt) > testenv::Patience()) sink.paused = false;
  });
  probe.start();
  Run();
  probe.stop();

  ASSERT_TRUE(m_pausedOnce) << "the message never went out in blocks";
  ASSERT_EQ(stage, Resumed) << "the mail's worker never held, or the mail ended while held: " << lastStatusText;
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first) << "the server took more while paused";
  EXPECT_LT(first, m_messageBytes) << "held before the message's end";
  EXPECT_GT(ticksWhileHeld, MailDispatcher::kFinalReplyTickLimit) << "the hold outlasted every limit of the mail";
  EXPECT_TRUE(lastRunOK) << lastStatusText << "\n" << ReadLog();
  EXPECT_EQ(sink.mailEnds, std::vector<std::string> {"sent"});
  ASSERT_TRUE(mailtest::PumpUntil([&] { return server.Has(1); }));
  EXPECT_FALSE(server.Has(2));
  EXPECT_EQ(server.Message(1)["attachments"].toArray(), QJsonArray {"big.bin"});
  EXPECT_TRUE(server.Attachment(1, 0) == m_data) << "the mail changed bytes";
  EXPECT_TRUE(TmpEntries().empty());
}

// Cancel while held: the run ends as a cancelled one at once and the
// message cut off is never delivered.
TEST_F(MailRunPause, CancelWhilePausedDeliversNothing) {
  mailtest::Sink server({"--brief", "--count"});
  UsePort(server.port());
  PauseWhileTheMessageGoes();
  std::int64_t atCancel = -1;
  const auto pausedAt = std::chrono::steady_clock::now();
  QTimer probe;
  probe.setInterval(20);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (!m_pausedOnce || RunCancelled()) return;
    const bool waitedLong = std::chrono::steady_clock::now() - pausedAt > testenv::Patience();
    if (WorkerHeld() || waitedLong) {
      atCancel = WorkerHeld() ? server.Received() : -1;
      probe.stop();
      CancelRun();
    }
  });
  probe.start();
  Run();

  ASSERT_TRUE(m_pausedOnce) << "the message never went out in blocks";
  EXPECT_GE(atCancel, 0) << "the mail's worker never held";
  EXPECT_FALSE(lastRunOK);
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE (Destination1 EMAIL = CANCELLED)");
  EXPECT_TRUE(sink.mailEnds.empty());
  EXPECT_TRUE(TmpEntries().empty());
  // The connection went without the end of the data: the server has no mail.
  mailtest::PumpUntil([&] { return server.Has(1); }, std::chrono::seconds(1));
  EXPECT_FALSE(server.Has(1));
  EXPECT_LT(server.Received(), m_messageBytes);
}
