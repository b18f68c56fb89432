/*
 * Supplies the program's built-in English messages and the text helpers the language table uses.
 * LoadDefaultMessages fills App().Languages in a fixed order; Message then looks a key up in that
 * table, in the loaded language and in the built-in lists, in that order, and fills its
 * placeholders with FillIn. ReadTranslationFile fetches the translation file's text, preferring
 * the program folder's copy over the shipped one, and WalkLanguageGroups splits that text into
 * language groups by their tags. FindNoCase and ReplaceNoCase fold ASCII letters only, for tags
 * and keys, while UpperFirst, UpperText and SameLanguageName use Qt's code-point case mapping for
 * display text and language names.
 */
#include "foundation/modLanguages.h"

#include <QChar>
#include <QString>

#include "foundation/AppState.h"
#include "platform/FileOps.h"
#include "platform/SerialWriter.h"
#include "platform/ProgramFolder.h"

namespace modLanguages {
namespace {

// A key and its English text, both pointing at string literals that live for the whole program.
struct DefaultMessage {
  const char* key;
  const char* text;
};

// The default English messages in table order. The entries from MSG_SURE1 on
// are stored twice (see LoadDefaultMessages).
const DefaultMessage kDefaults[] = {
    {"MSG_INVALID_NAME",
     "Please specify a non-empty, unique backup set name.\r\n"
     "The name can not begin with \".\", contain < > / \\ ? : * \" | or control characters, or be longer than 240 "
     "bytes."},
    {"MSG_SPECIFY_FILES", "Please specify the files to be processed."},
    {"MSG_INVALID_LOCATION", "An empty, nonexistent or invalid location was specified."},
    {"MSG_ENTER_PASSWORD", "Please enter your password."},
    {"MSG_INVALID_PASSWORD", "Password and confirmation do not match."},
    {"MSG_INVALID_ZIP_FILE", "Please specify compressed archive name."},
    {"MSG_CONFIRM_DELETION", "Are you sure you want to delete the backup set?"},
    {"MSG_CONFIRM_RESTORE", "Are you sure you want to restore the backup set?"},
    {"MSG_INVALID_FOLDER_NAME",
     "Please specify a valid folder name.\r\n"
     "The name should not contain < > / \\ ? : * \" | or more than 250 characters."},
    {"MSG_FTP_DATA_NOT_COMPLETED", "Please complete all the FTP fields"},
    {"MSG_EMAIL_DATA_NOT_COMPLETED", "Please complete all the Email Destination fields"},
    {"MSG_FOLDER_EXISTS",
     "This folder already contains a folder with the same name.\r\n\r\n"
     "If the files in the existing folder have the same name as files in the folder you are moving, they "
     "will be replaced.\r\n"
     "Do you still want to restore the folder?"},
    {"MSG_OLDER_FILE",
     "You are trying to restore a file that is older than the source file.\r\n\r\n"
     "Do you want to overwrite the existing file?"},
    {"MSG_DESTINATIONS_NOT_DEFINED", "Please add at least one destination."},
    {"MSG_SMTPSETTINGS_NOT_DEFINED", "Please complete all necessary details."},
    {"MSG_SURE1", "Are you sure you want to backup all items now?"},
    {"MSG_SURE2", "They will be scheduled to begin immediately.  Large backups could take a long time to complete"},
    {"MSG_SURE3", "Really start all backups now?"},
    {"MSG_LOGGING", "Log file does not exist.  Would you like to turn logging on now?"},
    {"MSG_REALLY_EXIT", "Are you sure, you want to exit this program?"},
    {"MSG_DIRECTORY", "Please specify a valid directory name."},
    {"MSG_SMTP1", "SMTP email settings have not been entered yet."},
    {"MSG_SMTP2", "Please enter email details before using this type of destination"},
    {"MSG_DUPE1", "The item you are trying to add would create a duplicate backup item."},
    {"MSG_DUPE2",
     "If you have already added a file there is no need to add it twice, and if you have added a folder you "
     "should not add subfolders or files of that folder."},
    {"MSG_DUPE3", "The most recent file or folder has not been added."},
    {"MSG_RESTORE", "Please select a version to restore"},
    {"MSG_PAUSED", "Paused.  Click OK to continue."},
    {"MSG_EMAIL", "You must fill out email server preferences before sending mail."},
    {"MSG_BROWSE", " - Browse for folder..."},
    {"MSG_SIZE", "Size: "},
    {"MSG_MODIFIED", "Modified: "},
    {"MSG_BYTES", " bytes."},
    {"MSG_CLOSING1", " (closing in "},
    {"MSG_CLOSING2", " seconds)"},
    {"MSG_CLOSING3", " second)"},
    {"MSG_RUNNING1", " is still running."},
    {"MSG_RUNNING2", " will continue to run in the system tray so that scheduled backup sets will be executed."},
    {"MSG_FINISH", "Finish"},
    {"MSG_CANCEL", "Cancel"},
    {"MSG_CLOSE", "Close"},
    {"MSG_DOWNLOADED", "Downloaded "},
    {"MSG_STATUS1", "Status: Unzipping Files..."},
    {"MSG_STATUS2", "Status: Finished Extracting "},
    {"MSG_STATUS3", "Status: Decrypting file"},
    {"MSG_STATUS4", "Status: Finished Decrypting "},
    {"MSG_ABOUT", "About "},
    {"MSG_CAPTION", "[ProgramName] by [CompanyName]"},
    {"MSG_WEBSITE", "Visit [Website]"},
    {"MSG_MONDAY", "Monday"},
    {"MSG_TUESDAY", "Tuesday"},
    {"MSG_WEDNESDAY", "Wednesday"},
    {"MSG_THURSDAY", "Thursday"},
    {"MSG_FRIDAY", "Friday"},
    {"MSG_SATURDAY", "Saturday"},
    {"MSG_SUNDAY", "Sunday"},
};

// The second run of the table starts at MSG_SURE1.
constexpr size_t kRepeatFrom = 15;

// The messages this program shows beyond those, stored after them so that a
// translation replaces them and the template lists them. Texts with
// "<name>" parts are filled in where they are shown.
const DefaultMessage kProgramMessages[] = {
    {"MSG_PAUSED_TITLE", "Paused"},
    {"MSG_CANCEL_BACKUP", "Cancel the running backup?"},
    {"MSG_CANCEL_RESTORE", "Cancel the running restore?"},
    {"MSG_FOLDER_NOT_MADE_HERE",
     "A folder named <name> already stands in <destination> and this program folder did not make it; nothing was "
     "written into it"},
    {"MSG_PLEASE_WAIT", "Please wait..."},
    {"MSG_RESTORING", "Restoring backup, please wait..."},
    {"MSG_BACKUP_DONE", "The backup was completed successfully."},
    {"MSG_BACKUP_CANCELLED", "The backup was cancelled."},
    {"MSG_BACKUP_FAILED", "The backup could not be completed successfully."},
    {"MSG_BACKUP_FAILED_BECAUSE", "The backup could not be completed successfully: <reason>"},
    {"MSG_FTP_CONNECTING", "FTP: Connecting... (<seconds>)"},
    {"MSG_FTP_ERROR", "FTP Error: Error Code <code>, <reason>"},
    {"MSG_UPLOADING", "Uploading file... (<done> of <size>)"},
    {"MSG_UPLOAD_SPEED", ", <speed> KB/s"},
    {"MSG_UPLOADED", "<percent>% Uploaded."},
    {"MSG_PACKING", "Packing: "},
    {"MSG_DESTINATION", "Destination <number>: "},
    {"MSG_FILE_COUNTS", "<done> of <files> files (<bytes done> of <bytes>)"},
    {"MSG_RESTORE_DONE", "The restore was completed successfully."},
    {"MSG_RESTORE_INCOMPLETE", "Restore incomplete."},
    {"MSG_RESTORE_CANCELLED", "Restore cancelled."},
    {"MSG_RESTORE_STOPPED", "Cancelled"},
    {"MSG_DOWNLOADING", "Downloading file... (<done>Kb)"},
    {"MSG_DOWNLOADING_OF", "Downloading file... (<done>Kb of <size>Kb)"},
    {"MSG_MAIL_SENT", "Done"},
    {"MSG_MAIL_FAILED", "Mail sending operation failed <reason>"},
    // The editor's refusals and the main window's boxes.
    {"MSG_AT_MOST_DESTINATIONS", "A set holds at most 30 destinations."},
    {"MSG_FOLDER_FULL_PATH", "A destination folder must be a full path without \"..\": <folder>"},
    {"MSG_CONTROL_CHARACTERS", "<field> may not contain control characters."},
    {"MSG_ZIP_NAME_FORM", "The ZIP file name may not hold \"/\" or be \".\" or \"..\"."},
    {"MSG_PASSWORD_EMPTY", "Please type a Blowfish password; an empty one protects nothing."},
    {"MSG_PASSWORD_TWICE", "Please type the same Blowfish password in both password boxes."},
    {"MSG_SOURCE_RELATIVE", "Only a full path, starting with \"/\", can be a source: <path>"},
    {"MSG_SOURCE_DOTDOT", "A source path may not contain \"..\": <path>"},
    {"MSG_SOURCE_CONTROL", "A source path may not contain control characters."},
    {"MSG_DISCARD_NEW_SET", "Discard the new set?"},
    {"MSG_DISCARD_CHANGES", "Discard the changes to this set?"},
    {"MSG_DELETE_WHILE_RUNNING", "A backup is running. Delete the set once it has finished."},
    {"MSG_DELETE_WHILE_ROTATING", "Old versions are being removed. Delete the set once that has finished."},
    {"MSG_DELETE_KEEPS_BACKUPS",
     "The backups the set made are kept where they are (folders, FTP servers, mail); only the set and its records "
     "in this program are deleted, so its versions are no longer offered for a restore."},
    {"MSG_LANGUAGES_NOT_UPDATED", "The languages were not updated: <reason> The languages stay as they were."},
    // The mail fields' refusals.
    {"MSG_ADDRESS_NOT_ASCII",
     "The address <address> holds characters beyond ASCII; this program sends mail only to and from addresses of "
     "ASCII characters."},
    // The program's other boxes and status lines beside translated texts:
    // the main window's start, service, help and log boxes, Preferences',
    // the language chooser's, the editor's, the restore tools' and the FTP
    // browser's. A "<part>" that a text may lack (<state>, <failed>) is
    // filled with a whole text of its own key.
    {"MSG_SERVICE_STILL_RUNS",
     "Service mode is off, but the service still runs<reason>. Stop it with \"systemctl --user stop <unit>\" and "
     "start <program> again."},
    {"MSG_PROGRAM_FOLDER_UNUSABLE", "Cannot use the program folder <folder>: <reason>"},
    {"MSG_SERVICE_RUNS_QUESTION",
     "You are running <program> as a service, so this start opens no window. Switch service mode off now, stop the "
     "service and open the window?\r\n\r\nNo keeps the service. Later, \"systemctl --user stop <unit>\" stops it "
     "and \"quillon --remove-service\" switches service mode off."},
    {"MSG_SERVICE_IDLE_QUESTION",
     "Service mode is on but the service is not running <state>, so no backup set runs on its schedule and this "
     "start opens no window. Start the service with \"systemctl --user daemon-reload\" and \"systemctl --user "
     "enable --now <unit>\"<failed>.\r\n\r\nOr switch service mode off now and open the window?\r\n\r\nNo ends "
     "this start."},
    {"MSG_SERVICE_STATE", "(systemd says \"<state>\")"},
    {"MSG_SERVICE_MANAGER_UNASKED", "(the service manager could not be asked (<reason>))"},
    {"MSG_SERVICE_FAILED_WHY", "; \"journalctl --user -u <unit>\" tells why it failed"},
    {"MSG_SERVICE_NOT_SWITCHED_OFF", "Service mode could not be switched off: <reason>"},
    {"MSG_START_AT_LOGIN_NOT_SET", "Start at login could not be set up: <reason>"},
    {"MSG_START_AT_LOGIN_NOT_OFF", "Start at login could not be switched off: <reason>"},
    {"MSG_INSTALL_SERVICE",
     "<program> will run as a service of your login session, without a window. From the next start this window "
     "only says how to start and stop the service. Install the service?"},
    {"MSG_SERVICE_NOT_INSTALLED", "The service could not be installed: <reason>"},
    {"MSG_SERVICE_NOT_REMOVED", "The service could not be removed: <reason>"},
    {"MSG_TEST_MAIL_NOT_SENT", "The test message was not sent: <reason>"},
    {"MSG_LOG_NOT_OPENED", "The log could not be opened: <reason>. It is at <file>."},
    {"MSG_HELP_MISSING", "The help is not installed: <file> is missing."},
    {"MSG_HELP_NOT_OPENED", "The help could not be opened: <reason>. It is at <file>."},
    {"MSG_NOTHING_FETCHED", "Nothing could be fetched from <address>."},
    {"MSG_NO_WHOLE_LIST", "<address> sent no complete language list."},
    {"MSG_LIST_NOT_WRITTEN", "The language list could not be written to <file>."},
    {"MSG_NO_LIST_TO_TRANSLATE", "There is no language list to translate: <file> could not be made."},
    {"MSG_LIST_NOT_OPENED", "The language list could not be opened: <reason>. It is at <file>."},
    {"MSG_VALUE_NOT_STORED", "<refusal> The value was not stored."},
    {"MSG_NO_LINE_BREAK", "<field> cannot hold a line break or a NUL character; the change was not stored."},
    {"MSG_MAIL_SETTING_LINE_BREAK", "The mail setting <field> holds a line break; no test mail was sent."},
    {"MSG_PORT_RULE", "<field>: enter a whole number from 1 to 65535."},
    {"MSG_ADDRESS_RULE",
     "<field>: enter one address such as name@example.com, without blanks, brackets or control characters."},
    {"MSG_LINE_RULE", "<field>: line breaks and control characters are not allowed."},
    {"MSG_SEPARATOR_RULE", "<field>: the character sequence \"~!~\" is not allowed."},
    {"MSG_HOST_BLANK", "<field>: enter the name or address of the FTP server."},
    {"MSG_PASSWORD_BREAKS", "<field>: line breaks and NUL characters are not allowed."},
    {"MSG_PASSWORD_UNSTORABLE", "<field>: this password cannot be stored; please choose another."},
    {"MSG_SMTP_NOT_ENTERED", "SMTP email settings have not been entered."},
    {"MSG_VALUES_NOT_SHOWN",
     "These values of the set could not be shown and show their usual values instead: <keys>. OK stores what the "
     "window shows."},
    {"MSG_PICK_SOURCE_FOLDER", "Select a folder to backup..."},
    {"MSG_PICK_SOURCE_FILES", "Select a file or files to backup..."},
    {"MSG_PICK_LAN_FOLDER", "Browse for folder on local/LAN"},
    {"MSG_FOLDER_ABOVE_MISSING",
     "The folder <parent> does not exist now (a disk not plugged in?). A backup makes <folder> only where the "
     "folder above it is there, so it fails until then.\r\n\r\nKeep this destination folder?"},
    {"MSG_UNREADABLE_NAME",
     "<field>: the name holds characters that could not be shown (\xEF\xBF\xBD), and the text around them was "
     "changed. Please choose the folder again with the browse button, or type its name anew."},
    {"MSG_FIELD_IN_GROUP", "\"<label>\" in \"<group>\""},
    {"MSG_FIELD_DESTINATION_FOLDER", "The destination folder <folder>"},
    {"MSG_FIELD_THE_FOLDER", "The folder"},
    {"MSG_FIELD_EXCLUDE_MASKS", "Exclude masks"},
    {"MSG_FIELD_INCLUDE_MASKS", "Include masks"},
    {"MSG_FIELD_ZIP_NAME", "ZIP File Name"},
    {"MSG_FIELD_PASSWORD", "The password"},
    {"MSG_RUNNING_MINIMISED",
     "<program> will continue to run, minimised, so that scheduled backup sets will be executed in time."},
    {"MSG_REPLACE_DECIPHERED", "<file> exists already. Replace it?"},
    {"MSG_DECRYPTION_FAILED", "Status: Decryption failed: <reason>"},
    {"MSG_NOT_ALL_EXTRACTED", "Status: Not all files were extracted (code <code>): <reason>"},
    {"MSG_RESTORE_FOLDER_FULL_PATH",
     "Please enter the full path of the folder to restore into, beginning with \"/\" and without \"..\" (or "
     "choose one with Browse...)."},
    {"MSG_VERSION_FILES_UNREAD", "The files of this version could not be read: <reason>"},
    {"MSG_RESTORE_WHILE_RUNNING", "A backup is running. Start the restore after it has ended."},
    {"MSG_RESTORE_WHILE_ROTATING", "Old versions are being removed. Start the restore after that has ended."},
    {"MSG_RESTORE_WHILE_RESTORING", "A restore is running. Start the next one after it has ended."},
    {"MSG_RESTORE_LIST_NOT_WRITTEN", "The restore list could not be written: <file>"},
    {"MSG_LOGIN_FAILED", "Log-in failed: <reason>"},
};

// The table has no slot left for these: they are read from the loaded
// language by key (GetTranslation), else built in, and the template lists
// them after the table.
const DefaultMessage kMessagesBeyondTheTable[] = {
    // What the settling of a destination's journal names in a set's status.
    {"MSG_RECORD_NOT_BELIEVED",
     "A record of an interrupted change at <destination> cannot be believed and is kept as it is: <record> (<why>)"},
    {"MSG_RECORD_KEPT", "<why>; its record is kept: <record>"},
    {"MSG_RECORD_NOT_REMOVED", "Could not remove the record of a finished delivery; the next run does: <record>"},
    {"MSG_RECORD_NOT_REWRITTEN",
     "Could not rewrite the record of this delivery (<why>); the next run removes the version set aside: <record>"},
    {"MSG_VERSION_HELD",
     "<version> in <destination> is being written by another run of this set; nothing was written into it"},
    {"MSG_FTP_ASIDE_LEFT",
     "FTP: The version <version> this run replaced was not all removed (<why>); what stays is at <aside>, and the "
     "next run to the server takes it up again"},
    {"MSG_FTP_OLD_RECORD",
     "FTP: A record an earlier version of the program kept of a delivery's steps is kept, and nothing is done by "
     "it: <record>"},
    {"MSG_FTP_RECORD_NOT_BELIEVED",
     "FTP: A record of a change in <folder> on <host> cannot be believed (<why>); it is kept, and nothing was done "
     "by it: <record>"},
    {"MSG_FTP_RECORD_NOT_TAKEN",
     "FTP: A record of a change in <folder> on <host> was not taken up (<why>); it is kept: <record>"},
    {"MSG_FTP_RECORD_KEPT",
     "FTP: A change an earlier delivery made in <folder> on <host> could not be settled (<why>); its record is kept: "
     "<record>"},
    // The editor's saves, the progress bar's refusals, the settings box and
    // what a run adds to its copy errors and its set's status.
    {"MSG_KEEP_AT_LEAST_ONE", "Time Stamp Settings, \"Keep only last\": keep at least 1 version."},
    {"MSG_SET_NOT_SAVED", "The set \"<name>\" was not saved: <reason>"},
    {"MSG_SET_EXISTS", "a set of that name exists already."},
    {"MSG_SET_FILE_NOT_WRITTEN", "the set file could not be written (<reason>)."},
    {"MSG_NO_SET_LOADED",
     "The main window has no set loaded since this window was opened for <name>. Nothing was saved."},
    {"MSG_OTHER_SET_LOADED",
     "The main window has loaded <loaded> since this window was opened for <name>. Nothing was saved."},
    {"MSG_SET_TEXT_HEAD", "The set text has no \"</SCHEDULER>\" line before its \"<FILES>\" line."},
    {"MSG_FTP_PASSWORD_NOT_STORABLE",
     "The FTP password of destination <number> cannot be stored in a set file."},
    {"MSG_ERROR_TITLE", "Error"},
    {"MSG_VALUE_ABOVE_MAX", "The value must not be greater than the maximum, <bound>."},
    {"MSG_VALUE_BELOW_MIN", "The value must not be smaller than the minimum, <bound>."},
    {"MSG_MIN_ABOVE_MAX", "The minimum must not be greater than the maximum, <bound>."},
    {"MSG_MIN_BELOW_ZERO", "The minimum must not be smaller than 0."},
    {"MSG_MAX_BELOW_MIN", "The maximum must not be smaller than the minimum, <bound>."},
    {"MSG_RECONNECT", "Do you want to reconnect?"},
    {"MSG_PERMISSION_DENIED", "Permission Denied"},
    {"MSG_SETTINGS_NOT_WRITABLE",
     "<program> cannot write its settings file <file><reason>. As a result some or all of your settings may not "
     "be saved. Check that the folder <folder> exists and that this user account may write to it and to the "
     "file.\r\n\r\nIf you would like to prevent this error message from being displayed again, please press "
     "'Ignore'."},
    {"MSG_COPY_ERROR_FILE", "File: "},
    {"MSG_EARLIER_RECORD_SET_ASIDE",
     "FTP: A record an earlier version of the program kept of a delivery was set aside unread, and nothing was "
     "removed by it: <file>"},
    {"MSG_LEFTOVERS_NOT_LOOKED_AT",
     "FTP: What earlier runs left in <folder> was not looked at: its listing could not be read (<reason>)"},
};

// Folds only a to z; bytes of multibyte UTF-8 sequences pass through unchanged, so FindNoCase
// matches non-ASCII letters only in the same case.
char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Gives the text between the first open tag and the first close tag, letter case ignored; ok tells
// whether both were found in that order. For "<LANGUAGE_NAME>Deutsch</LANGUAGE_NAME>" it gives
// "Deutsch" with ok true.
std::string_view between(std::string_view text, std::string_view open, std::string_view close, bool& ok) {
  size_t a = FindNoCase(text, open);
  size_t b = FindNoCase(text, close);
  // The test b < a + open.size() also refuses a close tag that starts before the open tag ends, so
  // the length computed below cannot wrap.
  if (a == std::string_view::npos || b == std::string_view::npos || b < a + open.size()) {
    ok = false;
    return {};
  }
  ok = true;
  return text.substr(a + open.size(), b - a - open.size());
}

}  // namespace

// setMessage takes the first free slot and does not compare keys, so this order becomes the slot
// order: kDefaults, then its entries from kRepeatFrom a second time, then kProgramMessages. It
// expects an empty table; a second call fills further slots.
void LoadDefaultMessages() {
  clsLanguages& table = App().Languages;
  for (const auto& m : kDefaults) table.setMessage(m.key, m.text);
  // The second copies take slots of their own; lookups through getMessages stop at the first slot
  // with a key, so they reach the first copies.
  for (size_t i = kRepeatFrom; i < std::size(kDefaults); ++i) table.setMessage(kDefaults[i].key, kDefaults[i].text);
  // Program messages come after both runs, so if the table fills up, the last of these are the
  // ones not stored.
  for (const auto& m : kProgramMessages) table.setMessage(m.key, m.text);
}

// Keys are compared exactly, letter case included, through the three lists in order; an unknown
// key gives "". A key present in two lists gets the text from the earlier list.
std::string BuiltInMessage(std::string_view key) {
  for (const auto& m : kDefaults)
    if (key == m.key) return m.text;
  for (const auto& m : kProgramMessages)
    if (key == m.key) return m.text;
  for (const auto& m : kMessagesBeyondTheTable)
    if (key == m.key) return m.text;
  return {};
}

// Pairs each key beyond the table with the text it shows now, in list order: its translation in
// the loaded language when that is non-empty, else its built-in English.
std::vector<std::pair<std::string, std::string>> MessagesBeyondTheTable() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : kMessagesBeyondTheTable) {
    // GetTranslation gives "" for a key without a translation, so an empty translation also shows
    // the English.
    std::string text = App().Languages.GetTranslation(m.key);
    out.emplace_back(m.key, text.empty() ? std::string(m.text) : text);
  }
  return out;
}

