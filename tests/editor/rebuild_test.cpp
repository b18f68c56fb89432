/*
 * Checks rebuildSetText, which rewrites a stored set's text from the values the properties window
 * holds. Each case opens the stored fixture as the window does, applies one edit, rebuilds, and
 * compares the result with the applied golden text patched line by line. The result is parsed
 * back, checked field by field, and rebuilt again to show that a second apply changes nothing.
 * Texts that lack their section lines, carry too many destination rows or hold a password the set
 * file cannot store are refused with empty text. LF-only input rebuilds to the same CRLF golden.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "editor/EditorValues.h"
#include "editor/SetRebuild.h"
#include "foundation/SetParse.h"
#include "platform/TextUtil.h"

using namespace editor;

namespace {

const std::string kRebuildFixtures = QUILLON_FIXTURES;
// Non-ASCII password that the unchanged case expects to find byte for byte in Destinations[2]
// after a rebuild.
const std::string kPassword = "p\xC3\xA4sswort";

// A stored set as the properties window opens it: the catalogue's parse,
// then the window's values with every stored path ticked.
struct Opened {
  std::string text;
  // The parsed files and versions are handed to rebuildSetText as the stored lists it writes
  // around.
  modGeneral::ParsedSet set;
  EditorValues values;
};

// Parses under the name "Stored" and fills the values against a fixed clock, so start-time rules
// give the same result on every run. Every stored source path is then ticked. A parse failure is
// reported, but the struct is still returned.
Opened open(const std::string& fixture) {
  Opened o;
  o.text = testenv::ReadFile(kRebuildFixtures + "/" + fixture);
  const auto parsed = modGeneral::ParseSetText("Stored", o.text);
  EXPECT_TRUE(parsed.ok) << parsed.reason;
  o.set = parsed.set;
  o.values = ValuesFromSet(o.set.item, o.text, {2026, 12, 9, 8, 0, 0}, nullptr);
  for (const std::string& p : StoredSourcePaths(o.set.files)) o.values.sources.push_back({p, true});
  return o;
}

// The needle has CRLF on both sides, so a key such as Period=mon,fri cannot match inside a longer
// line, and a line at the very start of the text is never matched. The replacement starts two
// bytes in, which skips the leading CRLF and keeps the trailing one. Only the first match changes.
// A miss fails the test and leaves the text as it was.
std::string replaceLine(std::string text, const std::string& from, const std::string& to) {
  const std::string needle = "\r\n" + from + "\r\n";
  const size_t at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at + 2, from.size(), to);  // `from` may span lines
  return text;
}

// Uses the same set name as open so parsed items compare with the fixture's; a failed parse is
// reported and its set returned anyway.
modGeneral::ParsedSet parseBack(const std::string& text) {
  const auto parsed = modGeneral::ParseSetText("Stored", text);
  EXPECT_TRUE(parsed.ok) << parsed.reason;
  return parsed.set;
}

// Parsed file and version lists contain empty entries (the root case stores "", a path, ""), so
// expectations list only the real lines.
std::vector<std::string> nonEmpty(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (!l.empty()) out.push_back(l);
  return out;
}

}  // namespace

TEST(SetRebuildTest, EachEditRewritesOnlyItsLinesAndParsesBack) {
  const struct {
    const char* name;
    std::function<void(Opened&)> edit;
    // An empty list means the rebuilt text must equal the golden unchanged.
    std::vector<std::pair<std::string, std::string>> lines;  // golden lines -> expected lines
    std::function<void(const modGeneral::ParsedSet&)> check;
  } cases[] = {
      {"unchanged",
       [](Opened&) {},
       {},
       [](const modGeneral::ParsedSet& s) {
         EXPECT_EQ(s.item.Destinations[2].FTPPass, kPassword);
         EXPECT_EQ(s.item.Destinations[2].FTPPassive, -1);
         EXPECT_EQ(BodyFromStored(s.item.Destinations[3].Body), "a\nb\nc");
         EXPECT_EQ(nonEmpty(s.versions),
                   std::vector<std::string> {"LAN|/mnt/backup|Stored.zip|2026-12-01 10:00:00|1.5"});
       }},
      {"B unticked, C added",
       [](Opened& o) {
         // Unticking the second source drops its stored line. The added /data/c is written as a
         // bare path, without the tab-separated fields that stored lines carry.
         o.values.sources[1].checked = false;
         o.values.sources.push_back({"/data/c", true});
       },
       {{"/data/b\t46357.4\t2048", "/data/c"}},
       [](const modGeneral::ParsedSet& s) {
         EXPECT_EQ(nonEmpty(s.files), (std::vector<std::string> {"/data/a\t46357.4\t1024", "/data/c"}));
       }},
      {"the root as a source",
       [](Opened& o) {
         // The stored list is replaced whole, so the expected change spans both original lines
         // joined by CRLF, which replaceLine matches as one block.
         o.set.files = {"", "/\t46357.4\t4096", ""};
         o.values.sources = {{"/", true}};
       },
       {{"/data/a\t46357.4\t1024\r\n/data/b\t46357.4\t2048", "/\t46357.4\t4096"}},
       [](const modGeneral::ParsedSet& s) {
         EXPECT_EQ(nonEmpty(s.files), std::vector<std::string> {"/\t46357.4\t4096"});
         EXPECT_EQ(s.item.DestCount, 3);
       }},
      {"markers inside values",
       [](Opened& o) {
         // Section markers inside values must be written as plain values; the files list read back
         // must still hold both stored paths.
         o.values.password = "x<FILES>y";
         o.values.confirmation = "x<FILES>y";
         o.values.excludeMasks = "</SCHEDULER>";
       },
       {{"BFPassword=", "BFPassword=x<FILES>y"}, {"Exclude=*.tmp", "Exclude=</SCHEDULER>"}},
       [](const modGeneral::ParsedSet& s) {
         EXPECT_EQ(s.item.BFPassword, "x<FILES>y");
         EXPECT_EQ(s.item.Exclude, "</SCHEDULER>");
         EXPECT_EQ(nonEmpty(s.files), (std::vector<std::string> {"/data/a\t46357.4\t1024", "/data/b\t46357.4\t2048"}));
       }},
      {"a stored path in other letter case",
       [](Opened& o) {
         // Letter case makes a different path: /Data/a replaces the stored /data/a line with a
         // bare path, while /data/b keeps its stored fields.
         o.values.sources = {{"/Data/a", true}, {"/data/b", true}};
       },
       {{"/data/a\t46357.4\t1024", "/Data/a"}},
       nullptr},
      {"weekly with no day", [](Opened& o) { o.values.schedule.week = {}; }, {{"Period=mon,fri", "Period="}}, nullptr},
      {"monthly 1, 15, 31",
       [](Opened& o) {
         // month is zero-based: indexes 0, 14 and 30 are written as days 1, 15 and 31 in Period.
         o.values.schedule.repeatKind = 2;
         o.values.schedule.month[0] = o.values.schedule.month[14] = o.values.schedule.month[30] = true;
       },
       {{"SAccurancy=1", "SAccurancy=2"}, {"Period=mon,fri", "Period=1,15,31"}},
       [](const modGeneral::ParsedSet& s) { EXPECT_EQ(s.item.SchedulerInfo.Period, "1,15,31"); }},
      {"passive as the folder dialog writes it", [](Opened& o) { o.values.rows[1].fields[5] = "1"; }, {}, nullptr},
      {"a body typed with line breaks", [](Opened& o) { o.values.rows[2].fields[2] = "a\r\nb\nc"; }, {}, nullptr},
      {"time stamps off keep their own values",
       [](Opened& o) { o.values.useTimeStamp = false; },
       {{"UseTimeStamp=-1", "UseTimeStamp=0"}},
       [](const modGeneral::ParsedSet& s) { EXPECT_EQ(s.item.UseTimeStamp, 0); }},
  };
  // One golden serves every case; each case patches only the lines its edit touches.
  const std::string golden = testenv::ReadFile(kRebuildFixtures + "/stored-applied.sbd");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = open("stored.sbd");
    c.edit(o);
    const RebuildResult r = rebuildSetText(o.text, o.values, o.set.files, o.set.versions);
    ASSERT_TRUE(r.ok()) << r.reason;
    std::string expected = golden;
    for (const auto& [from, to] : c.lines) expected = replaceLine(expected, from, to);
    EXPECT_EQ(r.text, expected);
    const modGeneral::ParsedSet back = parseBack(r.text);
    if (c.check) c.check(back);
    // Applying the written set again changes nothing more.
    const RebuildResult again = rebuildSetText(r.text, o.values, back.files, back.versions);
    EXPECT_EQ(again.text, r.text);
  }
}

TEST(SetRebuildTest, TextsWithoutTheirSectionLinesAndTooManyRowsAreRefused) {
  const Opened o = open("stored.sbd");
  const struct {
    const char* name;
    std::string text;
    size_t rows;
  } cases[] = {
      {"no FILES line", platform::ReplaceAll(o.text, "\r\n<FILES>\r\n", "\r\n<FILE>\r\n"), 3},
      {"no SCHEDULER end", platform::ReplaceAll(o.text, "</SCHEDULER>", "</SCHEDULE>"), 3},
      {"FILES inside a value only", platform::ReplaceAll(o.text, "\r\n<FILES>\r\n", "\r\nX=<FILES>\r\n"), 3},
      {"31 rows", o.text, 31},
      {"an empty text", "", 3},
  };
  for (const auto& c : cases) {
    EditorValues v = o.values;
    // With 3 the row count stays at the fixture's destination count, so only the text is at fault;
    // 31 adds folder rows past the limit on a valid text.
    v.rows.resize(c.rows, FolderRow("/mnt/x"));
    const RebuildResult r = rebuildSetText(c.text, v, o.set.files, o.set.versions);
    EXPECT_FALSE(r.ok()) << c.name;
    // A refusal gives empty text as well as the not-ok result.
    EXPECT_TRUE(r.text.empty()) << c.name;
  }
}

// The properties window names the row whose password the set file cannot
// hold, and builds no text.
TEST(SetRebuildTest, AnUnstorablePasswordNamesItsDestination) {
  const Opened o = open("stored.sbd");
  EditorValues v = o.values;
  // The row fields are host, port, user, password, folder and passive. Destinations are numbered
  // from 1 in the message, so the appended row's number equals the new row count.
  v.rows.push_back({kFtpWord, "h", {"h", "21", "u", "\xED\x8D\x8A", "/", "1"}});
  const RebuildResult r = rebuildSetText(o.text, v, o.set.files, o.set.versions);
  EXPECT_EQ(r.reason, "The FTP password of destination " + std::to_string(v.rows.size()) +
                          " cannot be stored in a set file.");
  EXPECT_TRUE(r.text.empty());
}

// LF-only input rebuilds to the CRLF golden, and one trailing empty line in the input comes out as
// one extra CRLF.
TEST(SetRebuildTest, LfOnlyTextsAndAFinalEmptyLineAreReadLikeStoredSets) {
  const Opened o = open("stored.sbd");
  const std::string golden = testenv::ReadFile(kRebuildFixtures + "/stored-applied.sbd");
  const std::string lf = platform::ReplaceAll(o.text, "\r\n", "\n");
  RebuildResult r = rebuildSetText(lf, o.values, o.set.files, o.set.versions);
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_EQ(r.text, golden);
  // The wizard's sets end with an empty line, and keep it.
  r = rebuildSetText(o.text + "\r\n", o.values, o.set.files, o.set.versions);
  EXPECT_EQ(r.text, golden + "\r\n");
}
