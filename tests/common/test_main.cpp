// Shared main of every test executable: puts the program folder, the settings
// hives, the XDG folders and TMPDIR into a scratch folder, runs under the
// offscreen platform and never lets a message box block. Before every case
// those folders are emptied and the program-wide state is put back to its
// start, so a case sees nothing an earlier one left, whatever the order.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <linux/magic.h>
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
#include "foundation/RunFinished.h"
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
[[gnu::weak]] void SetRunFinished(bool value);
[[gnu::weak]] void SetRunFinishedListener(std::function<void()> listener);
namespace editor {
[[gnu::weak]] void ResetWizardItem();
}
namespace shell {
[[gnu::weak]] void ResetStartMode();
}
namespace modZip {
[[gnu::weak]] std::string& ZipMessageText();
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
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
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

int Run(const std::string& command, std::string* output) {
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
  platform::msgbox_test::Reset();
  platform::msgbox_test::Enable(true);
  platform::tray_test::Reset();
  platform::Forms::Reset();
  if (archive::ZpInit) archive::ZpInit({});
  if (archive::ZpSetOptions) archive::ZpSetOptions({});
  for (void (*reset)() : {ResetAppState, ResetSetState, ResetProgramStart, ResetErrorState, shell::ResetStartMode})
    if (reset) reset();
  if (SetRunFinishedListener) SetRunFinishedListener({});
  if (SetRunFinished) SetRunFinished(true);
  if (editor::ResetWizardItem) editor::ResetWizardItem();
  TestSet() = SetState {};
  if (modZip::ZipMessageText) modZip::ZipMessageText().clear();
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
