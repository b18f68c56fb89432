#include "shell/StartMode.h"

#include <cstdlib>

namespace shell {

std::string& CommandLine() {
  static std::string line;
  return line;
}

bool QuietCommandLine() { return CommandLine() == "/silent" || CommandLine() == "/s"; }

std::function<void(int)>& EndProgramNow() {
  static std::function<void(int)> end = [](int code) { std::_Exit(code); };
  return end;
}

std::string& ServiceSettingActive() {
  static std::string active = "0";
  return active;
}

LaterWindowCalls& LaterWindows() {
  static LaterWindowCalls calls;
  return calls;
}

void ShowLanguageChooserModal() { ++LaterWindows().languageChooser; }
void ShowHelpLauncher() { ++LaterWindows().helpLauncher; }

bool& TrayIconUp() {
  static bool up = false;
  return up;
}

void ResetStartMode() {
  CommandLine().clear();
  ServiceSettingActive() = std::string("0");
  LaterWindows() = LaterWindowCalls {};
  TrayIconUp() = false;
}

}  // namespace shell
