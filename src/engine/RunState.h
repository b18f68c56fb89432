#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <QObject>

#include "foundation/BackupItem.h"
#include "platform/Failure.h"

namespace engine {

// Where a backup run stands.
enum class RunPhase {
  Idle,         // no run yet, or armed and not begun
  Listing,      // gathering and filtering the set's files
  Packing,      // packing the one archive
  Enciphering,  // enciphering the one archive
  Delivering,   // delivering to the current destination
  Ended,        // recorded and finished, whatever the outcome
};

// Files and bytes done of the total of the step in progress: the list while
// it is made, the entries packed into the one archive, or what the current
// destination delivers (each listed file, or the one archive).
struct RunCounts {
  std::size_t filesDone = 0;
  std::size_t files = 0;
  std::int64_t bytesDone = 0;
  std::int64_t bytes = 0;
  bool operator==(const RunCounts&) const = default;
};

// The state of one backup run, in one place: its set, phase, counts, the
// destination in progress, the upload in progress and the outcome. The run
// alone writes it; the run window, the tray and the set list listen to its
// signals and read it, and never reach into the run.
class RunState : public QObject {
  Q_OBJECT

 public:
  explicit RunState(QObject* parent = nullptr) : QObject(parent) {}

  const std::string& SetName() const { return m_setName; }
  RunPhase Phase() const { return m_phase; }
  const RunCounts& Counts() const { return m_counts; }
  // The destination slot in progress (1-based); 0 before the first.
  int Destination() const { return m_destination; }
  // The upload in progress: bytes sent of the file's size; total 0 when none.
  std::int64_t UploadDone() const { return m_uploadDone; }
  std::int64_t UploadTotal() const { return m_uploadTotal; }
  // After the run ended: whether it succeeded, its failure (none when it
  // succeeded) and the outcome text its window shows.
  bool Succeeded() const { return !m_failure.failed(); }
  const platform::Failure& Failure() const { return m_failure; }
  const std::string& Outcome() const { return m_outcome; }
  // The outcome text of a run that ended with `failure` (none: succeeded).
  static std::string OutcomeText(const platform::Failure& failure);
  // The outcome text of a run that failed for `reason`, in the run's own
  // words, which show any number they name already ("" is an unknown one).
  static std::string FailedText(const std::string& reason);

  // The run's side.
  void Begin(const std::string& setName);
  void SetPhase(RunPhase phase);
  void SetCounts(const RunCounts& counts);
  void SetDestination(int number);
  // 0 done starts an upload of `total` bytes.
  void SetUpload(std::int64_t done, std::int64_t total);
  // The run put `status` (and the duration) into its set's records; `red`
  // when the row is to show it as a stopped run.
  void Record(const SetState& set, const std::string& status, const std::string& duration, bool red);
  // The run has recorded its outcome in its set's file and ends; a failure
  // that failed() is a run that did not succeed.
  void End(const platform::Failure& failure);
  // The same for a run that words its failure itself: `failure` stays
  // whole (its number, path, errno and side) and the outcome text says
  // `reason`, as the run's status does.
  void End(const platform::Failure& failure, const std::string& reason);
  // The arming is over: the run ended (after End and its window's first
  // countdown step), or it will never begin. Once per arming; the run queue
  // moves on at `finished`.
  void Finish();

 signals:
  void begun(const std::string& setName);
  void phaseChanged(engine::RunPhase phase);
  void countsChanged(const engine::RunCounts& counts);
  void destinationChanged(int number);
  void uploadChanged(qint64 done, qint64 total);
  void recorded(const SetState& set, const std::string& status, const std::string& duration, bool red);
  void ended(const std::string& setName, bool ok, const std::string& outcome);
  void finished();

 private:
  void end(const platform::Failure& failure, std::string outcome);

  std::string m_setName;
  RunPhase m_phase = RunPhase::Idle;
  RunCounts m_counts;
  int m_destination = 0;
  std::int64_t m_uploadDone = 0;
  std::int64_t m_uploadTotal = 0;
  platform::Failure m_failure;
  std::string m_outcome;
};

}  // namespace engine
