// Shared main of every test executable: puts the program folder, the settings
// hives, the XDG folders and TMPDIR into a scratch folder, runs under the
// offscreen platform and never lets a message box block. Before every case
// those folders are emptied and the program-wide state is put back to its
// start, so a case sees nothing an earlier one left, whatever the order.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <gtest/gtest.h>

#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/ProgramStart.h"
#include "platform/Checkpoint.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/FormModel.h"
#include "platform/MsgBox.h"
#include "platform/ProgramFolder.h"
#include "platform/SerialWriter.h"
#include "platform/ServiceMode.h"
#include "platform/TrayIcon.h"
#include "archive/ZipLib.h"
#include "engine/modZip.h"
#include "editor/WizardItem.h"
#include "shell/LoadedSet.h"
#include "shell/StartMode.h"
#include "testenv.h"
#include "test_set.h"

// This main links only the platform library, and each test executable links
// the subsystems it tests and those below them. The state of a higher
// subsystem is reset only where that subsystem is linked: these weak
// references stay null in an executable without it. (The headers above make
// the compiler check that each one names the real function.)
[[gnu::weak]] void ResetAppState();
[[gnu::weak]] void ResetSetState();
[[gnu::weak]] void ResetProgramStart();
[[gnu::weak]] void ResetErrorState();
namespace editor {
[[gnu::weak]] void ResetWizardItem();
}
namespace shell {
[[gnu::weak]] void ResetStartMode();
}
namespace archive {
[[gnu::weak]] std::int32_t ZpInit(const ZipCallbacks& callbacks);
[[gnu::weak]] std::int32_t ZpSetOptions(const ZipOptions& options);
}  // namespace archive

SetState& TestSet() {
  static SetState set;
  return set;
}

