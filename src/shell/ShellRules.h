#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QUrl>

// The shell's rules that need no window: whether a close of the main window
// ends the program, where an address typed into the website window goes,
// which files a set's deletion removes, which texts a preference may hold
// and which downloaded translation files replace the old one.
namespace shell {

// Whether Restore is offered for a set: it has at least one version line
// the version picker lists, so the picker never opens empty.
bool HasVersionLine(const std::vector<std::string>& versionLines);

// Why the main window closes: 0 its close box, 1 the program unloads it,
// 2 the session ends (log-off, SIGHUP), 3 SIGTERM or SIGINT outside service mode.
enum CloseReason : int { kCloseBox = 0, kCloseUnload = 1, kCloseSessionEnd = 2, kCloseTerminate = 3 };

struct CloseInputs {
  int reason = kCloseBox;
  bool serviceMode = false;
  bool reallyExit = false;
  std::string alwaysExit = "0";  // chkAlwaysExit
  std::string noShow = "0";      // chkNoShow
};

struct CloseDecision {
  bool cancel = false;          // the close does not go on
  bool reallyExit = false;      // ReallyExit afterwards
  bool hide = false;            // hide the window to the tray (and disable Hide window)
  bool showReminder = false;    // show frmStillRunning
  bool sessionIgnored = false;  // a service keeps running through a session end
};

// The close rule. In service mode a session end or a terminate request is
// cancelled: only the service's Stop ends it, so its timers keep running.
CloseDecision DecideClose(const CloseInputs& in);

// Where the website window sends an address.
struct WebTarget {
  enum Kind { Browser, LocalPage, Refused } kind = Refused;
  QUrl url;
};
WebTarget RouteAddress(const std::string& typed);

// The files the Delete command removes for a set: data/<name>.sbd, its .bak
// copy (it holds the scrambled passwords), .sfl, .lst, the restore's list
// and the file lists of its versions that no other set's version names,
// each only when it is a regular file or a link (the link itself is
// removed, never its target). Nothing for a name ValidSetName refuses. The
// backups in the destinations stay. Returns the paths removed.
std::vector<std::string> DeleteSetFiles(const std::string& name);

// True when text may be stored in the preference key: CR, LF and NUL are
// refused in every text box but the folder box.
bool AcceptablePreferenceText(const std::string& key, const std::string& text);

// Why a text cannot be the value of a port or address preference (the SMTP
// and FTP ports, the sender and the test recipient), naming the box as
// `field`; nullopt when it can or the key has no such rule. A blank address
// means none is set.
std::optional<std::string> PreferenceRefusal(const std::string& key, const std::string& text,
                                             const std::string& field);

// A downloaded translation file as it is kept: cut at its first "<", then
// only when it holds "<TRANSLATION_ITEMS>", a later "</TRANSLATION_ITEMS>"
// and a whole named language group. Empty when it is refused.
std::string AcceptTranslation(const std::string& body);

// Replaces the translation file by text and CR LF through a temporary file
// and a rename (0600). False with the old file untouched when it cannot.
bool WriteTranslationFile(const std::string& accepted);

// The address the language update is fetched from: "http://", the website,
// "/Languages/", the product number and "/Localization.xml". Tests change
// the base.
std::string& LanguageUpdateBase();
std::string LanguageUpdateAddress();

// The user's configuration folder: $XDG_CONFIG_HOME when absolute, else
// ~/.config. The autostart entry and the service unit live below it.
std::string ConfigHome();

}  // namespace shell
