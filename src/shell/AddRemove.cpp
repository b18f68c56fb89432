/*
 * Keeps the program's entries in the registry store and on the desktop: the Run values that start
 * it at login, the autostart desktop file for the autostart value, the uninstall list, and
 * per-product settings under the company's key. RunAtStartup ties the startup part together.
 * StartCommand builds a quoted command line, AddToRun2 stores it and writes the desktop file, and
 * RemoveFromRun2 takes both away. The stored checkbox setting follows whether the file is present.
 */
#include "shell/AddRemove.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <QCoreApplication>

#include "foundation/AppState.h"
#include "platform/FileOps.h"
#include "platform/SerialWriter.h"
#include "platform/RegStore.h"
#include "platform/TextUtil.h"
#include "platform/versioninfo.h"
#include "shell/ShellRules.h"
#include "windows/SettingsQuestion.h"

namespace {

std::string errText(int e) { return std::strerror(e); }

}  // namespace

std::string AddRemove::AutostartPath() { return shell::ConfigHome() + "/autostart/quillon.desktop"; }

bool AddRemove::AddToRun2(const std::string& valueName, const std::string& command, std::string& reason) {
  // The command is refused before anything is written, because a control byte would break both the
  // stored value and the one-line Exec entry.
  if (platform::HoldsControlByte(command)) {
    reason = "the command holds a control character";
    return false;
  }
  platform::RegStore store(platform::RegStore::MachineHivePath());
  if (store.SetString(kRunKey, valueName, command) != platform::kRegOk) {
    reason = "the Run value cannot be stored: " + store.LastErrorText();
    return false;
  }
  // The value has moved: a copy left under the earlier key would outlive
  // its removal.
  store.DeleteValue(kEarlierRunKey, valueName);
  // Only the autostart value has a desktop file; any other value is finished once it is stored.
  if (valueName != kAutostartValue) return true;
  const std::string path = AutostartPath();
  const std::string folder = platform::fileops::FolderOf(path);
  struct stat st {};
  // ConfigHome is checked before its autostart folder, so the folder is made inside an existing
  // parent. A missing folder is created private (0700), and a file in the way fails as ENOTDIR.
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
  // Example: the command "/opt/q" gives Exec="/opt/q". DesktopStringEscape doubles backslashes and
  // percent signs for the desktop file's own escaping.
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" QUILLON_PRODUCT_NAME
      "\n"
      "Exec=" +
      shell::DesktopStringEscape(command) +
      "\n"
      "Terminal=false\n";
  // Written on the set writer; the window answers while it is flushed.
  if (const platform::Failure f = platform::WriteWholeAwaited(path, entry, 0644); f.failed()) {
    // The reason uses the errno text when the write gives one, and otherwise the writer's own
    // description.
    reason = path + ": " + (f.err ? errText(f.err) : f.what);
    return false;
  }
  return true;
}

bool AddRemove::RemoveFromRun2(const std::string& valueName, std::string& reason) {
  platform::RegStore store(platform::RegStore::MachineHivePath());
  bool ok = true;
  // Both keys are tried even after a failure. A missing value is not an error, and only the first
  // failure's reason is kept.
  for (const char* key : {kRunKey, kEarlierRunKey}) {
    const int r = store.DeleteValue(key, valueName);
    if (r != platform::kRegOk && r != platform::kRegNotFound && ok) {
      reason = "the Run value cannot be removed: " + store.LastErrorText();
      ok = false;
    }
  }
  if (valueName == kAutostartValue) {
    const int e = platform::fileops::RemoveFile(AutostartPath());
    // A missing file, or a path whose folder part is not a folder, means there is nothing to
    // remove. A file error replaces any Run reason set above.
    if (e != 0 && e != ENOENT && e != ENOTDIR) {
      reason = AutostartPath() + ": " + errText(e);
      ok = false;
    }
  }
  return ok;
}

bool AddRemove::AutostartInPlace() {
  struct stat st {};
  // Only a regular file counts; a folder of that name is not an entry.
  return platform::fileops::Stat(AutostartPath(), st) == 0 && S_ISREG(st.st_mode);
}

namespace shell {

std::function<std::string()>& ApplicationFilePath() {
  // The function object is static and returned by reference, so callers can replace how the path
  // is found. It gives an empty path when no application instance exists.
  static std::function<std::string()> path = [] {
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath().toStdString() : std::string();
  };
  return path;
}

bool QuoteExecArg(const std::string& arg, std::string& out) {
  // Example: a$b becomes "a\$b".
  if (platform::HoldsControlByte(arg)) return false;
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
  // An unset or empty QUILLON_HOME adds nothing. A set one is passed on through env, so the
  // started program sees the same home.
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
    // env is a program name and stays unquoted, while every other word is quoted. Example: with
    // QUILLON_HOME=/h and /opt/q, the command is env "QUILLON_HOME=/h" "/opt/q".
    if (a == "env") q = "env";
    command += (command.empty() ? "" : " ") + q;
  }
  return true;
}

