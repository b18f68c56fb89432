// The shell's window-free rules: the close rule, where an address goes, the
// service unit and the autostart entry with their quoting (read back by
// systemd and GLib), a set's deletion and which downloads replace the
// translation file.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/testenv.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "foundation/modLanguages.h"
#include "foundation/modRegistry.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "platform/RegStore.h"
#include "shell/AddRemove.h"
#include "shell/ServiceControl.h"
#include "shell/ShellRules.h"

namespace {

using shell::CloseDecision;
using shell::CloseInputs;

// One row of the close-rule table: the five inputs copied into CloseInputs, then the five fields
// the decision must carry. alwaysExit and noShow are text, so a row can check that text other than
// "0", such as "yes", counts as set.
struct CloseCase {
  const char* name;
  int reason;
  bool service;
  bool reallyExit;
  const char* alwaysExit;
  const char* noShow;
  bool cancel, hide, reminder, ignored, exitAfter;
};

// Restore is offered only for a version the picker would list.
TEST(RestoreRule, OfferedForAVersionLineThePickerLists) {
  // A folder version line the picker accepts; the rows below each break one thing in such a line
  // (too few fields, packing code 7) to show that the break withdraws the offer.
  const std::string lan = "LAN|/backup/docs|/backup/docs/Documents.zip|2026-12-08 10:00:04|1024|1|0|";
  // The FTP form of the same version: user, password, host and port 21 come before the folder, zip
  // path and date.
  const std::string ftp = "FTP|bob|x|ftp.example|21|/docs|/docs/Documents.zip|2026-12-08 10:00:04|1024|1|0|";
  const struct {
    const char* name;
    std::vector<std::string> lines;
    bool offered;
  } cases[] = {
      {"no line", {}, false},
      {"blank lines", {"", "  "}, false},
      {"a folder version", {lan}, true},
      {"an FTP version", {ftp}, true},
      {"a mail delivery only", {"EMAIL|ann@example.test|2026-12-08 10:00:04"}, false},
      {"an FTP line with a bad port", {"FTP|bob|x|ftp.example|70000|/docs|/docs/D.zip|2026-12-08|1|1|0|"}, false},
      {"a folder line short of fields", {"LAN|/backup/docs|2026-12-08 10:00:04|"}, false},
      {"an unknown packing code", {"LAN|/backup/docs|/backup/docs/D.zip|2026-12-08 10:00:04|1024|7|0|"}, false},
      {"a good line after a bad one", {"LAN|x|", lan}, true},
  };
  // The offer holds when any one line in the list is usable, as the last row shows: a short line
  // ahead of a good one still offers restore.
  for (const auto& c : cases) EXPECT_EQ(shell::HasVersionLine(c.lines), c.offered) << c.name;
}

// Columns after the name: reason, service mode, reallyExit, alwaysExit, noShow, then the expected
// cancel, hide, reminder, sessionIgnored and reallyExit. The close box with defaults cancels and
// hides with a reminder; noShow "1" drops only the reminder, and alwaysExit lets it close but
// still hides. Session end and terminate exit outside service mode but are cancelled and marked
// ignored inside it, while the exit command with reallyExit exits in both.
TEST(CloseRule, Table) {
  const CloseCase cases[] = {
      {"close box, defaults", 0, false, false, "0", "0", true, true, true, false, false},
      {"close box, no reminder", 0, false, false, "0", "1", true, true, false, false, false},
      {"close box, always exit", 0, false, false, "1", "0", false, true, false, false, false},
      {"close box, always exit any text", 0, false, false, "yes", "0", false, true, false, false, false},
      {"exit command", 1, false, true, "0", "0", false, false, false, false, true},
      {"session end", 2, false, false, "0", "0", false, false, false, false, true},
      {"terminate", 3, false, false, "0", "0", false, false, false, false, true},
      {"session end in service", 2, true, false, "0", "0", true, false, false, true, false},
      {"terminate in service", 3, true, false, "0", "0", true, false, false, true, false},
      {"stop in service", 1, true, true, "0", "0", false, false, false, false, true},
  };
  for (const CloseCase& c : cases) {
    CloseInputs in;
    in.reason = c.reason;
    in.serviceMode = c.service;
    in.reallyExit = c.reallyExit;
    in.alwaysExit = c.alwaysExit;
    in.noShow = c.noShow;
    const CloseDecision d = shell::DecideClose(in);
    // Each check carries the row name, so a failure points at the row that broke.
    EXPECT_EQ(d.cancel, c.cancel) << c.name;
    EXPECT_EQ(d.hide, c.hide) << c.name;
    EXPECT_EQ(d.showReminder, c.reminder) << c.name;
    EXPECT_EQ(d.sessionIgnored, c.ignored) << c.name;
    EXPECT_EQ(d.reallyExit, c.exitAfter) << c.name;
  }
}

TEST(WebsiteAddress, Routes) {
  // The page must exist on disk, since the same kind of address pointing at a missing file is
  // refused.
  const std::string page = testenv::MakeScratchFolder("web") + "/page.html";
  testenv::WriteFile(page, "<html><title>Local</title></html>");
  const struct {
    std::string typed;
    shell::WebTarget::Kind kind;
    std::string url;
  } cases[] = {
      {"quillon.example", shell::WebTarget::Browser, "http://quillon.example"},
      {"https://quillon.example/x?a=1", shell::WebTarget::Browser, "https://quillon.example/x?a=1"},
      {page, shell::WebTarget::LocalPage, "file://" + page},
      {"javascript:x", shell::WebTarget::Refused, ""},
      {"file:///no/such/page.html", shell::WebTarget::Refused, ""},
      {"ftp://quillon.example/", shell::WebTarget::Refused, ""},
      {"", shell::WebTarget::Refused, ""},
  };
  for (const auto& c : cases) {
    const shell::WebTarget t = shell::RouteAddress(c.typed);
    EXPECT_EQ(t.kind, c.kind) << c.typed;
    // Refused rows carry no URL, so only the kind is checked for them.
    if (!c.url.empty()) {
      EXPECT_EQ(t.url.toString().toStdString(), c.url) << c.typed;
    }
  }
}

// The unit for a program whose path holds a blank, "%", "$", a double
// quote and a backslash passes systemd's own check.
TEST(ServiceUnit, SystemdAcceptsAnAwkwardPath) {
  const std::string dir = testenv::MakeScratchFolder("unit");
  // In C++ text this is "c%d$e\"f\\g", the folder name c%d$e"f\g on disk; the copy of /bin/true
  // gives systemd a real executable to verify.
  const std::string exeDir = dir + "/a b/c%d$e\"f\\g";
  ASSERT_EQ(
      testenv::Run("mkdir -p " + testenv::Quote(exeDir) + " && cp /bin/true " + testenv::Quote(exeDir + "/quillon")),
      0);
  std::string unit, reason;
  ASSERT_TRUE(shell::ServiceUnitText(exeDir + "/quillon", dir + "/home 100%", unit, reason)) << reason;
  // Traced through the expected line: % becomes %%, $ becomes $$, the quote becomes \" and the
  // backslash \\, and the quoted path is run through /usr/bin/env with the /s argument.
  EXPECT_NE(unit.find("ExecStart=/usr/bin/env \"" + dir + "/a b/c%%d$$e\\\"f\\\\g/quillon\" /s\n"), std::string::npos)
      << unit;
  // The home folder's % is doubled the same way inside the quoted Environment assignment, next to
  // the fixed offscreen platform setting.
  EXPECT_NE(unit.find("Environment=\"QUILLON_HOME=" + dir + "/home 100%%\" \"QT_QPA_PLATFORM=offscreen\"\n"),
            std::string::npos);
  EXPECT_NE(unit.find("Type=simple\n"), std::string::npos);
  EXPECT_NE(unit.find("WantedBy=default.target\n"), std::string::npos);
  testenv::WriteFile(dir + "/Quillon-lite.service", unit);
  std::string out;
  // systemd-analyze verify must exit 0 and print no diagnostic naming the unit file; stderr is
  // merged into out so both are checked.
  const int rc =
      testenv::Run("systemd-analyze verify --man=no " + testenv::Quote(dir + "/Quillon-lite.service") + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("Quillon-lite.service:"), std::string::npos) << out;

  // A plain path is the command itself; "$" stays single there.
  ASSERT_TRUE(shell::ServiceUnitText("/opt/Q 100%/$x/quillon", dir, unit, reason));
  // Here the quoted path follows ExecStart directly with no env wrapper; % is still doubled.
  EXPECT_NE(unit.find("ExecStart=\"/opt/Q 100%%/$x/quillon\" /s\n"), std::string::npos) << unit;
  // A newline in the program path, or a tab in the home folder, makes ServiceUnitText return
  // false.
  EXPECT_FALSE(shell::ServiceUnitText(dir + "/a\nb", dir, unit, reason));
  EXPECT_FALSE(shell::ServiceUnitText(exeDir, dir + "\t", unit, reason));
}

// InstallService reports the systemctl and loginctl commands in out and sets the stored Active
// value to "1"; RemoveService deletes the unit and returns that value to "0".
TEST(ServiceUnit, InstallAndRemove) {
  std::string out, err;
  ASSERT_EQ(shell::InstallService("/opt/Quillon/quillon", out, err), 0) << err;
  EXPECT_NE(out.find("systemctl --user daemon-reload"), std::string::npos);
  EXPECT_NE(out.find("systemctl --user enable --now Quillon-lite.service"), std::string::npos);
  EXPECT_NE(out.find("loginctl enable-linger"), std::string::npos);
  EXPECT_TRUE(testenv::Exists(shell::ServiceUnitPath()));
  EXPECT_EQ(shell::GetServiceSetting("", "Active", "0"), "1");
  ASSERT_EQ(shell::RemoveService(out, err), 0) << err;
  EXPECT_FALSE(testenv::Exists(shell::ServiceUnitPath()));
  EXPECT_EQ(shell::GetServiceSetting("", "Active", "0"), "0");
}

// The service goes by its name, shown with its description; a unit of the
// old name that an earlier version wrote is replaced by installing again
// (and taken away by a removal), with the link that enabled it. A file of
// that name the program did not write, and a link elsewhere, stay.
TEST(ServiceUnit, InstallingAgainReplacesTheUnitOfTheOldName) {
  // The unit folder is the unit path cut at its last slash, so the old-name file and its enabling
  // link are placed beside the new unit.
  const std::string units = shell::ServiceUnitPath().substr(0, shell::ServiceUnitPath().rfind('/'));
  EXPECT_EQ(shell::ServiceUnitPath(), units + "/Quillon-lite.service");
  const std::string oldUnit =
      "[Unit]\n"
      "Description=Quillon backup sets run on their schedule without a window\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart=\"/opt/Quillon/quillon\" /s\n"
      "Environment=\"QUILLON_HOME=/home/u/.local/share/quillon\" \"QT_QPA_PLATFORM=offscreen\"\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n";
  const std::string wants = units + "/default.target.wants";
  const std::string oldPath = units + "/quillon.service";
  const std::string link = wants + "/quillon.service";
  // replaced tells whether the old-name file should go: only text matching the unit the program
  // once wrote is removed, wherever the link points.
  const struct {
    const char* name;
    std::string text;     // what stands under the old name
    std::string linksTo;  // where the enabling link points
    bool replaced;
  } cases[] = {
      {"the old unit, enabled", oldUnit, oldPath, true},
      {"the old unit, not enabled", oldUnit, "", true},
      {"a unit of someone else's", "[Unit]\nDescription=Other\n[Service]\nExecStart=/bin/other /s\n", oldPath, false},
      {"the old unit, a link elsewhere", oldUnit, "/usr/lib/systemd/user/quillon.service", true},
  };
  // Every case runs under install and then under removal, so both paths are checked on the old
  // name.
  for (bool install : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (install ? ", install" : ", remove"));
      // Each pass rebuilds the old file and the link from scratch, because an earlier pass may
      // have removed them.
      ASSERT_EQ(testenv::Run("mkdir -p " + testenv::Quote(wants)), 0);
      testenv::WriteFile(oldPath, c.text);
      platform::fileops::RemoveFile(link);
      if (!c.linksTo.empty()) {
        ASSERT_EQ(::symlink(c.linksTo.c_str(), link.c_str()), 0);
      }
      std::string out, err;
      ASSERT_EQ(install ? shell::InstallService("/opt/Quillon/quillon", out, err) : shell::RemoveService(out, err), 0)
          << err;
      // When replaced, out must report both the removal and a stop of the old unit; when not,
      // neither appears and the file stays.
      EXPECT_EQ(testenv::Exists(oldPath), !c.replaced);
      EXPECT_EQ(out.find("Removed " + oldPath) != std::string::npos, c.replaced) << out;
      EXPECT_EQ(out.find("systemctl --user stop quillon.service") != std::string::npos, c.replaced) << out;
      // Only a link to the file taken away goes with it.
      EXPECT_EQ(testenv::Exists(link), !c.linksTo.empty() && (!c.replaced || c.linksTo != oldPath));
      // Whatever the old name held, the new unit exists after an install and is gone after a
      // removal.
      EXPECT_EQ(testenv::Exists(shell::ServiceUnitPath()), install);
      if (install) {
        EXPECT_NE(testenv::ReadFile(shell::ServiceUnitPath())
                      .find("[Unit]\nDescription=Quillon Lite, The Ultimate Backup Solution\n"),
                  std::string::npos);
        EXPECT_NE(out.find("systemctl --user enable --now Quillon-lite.service"), std::string::npos) << out;
      }
    }
  }
}

