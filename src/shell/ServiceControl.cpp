/*
 * Keeps the service's "Active" setting in the machine hive store, writes service events to stderr
 * or a replaceable sink, writes and removes the systemd user unit that runs the program with "/s",
 * asks systemctl about that unit while the event loop keeps running, and carries POSIX signals
 * into the Qt event loop through a pipe. InstallService builds the unit text through
 * ServiceUnitText and QuoteUnitWord, writes the file, then stores "Active"; RemoveService does the
 * two steps in the opposite order. ServiceModeInstalled needs both the file and "Active" equal to
 * "1". The signal handler and SignalBridge share the pipe held in g_pipe.
 */
#include "shell/ServiceControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QProcess>
#include <QStringList>
#include <QSocketNotifier>

#include "platform/FileOps.h"
#include "platform/SerialWriter.h"
#include "platform/ProgramFolder.h"
#include "platform/PumpUntil.h"
#include "platform/RegStore.h"
#include "platform/TextUtil.h"
#include "shell/ShellRules.h"

namespace shell {
namespace {

// The pipe's read and write ends, -1 until it is made. The first SignalBridge creates them and no
// code here closes them.
int g_pipe[2] = {-1, -1};
SignalBridge* g_bridge = nullptr;

// Calls only write() and saves and restores errno, so the code the signal interrupted finds its
// own errno again. The signal number is cut to one byte; each of the five hooked signals fits in
// one.
void onSignal(int signo) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  // The write end is non-blocking, so a full pipe drops the byte rather than stalling the handler.
  // The result is ignored because a handler has no way to report a failed write.
  if (g_pipe[1] >= 0) [[maybe_unused]]
    ssize_t n = ::write(g_pipe[1], &b, 1);
  errno = saved;
}

}  // namespace

std::string GetServiceSetting(const std::string& section, const std::string& key, const std::string& def) {
  platform::RegStore store(platform::RegStore::MachineHivePath());
  // An empty section means the service key itself. The section "X" reads kServiceKey followed by
  // "\X".
  const std::string path = section.empty() ? std::string(kServiceKey) : std::string(kServiceKey) + "\\" + section;
  platform::RegValue v;
  // A missing value, a value that cannot be read, or a value that is not a string all give def.
  if (store.QueryValue(path, key, v) != platform::kRegOk || v.type != platform::REG_SZ) return def;
  return v.data;
}

bool SetServiceActive(bool on, std::string& reason) {
  platform::RegStore store(platform::RegStore::MachineHivePath());
  if (store.SetString(kServiceKey, "Active", on ? "1" : "0") == platform::kRegOk) return true;
  // When the store gives no error text, a general reason is used so that the caller always has
  // some reason.
  reason = store.LastErrorText().empty() ? "the settings store cannot be written" : store.LastErrorText();
  return false;
}

std::function<void(const std::string&)>& ServiceEventSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

