/*
 * Holds one run's state, and each setter stores its value before emitting the matching signal, so
 * listeners that read the getters in their slots see the new values. Begin clears everything left
 * over from an earlier run. End stores the failure and its outcome text, then emits phaseChanged
 * and then ended.
 */
#include "engine/RunState.h"

#include <utility>

namespace engine {

void RunState::Begin(const std::string& setName) {
  m_setName = setName;
  m_phase = RunPhase::Listing;
  // Counts, destination, upload, failure and outcome start empty, so nothing from an earlier run
  // reaches the listeners.
  m_counts = {};
  m_destination = 0;
  m_uploadDone = 0;
  m_uploadTotal = 0;
  m_failure = {};
  m_outcome.clear();
  emit begun(m_setName);
  emit phaseChanged(m_phase);
  emit countsChanged(m_counts);
}

void RunState::SetPhase(RunPhase phase) {
  // Setting the phase it already has emits nothing.
  if (phase == m_phase) return;
  m_phase = phase;
  emit phaseChanged(m_phase);
}

// Announced even when equal: a destination's counts start afresh though
// they may read as the list's did.
void RunState::SetCounts(const RunCounts& counts) {
  m_counts = counts;
  emit countsChanged(m_counts);
}

void RunState::SetDestination(int number) {
  m_destination = number;
  // A new destination starts with no upload. The reset is not announced through uploadChanged.
  m_uploadDone = 0;
  m_uploadTotal = 0;
  emit destinationChanged(number);
}

void RunState::SetUpload(std::int64_t done, std::int64_t total) {
  m_uploadDone = done;
  m_uploadTotal = total;
  emit uploadChanged(done, total);
}

void RunState::Record(const SetState& set, const std::string& status, const std::string& duration, bool red) {
  emit recorded(set, status, duration, red);
}

std::string RunState::OutcomeText(const platform::Failure& failure) {
  if (!failure.failed()) return "The backup was completed successfully.";
  return FailedText(failure.Numbered());
}

std::string RunState::FailedText(const std::string& reason) {
  return "The backup could not be completed successfully: " +
         (reason.empty() ? std::string("Failed: Unknown Error.") : reason);
}

void RunState::End(const platform::Failure& failure) { end(failure, OutcomeText(failure)); }

void RunState::End(const platform::Failure& failure, const std::string& reason) {
  // With no failure the given reason is ignored and the success text is used.
  end(failure, failure.failed() ? FailedText(reason) : OutcomeText(failure));
}

void RunState::end(const platform::Failure& failure, std::string outcome) {
  m_failure = failure;
  m_outcome = std::move(outcome);
  m_phase = RunPhase::Ended;
  // A total of 0 means no upload is in progress. Succeeded() already reflects the new failure when
  // ended is emitted.
  m_uploadTotal = 0;
  emit phaseChanged(m_phase);
  emit ended(m_setName, Succeeded(), m_outcome);
}

void RunState::Finish() { emit finished(); }

}  // namespace engine