// Looks in the slot table first, then in the loaded language, then in the exact-case built-in
// text; an empty result moves on to the next source. Placeholders are filled last, so a
// translation must use the same placeholder names as the English to have them filled. A key found
// nowhere gives "".
std::string Message(const std::string& key, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string text = App().Languages.getMessages(key);
  if (text.empty()) text = App().Languages.GetTranslation(key);
  if (text.empty()) text = BuiltInMessage(key);
  return FillIn(text, values);
}

// Makes one pass from left to right. At each position the pairs are tried in the order given, and
// the first whose part starts there is replaced; inserted values are not scanned again. Parts
// match with their case. Example: "<done> of <size>" with {"<done>","3"} and {"<size>","9"} gives
// "3 of 9"; a placeholder with no pair stays in the text.
std::string FillIn(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool filled = false;
    for (const auto& [part, value] : values) {
      // compare with a count that runs past the text's end compares only what is left, so a part
      // cut off at the end does not match.
      if (text.compare(i, part.size(), part) == 0) {
        out += value;
        i += part.size();
        filled = true;
        break;
      }
    }
    // A byte where no part starts is copied as it is, which keeps multibyte UTF-8 characters
    // whole.
    if (!filled) out += text[i++];
  }
  return out;
}

// Both files sit in the program folder; ReadTranslationFile may fall back to the shipped folder
// for the translation file.
std::string TranslationFile() { return platform::ProgramFolder() + "/Localization.xml"; }
std::string TemplateFile() { return platform::ProgramFolder() + "/Localization.txt"; }

