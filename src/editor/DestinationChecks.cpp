#include "editor/DestinationChecks.h"

#include <functional>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/modLanguages.h"
#include "foundation/modRegistry.h"
#include "mail/MailText.h"
#include "platform/TextUtil.h"
#include "platform/versioninfo.h"
#include "windows/SettingsQuestion.h"

namespace editor {
namespace {

// A refusal in the loaded language; its "<field>" stays for the dialog,
// which names the field as its label shows it.
FieldRefusal refusal(const char* control, const char* rule) { return FieldRefusal {control, modLanguages::Message(rule)}; }

std::optional<FieldRefusal> checkLine(const std::string& value, const char* control) {
  if (platform::HoldsControlCodePoint(value)) return refusal(control, "MSG_LINE_RULE");
  if (value.find(kFieldSeparator) != std::string::npos) return refusal(control, "MSG_SEPARATOR_RULE");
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

bool IsValidPort(const std::string& port) {
  if (port.empty() || port.size() > 5) return false;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool IsValidMailAddress(const std::string& address) {
  if (platform::HoldsControlCodePoint(address)) return false;
  if (address.find_first_of(" \t<>()[]") != std::string::npos) return false;
  const size_t at = address.find('@');
  return at != std::string::npos && at > 0 && at + 1 < address.size() && address.find('@', at + 1) == std::string::npos;
}

std::string PortRule(const std::string& field) { return modLanguages::Message("MSG_PORT_RULE", {{"<field>", field}}); }

std::optional<std::string> MailAddressRule(const std::string& address, const std::string& field) {
  if (platform::TrimBlanks(address).empty()) return std::nullopt;
  if (!IsValidMailAddress(address)) return modLanguages::Message("MSG_ADDRESS_RULE", {{"<field>", field}});
  if (mailtext::BeyondAscii(address))
    return field + ": " + modLanguages::Message("MSG_ADDRESS_NOT_ASCII", {{"<address>", address}});
  return std::nullopt;
}

std::optional<FieldRefusal> CheckFtpFields(const FtpFields& f, bool forStoring) {
  if (auto r = checkLine(f.host, "txtFTPHost")) return r;
  if (!f.host.empty() && platform::TrimBlanks(f.host).empty()) return refusal("txtFTPHost", "MSG_HOST_BLANK");
  if (!f.port.empty() && !IsValidPort(f.port)) return refusal("txtFTPPort", "MSG_PORT_RULE");
  if (auto r = checkLine(f.user, "txtFTPUsername")) return r;
  if (platform::HoldsLineBreakOrNul(f.password)) return refusal("txtFTPPassword", "MSG_PASSWORD_BREAKS");
  // The set file keeps the scrambled password on one line, so a scrambled
  // CR LF pair would end it early.
  if (forStoring && modRegistry::ToggleCharHighBit(std::string(f.password)).find("\r\n") != std::string::npos)
    return refusal("txtFTPPassword", "MSG_PASSWORD_UNSTORABLE");
  if (auto r = checkLine(f.folder, "txtFTPFolder")) return r;
  return std::nullopt;
}

std::optional<FieldRefusal> CheckEmailFields(const EmailFields& f) {
  if (auto r = checkLine(f.address, "txtEmail")) return r;
  if (auto rule = MailAddressRule(f.address, "<field>")) return FieldRefusal {"txtEmail", *rule};
  if (auto r = checkLine(f.subject, "txtSub")) return r;
  if (f.body.find(kFieldSeparator) != std::string::npos) return refusal("txtBody", "MSG_SEPARATOR_RULE");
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
      {"txtFTPFolder", f.folder}, {"txtFTPUsername", f.user},
      {"txtFTPPort", f.port},     {"txtFTPPassword", modRegistry::ToggleCharHighBit(std::string(f.password))},
      {"txtFTPHost", f.host},     {"txtFTPPassive", f.passive ? "1" : "0"},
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
    if (read && stored.empty()) windows::SaveRegistrySettingAsking(QUILLON_PRODUCT_NAME, "Settings", d.key, d.value);
  }
}

std::string DefaultMailSubject() { return std::string(QUILLON_PRODUCT_NAME) + " - Backup Files"; }

}  // namespace editor
