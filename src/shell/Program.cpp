#include "shell/Program.h"

#include <QApplication>

#include "foundation/BackupItem.h"
#include "shell/RunWindowStandIn.h"
#include "shell/StartMode.h"
#include "shell/VersionSync.h"
#include "shell/frmMain.h"
#include "shell/frmSplash.h"

namespace shell {

int RunProgram(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  CommandLine() = line;

  // No backup engine yet: runs are logged and change nothing.
  RunWindowStandIn runWindow([] { return Sets().CurrentItem.ItemName; });
  VersionSyncStandIn versions;
  frmMain main(runWindow, versions);
  frmSplash splash(main);
  platform::Forms::Load(splash);
  if (!splash.StaysHidden()) splash.show();
  return app.exec();
}

}  // namespace shell
