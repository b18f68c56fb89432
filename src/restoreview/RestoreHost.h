#pragma once

#include <string>

// What the restore windows need of the main window. The main window
// implements it and hands itself to restore::SetHost.
class RestoreHost {
 public:
  virtual ~RestoreHost() = default;
  // The set selected in the set list ("" when none).
  virtual std::string selectedSetName() const = 0;
  // The main window's last state other than minimised: 0 normal, 2 maximised.
  virtual int mainWindowState() const = 0;
  virtual bool mainWindowMinimized() const = 0;
  virtual void restoreMainWindow() = 0;
  virtual void minimizeAndHideMainWindow() = 0;
  // True while a backup run is in progress.
  virtual bool runInProgress() const = 0;
  // True while old versions are being removed (a restore could fetch one).
  virtual bool rotationInProgress() const { return false; }
  // While held, sets that fall due wait in the run queue and no backup starts.
  virtual void holdRuns(bool hold) = 0;
};

namespace restore {
// The host in use; null when none is set (tests of the run alone).
RestoreHost* Host();
void SetHost(RestoreHost* host);
}  // namespace restore
