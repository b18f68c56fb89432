#pragma once

#include "foundation/BackupItem.h"

// The backup run window as the scheduler and the Backup command drive it.
//
// Promise of every implementation: each arming (turnOffTimer) leads to
// exactly one SetRunFinished(true), whether the run succeeds, fails, is
// cancelled, or the window closes before the run has begun.
class RunWindow {
 public:
  virtual ~RunWindow() = default;

  // Loads the window when it is not loaded. When CancelFlag is True the
  // window unloads itself at once.
  virtual void load() = 0;
  // Arms the run of `set`, which the run copies; it begins about 250 ms
  // later.
  virtual void turnOffTimer(const SetState& set) = 0;
  // Shows the window modally; returns when it has closed or its run has
  // ended (the window then counts down without holding the program).
  virtual void showModal() = 0;
  virtual bool isLoaded() const = 0;
  // Closes the window when its run has ended and it only counts down to its
  // close, so that the next run starts at once. Closing a run that has
  // ended cancels nothing; the caller still clears CancelFlag before the
  // next arming, as a cancel of the run before may be on its way.
  virtual void closeIfFinished() {}
};
