#include "editor/DestinationChecks.h"

#include <functional>

#include "foundation/ErrorIn.h"
#include "foundation/modRegistry.h"
#include "platform/versioninfo.h"

namespace editor {
namespace {

const char* const kLineRule = ": line breaks and control characters are not allowed.";
const char* const kSeparatorRule = ": the character sequence \"~!~\" is not allowed.";

std::optional<FieldRefusal> checkLine(const std::string& value, const char* control, const char* label) {
  if (HasControlCharacter(value)) return FieldRefusal {control, std::string(label) + kLineRule};
  if (value.find(kFieldSeparator) != std::string::npos) return FieldRefusal {control, std::string(label) + kSeparatorRule};
  return std::nullopt;
}

std::string readSetting(const char* key, const std::string& fallback) {
  std::string value = fallback;
  guarded(
      "editor.ReadFtpDefaults", [&] { return Args {key}; },
      [&] { value = modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", key, fallback); });
  return value;
}

}  // namespace

bool HasControlCharacter(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080-U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool IsValidPort(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

std::optional<FieldRefusal> CheckFtpFields(const FtpFields& f, bool forStoring) {
  if (auto r = checkLine(f.host, "txtFTPHost", "Host")) return r;
  if (!f.port.empty() && !IsValidPort(f.port))
    return FieldRefusal {"txtFTPPort", "Port: enter a whole number from 1 to 65535."};
  if (auto r = checkLine(f.user, "txtFTPUsername", "Username")) return r;
  if (f.password.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return FieldRefusal {"txtFTPPassword", "Password: line breaks and NUL characters are not allowed."};
  // The set file keeps the scrambled password on one line, so a scrambled
  // CR LF pair would end it early.
  if (forStoring && modRegistry::ToggleCharHighBit(std::string(f.password)).find("\r\n") != std::string::npos)
    return FieldRefusal {"txtFTPPassword", "Password: this password cannot be stored; please choose another."};
  if (auto r = checkLine(f.folder, "txtFTPFolder", "Folder")) return r;
  return std::nullopt;
}

std::optional<FieldRefusal> CheckEmailFields(const EmailFields& f) {
  if (auto r = checkLine(f.address, "txtEmail", "Email To")) return r;
  if (auto r = checkLine(f.subject, "txtSub", "Subject")) return r;
  if (f.body.find(kFieldSeparator) != std::string::npos) return FieldRefusal {"txtBody", std::string("Body") + kSeparatorRule};
  return std::nullopt;
}

FtpFields ReadFtpDefaults() {
  FtpFields f;
  f.folder = readSetting("txtFTPFolder", "/");
  f.user = readSetting("txtFTPUsername", "");
  f.password = modRegistry::ToggleCharHighBit(readSetting("txtFTPPassword", ""));
  f.port = readSetting("txtFTPPort", "21");
  f.host = readSetting("txtFTPHost", "");
  if (f.port.empty()) f.port = "21";
  f.passive = readSetting("txtFTPPassive", "") == "1";
  return f;
}

void RememberFtpDefaults(const FtpFields& f) {
  const struct {
    const char* key;
    std::string value;
  } defaults[] = {
      {"txtFTPFolder", f.folder},
      {"txtFTPUsername", f.user},
      {"txtFTPPort", f.port},
      {"txtFTPPassword", modRegistry::ToggleCharHighBit(std::string(f.password))},
      {"txtFTPHost", f.host},
      {"txtFTPPassive", f.passive ? "1" : "0"},
  };
  for (const auto& d : defaults) {
    bool read = false;
    std::string stored;
    guarded(
        "editor.RememberFtpDefaults", [&] { return Args {d.key}; },
        [&] {
          stored = modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", d.key, "");
          read = true;
        });
    if (read && stored.empty()) modRegistry::SaveRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", d.key, d.value);
  }
}

std::string DefaultMailSubject() { return std::string(QUILLON_PRODUCT_NAME) + " - Backup Files"; }

}  // namespace editor
