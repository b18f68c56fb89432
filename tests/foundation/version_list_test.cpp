// A version's file list: the lengths it records never change a name, and a
// list written before lengths were kept reads exactly as it always did.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_exit.h"
#include "common/memory_limit.h"
#include "common/patience.h"
#include "common/testenv.h"
#include "foundation/VersionLines.h"
#include "platform/FileOps.h"
#include "platform/TextUtil.h"

using modGeneral::ListedFile;
using modGeneral::ParseVersionList;
using modGeneral::VersionListText;

namespace modGeneral {
void PrintTo(const ListedFile& f, std::ostream* os) {
  *os << '"' << f.path << "\" " << f.size << " " << f.mode << " " << f.mtime << " " << f.written;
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
      {"the mark on a later line is a name", "/a\r\n/#\tbytes\r\n", {{"/a", -1}, {"/#\tbytes", -1}}},
      {"lengths unknown", "#\tbytes\r\n/a\t\r\n/b\t0\r\n", {{"/a", -1}, {"/b", 0}}},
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

}

// Every list the writer makes reads back as it was written, whatever its
// first path; and a list another program left with a byte-order mark or
// blank lines before its mark line reads as the list it is.
TEST(VersionList, EveryListTheWriterMakesReadsBack) {
  struct Case {
    const char* what;
    std::vector<ListedFile> files;
  } cases[] = {
      {"a path like the mark line", {{"/#\tbytes", -1}, {"/a", -1}}},
      {"a path like the mark line, with lengths", {{"/#\tbytes", 3}, {"/a", 1}}},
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
}

// Each form of row the writer makes reads back to what was written, and
// the text it gives again is the same byte for byte.
TEST(VersionList, EveryRowFormRoundTripsByteForByte) {
  struct Case {
    const char* what;
    ListedFile file;
    const char* row;
  } cases[] = {
      {"a file, length unknown", {"/a b/c.txt", -1}, "/a b/c.txt\t"},
      {"a file and its length", {"/a/c.txt", 0}, "/a/c.txt\t0"},
      {"a file with its mode and time", {"/a/tool", 12, 04755, 1700000001}, "/a/tool\t12 4755 1700000001"},
      {"a file of before 1970", {"/a/old", 3, 0, -86400}, "/a/old\t3 0 -86400"},
      {"a folder with its mode and time", {"/a/empty/", -1, 0755, 5}, "/a/empty/\tfolder 755 5"},
      {"a folder packed alone", {"/a/empty/", 120, 0700, 5}, "/a/empty/\tfolder 700 5 120"},
      {"a folder packed alone whose mode was not known", {"/a/vanished/", 130}, "/a/vanished/\t130"},
      {"a folder, nothing known", {"/a/vanished/", -1}, "/a/vanished/\t"},
      {"a file and when the destination wrote it", {"/a/c.txt", 7, -1, -1, "c1700000001.000000123"},
       "/a/c.txt\t7 @c1700000001.000000123"},
      {"a file, its mode and time, and when the server wrote it", {"/a/t", 12, 0755, 5, "m20261208210500.25"},
       "/a/t\t12 755 5 @m20261208210500.25"},
  };
  for (const Case& c : cases) {
    const std::string text = VersionListText({{"/first", 1}, c.file});
    EXPECT_EQ(text, std::string("#\tbytes\r\n/first\t1\r\n") + c.row + "\r\n") << c.what;
    std::string refused = "not cleared";
    const auto read = ParseVersionList(text, &refused);
    EXPECT_EQ(refused, "") << c.what;
    EXPECT_EQ(read, (std::vector<ListedFile> {{"/first", 1}, c.file})) << c.what;
    EXPECT_EQ(VersionListText(read), text) << c.what;
  }
}

// A row that could lead a reader outside the version's folder, or whose
// second field the writer never makes, leaves no list at all: a reader
// believes none of it.
TEST(VersionList, ARowThatFailsACheckLeavesNoList) {
  struct Case {
    const char* what;
    std::string text;
    const char* why;
  } cases[] = {
      {"a \"..\" part", "#\tbytes\r\n/a\t1\r\n/x/../../b\t5\r\n", "\"..\" part"},
      {"a \"..\" part, plain list", "/a\r\n/..\r\n", "\"..\" part"},
      {"a \".\" part", "#\tbytes\r\n/a/./b\t5\r\n", "\".\" or"},
      {"a folder named \"..\"", "#\tbytes\r\n/a/../\tfolder 755 5\r\n", "\"..\" part"},
      {"an empty part", "#\tbytes\r\n/a//b\t5\r\n", "empty part"},
      {"a folder with an empty part", "#\tbytes\r\n/a//\t\r\n", "empty part"},
      {"a relative path", "#\tbytes\r\na/b\t5\r\n", "no absolute path"},
      {"the mark line as a later path", "/a\r\n#\tbytes\r\n", "no absolute path"},
      {"a path that starts with a byte-order mark", "/a\r\n\xEF\xBB\xBF/b\r\n", "no absolute path"},
      {"the root alone", "/\r\n", "names no file"},
      {"a signed length", "#\tbytes\r\n/a\t+5\r\n", "no form"},
      {"a negative length", "#\tbytes\r\n/a\t-4\r\n", "no form"},
      {"a length with a leading zero", "#\tbytes\r\n/a\t05\r\n", "no form"},
      {"a length out of range", "#\tbytes\r\n/a\t99999999999999999999\r\n", "no form"},
      {"a length that is no number", "#\tbytes\r\n/a\tx1\r\n", "no form"},
      {"no length field", "#\tbytes\r\n/a\t5\r\n/d\r\n", "no length field"},
      {"a mode of nine", "#\tbytes\r\n/f\t12 8 5\r\n", "no form"},
      {"a mode without a time", "#\tbytes\r\n/f\t12 755\r\n", "no form"},
      {"a time that is no number", "#\tbytes\r\n/e/\tfolder 755 x\r\n", "no form"},
      {"a mode of five digits", "#\tbytes\r\n/e/\tfolder 77777 5\r\n", "no form"},
      {"a folder's stamp on a file", "#\tbytes\r\n/f\tfolder 755 5\r\n", "no form"},
      {"a folder's length that is no number", "#\tbytes\r\n/e/\tfolder 755 5 x\r\n", "no form"},
      {"a CR inside a path", "#\tbytes\r\n/a\rb\t5\r\n", "holds a CR"},
      {"a CR inside a path, plain list", "/a\r\n/b\rc\r\n", "holds a CR"},
      {"a CR inside a folder's path", "#\tbytes\r\n/e\r/\tfolder 755 5\r\n", "holds a CR"},
      {"when it was written, without a length", "#\tbytes\r\n/f\t@c5.1\r\n", "no form"},
      {"when it was written, empty", "#\tbytes\r\n/f\t5 @\r\n", "no form"},
      {"when it was written, in no form the writer makes", "#\tbytes\r\n/f\t5 @c5;1\r\n", "no form"},
      {"when a folder was written", "#\tbytes\r\n/e/\tfolder 755 5 @c5.1\r\n", "no form"},
  };
  for (const Case& c : cases) {
    std::string refused;
    EXPECT_TRUE(ParseVersionList(c.text, &refused).empty()) << c.what;
    EXPECT_NE(refused.find(c.why), std::string::npos) << c.what << ": " << refused;
  }
}

// A list that fails a check is set aside under a name that says so, named
// once by its reader, and never read again; no list is read past its bound.
TEST(VersionList, AListThatFailsIsSetAsideAndReadNoMore) {
  const std::string line = "LAN|/bk/v|/bk/v/My_Backup.zip|2026-12-08 21:05:00|1|0|0|";
  ASSERT_FALSE(modGeneral::WriteVersionList(line, "#\tbytes\r\n/a\t1\r\n/a/../../b\t5\r\n").failed());
  const std::string path = modGeneral::VersionListPath(line);
  const modGeneral::CheckedList first = modGeneral::ReadCheckedList(path);
  EXPECT_EQ(first.err, EBADMSG);
  EXPECT_TRUE(first.files.empty());
  EXPECT_NE(first.refused.find("set aside as " + path + ".refused"), std::string::npos) << first.refused;
  EXPECT_NE(first.refused.find("\"..\" part"), std::string::npos) << first.refused;
  EXPECT_FALSE(testenv::Exists(path));
  EXPECT_EQ(modGeneral::SetAsideListPath(path), path + ".refused");
  EXPECT_TRUE(testenv::Exists(path + ".refused"));
  const modGeneral::CheckedList again = modGeneral::ReadCheckedList(path);
  EXPECT_EQ(again.err, ENOENT);
  EXPECT_EQ(again.refused, "");

  ASSERT_FALSE(modGeneral::WriteVersionList(line, "#\tbytes\r\n/a\t1\r\n").failed());
  const modGeneral::CheckedList good = modGeneral::ReadCheckedList(path);
  EXPECT_EQ(good.err, 0);
  EXPECT_EQ(std::vector<ListedFile>(good.files.begin(), good.files.end()), (std::vector<ListedFile> {{"/a", 1}}));
  std::string text = "left over";
  EXPECT_EQ(platform::fileops::ReadWhole(path, text, 14), EFBIG);
  EXPECT_EQ(text, "");
  EXPECT_EQ(platform::fileops::ReadWhole(path, text, 15), 0);
  EXPECT_EQ(text, "#\tbytes\r\n/a\t1\r\n");
}

// Only the program writes a list or an earlier build's removal record: a
// FIFO there is not waited on (the picker and the rotation would hang), a
// link is not followed, and neither is believed. In a child, so that a
// reader that waits fails the case instead of holding it.
TEST(VersionList, AFifoOrALinkInPlaceOfAListOrARemovalRecordIsNotRead) {
  const std::string line = "LAN|/bk/v|/bk/v/My_Backup.zip|2026-12-08 21:05:00|1|0|0|";
  const std::string list = modGeneral::VersionListPath(line);
  const std::string record = list.substr(0, list.size() - 4) + ".removing";
  const std::string elsewhere = testenv::MakeScratchFolder("elsewhere") + "/text";
  testenv::WriteFile(elsewhere, "#\tbytes\r\n/a\t1\r\n");
  ASSERT_EQ(platform::fileops::MakeFolders(platform::fileops::FolderOf(list), 0700), 0);
  const struct {
    const char* name;
    std::function<int(const std::string&)> make;
    int err;
  } kinds[] = {
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }, EINVAL},
      {"link", [&](const std::string& p) { return ::symlink(elsewhere.c_str(), p.c_str()); }, ELOOP},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(k.make(list), 0);
    ASSERT_EQ(k.make(record), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::string text;
      const modGeneral::CheckedList checked = modGeneral::ReadCheckedList(list);
      const bool unread = checked.err == k.err && checked.files.empty() &&
                          modGeneral::ReadVersionList(list, text) == k.err && text.empty() &&
                          modGeneral::ReadRemovalRecord(line).empty();
      ::_exit(unread ? 0 : 1);
    }
    int status = 0;
    const bool ended = childexit::WaitExit(pid, status, testenv::Patience());
    if (!ended) {
      ::kill(pid, SIGKILL);
      childexit::WaitExit(pid, status, testenv::Patience());
    }
    EXPECT_TRUE(ended) << "a reader waited on it";
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Kept as they are.
    struct stat st {};
    EXPECT_EQ(::lstat(list.c_str(), &st), 0);
    EXPECT_EQ(::lstat(record.c_str(), &st), 0);
    platform::fileops::RemoveFile(list);
    platform::fileops::RemoveFile(record);
  }
  EXPECT_EQ(testenv::ReadFile(elsewhere), "#\tbytes\r\n/a\t1\r\n");
}

