#include "shell/RunQueue.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/StatusLog.h"
#include "foundation/modRegistry.h"
#include "platform/Clock.h"
#include "platform/DoEvents.h"
#include "shell/LoadedSet.h"
#include "shell/RunWindow.h"
#include "shell/Schedule.h"
#include "shell/SetStore.h"
#include "shell/VersionSync.h"

namespace {

// How soon a step that had to wait for the top level looks again.
constexpr int kTopLevelRetry = 25;

}  // namespace

RunQueue::RunQueue(QueueHost& host, QTimer& tmrProcessSchedule, QTimer& timSchedule)
    : m_host(host), m_pumpTimer(tmrProcessSchedule), m_startTimer(timSchedule) {}

RunQueue::~RunQueue() { QObject::disconnect(m_listening); }

void RunQueue::ListenForRunEnd() {
  if (m_listening) return;
  m_listening =
      QObject::connect(&m_host.ProcessingWindow().State(), &engine::RunState::finished, [this] { onRunOver(); });
}

void RunQueue::enqueue(int index) {
  m_queue.push_back(m_host.RowText(index));
  m_host.MarkQueued(index);
  if (QueueChanged) QueueChanged();
}

void RunQueue::takeFront() {
  m_queue.pop_front();
  if (QueueChanged) QueueChanged();
}

void RunQueue::DueScan(bool logQueuing) {
  const platform::DateTime clock = platform::Now();
  const std::int64_t now = shell::MinuteOf(clock);
  // Nothing here lets window messages run: no start, rebuild or other scan
  // can come between reading the rows and queuing what is due, so every set
  // due in this minute is queued, each once, and only the queued rows change.
  std::vector<std::pair<int, std::string>> due;
  try {
    for (int i = 1; i <= m_host.RowCount(); ++i) {
      const auto minute = m_host.NextRunMinuteOf(i);
      if (!minute || *minute != now) continue;
      std::string name = m_host.RowText(i);
      if (!TakenThisMinute(name)) due.emplace_back(i, std::move(name));
    }
  } catch (const std::exception& e) {
    // The rows found due so far are queued; the next tick scans again.
    modGeneral::LogEvent(std::string("The schedule scan stopped early: ") + e.what());
  }
  if (!due.empty()) markQueued(clock, due);
  for (const auto& [index, name] : due) {
    m_lastQueuedMinute[name] = now;
    if (logQueuing) modGeneral::LogEvent("=============QUEUING SCHEDULE " + name + "================");
    enqueue(index);
  }
  if (!due.empty()) wake();
  refreshPassedRows(now);
}

// The mark goes to disk before the sets are queued: a program that ends in
// this minute, during their runs or after them, leaves it for the next start.
void RunQueue::markQueued(const platform::DateTime& now, const std::vector<std::pair<int, std::string>>& due) {
  const std::int64_t minute = shell::MinuteOf(now);
  shell::QueuedMinute mark = shell::ReadQueuedMinute();
  if (mark.minute != minute) mark = {minute, {}};
  for (const auto& entry : due) mark.names.push_back(entry.second);
  const platform::Failure failed = shell::SaveQueuedMinute(now, mark.names);
  // Without the mark only a restart inside this minute could run a set twice.
  if (failed.failed() && !modRegistry::PermissionQuestionSilenced())
    modGeneral::LogEvent("The schedule's mark could not be stored: " + failed.what);
}

// A start inside a due minute takes the sets an earlier start queued in it.
void RunQueue::readMark() const {
  if (m_markRead) return;
  m_markRead = true;
  const shell::QueuedMinute mark = shell::ReadQueuedMinute();
  if (!mark.minute) return;
  for (const std::string& name : mark.names) {
    const auto known = m_lastQueuedMinute.find(name);
    if (known == m_lastQueuedMinute.end() || known->second < *mark.minute) m_lastQueuedMinute[name] = *mark.minute;
  }
}

bool RunQueue::TakenThisMinute(const std::string& name) const {
  readMark();
  const auto last = m_lastQueuedMinute.find(name);
  return last != m_lastQueuedMinute.end() && last->second == shell::MinuteOf(platform::Now());
}

void RunQueue::refreshPassedRows(std::int64_t nowMinute) {
  try {
    for (int i = 1; i <= m_host.RowCount(); ++i) {
      const auto due = m_host.NextRunMinuteOf(i);
      if (due && *due < nowMinute) m_host.RefreshNextRun(i);
    }
  } catch (const std::exception& e) {
    // The rows not refreshed show their passed time until the next scan.
    modGeneral::LogEvent(std::string("The next run times could not all be refreshed: ") + e.what());
  }
}

