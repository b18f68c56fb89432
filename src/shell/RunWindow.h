#pragma once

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
  // Arms the run of the set in CurrentItem; it begins about 250 ms later.
  virtual void turnOffTimer() = 0;
  // Shows the window modally; returns when it has closed.
  virtual void showModal() = 0;
  virtual bool isLoaded() const = 0;
};
