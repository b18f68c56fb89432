// Reading UNIX and MS-DOS listing lines into file records.
#include <cstdlib>

#include <gtest/gtest.h>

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
      {"-rw-r--r--   1 root     root           12 Dec 12 12:47 a.txt", "a.txt", 12, {2026, 12, 12, 12, 47, 0}, false,
       "root", "root", ""},
      {"-rw-r--r--    1 102      105             2 Jan 05  2004 a.txt", "a.txt", 2, {2004, 1, 5, 0, 0, 0}, false,
       "102", "105", ""},
      {"-rw-r--r--  1 u g 3221225472 Jan  5  2004 big file.bin", "big file.bin", 3221225472LL, {2004, 1, 5, 0, 0, 0},
       false, "u", "g", ""},
      {"lrwxrwxrwx 1 root root 5 Dec 12 12:47 my link -> a.txt", "my link", 5, {2026, 12, 12, 12, 47, 0}, false,
       "root", "root", "a.txt"},
      {"drwxr-xr-x   2 ftp      ftp          4096 Mar  3 09:15 sub dir", "sub dir", 4096, {2026, 3, 3, 9, 15, 0}, true,
       "ftp", "ftp", ""},
      {"-rw-r--r--   1 ftp           7 Dec 12 12:47 nogroup", "nogroup", 7, {2026, 12, 12, 12, 47, 0}, false, "",
       "", ""},
      {"01-15-04  10:30AM       <DIR>          name with blanks", "name with blanks", 0, {2004, 1, 15, 10, 30, 0},
       true, "", "", ""},
      {"12-31-99  11:59PM           3221225472 old.bin", "old.bin", 3221225472LL, {1999, 12, 31, 23, 59, 0}, false,
       "", "", ""},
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
  // "total" first is skipped; an empty line ends the listing; names twice
  // are both kept.
  auto files = ParseDirectoryListing(
      "total 12\r\n"
      "-rw-r--r--   1 root     root           12 Dec 12 12:47 a.txt\r\n"
      "-rw-r--r--   1 root     root           13 Dec 12 12:47 a.txt\r\n"
      "\r\n"
      "-rw-r--r--   1 root     root           14 Dec 12 12:47 unread.txt\r\n");
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->Count(), 2u);
  EXPECT_EQ(files->Item(2).FileSize, 13);
  ASSERT_TRUE(ParseDirectoryListing("").has_value());
  EXPECT_EQ(ParseDirectoryListing("")->Count(), 0u);
  // A month the parser does not know: no collection at all.
  EXPECT_FALSE(ParseDirectoryListing("-rw-r--r--   1 root root 12 janv. 12 12:47 a.txt\r\n").has_value());
  EXPECT_FALSE(ParseDirectoryListing("junk\r\n").has_value());
}
