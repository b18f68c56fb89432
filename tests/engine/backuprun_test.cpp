#include <cerrno>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/test_set.h"
#include "foundation/modRegistry.h"
#include "platform/FileCopy.h"
#include "platform/MsgBox.h"
#include "run_support.h"

using namespace runtest;

namespace {

// The source path as an archive names it: without the leading "/".
std::string EntryName(const std::string& path) { return path.substr(1); }

// Deciphers a .bf copy into the scratch folder and returns the plain file.
std::string Plain(const std::string& path, const std::string& work, const std::string& password) {
  if (path.size() < 3 || path.compare(path.size() - 3, 3, ".bf") != 0) return path;
  std::string out = work + "/" + std::to_string(std::hash<std::string> {}(path)) + ".plain";
  modHEX::DecryptFile(path, out, password);
  return out;
}

class Matrix : public RunFixture {};

// Every packing mode, with and without enciphering and time stamps: the
// layout at the destination, the bytes after deciphering and unpacking
// (checked by Info-ZIP), the records, and nothing left behind.
TEST_F(Matrix, EveryPackingCipherAndTimeStampChoice) {
  const std::vector<std::string> sources = {"A.txt", "a.txt", "report.doc", "report.doc.zip", "sub/deep.bin"};
  // An empty folder: a folder entry in an archive, a folder of its own in a
  // plain copy.
  const std::string hollow = m_src + "/sub/hollow";
  ASSERT_EQ(::mkdir(hollow.c_str(), 0750), 0);
  for (int compression : {0, 1, 2}) {
    for (int protect : {0, 1}) {
      for (int stamp : {-1, 0}) {
        SCOPED_TRACE("Compression " + std::to_string(compression) + " ProtectData " + std::to_string(protect) +
                     " UseTimeStamp " + std::to_string(stamp));
        FreshState();
        sink = RecordingSink {};
        std::string dest =
            Dest("dest-" + std::to_string(compression) + std::to_string(protect) + std::to_string(-stamp));
        std::string work =
            Dest("work-" + std::to_string(compression) + std::to_string(protect) + std::to_string(-stamp));
        SetPlan s = BasicSet(dest);
        s.compression = compression;
        s.protect = protect;
        s.useTimeStamp = stamp;
        InstallSet(s);
        Run();

        EXPECT_TRUE(lastRunOK) << lastStatusText;
        EXPECT_EQ(StoredStatus("Docs"), "Success");
        const std::string base = stamp ? dest + "/-2026_12_08- Docs" : dest;
        const std::string bf = protect ? ".bf" : "";
        std::vector<std::string> expected;
        if (compression == 1) {
          expected = {(base + "/My_Backup.zip" + bf).substr(dest.size() + 1)};
          std::string archive = Plain(base + "/My_Backup.zip" + bf, work, s.password);
          EXPECT_EQ(testenv::Run("unzip -tqq " + Quote(archive)), 0);
          std::string names;
          ASSERT_EQ(testenv::Run("unzip -Z1 " + Quote(archive), &names), 0);
          std::vector<std::string> got;
          std::stringstream ss(names);
          for (std::string l; std::getline(ss, l);) got.push_back(l);
          std::sort(got.begin(), got.end());
          std::vector<std::string> wantList;
          for (const auto& f : sources) wantList.push_back(EntryName(m_src + "/" + f));
          wantList.push_back(EntryName(hollow) + "/");
          std::sort(wantList.begin(), wantList.end());
          EXPECT_EQ(got, wantList);
          ASSERT_EQ(testenv::Run("unzip -qq -d " + Quote(work + "/out") + " " + Quote(archive)), 0);
          EXPECT_EQ(testenv::Run("diff -r " + Quote(work + "/out" + m_src) + " " + Quote(m_src)), 0);
        } else {
          for (const auto& f : sources) {
            const std::string source = m_src + "/" + f;
            const std::string zip = compression == 2 ? ".zip" : "";
            const std::string copy = base + source + zip + bf;
            expected.push_back(copy.substr(dest.size() + 1));
            ASSERT_TRUE(testenv::Exists(copy)) << copy;
            std::string plain = Plain(copy, work, s.password);
            if (compression == 2) {
              EXPECT_EQ(testenv::Run("unzip -tqq " + Quote(plain)), 0) << copy;
              std::string names;
              ASSERT_EQ(testenv::Run("unzip -Z1 " + Quote(plain), &names), 0);
              EXPECT_EQ(names, EntryName(source) + "\n");
              std::string out = work + "/one";
              platform::fileops::RemoveTree(out);
              ASSERT_EQ(testenv::Run("unzip -qq -d " + Quote(out) + " " + Quote(plain)), 0);
              plain = out + source;
            }
            EXPECT_EQ(testenv::Run("cmp -s " + Quote(plain) + " " + Quote(source)), 0) << copy;
          }
          if (compression == 2) {
            const std::string copy = base + hollow + ".zip" + bf;
            expected.push_back(copy.substr(dest.size() + 1));
            std::string names;
            ASSERT_EQ(testenv::Run("unzip -Z1 " + Quote(Plain(copy, work, s.password)), &names), 0);
            EXPECT_EQ(names, EntryName(hollow) + "/\n");
          } else {
            EXPECT_TRUE(platform::fileops::FolderExists(base + hollow));
          }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FilesBelow(dest), expected) << "nothing but the delivered files, no temporary names";

        auto versions = VersionLines(modGeneral::ReadSetText("Docs"));
        ASSERT_EQ(versions.size(), 1u);
        EXPECT_EQ(versions[0].rfind("LAN|" + base + "|", 0), 0u) << versions[0];
        // The size field is everything this delivery stored, and the archive
        // is named as it lies on disk.
        double stored = 0;
        for (const auto& f : FilesBelow(dest)) {
          struct stat st {};
          ASSERT_EQ(::stat((dest + "/" + f).c_str(), &st), 0) << f;
          stored += static_cast<double>(st.st_size);
        }
        std::vector<std::string> fields;
        std::stringstream vs(versions[0]);
        for (std::string f; std::getline(vs, f, '|');) fields.push_back(f);
        ASSERT_GE(fields.size(), 5u);
        EXPECT_EQ(fields[4], platform::FormatNumber(stored / 1024.0)) << versions[0];
        EXPECT_EQ(fields[2], base + "/My_Backup.zip" + bf) << versions[0];
        EXPECT_TRUE(TmpEntries().empty());
        EXPECT_EQ(Snapshot(), m_snapshot) << "sources unchanged";
        EXPECT_EQ(shell.runFinished, 1);
        shell.runFinished = 0;
        EXPECT_EQ(sink.countdowns, 1);
        for (const auto& l : sink.lines) EXPECT_FALSE(Contains(l, s.password)) << l;
      }
    }
  }
  EXPECT_FALSE(Contains(ReadLog(), "s3cret"));
}

class Destinations : public RunFixture {};

// The set's rotation picks where a run delivers: one at a time goes to the
// current destination and stores the next; all of them go past a failed one
// and name each destination's result, in a success as in a failure. The
// records, the shell's row, the window's heading and the log say the same.
TEST_F(Destinations, TheRotationPicksWhereARunDeliversAndEachResultIsNamed) {
  testenv::WriteFile(m_base + "/plain", "a regular file");
  const std::string blocked = m_base + "/plain/d2";  // under a regular file: cannot be made
  const std::string failed =
      "Destination 2 (Folder " + blocked + "): Could not create folder: " + blocked + " (Not a directory)";
  const std::string failedAll =
      "(Destination1 LAN = Success) (Destination2 LAN = FAILURE) (Destination3 LAN = Success) " + failed;
  struct Case {
    const char* name;
    int rotation;
    int current;
    std::vector<std::string> dests;  // "" for the one that cannot be made
    std::vector<bool> delivered;
    std::string status;  // stored; "" for a success
    std::string shown;   // the start of the run's status text
    std::vector<std::string> logged;  // the log names the destination used, not the loop's count
    std::vector<std::string> notLogged;
  } cases[] = {
      {"one at a time, the third current", 1, 3, {"d1", "d2", "d3"}, {false, false, true}, "",
       "Backup Successful\r\n", {"---------Destination: 3\r\n"},
       {"---------Destination: 1", "---------Destination: 2"}},
      {"all, the second failing", 2, 1, {"d1", "", "d3"}, {true, false, true}, failedAll, failedAll,
       {"Backup Complete: FAILURE " + failed + "\r\n"}, {}},
      {"all, each succeeding", 2, 1, {"d1", "d2"}, {true, true}, "",
       "Backup Successful\r\n(Destination1 LAN = Success) (Destination2 LAN = Success)", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshState();
    sink = RecordingSink {};
    std::vector<std::string> folders;
    std::vector<DestPlan> dests;
    for (const auto& d : c.dests) {
      if (!d.empty()) platform::fileops::RemoveTree(m_base + "/" + d);
      folders.push_back(d.empty() ? blocked : Dest(d));
      dests.push_back({destFolder, folders.back()});
    }
    SetPlan s = SetTo(dests);
    s.rotation = c.rotation;
    s.currentDestination = c.current;
    s.compression = 1;
    InstallSet(s);
    Run();
    const bool ok = c.status.empty();
    EXPECT_EQ(lastRunOK, ok) << lastStatusText;
    EXPECT_EQ(StoredStatus("Docs"), ok ? "Success" : "FAILURE " + c.status);
    EXPECT_EQ(shell.rows.columns[5], StoredStatus("Docs"));
    EXPECT_EQ(lastStatusText.rfind(c.shown, 0), 0u) << lastStatusText;
    EXPECT_EQ(sink.outcomeOK, ok);
    EXPECT_EQ(sink.label, ok ? "" : "The backup could not be completed successfully.");
    EXPECT_EQ(sink.colour, ok ? 0 : 192);
    const std::string text = modGeneral::ReadSetText("Docs");
    const auto versions = VersionLines(text);
    size_t delivered = 0;
    for (size_t i = 0; i < folders.size(); ++i) {
      SCOPED_TRACE(folders[i]);
      EXPECT_EQ(FilesBelow(folders[i]),
                c.delivered[i] ? std::vector<std::string> {"-2026_12_08- Docs/My_Backup.zip"}
                               : std::vector<std::string> {});
      if (c.delivered[i]) {
        ++delivered;
      } else {
        for (const auto& v : versions) EXPECT_FALSE(Contains(v, folders[i])) << v;
      }
    }
    EXPECT_EQ(versions.size(), delivered);
    const std::string log = ReadLog();
    for (const auto& l : c.logged) EXPECT_TRUE(Contains(log, l)) << l;
    for (const auto& l : c.notLogged) EXPECT_FALSE(Contains(log, l)) << l;
    EXPECT_EQ(modGeneral::ExtractItem(text, "CurrentDestination"), "1");
    EXPECT_EQ(TestSet().CurrentDestination, 1);
  }
}

// A missing destination folder is made one level only, with or without
// time stamps; a missing or non-folder parent fails the destination before
// anything is copied, whatever the folder's name says.
TEST_F(Destinations, MissingFolderIsCreatedOneLevelOnly) {
  testenv::WriteFile(m_base + "/plain", "a regular file");
  struct Case {
    std::string folder;
    int stamp;
    bool ok;
    std::vector<std::string> files;
    std::string cause = "";
  } cases[] = {
      {m_base + "/new-stamped", -1, true, {"-2026_12_08- Docs/My_Backup.zip"}},
      {m_base + "/new-plain", 0, true, {"My_Backup.zip"}},
      {m_base + "/gone/usb", -1, false, {}, "No such file or directory"},
      {m_base + "/gone/usb", 0, false, {}, "No such file or directory"},
      {m_base + "/plain/Success", -1, false, {}, "Not a directory"},
      {m_base + "/plain/success", 0, false, {}, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " UseTimeStamp " + std::to_string(c.stamp));
    FreshState();
    platform::fileops::RemoveTree(c.folder);
    SetPlan s = BasicSet(c.folder);
    s.useTimeStamp = c.stamp;
    s.compression = 1;
    InstallSet(s);
    Run();
    EXPECT_EQ(lastRunOK, c.ok) << lastStatusText;
    const std::string text = modGeneral::ReadSetText("Docs");
    if (c.ok) {
      EXPECT_EQ(StoredStatus("Docs"), "Success");
      EXPECT_EQ(FilesBelow(c.folder), c.files);
      EXPECT_EQ(VersionLines(text).size(), 1u);
    } else {
      EXPECT_EQ(StoredStatus("Docs"), "FAILURE Could not create folder: " + c.folder + " (" + c.cause + ")");
      EXPECT_FALSE(testenv::Exists(c.folder));
      EXPECT_FALSE(testenv::Exists(m_base + "/gone")) << "the parent is never made";
      EXPECT_TRUE(VersionLines(text).empty()) << text;
      EXPECT_EQ(modGeneral::ExtractItem(text, "LastFolder"), "");
    }
    EXPECT_TRUE(TmpEntries().empty());
  }
}

TEST_F(Destinations, LaterDestinationsListEarlierFailures) {
  testenv::WriteFile(m_base + "/plain", "x");
  std::string d2 = Dest("d2");
  SetPlan s = SetTo({{destFolder, m_base + "/plain/d1"}, {destFolder, d2}, {destEmail, ""}});
  s.rotation = 2;
  s.compression = 1;
  InstallSet(s);
  // No mail settings (another case may have stored some): the mail fails
  // with what is missing, and no box asks for it.
  modRegistry::SaveRegistrySetting("Quillon", "Settings", "txtServer", "");
  Run();
  EXPECT_TRUE(platform::msgbox_test::Records().empty());
  // Every destination's result in order, then each failed one named with
  // its own reason.
  const std::string first = "Destination 1 (Folder " + m_base + "/plain/d1): Could not create folder: " + m_base +
                            "/plain/d1 (Not a directory)";
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE (Destination1 LAN = FAILURE) (Destination2 LAN = Success) "
                                  "(Destination3 EMAIL = FAILURE) " +
                                      first + "; Destination 3 (E-mail): Mail not sent: no SMTP server in Preferences");
  EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")).size(), 1u);

  // A run that ends on its way names the destination it was at the same way.
  // The set starts again without lines: the version of the first run, which
  // nothing proves its own now, goes first.
  FreshState();
  platform::fileops::RemoveTree(d2);
  d2 = Dest("d2");
  InstallSet(s);
  ScriptedMail mail;
  mail.finishes = false;
  sink.onLog = [this](const std::string& l) {
    if (l == "Sending Mail") CancelRun();
  };
  Run(&mail);
  sink.onLog = {};
  const std::string cancelled =
      "(Destination1 LAN = FAILURE) (Destination2 LAN = Success) (Destination3 EMAIL = CANCELLED) " + first +
      "; Destination 3 (E-mail): cancelled";
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE " + cancelled);
  EXPECT_EQ(sink.outcome, "The backup could not be completed successfully: " + cancelled);
}

TEST_F(Destinations, DiskFullOnOneCopyFailsTheDestinationAndKeepsTheOldCopy) {
  std::string dest = Dest("dest");
  SetPlan s = BasicSet(dest);
  s.useTimeStamp = 0;
  InstallSet(s);
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  const std::string third = dest + m_src + "/report.doc";  // one of the five, amid the others
  const std::string before = testenv::ReadFile(third);
  const auto line = VersionLines(modGeneral::ReadSetText("Docs"));
  testenv::WriteFile(m_src + "/report.doc", "a newer report");
  testenv::WriteFile(m_src + "/A.txt", "a newer upper case name");
  ASSERT_EQ(testenv::ReadFile(third), before);
  // The disk fills at the report's copy, wherever the delivery writes it.
  sink.onLog = [](const std::string& l) {
    const auto arrow = l.find(" > ");
    if (l.rfind("Backing Up: ", 0) == 0 && l.size() > 11 && l.compare(l.size() - 11, 11, "/report.doc") == 0)
      platform::fileops::InjectFault("write", l.substr(arrow + 3), ENOSPC);
  };
  Run();
  EXPECT_FALSE(lastRunOK);
  const std::string status = StoredStatus("Docs");
  EXPECT_EQ(status, "FAILURE 1 of 5 files could not be copied to " + dest +
                        ": No space left on device (first: " + m_src + "/report.doc)");
  EXPECT_EQ(testenv::ReadFile(third), before) << "the old copy stays";
  EXPECT_EQ(testenv::ReadFile(dest + m_src + "/A.txt"), "upper case name") << "nothing of the failed run replaces";
  EXPECT_EQ(FilesBelow(dest).size(), 5u) << "no temporary names";
  // The folder holds the earlier version whole: its line stays.
  EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")), line);
  EXPECT_TRUE(Contains(lastStatusText, "Error 61 Disk full\r\nFile: " + m_src + "/report.doc"));
  EXPECT_TRUE(Contains(ReadLog(), "Could not copy: Error 61 Disk full File: "));
}

// A destination that takes nothing (read-only, full) is named with the
// cause; the count says how much is missing, and the run's working copy of
// the archive is never what the user is shown.
TEST_F(Destinations, AReadOnlyOrFullDestinationNamesItsFolderAndTheCause) {
  struct Case {
    int compression;
    int err;
    std::string cause;
  } cases[] = {
      {0, EROFS, "Read-only file system"},
      {0, ENOSPC, "No space left on device"},
      {1, EROFS, "Read-only file system"},
      {1, ENOSPC, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause + " compression " + std::to_string(c.compression));
    FreshState();
    const std::string dest = m_base + "/full";
    platform::fileops::RemoveTree(dest);
    ::mkdir(dest.c_str(), 0700);
    SetPlan s = BasicSet(dest);
    s.compression = c.compression;
    InstallSet(s);
    platform::fileops::InjectFault("write", dest, c.err);
    Run();
    platform::fileops::ClearFaults();
    const std::string root = dest + "/-2026_12_08- Docs";
    const std::string first = c.compression == 1 ? root + "/My_Backup.zip" : m_src + "/";
    EXPECT_EQ(StoredStatus("Docs").rfind(
                  "FAILURE 5 of 5 files could not be copied to " + dest + ": " + c.cause + " (first: " + first, 0),
              0u)
        << StoredStatus("Docs");
    const std::string working = platform::ProgramFolder() + "/tmp";
    EXPECT_FALSE(Contains(StoredStatus("Docs"), working));
    EXPECT_FALSE(Contains(lastStatusText, working)) << lastStatusText;
    EXPECT_TRUE(FilesBelow(dest).empty());
    EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  }
}

// A file gone before it is packed or copied, a name no list line can hold
// and a path the path helper refuses are left out like a file that cannot be
// read: the run names it and fails, and what was delivered keeps its version
// line, whatever the packing.
TEST_F(Destinations, MissingFilesAndUnlistableNamesAreLeftOutOfTheVersion) {
  struct Case {
    int compression;
    std::string removeAt;  // log line at which a.txt disappears; "" for none
    bool lineBreakName;
    std::string reason;
    size_t delivered;
    std::string extraSource = "";
  } cases[] = {
      {0, "Performing Local/LAN Backup", false,
       "1 folders or files could not be read (first: " + m_src + "/a.txt: No such file or directory)", 4},
      {1, "Compressing Single Zip", false,
       "1 folders or files could not be read (first: " + m_src + "/a.txt: No such file or directory)", 1},
      {2, "Performing Local/LAN Backup", false,
       "1 folders or files could not be read (first: " + m_src + "/a.txt: No such file or directory)", 4},
      {0, "", true,
       "1 folders or files could not be read (first: " + m_src +
           "/bad\\x0aname.txt: the name holds a line break, which the file list cannot hold)",
       5},
      {1, "", true,
       "1 folders or files could not be read (first: " + m_src +
           "/bad\\x0aname.txt: the name holds a line break, which the file list cannot hold)",
       1},
      // A path the path helper refuses is never mirrored.
      {0, "", false,
       "1 folders or files could not be read (first: " + m_src + "/sub/../A.txt: the path holds a \"..\" part)", 5,
       m_src + "/sub/../A.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compression);
    FreshState();
    testenv::WriteFile(m_src + "/a.txt", "lower case name");
    if (c.lineBreakName) testenv::WriteFile(m_src + "/bad\nname.txt", "x");
    std::string dest = m_base + "/missing-dest";
    platform::fileops::RemoveTree(dest);
    ::mkdir(dest.c_str(), 0700);
    SetPlan s = BasicSet(dest);
    s.compression = c.compression;
    if (!c.extraSource.empty()) s.files.push_back(c.extraSource);
    InstallSet(s);
    sink = RecordingSink {};
    sink.onLog = [&](const std::string& l) {
      if (!c.removeAt.empty() && l == c.removeAt) ::unlink((m_src + "/a.txt").c_str());
    };
    Run();
    platform::fileops::RemoveFile(m_src + "/bad\nname.txt");
    EXPECT_EQ(StoredStatus("Docs"), "FAILURE " + c.reason);
    EXPECT_EQ(FilesBelow(dest).size(), c.delivered);
    EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")).size(), 1u);
    EXPECT_TRUE(TmpEntries().empty());
  }
}

// A name as long as the file system allows may have no room for what
// packing and the cipher add to it, and a file of 2 GiB or more is more than
// the cipher takes: that file is left out by name, and the rest is stored
// and gets its version line. One byte less and it fits.
TEST_F(Destinations, AFileTheSuffixOrTheCipherCannotTakeIsLeftOutAlone) {
  struct Case {
    int compression;
    int protect;
    size_t length;
    std::string why;        // "" when the file is stored
    std::int64_t size = 0;  // a sparse file of this length; 0 for a short text
  } cases[] = {
      {2, 0, 251, ""},
      {2, 0, 252, "the name is too long once .zip is added"},
      {0, 1, 252, ""},
      {0, 1, 253, "the name is too long once .bf is added"},
      {2, 1, 250, "the name is too long once .zip.bf is added"},
      {0, 1, 20, "too large to encipher (2 GiB or more)", std::int64_t {1} << 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, packing " + std::to_string(c.compression) + ", cipher " +
                 std::to_string(c.protect) + ", size " + std::to_string(c.size));
    FreshState();
    const std::string dest = m_base + "/long-dest";
    platform::fileops::RemoveTree(dest);
    ::mkdir(dest.c_str(), 0700);
    const std::string name = std::string(c.length - 4, 'n') + ".txt";
    const std::string longFile = m_src + "/" + name;
    testenv::WriteFile(longFile, "a long name");
    if (c.size > 0) {
      ASSERT_EQ(::truncate(longFile.c_str(), c.size), 0);
    }
    SetPlan s = BasicSet(dest);
    s.compression = c.compression;
    s.protect = c.protect;
    InstallSet(s);
    sink = RecordingSink {};
    Run();
    platform::fileops::RemoveFile(longFile);
    const std::string suffix = std::string(c.compression == 2 ? ".zip" : "") + (c.protect ? ".bf" : "");
    const auto stored = FilesBelow(dest + "/-2026_12_08- Docs");
    const std::string storedLong = longFile.substr(1) + suffix;
    EXPECT_EQ(std::count(stored.begin(), stored.end(), storedLong), c.why.empty() ? 1 : 0);
    EXPECT_EQ(stored.size(), c.why.empty() ? 6u : 5u);
    EXPECT_EQ(VersionLines(modGeneral::ReadSetText("Docs")).size(), 1u);
    if (c.why.empty()) {
      EXPECT_TRUE(lastRunOK) << lastStatusText;
    } else {
      EXPECT_EQ(StoredStatus("Docs"),
                "FAILURE 1 folders or files could not be read (first: " + longFile + ": " + c.why + ")");
    }
  }
}

// An exclude mask drops an empty folder whose path it matches with or
// without the final "/"; the others are listed and made in the version.
TEST_F(Destinations, ExcludeMasksDropEmptyFoldersByTheirPath) {
  for (const char* name : {"keep", "cache", "skip.tmp", "old"})
    ASSERT_EQ(::mkdir((m_src + "/sub/" + name).c_str(), 0700), 0);
  const std::string dest = Dest("dest");
  SetPlan s = BasicSet(dest);
  s.useTimeStamp = 0;
  s.exclude = "*/cache; *.tmp, */old/*";
  InstallSet(s);
  Run();
  EXPECT_TRUE(lastRunOK) << lastStatusText;
  const std::string list = testenv::ReadFile(modGeneral::DataFolder() + "/Docs.lst");
  EXPECT_TRUE(Contains(list, m_src + "/sub/keep/\r\n")) << list;
  EXPECT_TRUE(platform::fileops::FolderExists(dest + m_src + "/sub/keep"));
  for (const char* name : {"cache", "skip.tmp", "old"}) {
    EXPECT_FALSE(Contains(list, m_src + "/sub/" + name)) << list;
    EXPECT_FALSE(testenv::Exists(dest + m_src + "/sub/" + name)) << name;
  }
}

TEST_F(Destinations, MailDoubleGetsTheFilesAndNoVersionLine) {
  SetPlan s = MailSet();
  s.compression = 2;
  s.protect = 1;
  InstallSet(s);
  // A mail holds files only: an empty folder adds nothing to it.
  ASSERT_EQ(::mkdir((m_src + "/hollow").c_str(), 0700), 0);
  ScriptedMail mail;
  Run(&mail);
  EXPECT_TRUE(lastRunOK) << lastStatusText;
  EXPECT_EQ(mail.started, 1);
  ASSERT_EQ(mail.attachments.size(), 5u);
  for (size_t i = 0; i < mail.attachments.size(); ++i) {
    EXPECT_TRUE(mail.attachmentsExisted[i]);
    EXPECT_EQ(mail.attachments[i].compare(mail.attachments[i].size() - 7, 7, ".zip.bf"), 0);
  }
  EXPECT_EQ(StoredStatus("Docs"), "Success");
  EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty());
  EXPECT_TRUE(TmpEntries().empty());

  mail = ScriptedMail {};
  mail.sends = false;
  Run(&mail);
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE (Destination1 EMAIL = FAILURE)");

  // One destination per run: the mail goes to the one in use.
  s.dests = {{1, Dest("first")}, {3, ""}};
  s.currentDestination = 2;
  InstallSet(s);
  mail = ScriptedMail {};
  Run(&mail);
  EXPECT_EQ(mail.started, 2);
  EXPECT_TRUE(FilesBelow(m_base + "/first").empty());
}

class Refusals : public RunFixture {};

// Enciphering that fails never lets a plain or stale file go out: the single
// archive ends the run, a file of its own fails the destination, which then
// takes none of its copies.
TEST_F(Refusals, FailedEncipheringIsNeverDelivered) {
  struct Case {
    int compression;
    std::string at;    // log line at which the fault is set, until the next file is enciphered
    std::string file;  // below the run folder
    std::string status;
    size_t delivered;
  } cases[] = {
      {1, "Encrypting Single Zip", "/My_Backup.zip.bf",
       "FAILURE Could not encrypt the archive: Path/File access error (Input/output error)", 0},
      {0, "Encryting " + m_src + "/report.doc", "/file",
       "FAILURE 1 of 5 files could not be copied (first: Error 75 Path/File access error in <run>/file, writing "
       "the working copy of " + m_src + "/report.doc)",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    FreshState();
    std::string dest = m_base + "/enc-dest";
    platform::fileops::RemoveTree(dest);
    ::mkdir(dest.c_str(), 0700);
    SetPlan s = BasicSet(dest);
    s.compression = c.compression;
    s.protect = 1;
    InstallSet(s);
    sink = RecordingSink {};
    // The run's working folder, where the failed write was (the outcome names it).
    std::string run;
    sink.onLog = [&](const std::string& l) {
      if (l.rfind("Encryting ", 0) == 0) platform::fileops::ClearFaults();
      if (l != c.at) return;
      auto runs = TmpEntries();
      ASSERT_EQ(runs.size(), 1u);
      run = platform::ProgramFolder() + "/tmp/" + runs[0];
      platform::fileops::InjectFault("write", run + c.file, EIO);
    };
    Run();
    platform::fileops::ClearFaults();
    std::string status = c.status;
    if (const auto at = status.find("<run>"); at != std::string::npos) status.replace(at, 5, run);
    EXPECT_EQ(StoredStatus("Docs"), status);
    auto files = FilesBelow(dest);
    EXPECT_EQ(files.size(), c.delivered);
    for (const auto& f : files) EXPECT_EQ(f.substr(f.size() - 3), ".bf") << f;
    EXPECT_TRUE(TmpEntries().empty());
  }
}

TEST_F(Refusals, MissingSourcesAndEmptyPasswordFailBeforeAnythingIsWritten) {
  std::string dest = Dest("dest");
  const std::string list = modGeneral::DataFolder() + "/Docs.lst";
  struct Case {
    const char* what;
    std::vector<std::string> files;
    int protect;
    std::string password;
    std::string reason;
  } cases[] = {
      {"no source", {}, 0, "", "No source of the set was found"},
      {"all missing", {m_base + "/unplugged/disk", m_base + "/gone.txt"}, 0, "", "No source of the set was found"},
      {"empty password", {m_src}, 1, "", "The archive password is empty"},
  };
  for (const auto& c : cases) {
    FreshState();
    testenv::WriteFile(list, "/kept/from/before\r\n");
    SetPlan s = BasicSet(dest);
    s.files = c.files;
    s.protect = c.protect;
    s.password = c.password;
    s.compression = 1;
    InstallSet(s);
    Run();
    EXPECT_EQ(StoredStatus("Docs"), "FAILURE " + c.reason) << c.what;
    EXPECT_TRUE(Contains(ReadLog(), "FAILURE REASON: " + c.reason)) << c.what;
    // The window shows this ending too, in red, with its reason.
    EXPECT_EQ(sink.outcome, "The backup could not be completed successfully: " + c.reason) << c.what;
    EXPECT_FALSE(sink.outcomeOK) << c.what;
    EXPECT_EQ(sink.status, c.reason) << c.what;
    EXPECT_EQ(sink.colour, 192) << c.what;
    EXPECT_TRUE(FilesBelow(dest).empty()) << c.what;
    EXPECT_TRUE(TmpEntries().empty()) << c.what;
    EXPECT_TRUE(VersionLines(modGeneral::ReadSetText("Docs")).empty()) << c.what;
    if (c.files.empty() || c.protect == 0) {
      EXPECT_EQ(testenv::ReadFile(list), "/kept/from/before\r\n") << c.what;
    } else {
      EXPECT_FALSE(Contains(ReadLog(), "Compressing Single Zip")) << c.what;
    }
  }
}

TEST_F(Refusals, MissingSourceIsLoggedAndTheOthersStillGo) {
  std::string dest = Dest("dest");
  SetPlan s = BasicSet(dest);
  s.files = {m_src, m_base + "/gone.txt"};
  InstallSet(s);
  Run();
  EXPECT_TRUE(lastRunOK);
  EXPECT_TRUE(Contains(ReadLog(), "Source not found: " + m_base + "/gone.txt"));
}

TEST_F(Refusals, TimeStampAndZipNamesMustBeOneName) {
  std::string dest = Dest("dest");
  struct Case {
    int accuracy;
    std::string pattern;
    std::string zipName;
    std::string status;
    std::vector<std::string> files;
  } cases[] = {
      {3, "-yyyy_mm_dd-", "My Backup.zip", "Success", {"-2026_12_08- Docs/My_Backup.zip"}},
      {3, "../x", "My Backup.zip", "FAILURE Invalid time-stamp folder name: ../x Docs", {}},
      {1, "-yyyy_mm_dd-", "..", "FAILURE Invalid zip name: ..", {}},
      {1, "-yyyy_mm_dd-", "a/b.zip", "FAILURE Invalid zip name: a/b.zip", {}},
  };
  for (const auto& c : cases) {
    FreshState();
    platform::fileops::RemoveTree(dest);
    ::mkdir(dest.c_str(), 0700);
    SetPlan s = BasicSet(dest);
    s.accuracy = c.accuracy;
    s.pattern = c.pattern;
    s.zipName = c.zipName;
    s.compression = 1;
    InstallSet(s);
    Run();
    EXPECT_EQ(StoredStatus("Docs"), c.status) << c.pattern;
    EXPECT_EQ(FilesBelow(dest), c.files) << c.pattern;
    // Only the source tree and the destination lie in the scratch folder.
    EXPECT_EQ(Names(m_base), (std::vector<std::string> {"dest", "src"})) << "nothing written outside the destination";
    EXPECT_TRUE(TmpEntries().empty());
  }
}

TEST_F(Refusals, UnwritableListFailsTheRun) {
  std::string dest = Dest("dest");
  InstallSet(BasicSet(dest));
  const std::string list = modGeneral::DataFolder() + "/Docs.lst";
  platform::fileops::InjectFault("write", list, EIO);
  Run();
  EXPECT_EQ(StoredStatus("Docs"), "FAILURE Cannot write the file list: " + list + " (Input/output error)");
  EXPECT_TRUE(FilesBelow(dest).empty());
}

class Rotations : public RunFixture {};

TEST_F(Rotations, RunsADayApartKeepTheNewestVersions) {
  for (int keep : {3, 0}) {
    FreshState();
    std::string dest = Dest("keep" + std::to_string(keep));
    SetPlan s = BasicSet(dest);
    s.compression = 1;
    s.deleteBackups = 1;
    s.keep = keep;
    InstallSet(s);
    for (int day = 1; day <= 5; ++day) {
      platform::SetNow({2026, 12, day, 21, 5, 0});
      Run();
      ASSERT_TRUE(lastRunOK) << lastStatusText;
    }
    const int kept = keep < 1 ? 1 : keep;
    std::vector<std::string> want;
    for (int day = 5 - kept + 1; day <= 5; ++day)
      want.push_back("-2026_12_0" + std::to_string(day) + "- Docs/My_Backup.zip");
    EXPECT_EQ(FilesBelow(dest), want) << "keep " << keep;
    auto versions = VersionLines(modGeneral::ReadSetText("Docs"));
    ASSERT_EQ(versions.size(), static_cast<size_t>(kept));
    EXPECT_TRUE(Contains(versions[0], "-2026_12_05- Docs")) << "the newest stays";
  }
}

TEST_F(Rotations, ModeTwoKeepsLinesPerDestination) {
  std::string d1 = Dest("d1"), d2 = Dest("d2");
  SetPlan s = SetTo({{destFolder, d1}, {destFolder, d2}});
  s.rotation = 2;
  s.compression = 1;
  s.deleteBackups = 1;
  s.keep = 2;
  InstallSet(s);
  for (int day = 1; day <= 4; ++day) {
    platform::SetNow({2026, 12, day, 21, 5, 0});
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
  }
  auto versions = VersionLines(modGeneral::ReadSetText("Docs"));
  EXPECT_LE(versions.size() / 2, 2u);
  EXPECT_EQ(versions.size(), 4u);
  EXPECT_EQ(FilesBelow(d1).size() + FilesBelow(d2).size(), versions.size());
  EXPECT_TRUE(testenv::Exists(d1 + "/-2026_12_04- Docs/My_Backup.zip"));
  EXPECT_TRUE(testenv::Exists(d2 + "/-2026_12_04- Docs/My_Backup.zip"));
}

// Cancel raised the moment a step logs its line: every step ends through
// the cancel exit with its reason, a whole set file, no new version, the
// run finished, and nothing half-written.
TEST_F(RunFixture, CancelAtEachStep) {
  struct Case {
    std::string line;
    int compression;
    int protect;
    std::string exclude;
    int destType;
    std::string reason;
  } cases[] = {
      {"Getting Files", 1, 0, "", 1, "(CANCELLED)"},
      {"Applying Exclude Filter", 1, 0, "*.tmp", 1, "(CANCELLED)"},
      {"Compressing Single Zip", 1, 0, "", 1, "(CANCELLED)"},
      {"Encrypting Single Zip", 1, 1, "", 1, "(CANCELLED)"},
      {"Making Timestamp Folder", 1, 0, "", 1, "(Destination1 LAN = CANCELLED)"},
      {"Backing Up: ", 0, 0, "", 1, "(Destination1 LAN = CANCELLED)"},
      {"Backing Up: ", 1, 1, "", 1, "(Destination1 LAN = CANCELLED)"},
      {"Sending Mail", 2, 1, "", 3, "(Destination1 EMAIL = CANCELLED)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " compression " + std::to_string(c.compression));
    FreshState();
    shell.runFinished = 0;
    std::string dest = m_base + "/cancel-dest";
    platform::fileops::RemoveTree(dest);
    ::mkdir(dest.c_str(), 0700);
    SetPlan s = SetTo({{c.destType, c.destType == 1 ? dest : ""}});
    s.compression = c.compression;
    s.protect = c.protect;
    s.exclude = c.exclude;
    InstallSet(s);
    const std::string before = modGeneral::ReadSetText("Docs");
    sink = RecordingSink {};
    sink.onLog = [&](const std::string& l) {
      if (l.rfind(c.line, 0) == 0) CancelRun();
    };
    ScriptedMail mail;
    mail.finishes = false;
    Run(&mail);
    const std::string log = ReadLog();
    EXPECT_TRUE(Contains(log, "=============BACKUP WAS CANCELLED (By error or user)============="));
    EXPECT_TRUE(Contains(log, "FAILURE REASON: " + c.reason + "\r\n")) << log;
    const std::string after = modGeneral::ReadSetText("Docs");
    EXPECT_EQ(modGeneral::ExtractItem(after, "Status"), "FAILURE " + c.reason);
    EXPECT_TRUE(Contains(after, "</GENERAL>") && Contains(after, "</DEST1>")) << "the whole set file";
    EXPECT_TRUE(VersionLines(after).empty());
    EXPECT_EQ(shell.runFinished, 1);
    EXPECT_EQ(shell.rowStatus, "FAILURE " + c.reason);
    EXPECT_EQ(shell.rowColour, 255);
    EXPECT_TRUE(TmpEntries().empty());
    EXPECT_TRUE(FilesBelow(dest).empty()) << "no partial file at the destination";
    if (c.destType == 3) {
      EXPECT_TRUE(mail.aborted);
    }
    EXPECT_EQ(sink.countdowns, 1);
  }
}

}  // namespace
