// Where the program keeps its state: beside the executable only in the build
// tree or where it already did; an installed program in the user's data
// folder; $QUILLON_HOME over everything.
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"

namespace {

// Each case fills a fresh bin folder. bin itself is chosen when it holds the build tree's cache
// file, a data folder with a .sbd set file, or quillon.lock. Otherwise the result is quillon under
// XDG_DATA_HOME, whose trailing slash is not doubled.
TEST(ProgramFolder, TheBuildTreeOrAnEarlierProgramFolderElseTheUsersDataFolder) {
  const std::string data = testenv::MakeScratchFolder("xdg");
  const struct {
    const char* what;
    std::function<void(const std::string& bin)> make;
    bool beside;
  } cases[] = {
      {"an installed program", [](const std::string&) {}, false},
      {"the build tree", [](const std::string& bin) { testenv::WriteFile(bin + "/CMakeCache.txt", "# cache\n"); },
       true},
      {"an installed program with its sets beside it",
       [](const std::string& bin) {
         ASSERT_EQ(platform::fileops::MakeFolders(bin + "/data", 0700, 0755), 0);
         testenv::WriteFile(bin + "/data/Documents.sbd", "<GENERAL>\r\n");
       },
       true},
      {"an installed program that ran there before",
       [](const std::string& bin) { testenv::WriteFile(bin + "/quillon.lock", ""); }, true},
      {"a data folder of someone else's",
       [](const std::string& bin) {
         // A data folder holding no set file does not count.
         ASSERT_EQ(platform::fileops::MakeFolders(bin + "/data", 0700, 0755), 0);
         testenv::WriteFile(bin + "/data/notes.txt", "mine");
       },
       false},
      {"a set file's name on a folder",
       [](const std::string& bin) { ASSERT_EQ(platform::fileops::MakeFolders(bin + "/data/x.sbd", 0700, 0755), 0); },
       false},
  };
  ::unsetenv("QUILLON_HOME");
  ::setenv("XDG_DATA_HOME", (data + "/").c_str(), 1);
  // QUILLON_HOME is unset above, so only bin's contents decide.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bin = testenv::MakeScratchFolder("bin");
    c.make(bin);
    EXPECT_EQ(platform::ProgramFolderBeside(bin), c.beside ? bin : data + "/quillon");
  }

  // No XDG_DATA_HOME: ~/.local/share/quillon.
  ::unsetenv("XDG_DATA_HOME");
  const std::string home = testenv::MakeScratchFolder("home");
  ::setenv("HOME", home.c_str(), 1);
  // Without XDG_DATA_HOME the data folder falls back to $HOME/.local/share.
  EXPECT_EQ(platform::ProgramFolderBeside(testenv::MakeScratchFolder("bin")), home + "/.local/share/quillon");

  // QUILLON_HOME wins, also over a build tree.
  const std::string chosen = testenv::MakeScratchFolder("chosen");
  ::setenv("QUILLON_HOME", (chosen + "/").c_str(), 1);
  const std::string build = testenv::MakeScratchFolder("build");
  testenv::WriteFile(build + "/CMakeCache.txt", "# cache\n");
  // QUILLON_HOME, set with a trailing slash, comes back without it and wins over a build tree.
  EXPECT_EQ(platform::ProgramFolderBeside(build), chosen);
  // ProgramFolder keeps its first answer, so the cache is reset to make it read the current
  // environment.
  platform::ResetProgramFolderCache();
  EXPECT_EQ(platform::ProgramFolder(), chosen);
}

}  // namespace
