#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The registry stand-in: one hive file holds a hierarchy of keys ("\"-separated
// paths) with string and 32-bit values. Key components and value names compare
// without regard to ASCII case; strings are kept byte for byte (NUL and bytes
// of 0x80 and above included).
//
// Every call reads the hive file again, so two processes sharing a hive (the
// service and the desktop) always see each other's last write. A change holds
// an flock on "<hive>.lock", re-reads, changes and writes the hive whole
// (temporary file and rename, 0600); folders made on the way are 0700. The
// whole change is made on the caller's thread, running no event loop, so a
// window handler that stores a setting is never entered again meanwhile;
// tests hold it at HoldPoint("settings-write").
//
// Results keep the registry's numbers: 0 success, 2 key or value not found,
// 5 the hive could not be read or written, 87 a malformed key path.
namespace platform {

enum : int { REG_NONE = 0, REG_SZ = 1, REG_DWORD = 4 };
enum : int { kRegOk = 0, kRegNotFound = 2, kRegAccessDenied = 5, kRegInvalidParameter = 87 };

struct RegValue {
  int type = REG_NONE;
  std::string data;          // REG_SZ
  std::uint32_t number = 0;  // REG_DWORD

  // The size the registry reports: a string's bytes and its NUL, or 4.
  std::uint32_t size() const {
    return type == REG_SZ ? static_cast<std::uint32_t>(data.size() + 1) : type == REG_DWORD ? 4u : 0u;
  }
};

class RegStore {
 public:
  explicit RegStore(std::string hivePath);

  // The hives the program uses: the machine-wide one in the program folder,
  // shared by the service and the desktop, and the two per-user ones under
  // $XDG_CONFIG_HOME/quillon (~/.config/quillon when unset).
  static std::string MachineHivePath();
  static std::string UserHivePath();
  static std::string UserSettingsHivePath();

  // Told about a hive that did not parse: it was renamed "<hive>.bad" and is
  // read as empty. The reason names a line number, never the hive's content.
  // The layer above installs this to log it (this layer has no log).
  using ProblemHandler = std::function<void(const std::string& hivePath, const std::string& reason)>;
  static void SetProblemHandler(ProblemHandler handler);

  const std::string& Path() const { return m_path; }

  int OpenKey(const std::string& keyPath);
  // Creates the key with every missing level above it.
  int CreateKey(const std::string& keyPath);
  // The value's type, size and data; 2 when the key or the value is missing.
  int QueryValue(const std::string& keyPath, const std::string& name, RegValue& out);
  // Setting a value creates its key when missing.
  int SetString(const std::string& keyPath, const std::string& name, std::string_view data);
  int SetDword(const std::string& keyPath, const std::string& name, std::uint32_t number);
  int DeleteValue(const std::string& keyPath, const std::string& name);
  // Removes the key with everything below it.
  int DeleteKey(const std::string& keyPath);

  // The system's reason for the last failed call (strerror text), "" after success.
  const std::string& LastErrorText() const { return m_lastError; }

 private:
  struct Hive;
  struct Change;
  int read(Hive& hive);
  int change(std::function<int(Hive&, bool& changed)> edit);
  // The locked read, edit and write of the hive at `path`.
  static void changeLocked(const std::string& path, const std::function<int(Hive&, bool&)>& edit, Change& out);
  static int loadLocked(const std::string& path, Hive& hive, std::string& problem);
  static int setBad(const std::string& path, const std::string& reason, bool locked, std::string& problem);
  int fail(int code, int err);
  int fail(int code, const std::string& reason);

  std::string m_path;
  std::string m_lastError;
};

}  // namespace platform
