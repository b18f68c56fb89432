// The idle time between queued runs: six sets queued at once (Backup All),
// each run taking 20 ms, driven by the scheduler's run queue with the main
// window's timer intervals (pump 500 ms, start 250 ms). For each run after
// the first it measures the time from the end of the run before to the
// arming of this one, and prints the median and the longest (goal: at most
// 50 ms). The run window's own start delay after its arming is not part of
// what is measured here.
//
//   bench_queue_gap [--runs N]
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "shell/RunQueue.h"
#include "shell/RunWindow.h"
#include "shell/VersionSync.h"

#include "bench_runs.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Times {
  std::vector<Clock::time_point> armed, ended;
};

class TimedRunWindow : public RunWindow {
 public:
  explicit TimedRunWindow(Times& t) : m_times(t) {}
  void load() override { m_loaded = true; }
  void turnOffTimer(const SetState&) override {
    m_times.armed.push_back(Clock::now());
    QTimer::singleShot(20, [this] {
      m_times.ended.push_back(Clock::now());
      m_state.Finish();
    });
  }
  void showModal() override {}
  bool isLoaded() const override { return m_loaded; }
  platform::RunControl& Control() override { return m_control; }
  const engine::RunState& State() const override { return m_state; }

 private:
  Times& m_times;
  platform::RunControl m_control;
  engine::RunState m_state;
  bool m_loaded = false;
};

class NoRotation : public VersionSync {
 public:
  void RotateSet(const std::string&) override {}
};

class Host : public QueueHost {
 public:
  Host(int rows, RunWindow& w) : m_rows(rows), m_window(w) {}
  int RowCount() const override { return m_rows; }
  std::string RowText(int index) const override { return "Set " + std::to_string(index); }
  std::optional<std::int64_t> NextRunMinuteOf(int) const override { return std::nullopt; }
  void MarkQueued(int) override {}
  void RefreshNextRun(int) override {}
  bool LoadBackup(const std::string&) override { return true; }
  void LoadBackupSets(int) override {}
  int SelectedSetIndex() const override { return 1; }
  bool MainWindowVisible() const override { return false; }
  RunWindow& ProcessingWindow() override { return m_window; }
  VersionSync& Versions() override { return m_versions; }
  void RotationFinished(const std::string&) override {}
  void ShowQueueNote(const std::string&) override {}

 private:
  int m_rows;
  RunWindow& m_window;
  NoRotation m_versions;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--runs" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
  }
  char home[] = "/tmp/quillon-queue-gap-XXXXXX";
  if (!::mkdtemp(home)) return 2;
  ::setenv("QUILLON_HOME", home, 1);
  platform::ResetProgramFolderCache();
  QCoreApplication app(argc, argv);
  constexpr int kSets = 6;
  std::vector<double> gaps;
  for (int round = 0; round < rounds; ++round) {
    Times times;
    TimedRunWindow window(times);
    Host host(kSets, window);
    QTimer pump, start;
    pump.setInterval(500);
    start.setInterval(250);
    RunQueue queue(host, pump, start);
    queue.ListenForRunEnd();
    QObject::connect(&pump, &QTimer::timeout, [&] { queue.tmrProcessSchedule_Timer(); });
    QObject::connect(&start, &QTimer::timeout, [&] { queue.timSchedule_Timer(); });
    queue.BackupAll();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (times.ended.size() < kSets && Clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (times.ended.size() < kSets) {
      std::fprintf(stderr, "bench_queue_gap: only %zu of %d runs ended\n", times.ended.size(), kSets);
      return 1;
    }
    for (int i = 1; i < kSets; ++i)
      gaps.push_back(std::chrono::duration<double>(times.armed[i] - times.ended[i - 1]).count());
  }
  platform::fileops::RemoveTree(home);
  const double longest = *std::max_element(gaps.begin(), gaps.end());
  std::printf(
      "queued runs, %d sets of 20 ms each, %d rounds: idle gap from a run's end to the next arming: "
      "median %.1f ms, longest %.1f ms (goal <= 50 ms)\n",
      kSets, rounds, benchruns::median(gaps) * 1000, longest * 1000);
  return 0;
}
