/*
 * Checks the text typed into the FTP and e-mail destination dialogs and reads and fills the FTP
 * defaults kept under the product's "Settings" key. checkLine holds the shared rule for one-line
 * fields: no control code point and no field separator. CheckFtpFields and CheckEmailFields apply
 * it field by field and return the first refusal. Each settings read goes through guarded and
 * starts from a fallback, so a read that does not finish leaves that fallback. The FTP password
 * passes through ToggleCharHighBit both when it is read and when it is written.
 */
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

// Appended to the field's label, so "Host" becomes "Host: line breaks and control characters are
// not allowed."
const char* const kLineRule = ": line breaks and control characters are not allowed.";
const char* const kSeparatorRule = ": the character sequence \"~!~\" is not allowed.";

std::optional<FieldRefusal> checkLine(const std::string& value, const char* control, const char* label) {
  // The control-character test comes first, so a value holding both a line break and "~!~" is
  // refused for the line break.
  if (platform::HoldsControlCodePoint(value)) return FieldRefusal {control, std::string(label) + kLineRule};
  if (value.find(kFieldSeparator) != std::string::npos)
    return FieldRefusal {control, std::string(label) + kSeparatorRule};
  return std::nullopt;
}

// value starts as the fallback and is replaced only inside the guarded call, so a read that does
// not complete returns the fallback unchanged.
std::string readSetting(const char* key, const std::string& fallback) {
  std::string value = fallback;
  guarded(
      "editor.ReadFtpDefaults", [&] { return Args {key}; },
      [&] { value = modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", key, fallback); });
  return value;
}

}  // namespace

bool IsValidPort(const std::string& port) {
  // More than five characters is refused before any arithmetic, so value can never exceed 99999
  // and the long cannot overflow.
  if (port.empty() || port.size() > 5) return false;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Leading zeros pass: "00021" gives 21 and is valid, while "0" and "65536" fall outside the
  // range.
  return value >= 1 && value <= 65535;
}

bool IsValidMailAddress(const std::string& address) {
  if (platform::HoldsControlCodePoint(address)) return false;
  if (address.find_first_of(" \t<>()[]") != std::string::npos) return false;
  const size_t at = address.find('@');
  // Exactly one "@" that is neither first nor last: "a@b" passes (at is 1, and 2 is less than 3),
  // but "@b", "a@" and "a@b@c" fail.
  return at != std::string::npos && at > 0 && at + 1 < address.size() && address.find('@', at + 1) == std::string::npos;
}

std::optional<std::string> MailAddressRule(const std::string& address) {
  // Only a blank-only address is let through as empty; any other address is judged untrimmed, so a
  // surrounding blank is refused by IsValidMailAddress.
  if (platform::TrimBlanks(address).empty()) return std::nullopt;
  if (!IsValidMailAddress(address)) return std::string(kAddressRule);
  // The ASCII test runs only after the form test, so a malformed non-ASCII address gets
  // kAddressRule.
  if (mailtext::BeyondAscii(address)) {
    std::string text = App().Languages.getMessages("MSG_ADDRESS_NOT_ASCII");
    // When the loaded language has no text for the key, the built-in message is used instead.
    if (text.empty()) text = modLanguages::BuiltInMessage("MSG_ADDRESS_NOT_ASCII");
    return modLanguages::FillIn(text, {{"<address>", address}});
  }
  return std::nullopt;
}

std::optional<FieldRefusal> CheckFtpFields(const FtpFields& f, bool forStoring) {
  if (auto r = checkLine(f.host, "txtFTPHost", "Host")) return r;
  // An empty host passes, but a host of blanks alone is refused here.
  if (!f.host.empty() && platform::TrimBlanks(f.host).empty())
    return FieldRefusal {"txtFTPHost", "Host: enter the name or address of the FTP server."};
  if (!f.port.empty() && !IsValidPort(f.port)) return FieldRefusal {"txtFTPPort", std::string("Port: ") + kPortRule};
  if (auto r = checkLine(f.user, "txtFTPUsername", "Username")) return r;
  // The password gets its own narrower check instead of checkLine: only line breaks and NUL are
  // refused.
  if (platform::HoldsLineBreakOrNul(f.password))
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
  // The address must pass checkLine first; the rule text from MailAddressRule is then prefixed
  // with the field's label.
  if (auto rule = MailAddressRule(f.address)) return FieldRefusal {"txtEmail", "Email To: " + *rule};
  if (auto r = checkLine(f.subject, "txtSub", "Subject")) return r;
  // The body is held to the separator rule only, so it may carry line breaks.
  if (f.body.find(kFieldSeparator) != std::string::npos)
    return FieldRefusal {"txtBody", std::string("Body") + kSeparatorRule};
  return std::nullopt;
}

FtpFields ReadFtpDefaults() {
  FtpFields f;
  f.folder = readSetting("txtFTPFolder", "/");
  f.user = readSetting("txtFTPUsername", "");
  // The stored password is scrambled; toggling it again gives the clear text the dialog shows.
  f.password = modRegistry::ToggleCharHighBit(readSetting("txtFTPPassword", ""));
  f.port = readSetting("txtFTPPort", "21");
  f.host = readSetting("txtFTPHost", "");
  // A stored empty port also falls back to "21", not only a port that cannot be read.
  if (f.port.empty()) f.port = "21";
  // Only the exact text "1" counts as passive; anything else, including an unreadable setting,
  // proposes active.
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
    // read tells an unreadable setting apart from an empty one, so only a setting that was read
    // and found empty is written.
    bool read = false;
    std::string stored;
    guarded(
        "editor.RememberFtpDefaults", [&] { return Args {d.key}; },
        [&] {
          stored = modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", d.key, "");
          read = true;
        });
    // A default that already holds text is never overwritten, so the first values remembered stay
    // in place.
    if (read && stored.empty()) windows::SaveRegistrySettingAsking(QUILLON_PRODUCT_NAME, "Settings", d.key, d.value);
  }
}

std::string DefaultMailSubject() { return std::string(QUILLON_PRODUCT_NAME) + " - Backup Files"; }

}  // namespace editor
