/*
 * Checks the settings store. It covers preferences kept in a machine hive file under the program
 * folder, user settings in a hive under the config folder, raw reads of hive values by root, and
 * loading the mail notification settings with their defaults and conversions. Each test starts
 * from a reset app state, with both hive folders and the status log removed. Failures are checked
 * for their error numbers and texts, for the file they name, and for what reaches status.log: key
 * paths and causes, never the values. One test forks two writers to show that saves to one hive
 * lose nothing.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/StatusLog.h"
#include "foundation/modRegistry.h"
#include "platform/FileOps.h"
#include "platform/MsgBox.h"
#include "platform/ProgramFolder.h"
#include "platform/RegStore.h"
#include "platform/ServiceMode.h"

using namespace modRegistry;
using platform::RegStore;
namespace mb = platform::msgbox_test;

namespace {

// Key path of the preferences in the machine hive. kMail is the path the mail settings are read
// from in the user hive.
const std::string kPrefs = "SOFTWARE\\Quillon Software\\Quillon\\Settings";
const std::string kMail = "Software\\Quillon Software\\Quillon\\Settings";

// machine.reg in the settings folder under the program folder holds the preferences; SetUp and
// TearDown remove that folder.
std::string machineHive() { return platform::ProgramFolder() + "/settings/machine.reg"; }
std::string statusLogPath() { return platform::ProgramFolder() + "/status.log"; }

// Empty when no log has been written.
std::string statusLog() {
  return testenv::Exists(statusLogPath()) ? testenv::ReadFile(statusLogPath()) : std::string();
}

// Keeps the permission and special bits and drops the file type, so 0700 and 0600 can be compared
// directly.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The error GetRegistrySetting raises, or nullopt when it returns.
std::optional<AppError> raisedBy(const std::string& app, const std::string& section, const std::string& key) {
  try {
    GetRegistrySetting(app, section, key, "default");
  } catch (const AppError& e) {
    return e;
  }
  return std::nullopt;
}

class Settings : public testing::Test {
 protected:
  // Clears app state, the mail settings, both hive folders and the log, so each test starts with
  // no stored value.
  void SetUp() override {
    ResetAppState();
    MailSettings() = NotificationSettings {};
    platform::fileops::RemoveTree(platform::ProgramFolder() + "/settings");
    platform::fileops::RemoveTree(testenv::Root() + "/config/quillon");
    platform::fileops::RemoveFile(statusLogPath());
  }
  void TearDown() override {
    platform::fileops::RemoveTree(platform::ProgramFolder() + "/settings");
    ResetAppState();
  }

  // Puts a regular file where the machine hive's folder belongs, so that
  // every write fails for real (the tests run as root in CI).
  static void blockMachineHive() { testenv::WriteFile(platform::ProgramFolder() + "/settings", "in the way"); }

  // True when LogEvent writes status.log in this build; the log lines below
  // are checked only then.
  static void logToStatusLog() { App().LoggingEnabled = true; }
};

}  // namespace

// ToggleCharHighBit rewrites its argument in place and returns the same text. Bytes flip their
// high bit, so A (0x41) becomes 0xC1 and 0xC8 becomes H. 0x80 stays 0x80 and a NUL becomes 0x80.
// Over every byte from 1 to 255, one pass leaves no NUL and a second pass gives the input back.
TEST(Scrambler, FlipsEachByteBetweenTheHalvesAndUndoesItself) {
  struct Case {
    std::string clear;
    std::string scrambled;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"A", "\xC1"},
      {"\xC8", "H"},
      {"\x80", "\x80"},
      {"p\xC3\xA4ssw", "\xF0\x43\x24\xF3\xF3\xF7"},  // "pässw" in UTF-8
      {std::string("\0", 1), "\x80"},
  };
  for (const auto& c : cases) {
    std::string text = c.clear;
    std::string returned = ToggleCharHighBit(text);
    EXPECT_EQ(text, c.scrambled) << "the argument itself is rewritten";
    EXPECT_EQ(returned, text);
  }

  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  std::string copy = every;
  ToggleCharHighBit(copy);
  EXPECT_EQ(copy.find('\0'), std::string::npos) << "a scrambled text holds no NUL";
  EXPECT_EQ(ToggleCharHighBit(copy), every);
  EXPECT_EQ(ToggleCharHighBit(std::string("AB")), "\xC1\xC2");
}

// Values with spaces, brackets, CRLF and hive-shaped text, a scrambled password, and an empty text
// must all read back exactly as saved, so no value can forge lines of the hive's own format.
TEST_F(Settings, PreferencesComeBackByteForByte) {
  std::string scrambled = "p\xC3\xA4sswort";
  ToggleCharHighBit(scrambled);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"txtBlanks", "  x  "},
      {"txtBracket", "[x]"},
      {"txtCrLf", "one\r\ntwo\r\n[SOFTWARE]\r\n\"forged\"=sz:\"x\""},
      {"txtFTPPassword", scrambled},
      {"txtEmpty", ""},
  };
  for (const auto& [key, value] : cases) SaveRegistrySetting("Quillon", "Settings", key, value);
  for (const auto& [key, value] : cases)
    EXPECT_EQ(GetRegistrySetting("Quillon", "Settings", key, "default"), value) << key;
  std::string back = GetRegistrySetting("Quillon", "Settings", "txtFTPPassword", "");
  EXPECT_EQ(ToggleCharHighBit(back), "p\xC3\xA4sswort");

  // Where the preferences live, and how private they are.
  platform::RegValue v;
  // The value lands under kPrefs in machine.reg, with the folder at mode 0700 and the file at
  // 0600.
  ASSERT_EQ(RegStore(machineHive()).QueryValue(kPrefs, "txtBracket", v), 0);
  EXPECT_EQ(v.data, "[x]");
  EXPECT_EQ(modeOf(platform::ProgramFolder() + "/settings"), 0700u);
  EXPECT_EQ(modeOf(machineHive()), 0600u);

  // Names are trimmed, except the value name; value names ignore case.
  SaveRegistrySetting("  Quillon ", " Settings  ", "txtport", "2121");
  // The save used lowercase txtport and the read with txtPort finds it, while a leading space
  // makes a different value name and gives the default.
  EXPECT_EQ(GetRegistrySetting("Quillon", "Settings", "txtPort", "21"), "2121");
  EXPECT_EQ(GetRegistrySetting("Quillon", "Settings", " txtPort", "21"), "21");
  // The application name goes into the key path as given, here Quillon0.
  SaveRegistrySetting("Quillon0", "Settings", "chkRunAtStart", "1");
  ASSERT_EQ(RegStore(machineHive()).QueryValue("SOFTWARE\\Quillon Software\\Quillon0\\Settings", "chkRunAtStart", v),
            0);
  // No call in this test recorded a message box.
  EXPECT_TRUE(mb::Records().empty());
}

// With no hive at all, and with a key that lacks the value, the default comes back. Names are
// trimmed before the checks, and the application is checked first, so all-empty names give the
// AppName error.
TEST_F(Settings, ReadingGivesTheDefaultOrRaisesAsDocumented) {
  EXPECT_EQ(GetRegistrySetting("Quillon", "Settings", "txtPort", "21"), "21") << "no hive at all";
  ASSERT_EQ(RegStore(machineHive()).CreateKey(kPrefs), 0);
  EXPECT_EQ(GetRegistrySetting("Quillon", "Settings", "txtPort", "21"), "21") << "key without the value";

  struct Case {
    std::string app, section, key;
    std::int32_t number;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", "Settings", "k", -2147220504, "AppName may not be empty"},
      {"   ", "Settings", "k", -2147220504, "AppName may not be empty"},
      {"", "", "", -2147220504, "AppName may not be empty"},
      {"Quillon", " ", "k", -2147220503, "Section may not be empty"},
      {"Quillon", "Settings", "  ", -2147220502, "Key may not be empty"},
  };
  for (const auto& c : cases) {
    auto e = raisedBy(c.app, c.section, c.key);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->number, c.number);
    EXPECT_EQ(e->description, c.text);
  }

  // A number stored where text is read raises an error rather than giving the default.
  ASSERT_EQ(RegStore(machineHive()).SetDword(kPrefs, "chkNumber", 5), 0);
  auto e = raisedBy("Quillon", "Settings", "chkNumber");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number, static_cast<std::int32_t>(0x800407D4u));
  EXPECT_EQ(e->description, "Registry data not a string");

  // A read fault on the hive raises its own error instead of giving the default.
  platform::fileops::InjectFault("read", machineHive(), EIO);
  e = raisedBy("Quillon", "Settings", "txtPort");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number, static_cast<std::int32_t>(0x800407D5u));
  EXPECT_EQ(e->description, "Could not open registry section");
}

// A save with an empty or blank application, section or value name stores nothing: no hive file is
// made and no box is shown.
TEST_F(Settings, EmptyNamesStoreNothing) {
  SaveRegistrySetting("Quillon", "Settings", "", "v");
  SaveRegistrySetting(" ", "Settings", "k", "v");
  SaveRegistrySetting("Quillon", "", "k", "v");
  EXPECT_FALSE(testenv::Exists(machineHive()));
  EXPECT_TRUE(mb::Records().empty());
}

// With the hive's folder blocked, a save under hidden start returns the failure, naming
// machine.reg and the system's Not a directory, and under service mode it shows no box either. For
// each save the log gets the key path and the cause, but not the value saved.
TEST_F(Settings, HiddenStartAndServiceModeNeverPromptAndLogWithoutTheValue) {
  logToStatusLog();
  blockMachineHive();
  App().StartHidden = true;
  // The store asks nothing: it answers its failure, about the settings file.
  const platform::Failure failed = SaveRegistrySetting("Quillon", "Settings", "txtPort", "2121");
  EXPECT_TRUE(failed.failed());
  EXPECT_EQ(failed.path, machineHive());
  EXPECT_NE(failed.what.find("Not a directory"), std::string::npos) << failed.what;
  App().StartHidden = false;
  platform::ServiceMode = true;
  SaveRegistrySetting("Quillon", "Settings", "txtFTPPassword", "s3cr3t-value");
  EXPECT_TRUE(mb::Records().empty());
  // With the blocker gone, the read finds no hive and gives the default, so the failed save stored
  // nothing.
  platform::fileops::RemoveFile(platform::ProgramFolder() + "/settings");
  EXPECT_EQ(GetRegistrySetting("Quillon", "Settings", "txtFTPPassword", "none"), "none");

  std::string log = statusLog();
  EXPECT_NE(log.find(kPrefs + "\\txtFTPPassword"), std::string::npos) << log;
  EXPECT_NE(log.find("Not a directory"), std::string::npos) << log;
  EXPECT_NE(log.find(kPrefs + "\\txtPort"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << "the value never reaches the log";
  EXPECT_EQ(log.find("2121"), std::string::npos);
}

// A hive that cannot be parsed reads as empty and is kept as machine.reg.bad, and a later save
// starts a fresh hive that reads back. The log names the .bad file but none of its content.
TEST_F(Settings, GarbageMachineHiveReadsEmptyAndIsKept) {
  logToStatusLog();
  const std::string garbage("\x01\x02 secret \xFF\n[", 13);
  platform::fileops::MakeFolder(platform::ProgramFolder() + "/settings", 0700);
  testenv::WriteFile(machineHive(), garbage);
  EXPECT_EQ(GetRegistrySetting("Quillon", "Settings", "txtPort", "21"), "21");
  EXPECT_EQ(testenv::ReadFile(machineHive() + ".bad"), garbage);
  SaveRegistrySetting("Quillon", "Settings", "txtPort", "2121");
  EXPECT_EQ(GetRegistrySetting("Quillon", "Settings", "txtPort", "21"), "2121");

  std::string log = statusLog();
  EXPECT_NE(log.find(machineHive() + ".bad"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

// Two forked children each save 200 values to the one hive. Afterwards all 400 must read back and
// no .bad copy may appear, so neither writer overwrote or damaged the other's saves.
TEST_F(Settings, TwoProcessesWritingOneHiveLoseNothing) {
  constexpr int kValues = 200;
  auto name = [](int p, int i) {
    return std::string("p").append(std::to_string(p)).append("_").append(std::to_string(i));
  };
  auto value = [](int p, int i) { return "value " + std::to_string(p * 1000 + i); };
  // The pipe is a start gate: each child blocks in read until the parent closes the write end, and
  // read then returns 0 for end of file.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A failure in the child must not wait for a box nobody answers.
      platform::ServiceMode = true;
      ::close(go[1]);
      char c;
      // The child closed its own copy of the write end first; without that, read would never see
      // end of file. A read cut short by EINTR is retried.
      while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      for (int i = 0; i < kValues; ++i) SaveRegistrySetting("Quillon", "Settings", name(p, i), value(p, i));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // both writers start together
  for (pid_t pid : children) {
    int status = 0;
    // Each child must exit with status 0; _exit ends the child without running gtest's or the
    // program's exit handlers.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int lost = 0;
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kValues; ++i)
      lost += GetRegistrySetting("Quillon", "Settings", name(p, i), "lost") != value(p, i);
  EXPECT_EQ(lost, 0);
  EXPECT_FALSE(testenv::Exists(machineHive() + ".bad"));
}

// User settings live apart from the preferences, in usersettings.reg under config/quillon, keyed
// by application and section without a SOFTWARE prefix. Value names ignore case, values keep their
// spaces, and another application or section is a separate place.
TEST_F(Settings, UserSettingsKeepTextsPerApplicationAndSection) {
  EXPECT_EQ(GetUserSetting("Quillon", "Settings", "Language", "English"), "English");
  SaveUserSetting("Quillon", "Settings", "Language", "Deutsch");
  SaveUserSetting("Quillon", "Settings", "BackupSetColumn1", " 2500 ");
  SaveUserSetting("Other", "Settings", "Language", "Français");
  EXPECT_EQ(GetUserSetting("Quillon", "Settings", "language", "English"), "Deutsch");
  EXPECT_EQ(GetUserSetting("Quillon", "Settings", "BackupSetColumn1", "2500"), " 2500 ");
  EXPECT_EQ(GetUserSetting("Other", "Settings", "Language", ""), "Français");
  EXPECT_EQ(GetUserSetting("Quillon", "Other", "Language", "English"), "English");

  std::string hive = testenv::Root() + "/config/quillon/usersettings.reg";
  platform::RegValue v;
  ASSERT_EQ(RegStore(hive).QueryValue("Quillon\\Settings", "Language", v), 0);
  EXPECT_EQ(v.data, "Deutsch");
  EXPECT_EQ(modeOf(testenv::Root() + "/config/quillon"), 0700u);
  EXPECT_EQ(modeOf(hive), 0600u);
}

// RegGetKey gives a string up to its first NUL and a DWORD as a signed 32-bit number, so
// 0xFFFFFFFF reads as -1. A missing value or key, or a root it does not serve such as HKEY_USERS,
// gives monostate. Value names ignore case.
TEST_F(Settings, RegGetKeyGivesTextNumberOrEmpty) {
  RegStore user(RegStore::UserHivePath());
  ASSERT_EQ(user.SetString(kMail, "withNul", std::string("ab\0cd", 5)), 0);
  ASSERT_EQ(user.SetString(kMail, "text", "x y"), 0);
  ASSERT_EQ(user.SetDword(kMail, "five", 5), 0);
  ASSERT_EQ(user.SetDword(kMail, "all", 0xFFFFFFFFu), 0);
  ASSERT_EQ(RegStore(machineHive()).SetString(kPrefs, "txtPort", "21"), 0);

  struct Case {
    std::int32_t root;
    std::string path, name;
    RegVariant expected;
  };
  const std::vector<Case> cases = {
      {HKEY_CURRENT_USER, kMail, "withNul", std::string("ab")},
      {HKEY_CURRENT_USER, kMail, "TEXT", std::string("x y")},
      {HKEY_CURRENT_USER, kMail, "five", std::int32_t {5}},
      {HKEY_CURRENT_USER, kMail, "all", std::int32_t {-1}},
      {HKEY_CURRENT_USER, kMail, "missing", std::monostate {}},
      {HKEY_CURRENT_USER, "Software\\Nobody", "text", std::monostate {}},
      {HKEY_LOCAL_MACHINE, kPrefs, "txtPort", std::string("21")},
      {HKEY_USERS, kMail, "text", std::monostate {}},
  };
  for (const auto& c : cases) EXPECT_EQ(RegGetKey(c.root, c.path, c.name), c.expected) << c.path << " " << c.name;

  // IsEmptyText holds for nothing and for the empty string, but not for the number 0.
  EXPECT_TRUE(IsEmptyText(RegVariant {}));
  EXPECT_TRUE(IsEmptyText(RegVariant {std::string()}));
  EXPECT_FALSE(IsEmptyText(RegVariant {std::int32_t {0}})) << "a number is never the empty text";
}

// With no stored values, each mail field takes its default: flags off, texts empty, a fixed
// subject and body, port 25 as text, encoding 0 and priority 1.
TEST_F(Settings, MailSettingsWithoutAnyValueTakeTheirDefaults) {
  LoadMailSettings();
  const NotificationSettings& s = MailSettings();
  EXPECT_FALSE(s.UseNotification);
  EXPECT_FALSE(s.smtpAuthenticate);
  for (const std::string* t :
       {&s.NotificationFrom, &s.NotificationTo, &s.SMTP_Server, &s.smtpUID, &s.smtpPWD, &s.ClientMailID})
    EXPECT_EQ(*t, "");
  EXPECT_EQ(s.NotificationSubject, "Quillon Notification");
  EXPECT_EQ(s.NotificationBody,
            "====== Quillon Notification ======\r\nThis message has been sent to you automatically by Quillon "
            "because an operation on the Backup Set $ITEMNAME$ has started at $RUNTIME$ and finished with status "
            "$LASTRESULT$.");
  EXPECT_EQ(s.SMTPPort, "25");
  EXPECT_EQ(s.smtpEncoding, 0);
  EXPECT_EQ(s.smtpPriority, 1);
}

// Each case stores one value in both UseNotification and smtpPriority and reloads. Text is
// trimmed, and True or False count for the flag only. Numbers round to even, so 2.5 gives 2 and
// 3.5 gives 4. A number outside 16 bits keeps priority 1 but still turns the flag on, while yes,
// 1e3 and &H10 convert to neither. A DWORD port reads back as its text, 587.
TEST_F(Settings, MailSettingsConvertOrKeepTheirDefault) {
  RegStore user(RegStore::UserHivePath());
  ASSERT_EQ(user.SetString(kMail, "NotificationFrom", "from@example.org"), 0);
  ASSERT_EQ(user.SetString(kMail, "NotificationSubject", ""), 0);
  ASSERT_EQ(user.SetDword(kMail, "SMTPPort", 587), 0);
  ASSERT_EQ(user.SetDword(kMail, "smtpAuthenticate", 1), 0);
  ASSERT_EQ(user.SetString(kMail, "smtpPWD", "\xF0\xE1\xF3\xF3"), 0);

  struct Case {
    RegVariant stored;
    bool use;           // UseNotification after loading (False before)
    std::int16_t prio;  // smtpPriority after loading (default 1)
  };
  const std::vector<Case> cases = {
      {std::string("True"), true, 1},  {std::string(" false "), false, 1}, {std::string("-1"), true, -1},
      {std::string(" 7 "), true, 7},   {std::string("2.5"), true, 2},      {std::string("3.5"), true, 4},
      {std::int32_t {3}, true, 3},     {std::int32_t {0}, false, 0},       {std::string("yes"), false, 1},
      {std::string("40000"), true, 1}, {std::int32_t {70000}, true, 1},    {std::string("1e3"), false, 1},
      {std::string("&H10"), false, 1},
  };
  for (const auto& c : cases) {
    for (const char* name : {"UseNotification", "smtpPriority"}) {
      if (auto t = std::get_if<std::string>(&c.stored)) ASSERT_EQ(user.SetString(kMail, name, *t), 0);
      else ASSERT_EQ(user.SetDword(kMail, name, static_cast<std::uint32_t>(std::get<std::int32_t>(c.stored))), 0);
    }
    // Resets the settings, so each case starts from the defaults and not from the values the last
    // case loaded.
    MailSettings() = NotificationSettings {};
    LoadMailSettings();
    const NotificationSettings& s = MailSettings();
    SCOPED_TRACE(std::holds_alternative<std::string>(c.stored) ? std::get<std::string>(c.stored)
                                                               : std::to_string(std::get<std::int32_t>(c.stored)));
    EXPECT_EQ(s.UseNotification, c.use);
    EXPECT_EQ(s.smtpPriority, c.prio);
    // A bad value stops nothing: the fields after it are loaded too.
    EXPECT_EQ(s.NotificationFrom, "from@example.org");
    EXPECT_EQ(s.NotificationSubject, "Quillon Notification") << "an empty text takes the default";
    EXPECT_EQ(s.SMTPPort, "587");
    EXPECT_TRUE(s.smtpAuthenticate);
    EXPECT_EQ(s.smtpPWD, "\xF0\xE1\xF3\xF3");
    EXPECT_EQ(s.smtpEncoding, 0);
  }
}