// Built once, on the first call (C++ initialises a function-local static only once, even across
// threads), and returned by reference for the rest of the program's life.
const std::vector<std::string>& TemplateWindowNames() {
  static const std::vector<std::string> names = {
      "Form8",
      "frmAbout",
      "frmAddFTP",
      "frmDecrypt",
      "frmEmailAdd",
      "frmExtract",
      "frmFilesAndDirectories",
      "frmFTPBrowse",
      "frmFTPNewFolder",
      "frmLanAdd",
      "frmPrefs2",
      "frmProcessing",
      "frmRestoreToNew",
      "frmRestoring",
      "frmSck",
      "frmSettings",
      "frmTimeStampSettings",
      "frmWarning",
      "frmWebsite",
      "frmWizard",
  };
  return names;
}

// The copy that ships with the program, read when the program folder holds no regular translation
// file.
std::string ShippedTranslationFile() { return platform::ShippedFolder() + "/Localization.xml"; }

// Returns the translation file's bytes, or nullopt when no regular file is found or the read
// fails. The program folder's file wins, and the shipped one is tried only when that name is not a
// regular file; a user file that exists but fails to read gives nullopt, not the shipped list.
std::optional<std::string> ReadTranslationFile() {
  std::string path = TranslationFile();
  // A new list still queued for writing is read once written.
  platform::AwaitPath(path, platform::kWriteWaitLimit);
  // Until an update or a translation of the user's own is stored, the list
  // that ships with the program holds the languages.
  if (!clsLanguages::LangFileExists(path)) path = ShippedTranslationFile();
  // Only a regular file is opened: a FIFO or device at this name would block
  // the reader.
  if (!clsLanguages::LangFileExists(path)) return std::nullopt;
  std::string bytes;
  // Any nonzero result from ReadWhole counts as a failure, and partly read bytes are not used.
  if (platform::fileops::ReadWhole(path, bytes) != 0) return std::nullopt;
  // A leading UTF-8 byte-order mark is dropped, so the text starts at its first real character.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return bytes;
}

