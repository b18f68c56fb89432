// Reading UNIX and MS-DOS listing lines into file records.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/cpu_limit.h"
#include "ftp/clsFtpFiles.h"
#include "platform/Clock.h"

using ftp::ParseDirectoryListing;
using platform::DateTime;

namespace {

struct ClockAt {
  ClockAt() { platform::SetNow(DateTime {2026, 12, 12, 9, 0, 0}); }
  ~ClockAt() { platform::UseRealClock(); }
};

}  // namespace

TEST(FtpListing, LinesOfEachForm) {
  ClockAt clock;
  struct Case {
    const char* line;
    std::string name;
    std::int64_t size;
    DateTime time;
    bool folder;
    std::string owner, group, target;
  } cases[] = {
      {"-rw-r--r--   1 root     root           12 Dec 12 12:47 a.txt",
       "a.txt",
       12,
       {2026, 12, 12, 12, 47, 0},
       false,
       "root",
       "root",
       ""},
      {"-rw-r--r--    1 102      105             2 Jan 05  2004 a.txt",
       "a.txt",
       2,
       {2004, 1, 5, 0, 0, 0},
       false,
       "102",
       "105",
       ""},
      {"-rw-r--r--  1 u g 3221225472 Jan  5  2004 big file.bin",
       "big file.bin",
       3221225472LL,
       {2004, 1, 5, 0, 0, 0},
       false,
       "u",
       "g",
       ""},
      {"lrwxrwxrwx 1 root root 5 Dec 12 12:47 my link -> a.txt",
       "my link",
       5,
       {2026, 12, 12, 12, 47, 0},
       false,
       "root",
       "root",
       "a.txt"},
      {"drwxr-xr-x   2 ftp      ftp          4096 Mar  3 09:15 sub dir",
       "sub dir",
       4096,
       {2026, 3, 3, 9, 15, 0},
       true,
       "ftp",
       "ftp",
       ""},
      {"-rw-r--r--   1 ftp           7 Dec 12 12:47 nogroup",
       "nogroup",
       7,
       {2026, 12, 12, 12, 47, 0},
       false,
       "",
       "",
       ""},
      {"01-15-04  10:30AM       <DIR>          name with blanks",
       "name with blanks",
       0,
       {2004, 1, 15, 10, 30, 0},
       true,
       "",
       "",
       ""},
      {"12-31-99  11:59PM           3221225472 old.bin",
       "old.bin",
       3221225472LL,
       {1999, 12, 31, 23, 59, 0},
       false,
       "",
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto files = ParseDirectoryListing(std::string(c.line) + "\r\n");
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->Count(), 1u);
    const clsFtpFile& f = files->Item(1);
    EXPECT_EQ(f.Filename, c.name);
    EXPECT_EQ(f.FileSize, c.size);
    EXPECT_EQ(f.LastWriteTime, c.time);
    EXPECT_EQ(f.IsDirectory, c.folder);
    EXPECT_EQ(f.FilePath, c.target);
    if (c.line[0] != '0' && c.line[0] != '1') {
      EXPECT_EQ(f.Group, c.group);
      if (!c.group.empty()) {
        EXPECT_EQ(f.Owner, c.owner);
      }
    }
  }
}

TEST(FtpListing, WholeListings) {
  ClockAt clock;
  // "total" first is skipped; blank lines between entries are passed over
  // and every entry after them kept; names twice are both kept.
  auto files = ParseDirectoryListing(
      "total 12\r\n"
      "-rw-r--r--   1 root     root           12 Dec 12 12:47 a.txt\r\n"
      "-rw-r--r--   1 root     root           13 Dec 12 12:47 a.txt\r\n"
      "\r\n"
      "-rw-r--r--   1 root     root           14 Dec 12 12:47 after blank.txt\r\n"
      "   \r\n"
      "\n"
      "drwxr-xr-x   2 root     root         4096 Dec 12 12:47 last\r\n"
      "\r\n");
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->Count(), 4u);
  EXPECT_EQ(files->Item(2).FileSize, 13);
  EXPECT_EQ(files->Item(3).Filename, "after blank.txt");
  EXPECT_EQ(files->Item(4).Filename, "last");
  EXPECT_TRUE(files->Item(4).IsDirectory);
  ASSERT_TRUE(ParseDirectoryListing("").has_value());
  EXPECT_EQ(ParseDirectoryListing("")->Count(), 0u);
  // A month the parser does not know: no collection at all.
  EXPECT_FALSE(ParseDirectoryListing("-rw-r--r--   1 root root 12 janv. 12 12:47 a.txt\r\n").has_value());
  EXPECT_FALSE(ParseDirectoryListing("junk\r\n").has_value());
}