namespace testenv {
namespace {
std::string g_root;
std::string g_home;
int g_counter = 0;
}  // namespace

const std::string& Root() { return g_root; }
const std::string& Home() { return g_home; }

std::string MakeScratchFolder(const std::string& hint) {
  std::string path = g_root + "/scratch-" + hint + "-" + std::to_string(++g_counter);
  platform::fileops::RemoveTree(path);
  if (::mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + path);
  return path;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f << data;
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  if (platform::fileops::ReadWhole(path, bytes) != 0) throw std::runtime_error("cannot read " + path);
  return bytes;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

namespace {

// A command line the shell would take as one plain command: words of
// unquoted safe characters and single-quoted parts, leading NAME=value
// assignments and a trailing 2>&1. Anything else (pipes, lists, other
// redirections, expansions, globs) is left to the shell.
struct PlainCommand {
  std::vector<std::string> assignments;
  std::vector<std::string> words;
  bool errorsToOutput = false;
};

bool SafeUnquoted(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("@%+=:,./-_", c) != nullptr;
}

std::optional<PlainCommand> ParsePlain(const std::string& command) {
  PlainCommand out;
  // Each word's text and how much of it came before its first quote.
  std::vector<std::pair<std::string, size_t>> words;
  size_t i = 0;
  while (true) {
    while (i < command.size() && command[i] == ' ') ++i;
    if (i == command.size()) break;
    if (command.compare(i, 4, "2>&1") == 0 && (i + 4 == command.size() || command[i + 4] == ' ')) {
      // Only as the last word.
      if (command.find_first_not_of(' ', i + 4) != std::string::npos) return std::nullopt;
      out.errorsToOutput = true;
      break;
    }
    std::string word;
    size_t unquoted = std::string::npos;
    while (i < command.size() && command[i] != ' ') {
      const char c = command[i];
      if (c == '\'') {
        const size_t end = command.find('\'', i + 1);
        if (end == std::string::npos) return std::nullopt;
        if (unquoted == std::string::npos) unquoted = word.size();
        word.append(command, i + 1, end - i - 1);
        i = end + 1;
      } else if (SafeUnquoted(c)) {
        word += c;
        ++i;
      } else {
        return std::nullopt;
      }
    }
    words.emplace_back(word, unquoted == std::string::npos ? word.size() : unquoted);
  }
  size_t at = 0;
  for (; at < words.size(); ++at) {
    const std::string& w = words[at].first;
    const size_t eq = w.find('=');
    if (eq == std::string::npos || eq == 0 || eq >= words[at].second) break;
    bool name = !std::isdigit(static_cast<unsigned char>(w[0]));
    for (size_t k = 0; k < eq; ++k)
      name = name && (std::isalnum(static_cast<unsigned char>(w[k])) || w[k] == '_');
    if (!name) break;
    if (w.compare(0, eq + 1, "PATH=") == 0) return std::nullopt;  // the lookup would differ
    out.assignments.push_back(w);
  }
  for (; at < words.size(); ++at) out.words.push_back(words[at].first);
  // Words the shell itself answers.
  static const char* const kShellWords[] = {
      "cd",    "exit",  "exec",  "export",   "set",     "unset", "eval",  ".",    ":",     "if",    "then",
      "else",  "elif",  "fi",    "while",    "until",   "for",   "do",    "done", "case",  "esac",  "return",
      "shift", "trap",  "umask", "ulimit",   "read",    "wait",  "alias", "command", "type", "hash", "times",
      "readonly", "local", "getopts", "break", "continue", "{", "}"};
  if (out.words.empty()) return std::nullopt;
  for (const char* w : kShellWords)
    if (out.words[0] == w) return std::nullopt;
  return out;
}

// Runs a plain command without a shell: as the shell would run it, a
// process of its own with the assignments in its environment.
int RunPlain(const PlainCommand& plain, std::string* output) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& a : plain.assignments) replaced = replaced || a.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), plain.assignments.begin(), plain.assignments.end());
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = plain.words;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (plain.errorsToOutput) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR) break;
    }
  }
  ::close(fds[0]);
  if (output) *output = out;
  if (rc != 0) return 127;  // as the shell answers a command it cannot run
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Most commands the tests run are one plain command; those start without a
// shell in between (half the processes a run of the suite started were
// shells).
int Run(const std::string& command, std::string* output) {
  if (const auto plain = ParsePlain(command)) return RunPlain(*plain, output);
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testenv

namespace {

// The folders every case finds empty, and the environment variables that
// point at them.
const char* const kFolders[][2] = {
    {"QUILLON_HOME", "/home"},
    {"XDG_CONFIG_HOME", "/config"},
    {"XDG_DATA_HOME", "/data"},
    {"TMPDIR", "/tmp"},
    // Nothing ships unless a case puts it there; the build's own shipped
    // files are checked where the build puts them.
    {"QUILLON_SHARE_DIR", "/share"},
};

// Qt's own runtime folder lives as long as the process: it is Qt's state,
// not the program's.
const char* const kQtRuntime = "/runtime";

// Variables a case may change for itself; each case starts with the value
// the process started with.
const char* const kRestoredVariables[] = {"HOME", "QUILLON_THREADS", "QT_QPA_PLATFORM", "TZ",
                                          "LANG", "LC_ALL",          "RES_OPTIONS"};

struct SavedVariable {
  std::string name;
  std::optional<std::string> value;
};
std::vector<SavedVariable> g_saved;

void SaveVariables() {
  for (const char* name : kRestoredVariables) {
    const char* v = std::getenv(name);
    g_saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
}

// Empty program folder, hives, data and temporary folders, and the
// variables pointing at them as at the start. Scratch folders of earlier
// cases go too.
void FreshFolders() {
  for (const auto& entry : std::filesystem::directory_iterator(testenv::g_root))
    if (entry.path() != testenv::g_root + kQtRuntime) platform::fileops::RemoveTree(entry.path().string());
  for (const auto& [variable, sub] : kFolders) {
    const std::string path = testenv::g_root + sub;
    if (::mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + path);
    ::setenv(variable, path.c_str(), 1);
  }
  for (const auto& v : g_saved) {
    if (v.value) ::setenv(v.name.c_str(), v.value->c_str(), 1);
    else ::unsetenv(v.name.c_str());
  }
  ::tzset();
  // The instance lock of the folder just removed goes with it.
  platform::ReleaseInstanceLock();
  platform::ResetProgramFolderCache();
}

// Puts every program-wide state back to its start.
void ResetProgramState() {
  platform::UseRealClock();
  platform::ServiceMode = false;
  platform::fileops::ClearFaults();
  platform::SetHoldHook({});
  platform::msgbox_test::Reset();
  platform::msgbox_test::Enable(true);
  platform::tray_test::Reset();
  platform::Forms::Reset();
  if (archive::ZpInit) archive::ZpInit({});
  if (archive::ZpSetOptions) archive::ZpSetOptions({});
  for (void (*reset)() : {ResetAppState, ResetSetState, ResetProgramStart, ResetErrorState, shell::ResetStartMode})
    if (reset) reset();
  if (editor::ResetWizardItem) editor::ResetWizardItem();
  TestSet() = SetState {};
}

class ResetListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    // No save of an earlier case is left to land in this one's folders.
    platform::DrainWriter();
    platform::SetWriterGate({});
    FreshFolders();
    ResetProgramState();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    platform::DrainWriter();
    platform::fileops::ClearFaults();
  }
};

}  // namespace

// Where the process's scratch folder goes: $QUILLON_TEST_TMP when set, else
// the memory file system at /dev/shm when there is one to write in with
// room for every test process at once (a container's may hold only 64 MB),
// else /tmp. The cases make and flush many small files; on a disk every
// flush waits for the device, which says nothing about the code under test.
static std::string ScratchBase() {
  if (const char* chosen = std::getenv("QUILLON_TEST_TMP"); chosen && *chosen) return chosen;
  constexpr unsigned long long kRoom = 1ULL << 30;  // the suite at -j8 peaks near 100 MB
  struct statfs fs {};
  if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC &&
      static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_bsize) >= kRoom &&
      ::access("/dev/shm", W_OK | X_OK) == 0)
    return "/dev/shm";
  return "/tmp";
}

int main(int argc, char** argv) {
  std::string pattern = ScratchBase() + "/quillon-test-XXXXXX";
  char* templ = pattern.data();
  if (!::mkdtemp(templ)) {
    std::perror("mkdtemp");
    return 2;
  }
  testenv::g_root = templ;
  testenv::g_home = testenv::g_root + "/home";
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string runtime = testenv::g_root + kQtRuntime;
  ::mkdir(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  SaveVariables();
  FreshFolders();

  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
  platform::msgbox_test::SetUnexpectedHook(
      [](const std::string& what) { ADD_FAILURE() << "unexpected dialog: " << what; });

  int rc;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
    platform::DrainWriter();
  }
  if (!std::getenv("QUILLON_KEEP_TEST_FOLDER")) platform::fileops::RemoveTree(testenv::g_root);
  return rc;
}
