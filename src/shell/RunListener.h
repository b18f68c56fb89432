#pragma once

#include <vector>

#include <QObject>
#include <QPointer>

class QEvent;
class frmMain;
class frmProcessing;

namespace engine {
class RunState;
}

namespace shell {

// The shell's side of a backup run, which only listens: the set list shows
// what the run recorded on the run's set's row while that row is selected
// (in red for a run that stopped), and when the run has recorded its outcome
// the selected set is loaded again and the run's set's rotation queued when
// due. The run window is told the main window's state whenever it changes,
// and its asks (the due scan, restoring or minimising the main window) are
// done here.
class RunListener : public QObject {
 public:
  explicit RunListener(frmMain& main);
  RunListener(const RunListener&) = delete;
  RunListener& operator=(const RunListener&) = delete;

  void Listen(const engine::RunState& state);
  void Follow(frmProcessing& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void tellWindows(bool visible);

  frmMain& m_main;
  std::vector<QPointer<frmProcessing>> m_windows;
};

}  // namespace shell
