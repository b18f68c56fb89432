#pragma once

#include <optional>
#include <string>

// What the FTP and e-mail destination dialogs refuse before anything is
// written, opened or sent, and the FTP defaults they propose and remember.
// Values end up in FTP commands, mail headers and the "~!~"-joined fields
// of a set file, so a line break or the field separator could forge a
// command or shift a field.
namespace editor {

inline constexpr const char* kFieldSeparator = "~!~";

struct FtpFields {
  std::string host;
  std::string port;
  std::string user;
  std::string password;  // in clear
  std::string folder;
  bool passive = false;
};

struct EmailFields {
  std::string address;
  std::string subject;
  std::string body;
};

// A refused field: the control that holds it and the message naming field and rule.
struct FieldRefusal {
  std::string control;
  std::string message;
};

// True for 1 to 5 ASCII digits with a value from 1 to 65535.
bool IsValidPort(const std::string& port);
inline constexpr const char* kPortRule = "enter a whole number from 1 to 65535.";

// One address the mail dialogue can carry: exactly one "@" with text on both
// sides, and no blank, bracket or control character, any of which could
// smuggle a parameter into the dialogue or a second address into a header.
bool IsValidMailAddress(const std::string& address);
inline constexpr const char* kAddressRule =
    "enter one address such as name@example.com, without blanks, brackets or control characters.";
// Why `address` cannot be a mail's sender or recipient, as the words a
// refusal gives after the field's name: kAddressRule, or for an address
// beyond ASCII (which the mail dialogue cannot carry) MSG_ADDRESS_NOT_ASCII
// in the loaded language. None for an address that can go, or an empty one
// (the dialogs ask for that themselves).
std::optional<std::string> MailAddressRule(const std::string& address);

// The first refused field, in the order host, port, user, password, folder.
// An empty host or port is not refused here: the dialog gives its own
// message for missing values. A host of blanks alone is refused. With forStoring, also a password whose
// scrambled form cannot be stored in a set file.
std::optional<FieldRefusal> CheckFtpFields(const FtpFields& f, bool forStoring);

// The first refused field, in the order address, subject, body. A body may
// hold line breaks. An empty address is left to the dialog's own message.
std::optional<FieldRefusal> CheckEmailFields(const EmailFields& f);

// The FTP defaults a new dialog proposes. A setting that cannot be read
// leaves the design value: port "21", folder "/", the rest empty.
FtpFields ReadFtpDefaults();

// Fills each FTP default that is still empty with the dialog's value (the
// password scrambled); a setting that holds any text, or cannot be read,
// is left alone.
void RememberFtpDefaults(const FtpFields& f);

// The recipient a new e-mail dialog proposes when no default recipient is set.
inline constexpr const char* kPlaceholderAddress = "user@example.com";

// The default subject of backup mails: the product name and " - Backup Files".
std::string DefaultMailSubject();

}  // namespace editor