// The two numbers play no part here; only the text is used.
void LogServiceEvent(int, int, const std::string& text) {
  // journald reads a leading "<3>" on stderr as priority 3, which is the error level.
  std::string line = "<3>" + text;
  // CR and LF become blanks so that one event always stays one log line.
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  // With a sink set, the line goes to the sink without a newline and nothing is written to stderr.
  if (ServiceEventSink()) {
    ServiceEventSink()(line);
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {

std::string unitFolder() { return shell::ConfigHome() + "/systemd/user"; }

// The description the old name's unit carried; with its command, it marks a
// unit this program wrote.
constexpr const char* kOldDescription = "Description=Quillon backup sets run on their schedule without a window\n";

bool isOurOldUnit(const std::string& path) {
  struct stat st {};
  // Rejects anything that is not a regular file, or that is larger than 64 KiB, before reading it.
  if (platform::fileops::Stat(path, st, false) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64 * 1024) return false;
  std::string text;
  if (platform::fileops::ReadWhole(path, text) != 0) return false;
  // The file must begin with "[Unit]" and the old description, and must contain an ExecStart line
  // and a " /s" line ending.
  return text.rfind(std::string("[Unit]\n") + kOldDescription, 0) == 0 && text.find(" /s\n") != std::string::npos &&
         text.find("\nExecStart=") != std::string::npos;
}

// Takes away the old name's unit this program wrote and the link that
// enabled it (a link to that file only); says what it did in `out`.
void removeOldUnit(std::string& out) {
  const std::string old = OldServiceUnitPath();
  if (!isOurOldUnit(old)) return;
  const std::string wants = unitFolder() + "/default.target.wants/" + kOldServiceUnitName;
  char target[4096];
  // readlink does not end its result with a NUL, so the string is built from n. The link is
  // removed only when it points exactly at the old unit; a link pointing anywhere else stays.
  const ssize_t n = ::readlink(wants.c_str(), target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == old) platform::fileops::RemoveFile(wants);
  // When the old unit cannot be removed, nothing is added to out.
  if (platform::fileops::RemoveFile(old) != 0) return;
  out += std::string("Removed ") + old + ", the unit of the service's old name.\n" +
         "Stop a service of that name still running with:\n"
         "  systemctl --user stop " + kOldServiceUnitName + "\n";
}

}  // namespace

std::string ServiceUnitPath() { return unitFolder() + "/" + kServiceUnitName; }
std::string OldServiceUnitPath() { return unitFolder() + "/" + kOldServiceUnitName; }

bool QuoteUnitWord(const std::string& text, bool inExecStart, std::string& out, std::string& reason) {
  if (platform::HoldsControlByte(text)) {
    reason = "it holds a control character";
    return false;
  }
  // Example: the text a%b$c with inExecStart set gives "a%%b$$c", and a\b gives "a\\b".
  out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$' && inExecStart) out += '$';
    out += c;
  }
  out += '"';
  return true;
}

bool ServiceUnitText(const std::string& executable, const std::string& home, std::string& unit, std::string& reason) {
  std::string exe, homeWord;
  // systemd takes the command's own path literally ("$$" would stay two
  // characters) and refuses one holding a double quote or a backslash; such
  // a path goes to env as an argument, where the escapes apply.
  const bool direct = executable.find_first_of("\"\\") == std::string::npos;
  if (!QuoteUnitWord(executable, !direct, exe, reason)) {
    reason = "The program's path cannot go into a unit: " + reason;
    return false;
  }
  // Example: the path /opt/a"b becomes /usr/bin/env "/opt/a\"b". Here the path is an argument, so
  // any "$" in it was doubled.
  if (!direct) exe = "/usr/bin/env " + exe;
  // Environment= is not ExecStart, so "$" is not doubled here.
  if (!QuoteUnitWord("QUILLON_HOME=" + home, false, homeWord, reason)) {
    reason = "The program folder cannot go into a unit: " + reason;
    return false;
  }
  // QT_QPA_PLATFORM=offscreen lets the program start under the service manager without a display.
  unit =
      "[Unit]\n"
      "Description=" +
      std::string(kServiceDisplayName) +
      "\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart=" +
      exe +
      " /s\n"
      "Environment=" +
      homeWord +
      " \"QT_QPA_PLATFORM=offscreen\"\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n";
  return true;
}

int InstallService(const std::string& executable, std::string& out, std::string& err) {
  std::string unit, reason;
  if (!ServiceUnitText(executable, platform::ProgramFolder(), unit, reason)) {
    err = reason + "\n";
    return 1;
  }
  const std::string path = ServiceUnitPath();
  // Missing folders on the way to the unit are created with mode 0700.
  if (int e = platform::fileops::MakeFolders(platform::fileops::FolderOf(path), 0700)) {
    err = "Cannot create the folder of " + path + ": " + std::strerror(e) + "\n";
    return 1;
  }
  if (const platform::Failure f = platform::WriteWholeAwaited(path, unit, 0644); f.failed()) {
    // Reports the errno text when the failure carries an errno, and its own message when it does
    // not.
    err = "Cannot write " + path + ": " + (f.err ? std::strerror(f.err) : f.what) + "\n";
    return 1;
  }
  // "Active" is stored only after the file is in place. If storing fails, the file is removed, so
  // the file and the setting do not disagree.
  if (!SetServiceActive(true, reason)) {
    platform::fileops::RemoveFile(path);
    err = "Cannot store the service setting: " + reason + "\n";
    return 1;
  }
  out.clear();
  // Any note about removing the old unit comes before the note about the write.
  removeOldUnit(out);
  out += "Wrote " + path +
         "\n"
         "Start the service with:\n"
         "  systemctl --user daemon-reload\n"
         "  systemctl --user enable --now " +
         std::string(kServiceUnitName) +
         "\n"
         "To keep it running while you are logged out:\n"
         "  loginctl enable-linger \"$USER\"\n";
  return 0;
}

int RemoveService(std::string& out, std::string& err) {
  const std::string path = ServiceUnitPath();
  // The unit goes first: while it stays, so does "Active", and the switch
  // keeps showing a service that would still start.
  const int e = platform::fileops::RemoveFile(path);
  // A unit that is already gone (ENOENT) counts as removed, so running the remove again still
  // clears "Active".
  if (e != 0 && e != ENOENT) {
    err = "Cannot remove " + path + ": " + std::strerror(e) + "\n";
    return 1;
  }
  std::string reason;
  if (!SetServiceActive(false, reason)) {
    err = "Cannot store the service setting: " + reason + "\n";
    return 1;
  }
  out.clear();
  removeOldUnit(out);
  out += "Removed " + path +
         "\n"
         "Stop a running service with:\n"
         "  systemctl --user disable --now " +
         std::string(kServiceUnitName) + "\n";
  return 0;
}

bool ServiceModeInstalled() {
  struct stat st {};
  return platform::fileops::Stat(ServiceUnitPath(), st) == 0 && S_ISREG(st.st_mode) &&
         GetServiceSetting("", "Active", "0") == "1";
}

namespace {

// Runs systemctl with a fixed argument list (no shell, no text from
// outside), the window's events going on meanwhile. False with the reason
// when it could not be started or did not end in time; otherwise its exit
// code and its first line of output.
bool runSystemctl(const QStringList& args, std::chrono::seconds limit, int& exitCode, std::string& firstLine,
                  std::string& reason) {
  QProcess systemctl;
  // Runs the program directly with its argument list; no shell reads the arguments.
  systemctl.start("systemctl", args);
  if (!systemctl.waitForStarted(5000)) {
    reason = "systemctl could not be started: " + systemctl.errorString().toStdString();
    return false;
  }
  // pumpUntil keeps the window's events going while it waits for the process to end, up to limit.
  const bool ended = platform::pumpUntil([&] { return systemctl.state() == QProcess::NotRunning; }, limit);
  if (!ended) {
    // A process that is still running is killed, then given one second to end.
    systemctl.kill();
    systemctl.waitForFinished(1000);
    reason = "systemctl did not finish within " + std::to_string(limit.count()) + " seconds";
    return false;
  }
  if (systemctl.exitStatus() != QProcess::NormalExit) {
    reason = "systemctl ended abnormally";
    return false;
  }
  exitCode = systemctl.exitCode();
  // Only the first line, and only so much of it: the words it is read for are short.
  firstLine =
      QString::fromLocal8Bit(systemctl.readAllStandardOutput().left(256)).section('\n', 0, 0).trimmed().toStdString();
  // The error output is returned as reason even when the run succeeds; StopServiceUnit clears it
  // on success.
  reason = QString::fromLocal8Bit(systemctl.readAllStandardError().left(1024)).trimmed().toStdString();
  return true;
}

}  // namespace

bool ServiceUnitState::Running() const {
  return active == "active" || active == "activating" || active == "reloading" || active == "deactivating";
}

std::function<ServiceUnitState()>& AskServiceUnit() {
  // Built once, on the first call. Tests assign their own function through the returned reference.
  static std::function<ServiceUnitState()> ask = [] {
    ServiceUnitState state;
    // Both answer with a word on their output whatever their exit code
    // ("inactive" comes with 3); no word means systemd could not answer.
    for (auto [verb, word] : {std::pair {"is-active", &state.active}, std::pair {"is-enabled", &state.enabled}}) {
      int code = 0;
      std::string line, reason;
      // A run that ends without a first line counts as no answer, whatever the exit code.
      if (!runSystemctl({"--user", verb, kServiceUnitName}, std::chrono::seconds(10), code, line, reason) ||
          line.empty()) {
        if (state.reason.empty()) state.reason = reason.empty() ? "systemctl gave no answer" : reason;
        continue;
      }
      *word = line;
    }
    return state;
  };
  return ask;
}

std::function<bool(std::string& reason)>& StopServiceUnit() {
  static std::function<bool(std::string&)> stop = [](std::string& reason) {
    int code = 0;
    std::string line;
    // The window's thread keeps its events going while the service ends.
    if (!runSystemctl({"--user", "disable", "--now", kServiceUnitName}, std::chrono::seconds(30), code, line, reason))
      return false;
    // A non-zero exit fails. The reason is systemctl's error output or, when that is empty, the
    // exit code.
    if (code != 0) {
      if (reason.empty()) reason = "systemctl ended with " + std::to_string(code);
      return false;
    }
    reason.clear();
    return true;
  };
  return stop;
}

SignalBridge::SignalBridge(QObject* parent) : QObject(parent) {
  // Only the first instance creates the pipe. If pipe2 fails, both ends stay -1, no handler is
  // installed, and Instance() still returns this object.
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  if (g_pipe[0] >= 0) {
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readPipe(); });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls the signal interrupts resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) ::sigaction(s, &sa, nullptr);
  }
  g_bridge = this;
}

SignalBridge::~SignalBridge() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  // Puts back the default action for each of the five signals; the pipe itself stays open.
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) ::sigaction(s, &sa, nullptr);
  if (g_bridge == this) g_bridge = nullptr;
}

SignalBridge* SignalBridge::Instance() { return g_bridge; }

void SignalBridge::readPipe() {
  unsigned char b[64];
  ssize_t n;
  // Reads until the pipe is empty; since the pipe is non-blocking, read then returns -1 and the
  // loop ends. Each byte read emits one signalReceived.
  while ((n = ::read(g_pipe[0], b, sizeof b)) > 0)
    for (ssize_t i = 0; i < n; ++i) emit signalReceived(b[i]);
}

}  // namespace shell
