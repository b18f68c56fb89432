/*
 * Ties the main window to a backup run. Run signals update the selected set's row, requests from
 * the run window act on the main window, and a filter on the main window passes its visibility to
 * each followed run window.
 */
#include "shell/RunListener.h"

#include <QEvent>

#include "engine/RunState.h"
#include "engineview/frmProcessing.h"
#include "foundation/ProgramStart.h"
#include "foundation/SetText.h"
#include "shell/frmMain.h"

namespace shell {

// Every Show, Hide and state change of the main window passes through eventFilter for as long as
// the listener lives.
RunListener::RunListener(frmMain& main) : m_main(main) { m_main.installEventFilter(this); }

void RunListener::Listen(const engine::RunState& state) {
  connect(&state, &engine::RunState::recorded, this,
          [this](const SetState& set, const std::string& status, const std::string& duration, bool red) {
            SetCatalogue& catalogue = m_main.Core().Catalogue();
            const int row = catalogue.Selected();
            // A selection of 0, or a selected row whose text is not the run's set, leaves the list
            // untouched.
            if (row == 0 || catalogue.Row(row).text != set.CurrentItem.ItemName) return;
            modGeneral::UpdateBackupSetRow(m_main, set, status, duration);
            if (!red) return;
            catalogue.SetSubItem(row, kStatus, status);
            catalogue.SetRed(row, true);
          });
  connect(&state, &engine::RunState::ended, this,
          [this](const std::string& name, bool, const std::string&) { m_main.Core().SetRecorded(name); });
}

void RunListener::Follow(frmProcessing& window) {
  // QPointer goes null when a window is destroyed, so tellWindows skips it; the window first
  // learns the main window's state here.
  m_windows.emplace_back(&window);
  window.MainWindowShown(m_main.isVisible(), m_main.isMinimized());
  connect(&window, &frmProcessing::dueScanWanted, this, [this] { m_main.Core().Queue().DueScan(false); });
  connect(&window, &frmProcessing::restoreMainWindowWanted, this, [this] {
    if (ProgramStart().MainWindowState == 2) m_main.showMaximized();
    else m_main.showNormal();
  });
  connect(&window, &frmProcessing::minimizeMainWindowWanted, this, [this] { m_main.minimizeAndHideMainWindow(); });
}

// A Show or Hide the program makes comes before the window's own state
// says so; one the desktop makes (a minimise) leaves it visible.
bool RunListener::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &m_main) {
    switch (event->type()) {
      case QEvent::Show: tellWindows(event->spontaneous() ? m_main.isVisible() : true); break;
      case QEvent::Hide: tellWindows(event->spontaneous() ? m_main.isVisible() : false); break;
      case QEvent::WindowStateChange: tellWindows(m_main.isVisible()); break;
      default: break;
    }
  }
  // The event is never consumed, so the main window still receives it.
  return QObject::eventFilter(watched, event);
}

void RunListener::tellWindows(bool visible) {
  for (const QPointer<frmProcessing>& w : m_windows)
    if (w) w->MainWindowShown(visible, m_main.isMinimized());
}

}  // namespace shell
