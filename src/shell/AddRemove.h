#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The start-at-login entries: a value in the machine hive's Run key and,
// for the program's own value, an XDG autostart entry that the desktop reads.
class AddRemove {
 public:
  // The key that keeps the commands started at login, in either hive.
  static constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  // Where earlier versions of this program kept them: still read, and
  // emptied of a value as it is written or removed under kRunKey.
  static constexpr const char* kEarlierRunKey = "Software\\Quillon Software\\Quillon\\Autostart";
  // The value whose entry the desktop starts at login.
  static constexpr const char* kAutostartValue = "Quillon0";

  // Stores command under valueName; for the program's own value also writes
  // the autostart entry with command as its Exec line. False with the reason
  // when either cannot be written (what was written stays; the caller removes it).
  bool AddToRun2(const std::string& valueName, const std::string& command, std::string& reason);
  // Removes the value and, for the program's own value, the autostart entry.
  // A missing value or entry is no failure.
  bool RemoveFromRun2(const std::string& valueName, std::string& reason);

  // True while the autostart entry is in place: the desktop starts what the
  // entry says, whatever the stored value.
  static bool AutostartInPlace();

  // The registry's two roots: the per-user and the machine-wide hive.
  enum RootKey : std::uint32_t { HKEY_CURRENT_USER = 0x80000001u, HKEY_LOCAL_MACHINE = 0x80000002u };

  // The rest of the class works on registry values alone and reports
  // nothing: a value that cannot be written or removed is left as it was.
  // The installed-programs entry of a program: its display name and the
  // command that removes it.
  void AddToList(const std::string& programName, const std::string& uninstallCommand);
  void RemoveFromList(const std::string& programName);
  // A value of the per-user Run key (no autostart entry is written for it).
  void AddToRun(const std::string& valueName, const std::string& command);
  void RemoveFromRun(const std::string& valueName);
  // The command a Run value of that hive holds, or where only the earlier
  // key holds the value, the command it holds there; nullopt for none.
  std::optional<std::string> RunCommand(RootKey root, const std::string& valueName);
  void SaveKey(RootKey root, const std::string& path);
  // A value under "Software\<CompanyName>\<product>\<key>" in the machine hive.
  void doSaveSetCustom(const std::string& productName, const std::string& keyName, const std::string& valueName,
                       const std::string& value);
  // The same value, or defaultValue when it is missing, empty or one blank.
  std::string GetStringSettingCustom(const std::string& productName, const std::string& keyName,
                                     const std::string& valueName, const std::string& defaultValue);
  // A string value; nullopt when the key or value is missing or not a string.
  std::optional<std::string> GetString(RootKey root, const std::string& path, const std::string& valueName);
  void SaveString(RootKey root, const std::string& path, const std::string& valueName, const std::string& data);
  void DeleteValue(RootKey root, const std::string& path, const std::string& valueName);
  void DeleteKey(RootKey root, const std::string& path);

  static constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  // $XDG_CONFIG_HOME/autostart/quillon.desktop
  static std::string AutostartPath();
};

namespace shell {

// The running program's file (tests point it elsewhere).
std::function<std::string()>& ApplicationFilePath();

// One argument of a desktop entry's Exec line: double-quoted with '"', '`',
// '$' and '\' escaped by a backslash. False for a control character.
bool QuoteExecArg(const std::string& arg, std::string& out);
// The command that starts this program at login: its file, after
// env "QUILLON_HOME=..." when QUILLON_HOME is set; each argument quoted.
bool StartCommand(std::string& command, std::string& reason);
// The Exec value of a command: every "\" doubled and "%" written "%%".
std::string DesktopStringEscape(const std::string& command);

// Adds or removes the entry and its "Quillon0" value; then removes an old
// "Quillon1" value. A failed start-up entry removes what it wrote. The stored
// choice is what the system holds afterwards; on failure the reason.
bool RunAtStartup(bool on, std::string& reason);

}  // namespace shell