// A list is read from its file row by row, its rows kept packed: a list
// of short rows, the dearest kind per byte, in less than four times its
// size. (A vector of every line, then a ListedFile a row, took 17 to 35
// times.) Rows cut by the reader's pieces, and one longer than a piece,
// come back whole, as the text reads at once.
TEST(VersionList, AListIsReadRowByRowInLittleMoreThanItsSize) {
  const std::string line = "LAN|/bk/v|/bk/v/My_Backup.zip|2026-12-08 21:05:00|1|0|0|";
  const ListedFile first {"/" + std::string(200 << 10, 'n'), 1234, 0644, -5};
  std::string text = VersionListText({first});
  std::vector<ListedFile> some = {first};
  size_t rows = 1;
  for (; text.size() < (4u << 20); ++rows) {
    const ListedFile f {std::string {'/', static_cast<char>('a' + rows % 26), static_cast<char>('a' + rows / 26 % 26)},
                        static_cast<std::int64_t>(rows % 10), rows % 3 ? -1 : 0755, rows % 3 ? -1 : 1700000000};
    text += f.path;
    text += '\t';
    text += static_cast<char>('0' + f.size);
    if (f.mode >= 0) text += " 755 1700000000";
    text += "\r\n";
    if (rows < 50000) some.push_back(f);
  }
  const std::string path = testenv::MakeScratchFolder("list") + "/list.lst";
  ASSERT_EQ(platform::fileops::WriteWhole(path, text, 0600), 0);
  EXPECT_TRUE(memorylimit::RunsWithin(4 * text.size(), [&] {
    const modGeneral::CheckedList list = modGeneral::ReadCheckedList(path);
    if (list.err != 0 || list.files.size() != rows) ::_exit(4);
    size_t n = 0;
    for (const ListedFile& f : list.files) {
      if (n < some.size() && f != some[n]) ::_exit(5);
      ++n;
    }
    if (n != rows) ::_exit(6);
  }));
  // The first rows alone, read at once from the text and row by row from
  // the file, alike.
  const std::string head = VersionListText(some);
  ASSERT_EQ(platform::fileops::WriteWhole(path, head, 0600), 0);
  const modGeneral::CheckedList list = modGeneral::ReadCheckedList(path);
  EXPECT_EQ(list.err, 0);
  EXPECT_TRUE(std::vector<ListedFile>(list.files.begin(), list.files.end()) == some);
  EXPECT_TRUE(ParseVersionList(head) == some);
}

}  // namespace
