// A version's file list: the lengths it records never change a name, and a
// list written before lengths were kept reads exactly as it always did.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/VersionLines.h"
#include "platform/TextUtil.h"

using modGeneral::ListedFile;
using modGeneral::ParseVersionList;
using modGeneral::VersionListText;

namespace modGeneral {
void PrintTo(const ListedFile& f, std::ostream* os) {
  *os << '"' << f.path << "\" " << f.size << " " << f.mode << " " << f.mtime;
}
}  // namespace modGeneral

namespace {

TEST(VersionList, NamesComeBackWholeBesideTheirLengths) {
  // Names as a file system allows them: TABs (one followed by digits, as a
  // length would be), "#", a name ending in a blank, bytes that are no UTF-8.
  const std::vector<ListedFile> files = {
      {"/home/ann/a.txt", 6},
      {"/home/ann/tab\tin name", 0},
      {"/home/ann/looks sized\t12", 3000000000LL},
      {"/#\tbytes", 7},
      {"/home/ann/trailing ", 1},
      {"/home/ann/\xff\xfe raw|50%", 42},
      {"/home/ann/not known", -1},
  };
  const std::string text = VersionListText(files);
  EXPECT_EQ(text.rfind("#\tbytes\r\n/home/ann/a.txt\t6\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n/home/ann/not known\t\r\n"), std::string::npos) << text;
  EXPECT_EQ(ParseVersionList(text), files);
}

TEST(VersionList, ListsWithoutLengthsReadAsBefore) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<ListedFile> files;
  } cases[] = {
      // A name whose TAB is followed by digits stays whole in a list that
      // records no lengths: only the first line says it does.
      {"old list, CR LF", "/a\r\n/b\t12\r\n \r\n\r\n/c d\r\n", {{"/a", -1}, {"/b\t12", -1}, {"/c d", -1}}},
      {"old list, LF", "/a\n/b\n", {{"/a", -1}, {"/b", -1}}},
      {"old list without a last line end", "/a\r\n/b", {{"/a", -1}, {"/b", -1}}},
      {"the mark on a later line is a name", "/a\r\n#\tbytes\r\n", {{"/a", -1}, {"#\tbytes", -1}}},
      {"lengths unknown or garbled",
       "#\tbytes\r\n/a\t\r\n/b\tx1\r\n/c\t-4\r\n/d\r\n/e\t99999999999999999999\r\n",
       {{"/a", -1}, {"/b", -1}, {"/c", -1}, {"/d", -1}, {"/e", -1}}},
      {"blank lines in a list with lengths", "#\tbytes\n\n \t5\n/a\t5\n", {{"/a", 5}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVersionList(c.text), c.files) << c.what;

  // A list with no length to record is written as lists always were.
  EXPECT_EQ(VersionListText({{"/a", -1}, {"/b\t12", -1}}), "/a\r\n/b\t12\r\n");
}

// An empty folder's line carries its mode and time after the TAB, where a
// reader that knows only lengths finds an unknown length and the path whole.
TEST(VersionList, EmptyFoldersKeepTheirModeAndTime) {
  const std::vector<ListedFile> files = {
      {"/home/ann/a.txt", 6},
      {"/home/ann/empty/", -1, 0755, 1577836800},
      {"/home/ann/locked/", -1, 0555, -86400},  // before 1970
      {"/home/ann/sticky tab\t7/", -1, 01700, 0},
      {"/home/ann/vanished/", -1},  // no mode and time known
  };
  const std::string text = VersionListText(files);
  EXPECT_NE(text.find("\r\n/home/ann/empty/\tfolder 755 1577836800\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n/home/ann/vanished/\t\r\n"), std::string::npos) << text;
  EXPECT_EQ(ParseVersionList(text), files);
  // A list of folders alone records them too.
  EXPECT_EQ(VersionListText({{"/e/", -1, 0700, 5}}), "#\tbytes\r\n/e/\tfolder 700 5\r\n");

  // What an older reader makes of such a line: the path, no length.
  const size_t tab = std::string("/home/ann/empty/\tfolder 755 1577836800").rfind('\t');
  EXPECT_EQ(platform::DecimalCount(std::string("/home/ann/empty/\tfolder 755 1577836800").substr(tab + 1)), -1);

  struct Case {
    const char* text;
    ListedFile file;
  } garbled[] = {
      {"#\tbytes\r\n/e/\tfolder 8 5\r\n", {"/e/", -1}}, {"#\tbytes\r\n/e/\tfolder 77777 5\r\n", {"/e/", -1}},
      {"#\tbytes\r\n/e/\tfolder 755\r\n", {"/e/", -1}}, {"#\tbytes\r\n/e/\tfolder 755 x\r\n", {"/e/", -1}},
      {"#\tbytes\r\n/e/\t12\r\n", {"/e/", -1}},          // no length for a folder
      {"#\tbytes\r\n/f\tfolder 755 5\r\n", {"/f", -1}},  // a file has no folder stamp
  };
  for (const Case& c : garbled) EXPECT_EQ(ParseVersionList(c.text), std::vector<ListedFile> {c.file}) << c.text;
}

// Every list the writer makes reads back as it was written, whatever its
// first path; and a list another program left with a byte-order mark or
// blank lines before its mark line reads as the list it is.
TEST(VersionList, EveryListTheWriterMakesReadsBack) {
  struct Case {
    const char* what;
    std::vector<ListedFile> files;
  } cases[] = {
      {"the mark line as the first path, no lengths", {{"#\tbytes", -1}, {"/a", -1}}},
      {"the mark line as the first path, with lengths", {{"#\tbytes", 3}, {"/a", 1}}},
      {"the mark line as a later path", {{"/a", -1}, {"#\tbytes", -1}}},
      {"a first path that starts with a byte-order mark", {{"\xEF\xBB\xBF/a", -1}, {"/b", -1}}},
      {"a folder packed alone keeps its length beside its mode and time", {{"/e/", 120, 0755, 5}, {"/a", 1}}},
      {"plain paths", {{"/a", -1}, {"/b c", -1}}},
      {"nothing", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVersionList(VersionListText(c.files)), c.files) << c.what;
  // Blank paths are no paths of a run's list: the writer leaves them out.
  EXPECT_EQ(ParseVersionList(VersionListText({{"", -1}, {" ", 4}, {"/a", -1}})),
            (std::vector<ListedFile> {{"/a", -1}}));

  struct Read {
    const char* what;
    std::string text;
    std::vector<ListedFile> files;
  } read[] = {
      {"a byte-order mark before the mark line", "\xEF\xBB\xBF#\tbytes\r\n/a\t5\r\n", {{"/a", 5}}},
      {"blank lines before the mark line", "\r\n \r\n#\tbytes\r\n/a\t5\r\n", {{"/a", 5}}},
      {"a byte-order mark before a plain list", "\xEF\xBB\xBF/a\r\n/b\r\n", {{"/a", -1}, {"/b", -1}}},
  };
  for (const Read& r : read) EXPECT_EQ(ParseVersionList(r.text), r.files) << r.what;
}

// A file's line may carry its mode and time after its length, for a restore
// from where the stored copy keeps neither; a reader that knows only lengths
// finds an unknown length there, and the path whole.
TEST(VersionList, FilesKeepTheirModeAndTimeBesideTheirLength) {
  const std::vector<ListedFile> files = {
      {"/home/ann/tool", 12, 0755, 1700000001},
      {"/home/ann/old\t9", 3, 04750, -86400},
      {"/home/ann/plain", 7},
      {"/home/ann/empty/", -1, 0700, 5},
  };
  const std::string text = VersionListText(files);
  EXPECT_NE(text.find("\r\n/home/ann/tool\t12 755 1700000001\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n/home/ann/plain\t7\r\n"), std::string::npos) << text;
  EXPECT_EQ(ParseVersionList(text), files);
  EXPECT_EQ(platform::DecimalCount("12 755 1700000001"), -1);
  struct Case {
    const char* text;
    ListedFile file;
  } garbled[] = {
      {"#\tbytes\r\n/f\t12 8 5\r\n", {"/f", -1}},
      {"#\tbytes\r\n/f\t12 755\r\n", {"/f", -1}},
      {"#\tbytes\r\n/f\tx 755 5\r\n", {"/f", -1}},
  };
  for (const Case& c : garbled) EXPECT_EQ(ParseVersionList(c.text), std::vector<ListedFile> {c.file}) << c.text;
}

}  // namespace
