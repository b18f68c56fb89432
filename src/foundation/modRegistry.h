#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/Failure.h"

// The preferences store, the per-user settings store, the mail-notification
// values and the password scrambler.
namespace modRegistry {

// Root keys as the registry numbers them. HKEY_LOCAL_MACHINE is the
// machine-wide hive in the program folder, HKEY_CURRENT_USER the user's hive.
constexpr std::int32_t HKEY_CLASSES_ROOT = static_cast<std::int32_t>(0x80000000u);
constexpr std::int32_t HKEY_CURRENT_USER = static_cast<std::int32_t>(0x80000001u);
constexpr std::int32_t HKEY_LOCAL_MACHINE = static_cast<std::int32_t>(0x80000002u);
constexpr std::int32_t HKEY_USERS = static_cast<std::int32_t>(0x80000003u);

// Error numbers GetRegistrySetting raises.
constexpr std::int32_t kErrAppNameEmpty = static_cast<std::int32_t>(0x800403E8u);
constexpr std::int32_t kErrSectionEmpty = static_cast<std::int32_t>(0x800403E9u);
constexpr std::int32_t kErrKeyEmpty = static_cast<std::int32_t>(0x800403EAu);
// Plus the open result, or plus the value's type.
constexpr std::int32_t kErrRegistryBase = static_cast<std::int32_t>(0x800407D0u);

// The stored text of value Key under "SOFTWARE\<company>\<AppName>\<Section>"
// in the machine hive, or Default when the key or the value does not exist.
// Throws AppError for an empty name, a key that cannot be opened and a value
// that is not a string; the caller's own guarded boundary takes it.
std::string GetRegistrySetting(const std::string& AppName, const std::string& Section, const std::string& Key,
                               const std::string& Default);

// Stores Value: none, or the failure (the settings file as its path, the
// system's reason as its words). It asks nothing: the window that saves
// asks the user (windows/SettingsQuestion.h) unless the question is
// silenced, and a failure nobody may be asked about goes to the status log
// with the key and the reason (never the value). Never throws. Empty names
// store nothing.
platform::Failure SaveRegistrySetting(const std::string& AppName, const std::string& Section,
                                      const std::string& Key, const std::string& Value);
// No user is asked about a failed save while the program starts hidden or
// runs as a service, nor once the user chose to ignore these failures
// (SilencePermissionQuestion).
bool PermissionQuestionSilenced();
void SilencePermissionQuestion();
// The question about a failed save: the settings file, why it failed and
// the folder to check.
std::string PermissionPrompt(const platform::Failure& failed);

// The per-user settings store, keyed by application, section and key.
std::string GetUserSetting(const std::string& AppName, const std::string& Section, const std::string& Key,
                           const std::string& Default);
void SaveUserSetting(const std::string& AppName, const std::string& Section, const std::string& Key,
                     const std::string& Value);

// RegGetKey's result: the text of a string value (up to its first NUL), the
// number of a double-word value, or empty.
using RegVariant = std::variant<std::monostate, std::string, std::int32_t>;

// True for the empty result and the empty text; a number is never empty.
bool IsEmptyText(const RegVariant& v);

RegVariant RegGetKey(std::int32_t lngRootKey, const std::string& strRegKeyPath, const std::string& strRegSubKey);

struct NotificationSettings {
  bool UseNotification = false;
  std::string NotificationFrom;
  std::string NotificationTo;
  std::string NotificationSubject;
  std::string NotificationBody;
  std::string SMTP_Server;
  std::string SMTPPort;
  bool smtpAuthenticate = false;
  std::string smtpUID;
  std::string smtpPWD;
  std::int16_t smtpEncoding = 0;
  std::int16_t smtpPriority = 0;
  std::string ClientMailID;
};

// The program-wide record LoadMailSettings fills.
NotificationSettings& MailSettings();

// Fills MailSettings() from "Software\<company>\<product>\Settings" in the
// user's hive. A value that does not convert to its field's type is treated
// as absent: the field gets its default.
void LoadMailSettings();

// The password scrambler: each byte below 0x80 gains 0x80, each above loses
// it, 0x80 stays. Rewrites Text in place and returns the result; applying it
// twice gives back any text without NUL.
std::string ToggleCharHighBit(std::string& Text);
// For a temporary: returns the scrambled text.
std::string ToggleCharHighBit(std::string&& Text);

}  // namespace modRegistry