// Listings as each kind of server writes them (the clock stands in 2026, not
// a leap year). Owners, groups and names may hold month names, numbers and
// blanks: only the columns' places decide.
TEST(FtpListing, ListingsOfEachServer) {
  ClockAt clock;
  struct Entry {
    std::string name;
    std::int64_t size;
    bool folder;
    DateTime time;
    std::string target;
  };
  struct Case {
    const char* server;
    std::string listing;
    std::vector<Entry> entries;
  } cases[] = {
      {"vsftpd",
       "drwxr-xr-x    2 1000     1000         4096 Dec 01 09:15 pub\r\n"
       "-rw-r--r--    1 1000     1000       123456 Dec 12 12:47 -2026_12_12- Docs.zip\r\n"
       "-rw-r--r--    1 0        0               2 Feb 29  2024 leap.txt\r\n"
       "lrwxrwxrwx    1 1000     1000           10 Nov 30 23:59 old1 -> ../outside\r\n",
       {{"pub", 4096, true, {2026, 12, 1, 9, 15, 0}, ""},
        {"-2026_12_12- Docs.zip", 123456, false, {2026, 12, 12, 12, 47, 0}, ""},
        {"leap.txt", 2, false, {2024, 2, 29, 0, 0, 0}, ""},
        {"old1", 10, false, {2026, 11, 30, 23, 59, 0}, "../outside"}}},
      {"pyftpdlib",
       "-rw-r--r--   1 quillon  quillon        12 Dec 12 12:47 a.txt\r\n"
       "drwxr-xr-x   2 jan      feb          4096 Jan 05  2004 jan\r\n"
       "-rw-r--r--   1 u        g               5 Dec 12 12:47 y 1 Jan 01 12:30 victim\r\n"
       "lrwxrwxrwx   1 quillon  quillon        10 Dec 12 12:47 old1 -> ../outside\r\n",
       {{"a.txt", 12, false, {2026, 12, 12, 12, 47, 0}, ""},
        {"jan", 4096, true, {2004, 1, 5, 0, 0, 0}, ""},
        {"y 1 Jan 01 12:30 victim", 5, false, {2026, 12, 12, 12, 47, 0}, ""},
        {"old1", 10, false, {2026, 12, 12, 12, 47, 0}, "../outside"}}},
      {"ProFTPD",
       "total 12\r\n"
       "drwxr-xr-x   3 ftp      ftp          4096 Dec 12 12:47 -2026_12_12- Docs\r\n"
       "-rw-r--r--   1 ftp      ftp      104857600 Jan  5  2004 big.bin\r\n"
       "-rw-r--r--+  1 dec      dec            42 Feb 29 10:00 leap day\r\n",
       {{"-2026_12_12- Docs", 4096, true, {2026, 12, 12, 12, 47, 0}, ""},
        {"big.bin", 104857600, false, {2004, 1, 5, 0, 0, 0}, ""},
        {"leap day", 42, false, {2024, 2, 29, 10, 0, 0}, ""}}},
      {"Pure-FTPd",
       "drwxr-xr-x    4 1000       1000             4096 Dec 12 12:47 .\r\n"
       "drwxr-xr-x    3 0          0                4096 Jan  1  2026 ..\r\n"
       "-rw-r--r--    1 1000       1000       3221225472 Mar  3 09:05 big file.bin\r\n",
       {{".", 4096, true, {2026, 12, 12, 12, 47, 0}, ""},
        {"..", 4096, true, {2026, 1, 1, 0, 0, 0}, ""},
        {"big file.bin", 3221225472LL, false, {2026, 3, 3, 9, 5, 0}, ""}}},
      {"IIS, UNIX style",
       "-r-xr-xr-x   1 owner    group            1234 Jan 15 10:30 name\r\n"
       "d---------   1 owner    group               0 Jan 15  2004 dir\r\n",
       {{"name", 1234, false, {2026, 1, 15, 10, 30, 0}, ""}, {"dir", 0, true, {2004, 1, 15, 0, 0, 0}, ""}}},
      {"IIS, MS-DOS style",
       "01-15-04  10:30AM       <DIR>          name with blanks\r\n"
       "12-31-99  11:59PM           3221225472 old.bin\r\n"
       "02-29-2024  12:05AM                 1234 leap.zip\r\n"
       "12-12-2026  12:47PM       <DIR>          -2026_12_12- Docs\r\n",
       {{"name with blanks", 0, true, {2004, 1, 15, 10, 30, 0}, ""},
        {"old.bin", 3221225472LL, false, {1999, 12, 31, 23, 59, 0}, ""},
        {"leap.zip", 1234, false, {2024, 2, 29, 0, 5, 0}, ""},
        {"-2026_12_12- Docs", 0, true, {2026, 12, 12, 12, 47, 0}, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    auto files = ParseDirectoryListing(c.listing);
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->Count(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const Entry& e = c.entries[i];
      const clsFtpFile& f = files->Item(i + 1);
      SCOPED_TRACE(e.name);
      EXPECT_EQ(f.Filename, e.name);
      EXPECT_EQ(f.FileSize, e.size);
      EXPECT_EQ(f.IsDirectory, e.folder);
      EXPECT_EQ(f.LastWriteTime, e.time);
      EXPECT_EQ(f.FilePath, e.target);
    }
  }
  // Owner and group come from their own columns, month names or not.
  const auto owned = ParseDirectoryListing("drwxr-xr-x   2 jan      feb          4096 Jan 05  2004 jan\r\n");
  ASSERT_TRUE(owned.has_value());
  EXPECT_EQ(owned->Item(1).Owner, "jan");
  EXPECT_EQ(owned->Item(1).Group, "feb");
  // Lines whose columns are not where they belong are not guessed at.
  for (const char* bad : {"-rw-r--r--   1 u g 5 Dec 32 12:47 x\r\n", "-rw-r--r--   1 u g 5 Dec 12 24:00 x\r\n",
                          "-rw-r--r--   1 u g 5 Dec 12 12:47\r\n", "-rw-r--r--   x u g 5 Dec 12 12:47 x\r\n",
                          "02-30-2024  12:05AM   1 x\r\n", "01-15-04  13:30PM  1 x\r\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDirectoryListing(bad).has_value());
  }
}

// A time of day stands for a date at most six months ahead of the clock,
// else for the year before; a missing Feb 29 for the latest year with one.
TEST(FtpListing, YearOfADateWithATimeOfDay) {
  struct Case {
    DateTime now;
    const char* date;
    int year;
  } cases[] = {
      {{2026, 12, 12, 9, 0, 0}, "Dec 12 12:47", 2026},
      {{2026, 12, 12, 9, 0, 0}, "Jan 15 10:30", 2026},
      {{2026, 2, 1, 9, 0, 0}, "Dec 12 12:47", 2025},
      {{2026, 2, 1, 9, 0, 0}, "Jul 31 23:59", 2026},
      {{2026, 2, 1, 9, 0, 0}, "Aug 02 00:00", 2025},
      {{2026, 8, 31, 9, 0, 0}, "Feb 27 10:00", 2026},
      {{2026, 1, 10, 9, 0, 0}, "Feb 29 10:00", 2024},
      {{2028, 1, 10, 9, 0, 0}, "Feb 29 10:00", 2028},
      {{2028, 1, 10, 9, 0, 0}, "Dec 31 10:00", 2027},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    platform::SetNow(c.now);
    const auto files = ParseDirectoryListing(std::string("-rw-r--r--   1 u g 5 ") + c.date + " x\r\n");
    platform::UseRealClock();
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(files->Item(1).LastWriteTime.year, c.year);
  }
}

// An MS-DOS-style name starts after the one blank that ends the size column
// ("<DIR>" padded to it): blanks after that are the name's own.
TEST(FtpListing, DosNamesStartAfterTheSizeColumn) {
  ClockAt clock;
  struct Case {
    const char* line;
    const char* name;
  } cases[] = {
      {"12-31-99  11:59PM                 1234 old.bin", "old.bin"},
      {"12-31-99  11:59PM                 1234   two blanks", "  two blanks"},
      {"12-31-99  11:59PM                 1234 x ", "x "},
      {"01-15-04  10:30AM       <DIR>          name", "name"},
      {"01-15-04  10:30AM       <DIR>            blanked", "  blanked"},
      {"01-15-04  10:30AM <DIR> short", "short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto files = ParseDirectoryListing(std::string(c.line) + "\r\n");
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(files->Item(1).Filename, c.name);
  }
}

// MLSD lines: each entry's kind as its facts say, a link never taken for
// what it leads to, and a listing with any damaged or hostile line read as
// nothing at all.
TEST(FtpListing, MlsdLinesByTheirFacts) {
  struct Good {
    const char* line;
    const char* name;
    char kind;  // Permissions: '-' file, 'd' folder, 'l' link, '?' anything else
    long long size;
    const char* target;
  };
  const Good good[] = {
      {"type=file;size=12;modify=20261212124700; a.txt\r\n", "a.txt", '-', 12, ""},
      {"Type=FILE;Size=0; empty\n", "empty", '-', 0, ""},
      {"type=file; no size\r\n", "no size", '-', -1, ""},
      {"type=dir;size=4096;unix.mode=0755; sub dir; with; marks\r\n", "sub dir; with; marks", 'd', 4096, ""},
      {"type=file;size=3;  lead blank\r\n", " lead blank", '-', 3, ""},
      {"type=OS.unix=slink:/elsewhere/copy;size=6; old\r\n", "old", 'l', 6, "/elsewhere/copy"},
      {"type=OS.unix=symlink;size=6; old\r\n", "old", 'l', 6, "?"},
      {"type=OS.unix=slink:;size=6; old\r\n", "old", 'l', 6, "?"},
      {"type=dir;x.linkto=/copy; inner\r\n", "inner", 'l', -1, "?"},
      {"type=OS.unix=chr-13/29;size=0; tty\r\n", "tty", '?', 0, ""},
      {"type=OS.unix=fifo; pipe\r\n", "pipe", '?', -1, ""},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.line);
    const auto files = ftp::ParseMlsdListing(g.line);
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->Count(), 1u);
    const clsFtpFile& f = files->Item(1);
    EXPECT_EQ(f.Filename, g.name);
    EXPECT_EQ(f.Permissions, std::string(1, g.kind));
    EXPECT_EQ(f.IsDirectory, g.kind == 'd');
    EXPECT_EQ(f.FileSize, g.size);
    EXPECT_EQ(f.FilePath, g.target);
  }
  // The folder itself and its parent are left out, whatever name they carry.
  const auto files = ftp::ParseMlsdListing(
      "type=cdir;modify=20261212124700; /home/quillon/bk\r\n"
      "type=pdir; ..\r\n"
      "type=file;size=1; x\r\n");
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->Count(), 1u);
  EXPECT_EQ(files->Item(1).Filename, "x");
  EXPECT_EQ(ftp::ParseMlsdListing("")->Count(), 0u);

  const char* const refused[] = {
      "type=file;size=1; ../up\r\n",          // a path
      "type=file;size=1; a/b\r\n",            // a path
      "type=dir; ..\r\n",                      // the parent, as a folder
      "type=dir; .\r\n",                       // the folder itself
      "type=file;size=1; \r\n",                // no name
      "size=1; nameless kind\r\n",             // no type
      "type=file;size=1 a.txt\r\n",            // the facts never close
      "type=file;size=-1; a.txt\r\n",          // a signed size
      "type=file;size=+1; a.txt\r\n",          // a signed size
      "type=file;size=1e3; a.txt\r\n",         // not decimal digits
      "type=file;size=99999999999999999999; a.txt\r\n",  // out of range
      "type=file;type=dir; twice\r\n",         // a fact twice
      "type=file;TYPE=dir; twice\r\n",         // the same, in other case
      "type=file;=1; a.txt\r\n",               // a fact without a name
      "type=file;size; a.txt\r\n",             // a fact without a value
      "type=file;si ze=1; a.txt\r\n",          // a blank ends the facts early
      "type=file;size=1; a\rb.txt\r\n",        // a CR inside the name
      "type=file;size=1; a.txt",               // the line cut off
      "type=file;size=1; a.txt\r\n\r\ntype=file;size=1; b.txt\r\n",  // an empty line
      "a.txt\r\n",                             // not MLSD at all
      "type=file;size=; a.txt\r\n",           // an empty size
      "type=file;SIZE=; a.txt\r\n",           // the same, in other case
      "type=file;size=1; a\tb\r\n",           // a control byte in the name
      "type=file;size=1; a\x1b[2Jb\r\n",      // a terminal code in the name
      "type=file;size=1; a\x7f\r\n",           // DEL in the name
      "type=OS.unix=slink:/x\x01y;size=1; a\r\n",  // a control byte in a link's target
      "type=cdir;size=; .\r\n",               // the folder itself, an empty size
      "type=cdir;size=x; /home/q\r\n",        // the folder itself, a size that is no count
      "type=cdir; \r\n",                       // the folder itself without a name
      "type=pdir; a\x01" "b\r\n",              // the parent, a control byte in its name
      "type=cdir;type=dir; .\r\n",            // the folder itself, a fact twice
  };
  for (const char* line : refused) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ftp::ParseMlsdListing(line).has_value());
    // One bad line spoils the listing around it.
    EXPECT_FALSE(ftp::ParseMlsdListing(std::string("type=file;size=1; ok\r\n") + line).has_value());
  }
  EXPECT_FALSE(ftp::ParseMlsdListing(std::string("type=file;size=1; a\0b\r\n", 23)).has_value());
}