// GLib reads the entry's Exec line back into the exact argument list.
std::vector<std::string> ExecArgv(const std::string& desktopFile) {
  // The script reads the entry with GLib's key-file loader and shell argument parser, turns %%
  // back into %, and writes the arguments separated by NUL bytes so any character in them
  // survives.
  const std::string script =
      "import sys\n"
      "from gi.repository import GLib\n"
      "k = GLib.KeyFile()\n"
      "k.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
      "ok, argv = GLib.shell_parse_argv(k.get_string('Desktop Entry', 'Exec'))\n"
      "sys.stdout.buffer.write(b'\\0'.join(a.replace('%%', '%').encode() for a in argv))\n";
  const std::string py = testenv::MakeScratchFolder("py") + "/exec.py";
  testenv::WriteFile(py, script);
  std::string out;
  EXPECT_EQ(testenv::Run("/usr/bin/python3 " + testenv::Quote(py) + " " + testenv::Quote(desktopFile), &out), 0);
  std::vector<std::string> argv;
  // Split on NUL: each piece runs up to the next NUL; when none is left, substr to npos takes the
  // rest and the loop ends. "a\0b" gives {"a","b"}, and empty output gives one empty string.
  size_t from = 0;
  for (;;) {
    const size_t nul = out.find('\0', from);
    argv.push_back(out.substr(from, nul - from));
    if (nul == std::string::npos) break;
    from = nul + 1;
  }
  return argv;
}

