// Reading a whole set text into a fresh record: what the catalogue and the
// editor both rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/SetLines.h"
#include "foundation/SetParse.h"

namespace {

// Builds a complete set text around the given GENERAL lines and destination blocks. Its ItemName
// of Other differs from the name passed to ParseSetText, so a test can see which of the two the
// record takes.
std::string setText(const std::string& general, const std::string& dests) {
  return "<STATS>\r\nRan=-1\r\nArchiveCount=2\r\nCurrentDestination=2\r\n</STATS>\r\n"
         "<GENERAL>\r\nItemName=Other\r\nUseTimeStamp=0\r\nCompression=1\r\nScheduler=0\r\n" +
         general +
         "</GENERAL>\r\n<SCHEDULER>\r\nRepeat=0\r\nSAccurancy=0\r\nRunOnStart=0\r\nRunOnEnd=0\r\n</SCHEDULER>\r\n"
         "<FILES>\r\n/home/a\r\n</FILES>\r\n<VERSIONS>\r\n</VERSIONS>\r\n" +
         dests;
}

const std::string kFolder = "<DEST1>\r\nType=1\r\nLocalFolder=/mnt/b\r\n</DEST1>\r\n";
const std::string kFtp =
    "<DEST2>\r\nType=2\r\nFTPHost=h\r\nFTPPort=21\r\nFTPUser=u\r\nFTPPass=\xF3\xE5\r\nFTPFolder=/f\r\n"
    "FTPPassive=True\r\n</DEST2>\r\n";

TEST(SetParse, ReadsEveryDestinationIntoAFreshRecord) {
  const auto r = modGeneral::ParseSetText("Mine", setText("DestCount=2\r\nRotationType=2\r\n", kFolder + kFtp));
  ASSERT_TRUE(r.ok) << r.reason;
  const BackupItem& item = r.set.item;
  // The name comes from the argument, not from ItemName in the text.
  EXPECT_EQ(item.ItemName, "Mine");
  EXPECT_EQ(item.DestCount, 2);
  EXPECT_EQ(item.Destinations[1].LocalFolder, "/mnt/b");
  // FTPPass is unscrambled on reading, and the text True for FTPPassive becomes -1.
  EXPECT_EQ(item.Destinations[2].FTPPass, "se");
  EXPECT_EQ(item.Destinations[2].FTPPassive, -1);
  // A destination past DestCount keeps its default Type of 0.
  EXPECT_EQ(item.Destinations[3].Type, 0);
  EXPECT_EQ(r.set.currentDestination, 2);
  // The FILES list holds an empty entry before and after the one stored path.
  EXPECT_EQ(r.set.files, (std::vector<std::string> {"", "/home/a", ""}));
}

TEST(SetParse, RefusesTextsNoRunCouldUse) {
  struct Case {
    std::string general;
    std::string dests;
    const char* reason;
  };
  const Case cases[] = {
      {"DestCount=2\r\nRotationType=1\r\n", kFolder, "Destination 2 has no <DEST2> block"},
      {"DestCount=1\r\nRotationType=1\r\n", "", "Destination 1 has no <DEST1> block"},
      {"DestCount=1\r\nRotationType=1\r\n", "<DEST1>\r\nType=4\r\n</DEST1>\r\n", "Destination 1 has no Type 1, 2 or 3"},
      {"DestCount=31\r\nRotationType=1\r\n", kFolder, "Subscript out of range"},
      {"DestCount=one\r\nRotationType=1\r\n", kFolder, "Type mismatch"},
  };
  // Every refusal carries both a reason text and a nonzero error number: a DestCount that is not a
  // number gives Type mismatch, and one of 31 gives Subscript out of range.
  for (const auto& c : cases) {
    const auto r = modGeneral::ParseSetText("Mine", setText(c.general, c.dests));
    EXPECT_FALSE(r.ok) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_NE(r.errorNumber, 0) << c.reason;
  }
}

}  // namespace

// Only CR LF ends a line (a scrambled value may hold a lone CR or LF); the
// empty piece after the last one is a line of a stored section but not of a
// list read back.
TEST(SetLines, SplitLinesKeepsTheEmptyEndOnlyWhenAsked) {
  using modGeneral::EmptyEnd;
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    Lines dropped, kept;
  } cases[] = {
      {"", {}, {""}},
      {"a", {"a"}, {"a"}},
      {"a\r\n", {"a"}, {"a", ""}},
      {"a\r\n\r\n", {"a", ""}, {"a", "", ""}},
      {"\r\na\r\nb", {"", "a", "b"}, {"", "a", "b"}},
      {"a\nb\rc\n\r", {"a\nb\rc\n\r"}, {"a\nb\rc\n\r"}},
  };
  // For example, "a\r\n" splits into "a" and an empty end; the default drops that end and Keep
  // returns it, and for empty text Keep returns one empty line.
  for (const auto& c : cases) {
    EXPECT_EQ(modGeneral::SplitLines(c.text), c.dropped) << c.text;
    EXPECT_EQ(modGeneral::SplitLines(c.text, EmptyEnd::Keep), c.kept) << c.text;
  }
}