// Each fact of a line is checked once, whatever the line holds: lines of a
// hundred thousand facts, distinct or one repeated, and ten megabytes of
// ordinary lines are each read within a CPU time far above what linear
// work takes. (The duplicate check searched a text that grew with every
// fact: a line of 10^5 distinct facts took half a minute to four minutes.)
TEST(FtpListing, MlsdFactsAreReadInLinearWork) {
  std::string distinct = "type=file;size=1;";
  for (int i = 0; i < 100000; ++i) distinct += "x." + std::to_string(i) + "=1;";
  std::string twice = distinct;  // the same line with its first fact again at the end
  twice += "Type=dir;";
  std::string repeated = "type=file;size=1;";
  for (int i = 0; i < 100000; ++i) repeated += "x.same=1;";
  const std::string line = "type=file;size=1234;modify=20261212124700;perm=adfrw;unix.mode=0644; a file.txt\r\n";
  std::string ordinary;
  size_t lines = 0;
  for (; ordinary.size() < (10u << 20); ++lines) ordinary += line;
  struct Case {
    const char* what;
    std::string text;
    long long entries;  // -1: refused
  } cases[] = {
      {"10^5 distinct facts", distinct + " name\r\n", 1},
      {"10^5 distinct facts, the first again at the end", twice + " name\r\n", -1},
      {"a fact 10^5 times", repeated + " name\r\n", -1},
      {"10 MB of ordinary lines", ordinary, static_cast<long long>(lines)},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(cpulimit::RunsWithin(cpulimit::Generous(), [&] {
      const auto files = ftp::ParseMlsdListing(c.text);
      if ((files ? static_cast<long long>(files->Count()) : -1) != c.entries) ::_exit(4);
    })) << c.what;
}