// Calls visit for each language group in file order, passing the name found between its
// LANGUAGE_NAME tags. Returns true when the text is used up or visit asks to stop. Returns false
// when a group lacks its close tag or its name; groups before that one have already been visited.
// The open tag is matched without its closing ">", so anything may follow it.
bool WalkLanguageGroups(std::string_view text, const std::function<bool(const LanguageGroup&)>& visit) {
  static constexpr std::string_view kOpen = "<LANGUAGE_GROUP";
  static constexpr std::string_view kClose = "</LANGUAGE_GROUP>";
  size_t pos = 0;
  for (;;) {
    size_t start = FindNoCase(text, kOpen, pos);
    if (start == std::string_view::npos) return true;
    // The closing tag is looked for from the current position, not from the
    // group's start: a stray closing tag ahead of the group ends the walk.
    size_t end = FindNoCase(text, kClose, pos);
    // Gives false rather than true, so a caller can tell a broken file from a finished walk.
    if (end == std::string_view::npos || end < start) return false;
    // The group runs from its open tag up to, but not including, its close tag.
    std::string_view group = text.substr(start, end - start);
    // The next search starts past this close tag, so groups never overlap.
    pos = end + kClose.size();
    bool ok = false;
    // The group's first pair of name tags is used; tags with nothing between them give an empty
    // name.
    std::string_view name = between(group, "<LANGUAGE_NAME>", "</LANGUAGE_NAME>", ok);
    if (!ok) return false;
    // When visit returns false the walk ends with true, because a stop that was asked for is not
    // an error.
    if (!visit(LanguageGroup {std::string(name), group})) return true;
  }
}

