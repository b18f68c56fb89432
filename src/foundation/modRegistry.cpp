/*
 * Reads and writes program settings through platform::RegStore hive files. Machine-wide
 * preferences live under SOFTWARE\company\app\section, per-user settings under app\section in the
 * user settings hive, and RegGetKey reads raw values by root key. Each public entry point first
 * installs, once, a handler that logs hives the store had to set aside. A failed
 * machine-preference save comes back as a Failure, which PermissionPrompt turns into a localized
 * message unless PermissionQuestionSilenced holds. LoadMailSettings fills the shared
 * NotificationSettings from user values, converting text or numbers and falling back to defaults.
 */
#include "foundation/modRegistry.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "foundation/AppState.h"
#include "foundation/modLanguages.h"
#include "foundation/ErrorIn.h"
#include "foundation/StatusLog.h"
#include "platform/TextUtil.h"
#include "platform/RegStore.h"
#include "platform/ServiceMode.h"
#include "platform/versioninfo.h"

namespace modRegistry {

using platform::RegStore;
using platform::RegValue;

namespace {

const std::string kProductName = QUILLON_PRODUCT_NAME;
const std::string kCompanyName = QUILLON_COMPANY_NAME;

// Each part is trimmed of blanks, so " Settings " and "Settings" open the same key.
std::string preferenceKeyPath(const std::string& AppName, const std::string& Section) {
  return "SOFTWARE\\" + platform::TrimBlanks(kCompanyName) + "\\" + platform::TrimBlanks(AppName) + "\\" +
         platform::TrimBlanks(Section);
}

// The store below the log reports a hive it had to set aside; the log is here.
void installProblemHandler() {
  // A function-local static is initialized once, so the handler is set on the first call only,
  // however many entry points call this.
  static const bool installed = [] {
    RegStore::SetProblemHandler([](const std::string& hive, const std::string& reason) {
      modGeneral::LogEvent("Settings file " + hive + ": " + reason);
    });
    return true;
  }();
  (void)installed;
}

}  // namespace

// Names the file the settings live in and its folder: there is no
// registry here, and the user can check and fix the folder's permissions.
std::string PermissionPrompt(const platform::Failure& failed) {
  const std::string& hive = failed.path;
  const std::string& reason = failed.what;
  const size_t slash = hive.rfind('/');
  // The folder is everything before the last slash: "/home/u/s.hive" gives "/home/u", "/s.hive"
  // gives "/", and a bare "s.hive" gives ".".
  const std::string folder = slash == std::string::npos ? std::string(".") : hive.substr(0, slash == 0 ? 1 : slash);
  // The reason is wrapped as " (reason)" only when it is non-empty, so an empty reason leaves no
  // stray parentheses.
  return modLanguages::Message("MSG_SETTINGS_NOT_WRITABLE", {{"<program>", kProductName},
                                                             {"<file>", hive},
                                                             {"<reason>", reason.empty() ? "" : " (" + reason + ")"},
                                                             {"<folder>", folder}});
}

// Nobody can answer a prompt while the window is about to hide, in the
// service, or after the user asked not to be asked again.
bool PermissionQuestionSilenced() {
  // The "ask no more" flag is a per-user setting, which SilencePermissionQuestion below sets to
  // "1".
  return App().StartHidden || platform::ServiceMode ||
         GetUserSetting(kProductName, "Settings", "IgnorePermissionDeniedError", "0") == "1";
}

void SilencePermissionQuestion() { SaveUserSetting(kProductName, "Settings", "IgnorePermissionDeniedError", "1"); }

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) { return platform::EqualsNoCaseAscii(a, b); }

