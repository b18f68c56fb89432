#include "shell/StartMode.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QDialog>

#include "platform/ProgramFolder.h"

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

namespace {
void endLoop(int code) {
  // The status log is written line by line and closed after each line, so
  // there is nothing left to flush but the lock.
  platform::ReleaseInstanceLock();
  QCoreApplication::exit(code);
}
}  // namespace

std::function<void(int)>& End() {
  static std::function<void(int)> end = endLoop;
  return end;
}

std::function<void(QDialog&)>& ShowModal() {
  static std::function<void(QDialog&)> show = [](QDialog& d) { d.exec(); };
  return show;
}

LaterWindowCalls& LaterWindows() {
  static LaterWindowCalls calls;
  return calls;
}

void ResetStartMode() {
  CommandLine().clear();
  LaterWindows() = LaterWindowCalls {};
}

}  // namespace shell
