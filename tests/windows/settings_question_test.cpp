// A preference a window cannot save: the window asks the user what to do,
// in the store's own words about the settings file.
#include <string>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "foundation/AppState.h"
#include "foundation/modRegistry.h"
#include "platform/FileOps.h"
#include "platform/MsgBox.h"
#include "platform/ProgramFolder.h"
#include "windows/SettingsQuestion.h"

namespace mb = platform::msgbox_test;

namespace {

std::string machineHive() { return platform::ProgramFolder() + "/settings/machine.reg"; }

class SettingsQuestion : public testing::Test {
 protected:
  void SetUp() override {
    ResetAppState();
    platform::fileops::RemoveTree(platform::ProgramFolder() + "/settings");
    platform::fileops::RemoveTree(testenv::Root() + "/config/quillon");
  }
  void TearDown() override {
    platform::fileops::RemoveTree(platform::ProgramFolder() + "/settings");
    ResetAppState();
  }

  // Puts a regular file where the machine hive's folder belongs, so that
  // every write fails for real (the tests run as root in CI).
  static void blockMachineHive() { testenv::WriteFile(platform::ProgramFolder() + "/settings", "in the way"); }
};

}  // namespace

TEST_F(SettingsQuestion, FailedWriteAsksAndRetryAsksAgain) {
  blockMachineHive();
  mb::QueueAnswer(platform::vbRetry);
  mb::QueueAnswer(platform::vbAbort);
  windows::SaveRegistrySettingAsking("Quillon", "Settings", "txtPort", "2121");
  ASSERT_EQ(mb::Records().size(), 2u);
  const auto& box = mb::Records()[0];
  EXPECT_EQ(box.title, "Permission Denied");
  EXPECT_EQ(box.buttons, platform::vbAbortRetryIgnore) << "no icon";
  // The box names the settings file, why it failed and the folder to check;
  // there is no registry to send the user to.
  EXPECT_EQ(box.prompt.rfind("Quillon cannot write its settings file " + machineHive() + " (", 0), 0u) << box.prompt;
  EXPECT_NE(box.prompt.find("Not a directory"), std::string::npos) << box.prompt;
  EXPECT_NE(box.prompt.find("Check that the folder " + platform::ProgramFolder() +
                            "/settings exists and that this "
                            "user account may write to it"),
            std::string::npos)
      << box.prompt;
  EXPECT_EQ(box.prompt.find("registry"), std::string::npos) << box.prompt;
  EXPECT_NE(box.prompt.find("please press 'Ignore'."), std::string::npos);
  EXPECT_EQ(modRegistry::GetUserSetting("Quillon", "Settings", "IgnorePermissionDeniedError", "0"), "0");

  // Nobody is asked while the program starts hidden.
  App().StartHidden = true;
  windows::SaveRegistrySettingAsking("Quillon", "Settings", "txtPort", "2121");
  EXPECT_EQ(mb::Records().size(), 2u) << "no question while hidden";
  App().StartHidden = false;

  platform::fileops::RemoveFile(platform::ProgramFolder() + "/settings");
  EXPECT_EQ(modRegistry::GetRegistrySetting("Quillon", "Settings", "txtPort", "21"), "21") << "Abort stores nothing";
}

TEST_F(SettingsQuestion, IgnoreSilencesLaterFailures) {
  blockMachineHive();
  mb::QueueAnswer(platform::vbIgnore);
  windows::SaveRegistrySettingAsking("Quillon", "Settings", "txtPort", "2121");
  ASSERT_EQ(mb::Records().size(), 1u);
  EXPECT_EQ(modRegistry::GetUserSetting("Quillon", "Settings", "IgnorePermissionDeniedError", "0"), "1");
  windows::SaveRegistrySettingAsking("Quillon", "Settings", "txtPort", "2121");
  EXPECT_EQ(mb::Records().size(), 1u) << "no second prompt";
}
