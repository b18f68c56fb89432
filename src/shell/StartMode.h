#pragma once

#include <functional>
#include <string>

// How this copy of the program was started, and the start-up's calls into
// windows that are not built yet.
namespace shell {

// The whole command line after the program's name, its arguments joined by
// one blank ("/silent", "/s", or anything else).
std::string& CommandLine();

// A start that shows nothing and asks nothing on its own: "/silent" or "/s".
bool QuietCommandLine();

// Ends the process at once, with no unload step (a second copy, the
// toolbar's Exit). Tests replace it.
std::function<void(int)>& EndProgramNow();

// The service setting "Active" of the service control; a stored "1" asks
// for a service start. Nothing writes it yet, so a start is a service start
// only when a test sets it.
std::string& ServiceSettingActive();

// Windows the start-up opens that other parts of the shell bring: each
// returns at once for now and counts its calls.
struct LaterWindowCalls {
  int languageChooser = 0;  // frmLanguage shown modally on a first run
  int helpLauncher = 0;     // Form8 on the first start
};
LaterWindowCalls& LaterWindows();
void ShowLanguageChooserModal();
void ShowHelpLauncher();

// Whether a tray icon is up; nothing puts one up yet. Tests set it.
bool& TrayIconUp();

void ResetStartMode();

}  // namespace shell
