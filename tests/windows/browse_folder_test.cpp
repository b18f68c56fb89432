// The folder picker the windows show: the chosen path without what follows
// a NUL, Cancel leaving the folder alone, no picker without a start folder.
#include <string>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "foundation/paths_support.h"
#include "platform/MsgBox.h"
#include "windows/BrowseFolder.h"

using paths_support::ScopedEnv;

TEST(BrowseFolder, GivesThePathWithoutNul) {
  std::string folder = "unchanged";
  platform::msgbox_test::QueueFolder(std::nullopt);
  EXPECT_EQ(modBrowseFolder::BrowseForFolder(0, 64, folder, 0, "Pick"), 0);
  EXPECT_EQ(folder, "unchanged") << "Cancel leaves the folder alone";

  platform::msgbox_test::QueueFolder(std::string("/tmp/Temp\0\0junk", 15));
  EXPECT_EQ(modBrowseFolder::BrowseForFolder(0, 65, folder, 0, "Select a folder to restore selected archive:"), 0);
  EXPECT_EQ(folder, "/tmp/Temp");
  ASSERT_EQ(platform::msgbox_test::Records().size(), 2u);
  EXPECT_EQ(platform::msgbox_test::Records().back().title, "Select a folder to restore selected archive:");

  // No start folder to show: nothing appears, the folder stays.
  ScopedEnv home("HOME", testenv::Root() + "/no-such-home");
  ScopedEnv desktop("XDG_CONFIG_HOME", testenv::Root() + "/no-such-config");
  EXPECT_EQ(modBrowseFolder::BrowseForFolder(5, 64, folder, 0, "Pick"), 1208);
  EXPECT_EQ(modBrowseFolder::BrowseForFolder(0, 64, folder, 0, "Pick"), 1208);
  EXPECT_EQ(folder, "/tmp/Temp");
  EXPECT_EQ(platform::msgbox_test::Records().size(), 2u);
}