class StartAtLogin : public testing::Test {
 protected:
  // QUILLON_HOME is saved for TearDown, and the machine hive file and autostart entry are removed
  // so each test starts without them.
  void SetUp() override {
    m_oldHome = std::getenv("QUILLON_HOME");
    platform::fileops::RemoveFile(platform::RegStore::MachineHivePath());
    platform::fileops::RemoveFile(AddRemove::AutostartPath());
  }
  // Restores the environment, clears the cached program folder so it is worked out again, and
  // points ApplicationFilePath away from the path a test set.
  void TearDown() override {
    ::setenv("QUILLON_HOME", m_oldHome.c_str(), 1);
    platform::ResetProgramFolderCache();
    shell::ApplicationFilePath() = [] { return std::string("/unused"); };
  }
  // Reads the stored choice with "unset" as default, so a missing value reads differently from a
  // stored "0".
  static std::string Stored() {
    return modRegistry::GetRegistrySetting("Quillon0", "Settings", "chkRunAtStart", "unset");
  }
  std::string m_oldHome;
};

TEST_F(StartAtLogin, ExecReadsBackExactly) {
  const struct {
    std::string exe;
    bool withHome;
  } cases[] = {
      {"/opt/Quillon/quillon", false},
      {"/opt/Q \"x\" `y` $HOME \\z 100% it's ü/quillon", false},
      {"/opt/Quillon/quillon", true},
  };
  // The second row packs quotes, backticks, $HOME, a backslash, %, an apostrophe and a non-ASCII
  // letter into the path; the third sets QUILLON_HOME to a folder with a blank before the entry is
  // written.
  for (const auto& c : cases) {
    const std::string home = testenv::Home() + " with blank";
    if (c.withHome) ::setenv("QUILLON_HOME", home.c_str(), 1);
    else ::unsetenv("QUILLON_HOME");
    shell::ApplicationFilePath() = [&] { return c.exe; };
    std::string reason;
    // QUILLON_HOME is restored right after the entry is written, so the expected env prefix shows
    // the value was taken at write time.
    ASSERT_TRUE(shell::RunAtStartup(true, reason)) << reason;
    ::setenv("QUILLON_HOME", m_oldHome.c_str(), 1);
    EXPECT_EQ(Stored(), "1");
    EXPECT_TRUE(AddRemove::AutostartInPlace());
    std::string out;
    // desktop-file-validate must exit 0 and print nothing at all.
    EXPECT_EQ(testenv::Run("desktop-file-validate " + testenv::Quote(AddRemove::AutostartPath()) + " 2>&1", &out), 0)
        << out;
    EXPECT_EQ(out, "") << c.exe;
    // With a home, the Exec line must parse to env, the QUILLON_HOME assignment and the path;
    // without one, to the path alone.
    const std::vector<std::string> expected =
        c.withHome ? std::vector<std::string> {"env", "QUILLON_HOME=" + home, c.exe} : std::vector<std::string> {c.exe};
    EXPECT_EQ(ExecArgv(AddRemove::AutostartPath()), expected) << c.exe;
  }
  // Adding again keeps one entry; removing takes value and entry away.
  std::string reason;
  // Enabling once more must still leave a single file in the autostart folder.
  ASSERT_TRUE(shell::RunAtStartup(true, reason));
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(platform::fileops::FolderOf(AddRemove::AutostartPath()), entries);
  EXPECT_EQ(entries.size(), 1u);
  ASSERT_TRUE(shell::RunAtStartup(false, reason));
  EXPECT_FALSE(testenv::Exists(AddRemove::AutostartPath()));
  EXPECT_FALSE(AddRemove::AutostartInPlace());
  EXPECT_EQ(Stored(), "0");
}

