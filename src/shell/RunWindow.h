#pragma once

#include "engine/RunState.h"
#include "foundation/BackupItem.h"
#include "platform/RunControl.h"

// The backup run window as the scheduler and the Backup command drive it.
//
// Promise of every implementation: each arming (turnOffTimer) leads to
// exactly one `finished` of State(), whether the run succeeds, fails, is
// cancelled, or the window closes before the run has begun.
class RunWindow {
 public:
  virtual ~RunWindow() = default;

  // Loads the window when it is not loaded. When Control() is cancelled the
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
  // ended cancels nothing; the caller still clears Control() before the
  // next arming, as a cancel of the run before may be on its way.
  virtual void closeIfFinished() {}
  // The run's control: its Cancel is the window's Cancel.
  virtual platform::RunControl& Control() = 0;
  // The run's state; the run queue follows its `finished`.
  virtual const engine::RunState& State() const = 0;
};
