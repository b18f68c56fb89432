// The version line: every form a set file may hold reads field by field and
// writes back byte for byte; a line made here is written as the run always
// wrote it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/memory_limit.h"
#include "common/testenv.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "platform/FileOps.h"

using modGeneral::FormatVersionLine;
using modGeneral::ParseVersionLine;
using modGeneral::VersionLine;

namespace {

// The named fields in stored order after the kind: a folder line's folder,
// archive, created, size, compression, cipher and password; an FTP line's
// user, password, host and port, then the same.
std::vector<std::string> Named(const VersionLine& v) {
  if (v.IsFolder()) return {v.folder, v.archive, v.created, v.sizeKb, v.compression, v.cipher, v.archivePassword};
  return {v.user,    v.password, v.host,   v.port,        v.folder, v.archive,
          v.created, v.sizeKb,   v.compression, v.cipher, v.archivePassword};
}

TEST(VersionLine, EveryStoredFormReadsByNameAndWritesBackAsItWas) {
  struct Case {
    const char* what;
    std::string text;
    std::string kind;
    bool whole;
    // The named fields in stored order (Named); empty: not checked.
    std::vector<std::string> fields;
  } cases[] = {
      {"folder, time-stamp folder, enciphered",
       "LAN|/backup/-2026_12_09- Docs|/backup/-2026_12_09- Docs/Docs.zip.bf|2026-12-09 21:05:00|2|1|1|pw", "LAN",
       true,
       {"/backup/-2026_12_09- Docs", "/backup/-2026_12_09- Docs/Docs.zip.bf", "2026-12-09 21:05:00", "2", "1", "1", "pw"}},
      {"folder at midnight, a fraction of a KB, no password",
       "LAN|/backup/docs|/backup/docs/Documents.zip|2026-12-08|0.5|2|0|", "LAN", true,
       {"/backup/docs", "/backup/docs/Documents.zip", "2026-12-08", "0.5", "2", "0", ""}},
      {"folder line of a writer that kept the doubled slash and the blanks of the name",
       "LAN|/backup/|/backup//My Backup.zip|2026-12-01 10:00:00|12|1|0|arch pw", "LAN", true,
       {"/backup/", "/backup//My Backup.zip", "2026-12-01 10:00:00", "12", "1", "0", "arch pw"}},
      {"FTP with a scrambled password",
       "FTP|u|\xC1\xF3|h|21|/bk/t1|/bk/t1/Docs.zip|2026-12-09|0|1|0|pw", "FTP", true,
       {"u", "\xC1\xF3", "h", "21", "/bk/t1", "/bk/t1/Docs.zip", "2026-12-09", "0", "1", "0", "pw"}},
      {"FTP without a server, user or password",
       "FTP|||||/bk/t0|/bk/t0/My_Backup.zip|2026-12-08 21:05:00|1|1|0|", "FTP", true,
       {"", "", "", "", "/bk/t0", "/bk/t0/My_Backup.zip", "2026-12-08 21:05:00", "1", "1", "0", ""}},
      {"FTP with a port no server has", "FTP|bob|x|host|70000|/r|/r/a.zip|2026-11-01|1|0|0|", "FTP", true,
       {"bob", "x", "host", "70000", "/r", "/r/a.zip", "2026-11-01", "1", "0", "0", ""}},
      {"escaped folder line", "LAN|/b  LAN%7C/x|/b  LAN%7C/x/Docs.zip|2026-12-09|0|1|0|p w|%", "LAN", true,
       {"/b  LAN|/x", "/b  LAN|/x/Docs.zip", "2026-12-09", "0", "1", "0", "p w"}},
      {"escaped FTP line", "FTP|u%7C|x|h%25|21|/r%25|/r%25/a.zip|2026-12-01|1|1|0||%", "FTP", true,
       {"u|", "x", "h%", "21", "/r%", "/r%/a.zip", "2026-12-01", "1", "1", "0", ""}},
      {"escaped line with a lower-case escape and a lone %", "LAN|/b%7c|/b%7c/a%41.zip|d|1|1|0|%25|%", "LAN", true,
       {"/b|", "/b|/a%41.zip", "d", "1", "1", "0", "%"}},
      {"a line from before escaping, whose values hold % and %7C as they stand",
       "LAN|/b/50%7C|/b/50%7C/a%25.zip|2026-12-01|1|1|0|pw%", "LAN", true,
       {"/b/50%7C", "/b/50%7C/a%25.zip", "2026-12-01", "1", "1", "0", "pw%"}},
      {"a line from before escaping whose password held |", "LAN|/b|/b/a.zip|2026-12-01|1|1|0|p|w", "LAN", true,
       {"/b", "/b/a.zip", "2026-12-01", "1", "1", "0", "p"}},
      {"a line from before escaping whose scrambled FTP password held |",
       "FTP|u|a|b|h|21|/r|/r/a.zip|2026-12-01|1|1|0|", "FTP", true, {}},
      {"a folder line cut short", "LAN|/short|only", "LAN", false, {"/short", "only", "", "", "", "", ""}},
      {"a folder line of five fields", "LAN|/mnt/backup|Stored.zip|2026-12-01 10:00:00|1.5", "LAN", false,
       {"/mnt/backup", "Stored.zip", "2026-12-01 10:00:00", "1.5", "", "", ""}},
      {"a kind alone", "FTP", "FTP", false, {"", "", "", "", "", "", "", "", "", "", ""}},
      {"a mail line", "EMAIL|someone@example.org|2026-12-02", "EMAIL", false, {}},
      {"a line with a blank before its kind", " LAN|/backup/v0|/backup/v0/a.zip|2026-11-01|1|0|0|", " LAN", false,
       {}},
      {"ten fields ending in %, too few for an escaped FTP line", "FTP|a|b|c|d|e|f|g|h|%", "FTP", false, {}},
      {"an empty line", "", "", false, {}},
  };
  for (const Case& c : cases) {
    const VersionLine v = ParseVersionLine(c.text);
    EXPECT_EQ(FormatVersionLine(v), c.text) << c.what;
    EXPECT_EQ(v.kind, c.kind) << c.what;
    EXPECT_EQ(v.Whole(), c.whole) << c.what;
    if (!c.fields.empty()) {
      EXPECT_EQ(Named(v), c.fields) << c.what;
    }
    if (!v.IsFolder() && !v.IsFtp()) {
      EXPECT_EQ(Named(v), Named(VersionLine {})) << c.what;  // another kind has only its kind read
    }
  }
}

TEST(VersionLine, ALineMadeOrChangedIsWrittenFromItsFields) {
  VersionLine v;
  v.kind = "LAN";
  v.folder = "/b/t1";
  v.archive = "/b/t1/x.zip";
  v.created = "2026-12-09";
  v.sizeKb = "1";
  v.compression = "1";
  v.cipher = "0";
  EXPECT_EQ(FormatVersionLine(v), "LAN|/b/t1|/b/t1/x.zip|2026-12-09|1|1|0|");

  // A value holding "%" or "|" escapes the whole line.
  v.archivePassword = "50%";
  EXPECT_EQ(FormatVersionLine(v), "LAN|/b/t1|/b/t1/x.zip|2026-12-09|1|1|0|50%25|%");
  EXPECT_EQ(ParseVersionLine(FormatVersionLine(v)).archivePassword, "50%");

  // A line read and then changed is written from its fields, not as read.
  VersionLine read = ParseVersionLine("LAN|/b/50%7C|/b/50%7C/a.zip|d|1|1|0|");
  read.archive = "/b/other.zip";
  EXPECT_EQ(FormatVersionLine(read), "LAN|/b/50%257C|/b/other.zip|d|1|1|0||%");
  EXPECT_EQ(ParseVersionLine(FormatVersionLine(read)).folder, "/b/50%7C");
}

TEST(VersionLine, AVersionExistsOnlyWhenEveryDestinationThatTookItStoredIt) {
  struct Case {
    std::initializer_list<bool> delivered;
    bool exists;
  } cases[] = {{{true}, true}, {{false}, false}, {{true, true}, true}, {{true, false}, false}, {{}, false}};
  for (const Case& c : cases) EXPECT_EQ(modGeneral::VersionExists(c.delivered), c.exists);
}

// A line of any length is read in memory of about its own size: ten
// megabytes of blanks or of field marks cost no string per field. (Each
// field as a string of its own took 600 MB.) A list row whose second field
// is blanks is no row the writer makes: the list is refused whole.
TEST(VersionLine, AHugeLineIsReadWithoutACopyPerField) {
  const std::string blanks(10 << 20, ' ');
  const std::string bars(10 << 20, '|');
  const std::string list = "#\tbytes\r\n/a\t" + blanks + "\r\n/d/\t" + blanks + "\r\n";
  EXPECT_TRUE(memorylimit::RunsWithin(96 << 20, [&] {
    const std::vector<modGeneral::ListedFile> files = modGeneral::ParseVersionList(list);
    if (!files.empty()) ::_exit(4);
  }));
  EXPECT_TRUE(memorylimit::RunsWithin(96 << 20, [&] {
    const VersionLine v = ParseVersionLine("LAN" + bars);
    if (v.fieldsStored != bars.size() + 1 || !v.folder.empty() || v.Whole() != true) ::_exit(4);
  }));
  // The same lines, short, read alike.
  EXPECT_TRUE(modGeneral::ParseVersionList("#\tbytes\r\n/a\t   \r\n/d/\t   \r\n").empty());
  EXPECT_EQ(ParseVersionLine("LAN|||").fieldsStored, 4u);
}

// The program folder's mark as written by hand: a line end or blanks after
// the eight digits still make it the mark, so the program's own leftovers
// are known as its own; anything else is no mark.
TEST(VersionLine, TheMarkReadsAsWrittenByHand) {
  const std::string path = modGeneral::DataFolder() + "/program-mark";
  const std::string own = std::string(modGeneral::kDeliveryPrefix) + "0badc0de-abc123";
  struct Case {
    std::string text;
    std::string mark;
  } cases[] = {
      {"0badc0de", "0badc0de"},      {"0badc0de\n", "0badc0de"},   {"0badc0de\r\n", "0badc0de"},
      {"0badc0de \t\r\n", "0badc0de"}, {"0badc0de\nx", ""},         {"0badc0dex", ""},
      {" 0badc0de", ""},             {"0badc0de" + std::string(100, '\n'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    platform::fileops::MakeFolders(modGeneral::DataFolder(), 0700);
    testenv::WriteFile(path, c.text);
    EXPECT_EQ(modGeneral::ProgramMark(), c.mark);
    EXPECT_EQ(modGeneral::IsOwnWorkingName(own, modGeneral::kDeliveryPrefix), !c.mark.empty());
    EXPECT_EQ(testenv::ReadFile(path), c.text) << "the mark as written stays";
  }
  // A folder in its place is no mark either, and is left as it is.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(modGeneral::ProgramMark(), "");
}

}  // namespace