TEST_F(StartAtLogin, FailuresLeaveNothingAndStoreZero) {
  std::string reason;
  // A newline in the program path is refused before anything is written, and the stored choice
  // reads "0".
  shell::ApplicationFilePath() = [] { return std::string("/opt/a\nb/quillon"); };
  EXPECT_FALSE(shell::RunAtStartup(true, reason));
  EXPECT_FALSE(testenv::Exists(AddRemove::AutostartPath()));
  EXPECT_FALSE(AddRemove::AutostartInPlace());
  EXPECT_EQ(Stored(), "0");

  // The autostart folder is a file.
  shell::ApplicationFilePath() = [] { return std::string("/opt/Quillon/quillon"); };
  // A plain file where the autostart folder should be makes the entry impossible to create; the
  // reason must name autostart.
  const std::string folder = platform::fileops::FolderOf(AddRemove::AutostartPath());
  platform::fileops::RemoveTree(folder);
  testenv::WriteFile(folder, "not a folder");
  reason.clear();
  EXPECT_FALSE(shell::RunAtStartup(true, reason));
  EXPECT_NE(reason.find("autostart"), std::string::npos) << reason;
  EXPECT_EQ(Stored(), "0");
  // The Run key of the machine hive must hold no Quillon0 value after the failure.
  platform::RegValue v;
  EXPECT_NE(platform::RegStore(platform::RegStore::MachineHivePath()).QueryValue(AddRemove::kRunKey, "Quillon0", v),
            platform::kRegOk);
  // The blocking file is removed so later tests can create the folder again.
  platform::fileops::RemoveFile(folder);
}

