// Shared main of every test executable: puts the program folder, the settings
// hives, the XDG folders and TMPDIR into a fresh scratch folder, runs under the
// offscreen platform and never lets a message box block.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/MsgBox.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceMode.h"
#include "testenv.h"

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

// Puts every process-wide stand-in back to its start between tests.
class ResetListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    platform::UseRealClock();
    platform::ServiceMode = false;
    platform::fileops::ClearFaults();
    platform::msgbox_test::Reset();
    platform::msgbox_test::Enable(true);
  }
  void OnTestEnd(const testing::TestInfo&) override { platform::fileops::ClearFaults(); }
};

}  // namespace

int main(int argc, char** argv) {
  char templ[] = "/tmp/quillon-test-XXXXXX";
  if (!::mkdtemp(templ)) {
    std::perror("mkdtemp");
    return 2;
  }
  testenv::g_root = templ;
  testenv::g_home = testenv::g_root + "/home";
  for (const char* sub : {"/home", "/config", "/data", "/tmp", "/share"})
    ::mkdir((testenv::g_root + sub).c_str(), 0700);
  ::setenv("QUILLON_HOME", testenv::g_home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (testenv::g_root + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (testenv::g_root + "/data").c_str(), 1);
  ::setenv("TMPDIR", (testenv::g_root + "/tmp").c_str(), 1);
  // Nothing ships unless a test puts it there; the build's own shipped files
  // are checked where the build puts them.
  ::setenv("QUILLON_SHARE_DIR", (testenv::g_root + "/share").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  platform::ResetProgramFolderCache();

  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
  platform::msgbox_test::SetUnexpectedHook(
      [](const std::string& what) { ADD_FAILURE() << "unexpected dialog: " << what; });

  int rc;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  if (!std::getenv("QUILLON_KEEP_TEST_FOLDER")) platform::fileops::RemoveTree(testenv::g_root);
  return rc;
}
