// The registry members of the start-up class: the installed-programs entry,
// the per-user Run value, the company values and the raw string routines,
// each on its own hive and silent on failure.
#include <functional>

#include <gtest/gtest.h>

#include "foundation/AppState.h"
#include "platform/RegStore.h"
#include "shell/AddRemove.h"

namespace {

// Returns the stored data, or "<missing>" when the query fails, so an absent value differs from an
// empty one.
std::string Raw(platform::RegStore store, const std::string& key, const std::string& name) {
  platform::RegValue v;
  return store.QueryValue(key, name, v) == platform::kRegOk ? v.data : "<missing>";
}

// Each call makes a new store on the hive path, so every read sees what the class under test has
// written.
platform::RegStore Machine() { return platform::RegStore(platform::RegStore::MachineHivePath()); }
platform::RegStore User() { return platform::RegStore(platform::RegStore::UserHivePath()); }

}  // namespace

TEST(AddRemoveRegistry, InstalledProgramsEntryAndPerUserRun) {
  AddRemove r;
  const std::string entry = std::string(AddRemove::kUninstallKey) + "Quillon-test";
  r.AddToList("Quillon-test", "/opt/q/uninstall --all");
  EXPECT_EQ(Raw(Machine(), entry, "DisplayName"), "Quillon-test");
  EXPECT_EQ(Raw(Machine(), entry, "UninstallString"), "/opt/q/uninstall --all");
  r.RemoveFromList("Quillon-test");
  // After removal the whole key is gone, not just its values.
  EXPECT_EQ(Machine().OpenKey(entry), platform::kRegNotFound);
  // A second removal of an entry that no longer exists must not fail.
  r.RemoveFromList("Quillon-test");  // a missing entry is no failure

  r.AddToRun("QuillonUser", "quillon /silent");
  r.AddToRun("QuillonUser", "quillon /s");  // replaces
  EXPECT_EQ(Raw(User(), AddRemove::kRunKey, "QuillonUser"), "quillon /s");
  EXPECT_EQ(Raw(Machine(), AddRemove::kRunKey, "QuillonUser"), "<missing>") << "per user only";
  r.RemoveFromRun("QuillonUser");
  r.RemoveFromRun("QuillonUser");
  EXPECT_EQ(Raw(User(), AddRemove::kRunKey, "QuillonUser"), "<missing>");
}

// A Run value an earlier version kept under its own key is still read; a
// write moves it to the Run key, and a removal leaves it in neither. Each
// hive by its own members.
TEST(AddRemoveRegistry, RunValuesOfTheEarlierKeyAreReadMovedAndRemoved) {
  AddRemove r;
  // One row per hive. The machine hive is changed through AddToRun2 and RemoveFromRun2, which
  // report a reason on failure; the user hive is changed through AddToRun and RemoveFromRun.
  const struct {
    AddRemove::RootKey root;
    std::function<platform::RegStore()> hive;
    std::function<void(const std::string&)> add;
    std::function<void()> remove;
  } cases[] = {
      {AddRemove::HKEY_LOCAL_MACHINE, Machine,
       [&](const std::string& command) {
         std::string reason;
         EXPECT_TRUE(r.AddToRun2("Quillon7", command, reason)) << reason;
       },
       [&] {
         std::string reason;
         EXPECT_TRUE(r.RemoveFromRun2("Quillon7", reason)) << reason;
       }},
      {AddRemove::HKEY_CURRENT_USER, User, [&](const std::string& command) { r.AddToRun("Quillon7", command); },
       [&] { r.RemoveFromRun("Quillon7"); }},
  };
  EXPECT_STREQ(AddRemove::kRunKey, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    // Puts a value under the earlier key only, to show that RunCommand still finds it there.
    ASSERT_EQ(c.hive().SetString(AddRemove::kEarlierRunKey, "Quillon7", "quillon --old"), platform::kRegOk);
    EXPECT_EQ(r.RunCommand(c.root, "Quillon7"), "quillon --old");
    c.add("quillon --new");
    EXPECT_EQ(Raw(c.hive(), AddRemove::kRunKey, "Quillon7"), "quillon --new");
    // After a write the value lives only under the Run key.
    EXPECT_EQ(Raw(c.hive(), AddRemove::kEarlierRunKey, "Quillon7"), "<missing>");
    EXPECT_EQ(r.RunCommand(c.root, "Quillon7"), "quillon --new");
    // Puts the old value back, so the removal must clear both keys.
    ASSERT_EQ(c.hive().SetString(AddRemove::kEarlierRunKey, "Quillon7", "quillon --old"), platform::kRegOk);
    c.remove();
    EXPECT_EQ(r.RunCommand(c.root, "Quillon7"), std::nullopt);
  }
}

TEST(AddRemoveRegistry, CompanyValuesFallBackToTheDefault) {
  // The company name becomes part of the key path, as the raw read at the end shows.
  App().CompanyName = "Quillon Software";
  AddRemove r;
  struct Case {
    const char* stored;  // nullptr: nothing stored
    const char* expected;
  } cases[] = {{nullptr, "dflt"}, {"", "dflt"}, {" ", "dflt"}, {"  ", "  "}, {"v", "v"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    // Each case uses its own value name, so no case reads a value another case stored.
    const std::string value = "Value" + std::to_string(++n);
    if (c.stored) r.doSaveSetCustom("Product", "Key", value, c.stored);
    EXPECT_EQ(r.GetStringSettingCustom("Product", "Key", value, "dflt"), c.expected);
  }
  EXPECT_EQ(Raw(Machine(), "Software\\Quillon Software\\Product\\Key", "Value5"), "v");
}

TEST(AddRemoveRegistry, StringRoutinesOnEitherRoot) {
  AddRemove r;
  for (auto root : {AddRemove::HKEY_CURRENT_USER, AddRemove::HKEY_LOCAL_MACHINE}) {
    SCOPED_TRACE(root);
    EXPECT_FALSE(r.GetString(root, "Software\\T", "v").has_value());
    // SaveKey makes an empty key that can be opened.
    r.SaveKey(root, "Software\\T\\Empty");
    EXPECT_EQ((root == AddRemove::HKEY_CURRENT_USER ? User() : Machine()).OpenKey("Software\\T\\Empty"),
              platform::kRegOk);
    // Stores five bytes with a NUL in the middle.
    r.SaveString(root, "Software\\T", "v", std::string("ab\0cd", 5));
    EXPECT_EQ(r.GetString(root, "Software\\T", "v"), std::optional<std::string>("ab")) << "read up to a NUL";
    (root == AddRemove::HKEY_CURRENT_USER ? User() : Machine()).SetDword("Software\\T", "n", 7);
    EXPECT_FALSE(r.GetString(root, "Software\\T", "n").has_value()) << "not a string";
    r.DeleteValue(root, "Software\\T", "v");
    EXPECT_FALSE(r.GetString(root, "Software\\T", "v").has_value());
    // Deleting the key also removes the values still under it, here "n".
    r.DeleteKey(root, "Software\\T");
    EXPECT_FALSE(r.GetString(root, "Software\\T", "n").has_value());
  }
  // The two roots are apart.
  r.SaveString(AddRemove::HKEY_CURRENT_USER, "Software\\Apart", "v", "user");
  // A value saved under the user root is not seen under the machine root.
  EXPECT_FALSE(r.GetString(AddRemove::HKEY_LOCAL_MACHINE, "Software\\Apart", "v").has_value());
}