// Delete removes every file the program kept for the set, and nothing that
// only looks like them.
TEST(DeleteSet, RemovesJustTheSetsFiles) {
  // A fresh data folder with mode 0700 keeps files from earlier tests out of the count.
  const std::string data = modGeneral::DataFolder();
  platform::fileops::RemoveTree(data);
  ASSERT_EQ(platform::fileops::MakeFolder(data, 0700), 0);
  // The target of the a.lst link lies outside the data folder, to show that deleting the link
  // leaves the file it points to.
  const std::string outside = testenv::MakeScratchFolder("outside") + "/target.lst";
  testenv::WriteFile(outside, "keep");
  // ab.sbd shares the "a" prefix but belongs to set "ab" and must stay.
  for (const char* f : {"a.sbd", "a.sfl", "a.sbd.bak", "aRESTORE.lst", "ab.sbd"})
    testenv::WriteFile(data + "/" + f, "x");
  ASSERT_EQ(::symlink(outside.c_str(), (data + "/a.lst").c_str()), 0);
  // A name carrying a path removes nothing and returns an empty list.
  EXPECT_TRUE(shell::DeleteSetFiles("../data/a").empty());
  // The returned list names the five removed files: a.sbd, a.sfl, the a.lst link, a.sbd.bak and
  // aRESTORE.lst.
  EXPECT_EQ(shell::DeleteSetFiles("a").size(), 5u);
  for (const char* f : {"a.sbd", "a.sfl", "a.lst", "a.sbd.bak", "aRESTORE.lst"})
    EXPECT_FALSE(testenv::Exists(data + "/" + f)) << f;
  EXPECT_TRUE(testenv::Exists(data + "/ab.sbd"));
  EXPECT_EQ(testenv::ReadFile(outside), "keep");
  // A folder under a set's name is never removed.
  ASSERT_EQ(platform::fileops::MakeFolder(data + "/b.sbd", 0700), 0);
  EXPECT_TRUE(shell::DeleteSetFiles("b").empty());
  EXPECT_TRUE(testenv::Exists(data + "/b.sbd"));
}