void RunQueue::QueueRotation(const std::string& name, const std::string& text) {
  if (m_rotating && m_rotatingName == name) return;
  if (std::find(m_rotations.begin(), m_rotations.end(), name) != m_rotations.end()) return;
  if (const auto settled = m_rotatedText.find(name); settled != m_rotatedText.end() && settled->second == text) return;
  m_rotations.push_back(name);
  if (m_pump == PumpState::Idle) wake();
}

void RunQueue::runRotation() {
  m_rotating = true;
  m_rotatingName = m_rotations.front();
  m_rotations.pop_front();
  const std::string name = m_rotatingName;
  guarded("frmMain.SyncVersions", NoArgs, [&] { m_host.Versions().RotateSet(name); });
  m_rotatedText[name] = shell::ReadSet(name);
  m_rotating = false;
  m_rotatingName.clear();
  guarded("frmMain.SyncVersions", NoArgs, [&] { m_host.RotationFinished(name); });
  if (queuesEmpty()) m_pumpTimer.stop();
  else if (m_pump == PumpState::Idle) wake();
}

void RunQueue::wake() {
  m_pumpTimer.start();
  soon(m_pumpTimer, &RunQueue::tmrProcessSchedule_Timer);
}

void RunQueue::soon(QTimer& timer, void (RunQueue::*tick)()) {
  QTimer::singleShot(0, &m_soon, [this, &timer, tick] {
    if (timer.isActive()) (this->*tick)();
  });
}

// A run that ends inside its own last pump ticks the pump there: the start
// follows a moment after that work has returned, not a whole interval later.
void RunQueue::retryAtTopLevel() {
  if (m_retrying) return;
  m_retrying = true;
  QTimer::singleShot(kTopLevelRetry, &m_soon, [this] {
    m_retrying = false;
    if (m_pumpTimer.isActive()) tmrProcessSchedule_Timer();
  });
}

void RunQueue::tmrProcessSchedule_Timer() {
  if (m_pump == PumpState::Waiting) {
    m_pumpTimer.stop();
    return;
  }
  if (queuesEmpty()) {
    m_pumpTimer.stop();
    return;
  }
  // A run or a job in progress keeps the queue waiting; the pump looks
  // again on its next tick.
  if (m_runInProgress || m_held || m_rotating || m_arming) return;
  // Inside other work that pumps (a wait on a server, a modal box) a
  // rotation or a start would run on that work's stack, and a start reloads
  // the set list under it: both wait for the top level.
  if (!platform::AtTopLevel()) {
    retryAtTopLevel();
    return;
  }
  if (!m_rotations.empty()) {
    runRotation();
    return;
  }
  m_awaiting = true;
  m_pump = PumpState::Waiting;
  m_pumpTimer.stop();
  m_startTimer.start();
  soon(m_startTimer, &RunQueue::timSchedule_Timer);
}

void RunQueue::timSchedule_Timer() {
  m_startTimer.stop();
  if (m_runInProgress || m_held || m_rotating || m_queue.empty() || !platform::AtTopLevel()) {
    // A manual run began after the pump armed this start, or the start came
    // round inside other work that pumps: the queue stays as it is and the
    // pump tries again.
    m_pump = PumpState::Idle;
    if (!m_queue.empty()) {
      m_pumpTimer.start();
      if (!platform::AtTopLevel()) retryAtTopLevel();
    }
    return;
  }
  m_arming = true;
  std::string name = m_queue.front();
  guarded("frmMain.timSchedule_Timer", NoArgs, [&] {
    modGeneral::LogEvent("=============================================");
    modGeneral::LogEvent("=====Beginning Scheduled Event===============");
    modGeneral::LogEvent("=============================================");
    modGeneral::LogEvent("Schedule Name: " + name);
  });
  takeFront();

  if (!m_host.LoadBackup(name)) {
    // Running now would back up whatever set was loaded before.
    modGeneral::LogEvent("Schedule Name: " + name + " could not be loaded and was skipped");
    m_awaiting = false;
  } else {
    guarded("frmMain.timSchedule_Timer", NoArgs, [&] {
      // The window of the run before, counting down, gives way now.
      m_host.ProcessingWindow().closeIfFinished();
      m_awaiting = true;
      // A cancel still on its way (the window of the run before counting
      // down to its close) belongs to that run: it arrives now and is
      // cleared, so it cannot skip this set.
      platform::DoEvents();
      m_host.ProcessingWindow().Control().Clear();
    });
    m_runInProgress = true;
    const bool shown = guarded("frmMain.timSchedule_Timer", NoArgs, [&] {
      RunWindow& w = m_host.ProcessingWindow();
      w.load();
      w.turnOffTimer(Sets());
      if (m_host.MainWindowVisible()) w.showModal();
    });
    // A run window that failed before it was armed will never report.
    if (!shown) m_awaiting = false;
    LastRunIndex = m_host.SelectedSetIndex();
  }
  guarded("frmMain.timSchedule_Timer", NoArgs, [&] { m_host.LoadBackupSets(m_host.SelectedSetIndex()); });
  guarded("frmMain.timSchedule_Timer", NoArgs, [&] {
    for (int i = 1; i <= m_host.RowCount(); ++i) {
      if (m_host.RowText(i) == name) {
        m_host.LoadBackupSets(i);
        break;
      }
    }
  });
  m_arming = false;
  settle();
}

