#pragma once

#include <functional>
#include <string>

#include <QObject>

class QSocketNotifier;

// The service control: the stored "Active" setting that asks for a service
// start, the service's event log, the signals that stand for the service
// manager's requests, and the systemd user unit that runs the program as a
// service.
namespace shell {

// The setting "Active" lives in the machine hive (shared by the service and
// the desktop copy) under this key; the section is the key itself.
inline constexpr const char* kServiceKey = "SOFTWARE\\Quillon Software\\Quillon\\Service";

// The stored text of key in the service's section, or def.
std::string GetServiceSetting(const std::string& section, const std::string& key, const std::string& def);
// Stores "1" or "0" under "Active"; false with the reason when it cannot.
bool SetServiceActive(bool on, std::string& reason);

// Writes "<3>" and text, CR and LF made blanks, as one line to the service's
// log (stderr, which the journal keeps). Tests catch the lines instead.
void LogServiceEvent(int number16, int number32, const std::string& text);
std::function<void(const std::string&)>& ServiceEventSink();

// The service's name as the service manager knows it, and the unit of the
// name an earlier build installed.
inline constexpr const char* kServiceUnitName = "Quillon-lite.service";
inline constexpr const char* kOldServiceUnitName = "quillon.service";
// What the service manager shows for the service: the unit's description.
inline constexpr const char* kServiceDisplayName = "Quillon Lite, The Ultimate Backup Solution";

// The unit file's path: $XDG_CONFIG_HOME/systemd/user/Quillon-lite.service;
// the old name's beside it.
std::string ServiceUnitPath();
std::string OldServiceUnitPath();

// One argument of a unit's command or environment, in double quotes: "\",
// "\"" and "%" become "\\", "\\\"" and "%%"; an argument of ExecStart
// (inExecStart) also has "$" written "$$". Empty with the reason when the text holds a control character.
bool QuoteUnitWord(const std::string& text, bool inExecStart, std::string& out, std::string& reason);

// The unit that runs executable with "/s" on the program folder home. A
// path with a double quote or a backslash, which systemd refuses as a
// command, is started through /usr/bin/env.
bool ServiceUnitText(const std::string& executable, const std::string& home, std::string& unit, std::string& reason);

// The two commands of the command line. Each prints what it did (or why it
// could not) and returns the exit code. Both take away a unit of the old
// name that this program wrote (its description and command say so), and
// the link that enabled it; a file of that name that is not such a unit
// stays.
int InstallService(const std::string& executable, std::string& out, std::string& err);
int RemoveService(std::string& out, std::string& err);

// True while the unit file is in place and "Active" is "1": what the switches show.
bool ServiceModeInstalled();

// What the user's service manager says of the unit: systemd's own words
// for `systemctl --user is-active` ("active", "inactive", "failed", ...)
// and `is-enabled` ("enabled", "disabled", ...). An answer it could not
// give is empty, with the reason.
struct ServiceUnitState {
  std::string active;
  std::string enabled;
  std::string reason;
  // True while a service process is up (starting, running or stopping).
  bool Running() const;
};
// Asks the user's service manager, waiting a limited time. Tests put their
// own answer here.
std::function<ServiceUnitState()>& AskServiceUnit();

// Stops and disables a running service unit through the user's service
// manager, waiting a limited time; false with the reason when it could not.
// Tests put their own stand-in here.
std::function<bool(std::string& reason)>& StopServiceUnit();

// Signals reach the event loop through a pipe that the handler writes the
// signal number into. One instance, made in main before any window.
class SignalBridge : public QObject {
  Q_OBJECT
 public:
  explicit SignalBridge(QObject* parent = nullptr);
  ~SignalBridge() override;
  static SignalBridge* Instance();

 signals:
  void signalReceived(int signo);

 private:
  void readPipe();
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace shell