// Compares the whole upper-cased forms through QString, so names that differ only in letter case,
// ASCII or not, count as equal.
bool SameLanguageName(const std::string& a, const std::string& b) {
  return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())).toUpper() ==
         QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())).toUpper();
}

// Searches byte by byte from `from`, with ASCII letters folded, and returns the match's offset
// within haystack, not from `from`. An empty needle matches at `from` itself, or gives npos when
// `from` is past the end.
size_t FindNoCase(std::string_view haystack, std::string_view needle, size_t from) {
  if (needle.empty()) return from <= haystack.size() ? from : std::string_view::npos;
  if (haystack.size() < needle.size()) return std::string_view::npos;
  // A start past the end makes the loop run zero times, giving npos.
  for (size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && foldAscii(haystack[i + k]) == foldAscii(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// Replaces every match from left to right, ignoring ASCII case; matches do not overlap and the
// inserted text is not searched again. Example: replacing "aa" with "b" in "aAa" gives "ba".
std::string ReplaceNoCase(std::string_view text, std::string_view what, std::string_view with) {
  // Without this guard an empty `what` would match at the same position forever.
  if (what.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = FindNoCase(text, what, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(with);
    pos = hit + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Upper-cases only the first character and leaves the rest as it is: "émile" becomes "Émile". Text
// that is empty, starts with a byte that cannot lead a UTF-8 sequence, or is cut off inside its
// first character comes back unchanged.
std::string UpperFirst(std::string text) {
  if (text.empty()) return text;
  auto b0 = static_cast<unsigned char>(text[0]);
  // The sequence length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx gives 2,
  // 1110xxxx gives 3 and 11110xxx gives 4. A continuation byte or any other value gives 0.
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || len > text.size()) return text;  // not UTF-8: leave it
  QString first = QString::fromUtf8(text.data(), static_cast<qsizetype>(len));
  std::u32string code = first.toStdU32String();
  // When the first len bytes do not decode to exactly one code point, the text is left alone.
  if (code.size() != 1) return text;
  // The simple mapping: one code point stays one code point, so "ß" keeps its
  // form instead of turning into "SS".
  char32_t upper = QChar::toUpper(code[0]);
  // A character with no upper case, such as a digit, returns the text without encoding it again.
  if (upper == code[0]) return text;
  QByteArray enc = QString::fromUcs4(&upper, 1).toUtf8();
  // The upper-case form may take a different number of bytes, so only the old first character's
  // len bytes are replaced.
  text.replace(0, len, enc.constData(), static_cast<size_t>(enc.size()));
  return text;
}

// Uses the same simple mapping as UpperFirst for every character; SameLanguageName uses QString's
// own upper-casing instead.
std::string UpperText(const std::string& text) {
  // Code point by code point, so the text keeps its length in characters.
  std::u32string code = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String();
  for (char32_t& c : code) c = QChar::toUpper(c);
  QByteArray b = QString::fromStdU32String(code).toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace modLanguages