// A decimal number as the runtime reads it from text: blanks around, an
// optional sign, digits with an optional "." fraction; never the locale.
std::optional<double> parseNumber(const std::string& text) {
  // The sign is taken off by hand, so "+5" is accepted. Fixed format rejects exponents, and the
  // trailing-pointer check rejects leftovers. For example, " -.5 " gives -0.5, while "1e3", "-",
  // "." and "--5" give nullopt.
  std::string t = platform::TrimBlanks(text);
  if (t.empty()) return std::nullopt;
  bool negative = t[0] == '-';
  size_t start = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (start >= t.size() || !((t[start] >= '0' && t[start] <= '9') || t[start] == '.')) return std::nullopt;
  double value = 0;
  const char* last = t.data() + t.size();
  auto [ptr, ec] = std::from_chars(t.data() + start, last, value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != last || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// A number is true when non-zero. Text may be "true" or "false" in any ASCII case, or a number:
// "0.0" is false, "2" is true. Anything else is nullopt.
std::optional<bool> toBoolean(const RegVariant& v) {
  if (auto n = std::get_if<std::int32_t>(&v)) return *n != 0;
  const auto* s = std::get_if<std::string>(&v);
  if (!s) return std::nullopt;
  std::string t = platform::TrimBlanks(*s);
  if (equalsNoCase(t, "true")) return true;
  if (equalsNoCase(t, "false")) return false;
  if (auto d = parseNumber(t)) return *d != 0;
  return std::nullopt;
}

std::optional<std::int16_t> toInteger(const RegVariant& v) {
  double d;
  if (auto n = std::get_if<std::int32_t>(&v)) {
    d = *n;
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    auto parsed = parseNumber(*s);
    if (!parsed) return std::nullopt;
    d = std::nearbyint(*parsed);  // halves to even, as the runtime rounds
  } else {
    return std::nullopt;
  }
  // Only the 16-bit range is accepted: 40000, as a number or as text, gives nullopt rather than a
  // wrapped value.
  if (d < -32768 || d > 32767) return std::nullopt;
  return static_cast<std::int16_t>(d);
}

// A number becomes its decimal text; an empty variant becomes "".
std::string toText(const RegVariant& v) {
  if (auto n = std::get_if<std::int32_t>(&v)) return std::to_string(*n);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

std::string defaultNotificationBody() {
  return "====== " + kProductName + " Notification ======\r\nThis message has been sent to you automatically by " +
         kProductName +
         " because an operation on the Backup Set $ITEMNAME$ has started at $RUNTIME$ and finished with status "
         "$LASTRESULT$.";
}

}  // namespace

std::string GetRegistrySetting(const std::string& AppName, const std::string& Section, const std::string& Key,
                               const std::string& Default) {
  installProblemHandler();
  // Blank parts raise errors here, whereas SaveRegistrySetting quietly does nothing for them.
  if (platform::TrimBlanks(AppName).empty()) Raise(kErrAppNameEmpty, "AppName may not be empty");
  if (platform::TrimBlanks(Section).empty()) Raise(kErrSectionEmpty, "Section may not be empty");
  if (platform::TrimBlanks(Key).empty()) Raise(kErrKeyEmpty, "Key may not be empty");

  RegStore store(RegStore::MachineHivePath());
  std::string path = preferenceKeyPath(AppName, Section);
  int r = store.OpenKey(path);
  // A missing section yields the caller's default; any other open failure raises kErrRegistryBase
  // plus the store's code.
  if (r == platform::kRegNotFound) return Default;
  if (r != platform::kRegOk) Raise(kErrRegistryBase + r, "Could not open registry section");

  RegValue value;
  // A missing value also yields the default; only a value of a non-string type raises, with its
  // type code added to the base.
  if (store.QueryValue(path, Key, value) != platform::kRegOk) return Default;
  if (value.type != platform::REG_SZ) Raise(kErrRegistryBase + value.type, "Registry data not a string");
  return value.data;
}

platform::Failure SaveRegistrySetting(const std::string& AppName, const std::string& Section,
                                      const std::string& Key, const std::string& Value) {
  installProblemHandler();
  platform::Failure failed;
  guarded(
      "modRegistry.SaveRegistrySetting(AppName,Section,Key,Value)",
      // Preferences hold scrambled passwords: the value never goes into a report.
      [&] {
        return Args {AppName, Section, Key, ArgValue::Hidden()};
      },
      [&] {
        // Blank parts return with an empty Failure, which the caller cannot tell apart from
        // success.
        if (platform::TrimBlanks(AppName).empty() || platform::TrimBlanks(Section).empty() ||
            platform::TrimBlanks(Key).empty())
          return;
        RegStore store(RegStore::MachineHivePath());
        std::string path = preferenceKeyPath(AppName, Section);
        // Setting the value makes its key too: one write of the hive.
        const int r = store.SetString(path, Key, Value);
        if (r == platform::kRegOk) return;
        // The failure records the store's code, its error text and the hive path, which
        // PermissionPrompt needs to name the file and its folder.
        failed = {.code = kErrRegistryBase + r, .what = store.LastErrorText(), .path = store.Path()};
        // When no prompt can be shown, the failure is logged so it is not lost; it is still
        // returned.
        if (PermissionQuestionSilenced())
          modGeneral::LogEvent("Setting not saved: " + path + "\\" + Key + " in " + store.Path() + ": " +
                               store.LastErrorText());
      });
  return failed;
}

std::string GetUserSetting(const std::string& AppName, const std::string& Section, const std::string& Key,
                           const std::string& Default) {
  installProblemHandler();
  std::string result = Default;
  guarded(
      "modRegistry.GetUserSetting(AppName,Section,Key,Default)",
      [&] {
        return Args {AppName, Section, Key, Default};
      },
      [&] {
        // Unlike the machine preferences, only empty parts are refused, not blank ones, and the
        // path carries no company prefix.
        if (AppName.empty() || Section.empty() || Key.empty()) return;
        RegStore store(RegStore::UserSettingsHivePath());
        RegValue value;
        // A value that is absent or not a string leaves the default in place.
        if (store.QueryValue(AppName + "\\" + Section, Key, value) == platform::kRegOk &&
            value.type == platform::REG_SZ)
          result = value.data;
      });
  return result;
}

void SaveUserSetting(const std::string& AppName, const std::string& Section, const std::string& Key,
                     const std::string& Value) {
  installProblemHandler();
  guarded(
      "modRegistry.SaveUserSetting(AppName,Section,Key,Value)",
      [&] {
        return Args {AppName, Section, Key, Value};
      },
      [&] {
        // Empty parts skip the write silently; a failed write is only logged, and the caller is
        // not told.
        if (AppName.empty() || Section.empty() || Key.empty()) return;
        RegStore store(RegStore::UserSettingsHivePath());
        std::string path = AppName + "\\" + Section;
        if (store.SetString(path, Key, Value) != platform::kRegOk)
          modGeneral::LogEvent("User setting not saved: " + path + "\\" + Key + " in " + store.Path() + ": " +
                               store.LastErrorText());
      });
}

// Only an empty variant or an empty string counts: the number 0 is not empty text.
bool IsEmptyText(const RegVariant& v) {
  if (std::holds_alternative<std::monostate>(v)) return true;
  const auto* s = std::get_if<std::string>(&v);
  return s && s->empty();
}

RegVariant RegGetKey(std::int32_t lngRootKey, const std::string& strRegKeyPath, const std::string& strRegSubKey) {
  installProblemHandler();
  RegVariant result;
  guarded(
      "modRegistry.RegGetKey(lngRootKey,strRegKeyPath,strRegSubKey)",
      [&] {
        return Args {lngRootKey, strRegKeyPath, strRegSubKey};
      },
      [&] {
        std::string hive;
        // Only these two roots are served; any other root key returns an empty variant.
        if (lngRootKey == HKEY_LOCAL_MACHINE) hive = RegStore::MachineHivePath();
        else if (lngRootKey == HKEY_CURRENT_USER) hive = RegStore::UserHivePath();
        else return;
        RegStore store(hive);
        RegValue value;
        if (store.QueryValue(strRegKeyPath, strRegSubKey, value) != platform::kRegOk) return;
        if (value.type == platform::REG_SZ) {
          // The string is cut at its first NUL, so "abc\0def" gives "abc".
          result = value.data.substr(0, value.data.find('\0'));
        } else if (value.type == platform::REG_DWORD) {
          // Value types other than string and DWORD also leave the result empty.
          result = static_cast<std::int32_t>(value.number);
        }
      });
  return result;
}

NotificationSettings& MailSettings() {
  // One instance per process, shared by every caller; LoadMailSettings overwrites its fields in
  // place.
  static NotificationSettings settings;
  return settings;
}

void LoadMailSettings() {
  installProblemHandler();
  guarded("modRegistry.LoadMailSettings()", NoArgs, [&] {
    NotificationSettings& s = MailSettings();
    const std::string path = "Software\\" + kCompanyName + "\\" + kProductName + "\\Settings";
    auto read = [&](const char* name) -> std::optional<RegVariant> {
      // Values come from the current user's hive through RegGetKey, so a missing value, an empty
      // string and an unreadable root all read as absent.
      RegVariant v = RegGetKey(HKEY_CURRENT_USER, path, name);
      if (IsEmptyText(v)) return std::nullopt;
      return v;
    };
    // A value that does not convert is treated as absent: the field gets the
    // default it would have had, and start-up goes on.
    auto boolean = [&](const char* name, bool& field) {
      // An absent or unconvertible value leaves the field at whatever it already holds.
      if (auto v = read(name))
        if (auto b = toBoolean(*v)) field = *b;
    };
    auto text = [&](const char* name, std::string& field, const std::optional<std::string>& def) {
      // An absent value takes def when one is given; with nullopt the field keeps its current
      // text.
      if (auto v = read(name)) field = toText(*v);
      else if (def) field = *def;
    };
    auto integer = [&](const char* name, std::int16_t& field, std::int16_t def) {
      std::optional<std::int16_t> n;
      if (auto v = read(name)) n = toInteger(*v);
      // Unlike the other readers, the field is always assigned: "40000" for smtpPriority gives the
      // default 1.
      field = n ? *n : def;
    };
    boolean("UseNotification", s.UseNotification);
    text("NotificationFrom", s.NotificationFrom, std::nullopt);
    text("NotificationTo", s.NotificationTo, std::nullopt);
    text("NotificationSubject", s.NotificationSubject, kProductName + " Notification");
    text("NotificationBody", s.NotificationBody, defaultNotificationBody());
    text("ClientMailID", s.ClientMailID, std::nullopt);
    text("SMTP_Server", s.SMTP_Server, std::nullopt);
    // The port is kept as text, with "25" when no value is stored.
    text("SMTPPort", s.SMTPPort, std::string("25"));
    boolean("smtpAuthenticate", s.smtpAuthenticate);
    text("smtpUID", s.smtpUID, std::nullopt);
    text("smtpPWD", s.smtpPWD, std::nullopt);
    integer("smtpEncoding", s.smtpEncoding, 0);
    integer("smtpPriority", s.smtpPriority, 1);
  });
}

// Bytes below 0x80 gain 0x80 and bytes above lose it: 'A' (0x41) becomes 0xC1 and back again. 0x80
// itself is left as is, so 0x00 becomes 0x80 and stays 0x80 on a second pass. The argument is
// changed in place and also returned.
std::string ToggleCharHighBit(std::string& Text) {
  for (char& ch : Text) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) b = static_cast<unsigned char>(b + 0x80);
    else if (b > 0x80) b = static_cast<unsigned char>(b - 0x80);
    ch = static_cast<char>(b);
  }
  return Text;
}

// A temporary binds to the lvalue overload through its name, which toggles it and returns the
// result.
std::string ToggleCharHighBit(std::string&& Text) { return ToggleCharHighBit(Text); }

}  // namespace modRegistry
