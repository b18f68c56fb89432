#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"

class RunWindow;
class VersionSync;

// What the run queue needs of the main window and its set catalogue.
// Row indexes count from 1.
class QueueHost {
 public:
  virtual ~QueueHost() = default;
  virtual int RowCount() const = 0;
  virtual std::string RowText(int index) const = 0;
  // The minute the row's "Next run time" names; nullopt when it is empty
  // or unreadable.
  virtual std::optional<std::int64_t> NextRunMinuteOf(int index) const = 0;
  // Empties the row's "Next run time" and writes "Running..." into its
  // "Next location".
  virtual void MarkQueued(int index) = 0;
  // Computes the row's next run afresh from its set file.
  virtual void RefreshNextRun(int index) = 0;
  // LoadBackup with fromCache False and that name; false when the set could
  // not be loaded.
  virtual bool LoadBackup(const std::string& name) = 0;
  virtual void LoadBackupSets(int id) = 0;
  virtual int SelectedSetIndex() const = 0;
  virtual bool MainWindowVisible() const = 0;
  virtual RunWindow& ProcessingWindow() = 0;
  // The version rotation the queue runs as a job.
  virtual VersionSync& Versions() = 0;
  // The rotation of the named set has ended: what the window shows of that
  // set is read again.
  virtual void RotationFinished(const std::string& name) = 0;
  // A line in the main window's status bar (a run asked for while another
  // job holds the queue); no box, as nobody may be there to close it.
  virtual void ShowQueueNote(const std::string& text) = 0;
};

// The scheduler's due scan and its run queue. One run at a time: a set that
// falls due while a run is in progress waits in the queue; the pump starts
// the next queued set only after the run in progress has reported its end
// and the call that armed it has returned.
//
// The version rotations wait in a queue of their own and go first: one job
// at a time, never while a run or a restore is under way and never inside
// other work that pumps events (platform::AtTopLevel), so a rotation and a
// run never overlap and a set load never rotates. One rotation per set at a
// time; a run asked for during a rotation waits in the queue.
//
// Each step of the way follows the one before on the next pass of the event
// loop, not after the timers' intervals: queuing, a run's end and a rotation's
// end tick the pump at once, and the pump's tick starts the set at once. The
// timers stay running while their step is due; a step that cannot go yet (a
// run, a restore, work pumping below) is tried again on the pump's interval,
// and a stopped timer (the program closing) stops its step.
class RunQueue {
 public:
  enum class PumpState { Idle, Waiting };

  RunQueue(QueueHost& host, QTimer& tmrProcessSchedule, QTimer& timSchedule);
  ~RunQueue();

  // Makes this queue follow the run window's RunState, whose `finished`
  // ends each arming (the main window's load step does it; a window built
  // only for its design does not).
  void ListenForRunEnd();
  RunQueue(const RunQueue&) = delete;
  RunQueue& operator=(const RunQueue&) = delete;

  // Queues every row whose next run falls in the current minute, once per
  // minute and set, in one pass that lets no window message run. logQueuing
  // writes the queuing line (the main window's scan); the run window's scan
  // passes false. Rows whose next run has passed unnoticed get their next
  // run computed afresh.
  void DueScan(bool logQueuing);
  // True when the scan queued the named set in the current minute, in this
  // start or in an earlier one (the mark shell::SaveQueuedMinute keeps): its
  // next run is the one after this minute.
  bool TakenThisMinute(const std::string& name) const;

  // The pump's tick: arms the start of the first queued set.
  void tmrProcessSchedule_Timer();
  // The start's tick: loads the first queued set and runs it.
  void timSchedule_Timer();
  // Queues every row, in row order (after the user has confirmed).
  void BackupAll();
  // Runs the loaded set in the run window; while a run is in progress only
  // shows the run window. While a restore holds the queue, the set is queued
  // to run after it and the user is told so.
  void ManualRun(int selectedIndex);

  bool RunInProgress() const { return m_runInProgress; }
  // True from an arming of the run window until its RunState says the run
  // finished (or the arming failed).
  bool AwaitingRun() const { return m_awaiting; }

  // Queues the rotation of the named set (see RotationRequests): dropped
  // when the set is queued or rotating already, or when `text` is what the
  // set's last rotation left.
  void QueueRotation(const std::string& name, const std::string& text);
  bool Rotating() const { return m_rotating; }
  const std::deque<std::string>& Rotations() const { return m_rotations; }
  // While held (a restore is running) no set starts: due sets wait queued,
  // and the pump starts them once the hold ends.
  void HoldRuns(bool hold);
  bool RunsHeld() const { return m_held; }
  PumpState Pump() const { return m_pump; }
  const std::deque<std::string>& Queue() const { return m_queue; }

  // Row index of the set started last (0 before the first start).
  std::int32_t LastRunIndex = 0;

  // Called after every change of the queue (the window mirrors it).
  std::function<void()> QueueChanged;

 private:
  void enqueue(int index);
  void markQueued(const platform::DateTime& now, const std::vector<std::pair<int, std::string>>& due);
  void readMark() const;
  void takeFront();
  void onRunOver();
  void settle();
  void refreshPassedRows(std::int64_t nowMinute);
  void runRotation();
  bool queuesEmpty() const { return m_queue.empty() && m_rotations.empty(); }
  void queueBehindJob(int index, const std::string& why);
  // Starts the pump and ticks it on the next pass of the event loop.
  void wake();
  // Calls `tick` on the next pass of the event loop while `timer` runs then.
  void soon(QTimer& timer, void (RunQueue::*tick)());
  // Ticks the pump again shortly, once per wait, while it runs then.
  void retryAtTopLevel();

  QueueHost& m_host;
  QTimer& m_pumpTimer;
  QTimer& m_startTimer;
  std::deque<std::string> m_queue;
  PumpState m_pump = PumpState::Idle;
  bool m_runInProgress = false;
  bool m_held = false;
  bool m_arming = false;
  bool m_retrying = false;
  QMetaObject::Connection m_listening;
  bool m_awaiting = false;
  // The minute each set was last queued in; the stored mark is read into it
  // once, when first asked.
  mutable std::map<std::string, std::int64_t> m_lastQueuedMinute;
  mutable bool m_markRead = false;
  std::deque<std::string> m_rotations;
  bool m_rotating = false;
  std::string m_rotatingName;
  std::map<std::string, std::string> m_rotatedText;  // the set text each set's last rotation left
  // The context of the calls soon() posts: they go with the queue.
  QObject m_soon;
};
