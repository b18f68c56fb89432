#pragma once

#include <string>

namespace modGeneral {
class SetRowView;
}

// What the backup run and its window need of the main window. The shell
// implements it and installs it with SetShellServices at start-up; the engine
// never includes a shell header.
namespace engine {

class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // lstBackupSet: the selected row's status column and its text colour
  // (an RGB value: 255 red).
  virtual void SetSelectedRowStatus(const std::string& status, int colour) = 0;
  // Whether the selected row is the named set's (a run updates the row and
  // the file view only then). Services that cannot tell say yes.
  virtual bool SelectedSetIs(const std::string& /*name*/) const { return true; }
  // The selected row and the file view, as UpdateBackupSetRow refreshes them.
  virtual modGeneral::SetRowView& SetRows() = 0;

  // A run has recorded its outcome in the named set's file: the window shows
  // what it has loaded afresh, and the set's version rotation is queued to
  // run after this run when the set keeps more versions than it asks for.
  virtual void SetRecorded(const std::string& name) = 0;

  // The scheduler's due scan; the run window repeats it every 500 ms with
  // its log line off.
  virtual void DueScan(bool writeLogLine) = 0;

  // The main window's state, which the run window follows.
  virtual bool MainWindowVisible() const = 0;
  virtual bool MainWindowMinimized() const = 0;
  // Back to its last state other than minimised (MainWindowState).
  virtual void RestoreMainWindow() = 0;
  // Minimise and hide it (the run window's Minimize button).
  virtual void MinimizeAndHideMainWindow() = 0;
};

// The installed services; a headless stand-in that does nothing (and shows
// the main window as hidden) until the shell installs its own.
ShellServices& Shell();
// Installs services (nullptr goes back to the stand-in). Not owned.
void SetShellServices(ShellServices* services);

}  // namespace engine