void RunQueue::onRunOver() {
  m_awaiting = false;
  // The run may end inside the call that armed it (a modal run window);
  // the queue moves on once that call has returned.
  if (!m_arming) settle();
}

void RunQueue::settle() {
  if (m_awaiting) return;
  const bool runEnded = m_runInProgress;
  m_runInProgress = false;
  if (m_pump == PumpState::Waiting) {
    m_pump = PumpState::Idle;
    modGeneral::LogEvent("=============SCHEDULE FINISHED===============");
  }
  if (queuesEmpty()) m_pumpTimer.stop();
  else if (m_pump == PumpState::Idle) wake();
  if (runEnded) refreshPassedRows(shell::MinuteOf(platform::Now()));
}

void RunQueue::BackupAll() {
  guarded("frmMain.mnuBackupAll_Click", NoArgs, [&] {
    for (int i = 1; i <= m_host.RowCount(); ++i) enqueue(i);
    wake();
    if (m_held) m_host.ShowQueueNote("A restore is in progress. The backup sets will run after it.");
  });
}

void RunQueue::HoldRuns(bool hold) {
  m_held = hold;
  if (!hold && !queuesEmpty() && m_pump == PumpState::Idle) wake();
}

void RunQueue::ManualRun(int selectedIndex) {
  if (m_held) {
    queueBehindJob(selectedIndex, "A restore is in progress");
    return;
  }
  if (m_rotating && !m_runInProgress && !m_arming) {
    queueBehindJob(selectedIndex, "Old versions are being removed");
    return;
  }
  // A start lets window messages run before it arms its run; a click that
  // arrives then belongs to that run as much as to one already going.
  if (m_runInProgress || m_arming) {
    // One run at a time: the run in progress is only brought forward.
    guarded("frmMain.mnuFileExecute_Click", NoArgs, [&] {
      RunWindow& w = m_host.ProcessingWindow();
      if (w.isLoaded()) w.showModal();
    });
    return;
  }
  if (m_pump == PumpState::Waiting) {
    // A queued start armed but not yet begun gives way; the pump arms it
    // again after this run.
    m_startTimer.stop();
    m_pump = PumpState::Idle;
    m_pumpTimer.start();
  }
  // A finished window still counting down gives way to this run.
  guarded("frmMain.mnuFileExecute_Click", NoArgs, [&] { m_host.ProcessingWindow().closeIfFinished(); });
  m_host.ProcessingWindow().Control().Clear();
  if (selectedIndex > 0) LastRunIndex = selectedIndex;
  m_arming = true;
  m_runInProgress = true;
  m_awaiting = true;
  const bool shown = guarded("frmMain.mnuFileExecute_Click", NoArgs, [&] {
    RunWindow& w = m_host.ProcessingWindow();
    w.load();
    w.turnOffTimer(Sets());
    w.showModal();
  });
  if (!shown) m_awaiting = false;
  m_arming = false;
  settle();
}

// The set waits for the job in progress as a due set does, and the status
// bar says so.
void RunQueue::queueBehindJob(int index, const std::string& why) {
  guarded("frmMain.mnuFileExecute_Click", NoArgs, [&] {
    if (index < 1 || index > m_host.RowCount()) return;
    const std::string name = m_host.RowText(index);
    if (std::find(m_queue.begin(), m_queue.end(), name) == m_queue.end()) enqueue(index);
    wake();
    m_host.ShowQueueNote(why + ". The backup set \"" + name + "\" will run after it.");
  });
}