// AcceptTranslation drops leading blank lines and returns the rest; text cut before either closing
// tag, an HTML page or empty input yields "".
TEST(Translation, AcceptsOnlyWholeFiles) {
  const std::string good =
      "<XML>\r\n<LANGUAGE_GROUP>\r\n<LANGUAGE_NAME>English</LANGUAGE_NAME>\r\n<TRANSLATION_ITEMS>\r\n"
      "<MSG_A>a</MSG_A>\r\n</TRANSLATION_ITEMS>\r\n</LANGUAGE_GROUP>\r\n</XML>";
  EXPECT_EQ(shell::AcceptTranslation("\r\n\r\n" + good), good);
  EXPECT_EQ(shell::AcceptTranslation(good.substr(0, good.find("</TRANSLATION_ITEMS>"))), "");
  EXPECT_EQ(shell::AcceptTranslation(good.substr(0, good.find("</LANGUAGE_GROUP>"))), "");
  EXPECT_EQ(shell::AcceptTranslation("<html>Not found</html>"), "");
  EXPECT_EQ(shell::AcceptTranslation(""), "");
  // For host, sender and password fields a CR/LF or an embedded NUL is refused; the explicit
  // length 3 keeps the NUL, where a plain literal would end at it.
  for (const char* key : {"txtFTPHost", "txtEmailFrom", "txtPassword2"}) {
    EXPECT_FALSE(shell::AcceptablePreferenceText(key, "a\r\nb")) << key;
    EXPECT_FALSE(shell::AcceptablePreferenceText(key, std::string("a\0b", 3))) << key;
    EXPECT_TRUE(shell::AcceptablePreferenceText(key, "mail.example.com")) << key;
  }
  EXPECT_TRUE(shell::AcceptablePreferenceText("txtLanFolder", "a\nb"));
}

}  // namespace

// The file lists of a deleted set's versions go with it, but not one that
// another set's version names too.
TEST(DeleteSet, TakesTheVersionListsOnlyItOwns) {
  const std::string data = modGeneral::DataFolder();
  platform::fileops::RemoveTree(data);
  ASSERT_EQ(platform::fileops::MakeFolder(data, 0700), 0);
  const std::string own = "LAN|/b/v1|/b/v1/a.zip|2026-12-01 10:00:00|1|1|0|";
  const std::string shared = "LAN|/b/v2|/b/v2/a.zip|2026-12-02 10:00:00|1|1|0|";
  // Builds the smallest set file the deletion reads: an empty FILES block and one CRLF-ended line
  // per version.
  auto setText = [](const std::vector<std::string>& lines) {
    std::string t = "<FILES>\r\n</FILES>\r\n<VERSIONS>\r\n";
    for (const auto& l : lines) t += l + "\r\n";
    return t + "</VERSIONS>\r\n";
  };
  // Set a owns one version alone and shares the other with set c.
  testenv::WriteFile(data + "/a.sbd", setText({own, shared}));
  testenv::WriteFile(data + "/c.sbd", setText({shared}));
  // Each version gets its own list file, found from its line through VersionListPath.
  for (const auto& l : {own, shared}) ASSERT_FALSE(modGeneral::WriteVersionList(l, "x\r\n").failed());
  // Deleting a takes only the list no other set names; the shared one stays because c.sbd still
  // names that version, and c.sbd itself is untouched.
  shell::DeleteSetFiles("a");
  EXPECT_FALSE(testenv::Exists(modGeneral::VersionListPath(own)));
  EXPECT_TRUE(testenv::Exists(modGeneral::VersionListPath(shared)));
  EXPECT_TRUE(testenv::Exists(data + "/c.sbd"));
}