std::string DesktopStringEscape(const std::string& command) {
  std::string out;
  for (char c : command) {
    // Example: a\b 5% becomes a\\b 5%%.
    if (c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

bool RunAtStartup(bool on, std::string& reason) {
  // The startup entry is the product name with 0 appended. The name with 1 is removed below
  // whether startup is turned on or off.
  const std::string app = std::string(QUILLON_PRODUCT_NAME) + "0";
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
  // A failed switch-on removes whatever part was written, so no half entry remains.
  if (!ok && on) entries.RemoveFromRun2(app, ignored);
  // The stored checkbox follows the file actually present rather than the requested state, so it
  // stays on after a failed switch-off that left the file.
  windows::SaveRegistrySettingAsking(app, "Settings", "chkRunAtStart", AddRemove::AutostartInPlace() ? "1" : "0");
  return ok;
}

}  // namespace shell

namespace {

platform::RegStore HiveOf(AddRemove::RootKey root) {
  // HKEY_CURRENT_USER maps to the user hive, and every other root maps to the machine hive.
  return platform::RegStore(root == AddRemove::HKEY_CURRENT_USER ? platform::RegStore::UserHivePath()
                                                                 : platform::RegStore::MachineHivePath());
}

std::string CompanyPath(const std::string& productName, const std::string& keyName) {
  // Example: product Q and key K give Software\company name\Q\K.
  return "Software\\" + App().CompanyName + "\\" + productName + "\\" + keyName;
}

}  // namespace

void AddRemove::AddToList(const std::string& programName, const std::string& uninstallCommand) {
  SaveString(HKEY_LOCAL_MACHINE, kUninstallKey + programName, "DisplayName", programName);
  SaveString(HKEY_LOCAL_MACHINE, kUninstallKey + programName, "UninstallString", uninstallCommand);
}

void AddRemove::RemoveFromList(const std::string& programName) {
  DeleteKey(HKEY_LOCAL_MACHINE, kUninstallKey + programName);
}

void AddRemove::AddToRun(const std::string& valueName, const std::string& command) {
  SaveString(HKEY_CURRENT_USER, kRunKey, valueName, command);
  // The copy under the earlier key is removed only when the new value reads back equal, so a
  // failed write keeps the old entry.
  if (GetString(HKEY_CURRENT_USER, kRunKey, valueName) == command)
    DeleteValue(HKEY_CURRENT_USER, kEarlierRunKey, valueName);
}

void AddRemove::RemoveFromRun(const std::string& valueName) {
  DeleteValue(HKEY_CURRENT_USER, kRunKey, valueName);
  DeleteValue(HKEY_CURRENT_USER, kEarlierRunKey, valueName);
}

std::optional<std::string> AddRemove::RunCommand(RootKey root, const std::string& valueName) {
  // The current key wins; the earlier key is read only when the value is not found there.
  if (std::optional<std::string> command = GetString(root, kRunKey, valueName)) return command;
  return GetString(root, kEarlierRunKey, valueName);
}

void AddRemove::SaveKey(RootKey root, const std::string& path) { HiveOf(root).CreateKey(path); }

void AddRemove::doSaveSetCustom(const std::string& productName, const std::string& keyName,
                                const std::string& valueName, const std::string& value) {
  SaveString(HKEY_LOCAL_MACHINE, CompanyPath(productName, keyName), valueName, value);
}

std::string AddRemove::GetStringSettingCustom(const std::string& productName, const std::string& keyName,
                                              const std::string& valueName, const std::string& defaultValue) {
  const auto value = GetString(HKEY_LOCAL_MACHINE, CompanyPath(productName, keyName), valueName);
  // A missing value, an empty one or a single space all give the default.
  if (!value || value->empty() || *value == " ") return defaultValue;
  return *value;
}

std::optional<std::string> AddRemove::GetString(RootKey root, const std::string& path, const std::string& valueName) {
  platform::RegValue value;
  // Any stored type other than REG_SZ reads as no value.
  if (HiveOf(root).QueryValue(path, valueName, value) != platform::kRegOk || value.type != platform::REG_SZ)
    return std::nullopt;
  // A string stored with a NUL in it reads up to the NUL, as the registry gives it.
  const size_t nul = value.data.find('\0');
  return nul == std::string::npos ? value.data : value.data.substr(0, nul);
}

void AddRemove::SaveString(RootKey root, const std::string& path, const std::string& valueName,
                           const std::string& data) {
  // The store's result is not returned; AddToRun reads the value back to check it.
  HiveOf(root).SetString(path, valueName, data);
}

void AddRemove::DeleteValue(RootKey root, const std::string& path, const std::string& valueName) {
  HiveOf(root).DeleteValue(path, valueName);
}

void AddRemove::DeleteKey(RootKey root, const std::string& path) { HiveOf(root).DeleteKey(path); }
