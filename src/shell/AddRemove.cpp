#include "shell/AddRemove.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QCoreApplication>

#include "foundation/modRegistry.h"
#include "platform/FileOps.h"
#include "platform/RegStore.h"
#include "platform/versioninfo.h"
#include "shell/ShellRules.h"

namespace {


std::string errText(int e) { return std::strerror(e); }

}  // namespace

std::string AddRemove::AutostartPath() { return shell::ConfigHome() + "/autostart/quillon.desktop"; }

bool AddRemove::AddToRun2(const std::string& valueName, const std::string& command, std::string& reason) {
  if (shell::HoldsControlCharacter(command)) {
    reason = "the command holds a control character";
    return false;
  }
  platform::RegStore store(platform::RegStore::MachineHivePath());
  if (store.SetString(kRunKey, valueName, command) != platform::kRegOk) {
    reason = "the Run value cannot be stored: " + store.LastErrorText();
    return false;
  }
  if (valueName != kAutostartValue) return true;
  const std::string path = AutostartPath();
  const std::string folder = platform::fileops::FolderOf(path);
  struct stat st {};
  for (const std::string& f : {shell::ConfigHome(), folder}) {
    if (platform::fileops::Stat(f, st) != 0) {
      if (int e = platform::fileops::MakeFolder(f, 0700)) {
        reason = f + ": " + errText(e);
        return false;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      reason = f + ": " + errText(ENOTDIR);
      return false;
    }
  }
  const std::string entry = "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=" QUILLON_PRODUCT_NAME "\n"
                            "Exec=" + shell::DesktopStringEscape(command) + "\n"
                            "Terminal=false\n";
  if (int e = platform::fileops::WriteWhole(path, entry, 0644)) {
    reason = path + ": " + errText(e);
    return false;
  }
  return true;
}

bool AddRemove::RemoveFromRun2(const std::string& valueName, std::string& reason) {
  platform::RegStore store(platform::RegStore::MachineHivePath());
  const int r = store.DeleteValue(kRunKey, valueName);
  bool ok = true;
  if (r != platform::kRegOk && r != platform::kRegNotFound) {
    reason = "the Run value cannot be removed: " + store.LastErrorText();
    ok = false;
  }
  if (valueName == kAutostartValue) {
    const int e = platform::fileops::RemoveFile(AutostartPath());
    if (e != 0 && e != ENOENT && e != ENOTDIR) {
      reason = AutostartPath() + ": " + errText(e);
      ok = false;
    }
  }
  return ok;
}

bool AddRemove::AutostartInPlace() {
  platform::RegStore store(platform::RegStore::MachineHivePath());
  platform::RegValue v;
  if (store.QueryValue(kRunKey, kAutostartValue, v) != platform::kRegOk) return false;
  struct stat st {};
  return platform::fileops::Stat(AutostartPath(), st) == 0 && S_ISREG(st.st_mode);
}

namespace shell {

std::function<std::string()>& ApplicationFilePath() {
  static std::function<std::string()> path = [] {
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath().toStdString() : std::string();
  };
  return path;
}

bool QuoteExecArg(const std::string& arg, std::string& out) {
  if (shell::HoldsControlCharacter(arg)) return false;
  out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return true;
}

bool StartCommand(std::string& command, std::string& reason) {
  std::vector<std::string> argv;
  const char* home = std::getenv("QUILLON_HOME");
  if (home && *home) {
    argv.push_back("env");
    argv.push_back(std::string("QUILLON_HOME=") + home);
  }
  const std::string exe = ApplicationFilePath()();
  if (exe.empty()) {
    reason = "the program's own path is not known";
    return false;
  }
  argv.push_back(exe);
  command.clear();
  for (const std::string& a : argv) {
    std::string q;
    if (!QuoteExecArg(a, q)) {
      reason = "the path holds a control character";
      return false;
    }
    if (a == "env") q = "env";
    command += (command.empty() ? "" : " ") + q;
  }
  return true;
}

std::string DesktopStringEscape(const std::string& command) {
  std::string out;
  for (char c : command) {
    if (c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

bool RunAtStartup(bool on, std::string& reason) {
  const std::string app = std::string(QUILLON_PRODUCT_NAME) + "0";
  modRegistry::SaveRegistrySetting(app, "Settings", "chkRunAtStart", on ? "1" : "0");
  AddRemove entries;
  bool ok = true;
  if (on) {
    std::string command;
    ok = StartCommand(command, reason) && entries.AddToRun2(app, command, reason);
  } else {
    ok = entries.RemoveFromRun2(app, reason);
  }
  std::string ignored;
  entries.RemoveFromRun2(std::string(QUILLON_PRODUCT_NAME) + "1", ignored);
  if (!ok && on) {
    entries.RemoveFromRun2(app, ignored);
    modRegistry::SaveRegistrySetting(app, "Settings", "chkRunAtStart", "0");
  }
  return ok;
}

}  // namespace shell
