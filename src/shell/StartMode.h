#pragma once

#include <functional>
#include <string>

class QDialog;

// How this copy of the program was started, and how it ends.
namespace shell {

// The whole command line after the program's name, its arguments joined by
// one blank ("/silent", "/s", or anything else).
std::string& CommandLine();

// A start that shows nothing and asks nothing on its own: "/silent" or "/s".
bool QuietCommandLine();

// Ends the process at once, before the event loop runs (a second copy, a
// program folder that cannot be used). Tests replace it.
std::function<void(int)>& EndProgramNow();

// Ends the program from inside the event loop: the log is flushed, the
// instance lock released and the loop quit with the code. Tests record it.
std::function<void(int)>& End();

// Shows a window modally and returns when it has closed. Tests replace it
// so that nothing blocks.
std::function<void(QDialog&)>& ShowModal();

// How often the start-up's first-run windows were shown.
struct LaterWindowCalls {
  int languageChooser = 0;  // frmLanguage shown modally on a first run
  int helpLauncher = 0;     // Form8 on the first start
};
LaterWindowCalls& LaterWindows();

void ResetStartMode();

}  // namespace shell
