/*
 * Tests the conversions between a DestinationInfo record and the editor's destination row: exact
 * type words, the four spellings of the passive switch, and round trips with separator sequences
 * inside fields. It also covers the email body encoding. There each line break is stored as a
 * mark, and a 0xFF byte escapes a typed mark or a typed 0xFF, so typed text returns as typed.
 * Bodies without 0xFF read every mark as a break.
 */
#include <gtest/gtest.h>

#include "editor/DestinationRow.h"
#include "foundation/BackupItem.h"

using namespace editor;

TEST(DestinationRowTest, TypeWordsAreComparedExactly) {
  const struct {
    const char* word;
    int type;
  } cases[] = {{"LAN/Local Folder", 1}, {"FTP", 2}, {"EMAIL", 3}, {"Ftp", 0}, {"Email", 0},
               {"lan/local folder", 0}, {"", 0}};
  // Words match in full and case-sensitively; any other word, the empty one included, gives 0.
  for (const auto& c : cases) EXPECT_EQ(GetDestinationType(c.word), c.type) << c.word;

  const std::vector<DestinationRow> rows = {FolderRow("/a"), {"Ftp", "h", {"h"}}};
  // The index overload gives -1 for a negative or past-the-end index and otherwise looks up the
  // row's word, so the "Ftp" row gives 0.
  EXPECT_EQ(GetDestinationType(rows, -1), -1) << "no selection";
  EXPECT_EQ(GetDestinationType(rows, 2), -1);
  EXPECT_EQ(GetDestinationType(rows, 0), 1);
  EXPECT_EQ(GetDestinationType(rows, 1), 0);
}

TEST(DestinationRowTest, PassiveSwitchReadsAllFourForms) {
  const struct {
    const char* text;
    std::int16_t passive;
  } cases[] = {{"1", -1}, {"True", -1}, {"0", 0}, {"False", 0}};
  for (const auto& c : cases) {
    DestinationInfo slot;
    // Both 1 and True read as -1, and both 0 and False read as 0.
    RecordFromRow({kFtpWord, "h", {"h", "21", "u", "pw", "/", c.text}}, slot);
    EXPECT_EQ(slot.FTPPassive, c.passive) << c.text;
    EXPECT_EQ(slot.FTPPass, "pw") << "rows hold the password in clear";
  }
}

TEST(DestinationRowTest, RecordsAndRowsRoundTripWithSeparatorsInsideFields) {
  DestinationInfo folder;
  folder.Type = 1;
  // The ~!~ inside the folder path checks that a separator sequence survives the round trip
  // unchanged.
  folder.LocalFolder = "/mnt/a~!~b";
  DestinationInfo ftp;
  ftp.Type = 2;
  ftp.FTPHost = "ftp.example";
  ftp.FTPPort = "2121";
  ftp.FTPUser = "bob";
  ftp.FTPPass = "p\xC3\xA4sswort";
  ftp.FTPFolder = "/in";
  ftp.FTPPassive = -1;
  DestinationInfo mail;
  mail.Type = 3;
  mail.EmailID = "bob@example.org";
  mail.Subject = "Backup";
  mail.Body =
      "a~!~b\xC2\xB6"
      "c";

  for (const DestinationInfo& d : {folder, ftp, mail}) {
    const auto row = RowFromRecord(d);
    ASSERT_TRUE(row);
    DestinationInfo back;
    RecordFromRow(*row, back);
    EXPECT_EQ(back.Type, d.Type);
    EXPECT_EQ(back.LocalFolder, d.LocalFolder);
    EXPECT_EQ(back.FTPHost, d.FTPHost);
    EXPECT_EQ(back.FTPPort, d.FTPPort);
    EXPECT_EQ(back.FTPUser, d.FTPUser);
    EXPECT_EQ(back.FTPPass, d.FTPPass);
    EXPECT_EQ(back.FTPFolder, d.FTPFolder);
    EXPECT_EQ(back.FTPPassive, d.FTPPassive);
    EXPECT_EQ(back.Body, d.Body);
  }
  // A stored passive value of -1 is shown in the row as True.
  EXPECT_EQ(RowFromRecord(ftp)->field(5), "True");
  EXPECT_EQ(RowFromRecord(mail)->field(2), "a~!~b\nc") << "the stored mark becomes a line break in the row";
  EXPECT_EQ(RowFromRecord(folder)->details, "/mnt/a~!~b");
  DestinationInfo none;
  // A default record has no known type and yields no row.
  EXPECT_FALSE(RowFromRecord(none));
}

TEST(DestinationRowTest, BodiesKeepEveryKindOfLineBreakAsTheMark) {
  // CR LF, a lone CR and a lone LF each become one mark; reading back gives LF.
  EXPECT_EQ(BodyToStored("a\r\nb\rc\nd"),
            "a\xC2\xB6"
            "b\xC2\xB6"
            "c\xC2\xB6"
            "d");
  EXPECT_EQ(BodyFromStored("a\xC2\xB6"
                           "b"),
            "a\nb");

  DestinationInfo slot;
  slot.FTPHost = "kept";
  // "Email" differs from kEmailWord by letter case, so no field of the slot is written.
  RecordFromRow({"Email", "x", {"x"}}, slot);
  EXPECT_EQ(slot.Type, 0) << "a row of no known kind leaves its slot";
  EXPECT_EQ(slot.FTPHost, "kept");
}

// What the user types comes back from the set file as typed: a pilcrow of
// their own stays a pilcrow, and only real line breaks become breaks.
TEST(DestinationRowTest, TypedBodiesComeBackFromTheSetFileAsTyped) {
  const struct {
    const char* name;
    std::string typed;
    std::string stored;
    std::string shown;  // LF breaks, as the row holds them
  } cases[] = {
      {"a typed pilcrow", "\xC2\xB6 3", "\xFF\xC2\xB6 3", "\xC2\xB6 3"},
      {"pilcrows beside breaks", "a\xC2\xB6\r\n\xC2\xB6\xC2\xB6", "a\xFF\xC2\xB6\xC2\xB6\xFF\xC2\xB6\xFF\xC2\xB6",
       "a\xC2\xB6\n\xC2\xB6\xC2\xB6"},
      {"CR LF, CR and LF", "a\r\nb\rc\nd",
       "a\xC2\xB6"
       "b\xC2\xB6"
       "c\xC2\xB6"
       "d",
       "a\nb\nc\nd"},
      {"non-ASCII text", "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC\r\n\xF0\x9F\x93\x81",
       "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC\xC2\xB6\xF0\x9F\x93\x81", "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC\n\xF0\x9F\x93\x81"},
      {"the escape byte itself", "x\xFFy\xFF", "x\xFF\xFFy\xFF\xFF", "x\xFFy\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DestinationInfo slot;
    RecordFromRow({kEmailWord, "to@example.org", {"to@example.org", "s", c.typed}}, slot);
    // Storing puts 0xFF before a typed mark, doubles a typed 0xFF and turns each line break into a
    // bare mark.
    EXPECT_EQ(slot.Body, c.stored);
    const auto row = RowFromRecord(slot);
    ASSERT_TRUE(row);
    // Reading undoes this: a bare mark gives LF, 0xFF plus a mark gives the mark, and two 0xFF
    // give one.
    EXPECT_EQ(row->field(2), c.shown);
    DestinationInfo again;
    RecordFromRow(*row, again);
    EXPECT_EQ(again.Body, c.stored) << "a second save keeps the first";
  }
}

// Set files of earlier versions hold no 0xFF in a body: their pilcrows are
// the breaks they always were.
TEST(DestinationRowTest, BodiesOfEarlierSetFilesReadAsBefore) {
  const struct {
    std::string stored;
    std::string shown;
  } cases[] = {
      {"a\xC2\xB6\xC2\xB6"
       "b",
       "a\n\nb"},
      {"\xC2\xB6", "\n"},
      {"\xC2", "\xC2"},
      {"ends in the escape\xFF", "ends in the escape\xFF"},
  };
  // With no escape pairs, each mark is a break, while an incomplete mark or a trailing 0xFF is
  // kept as it is.
  for (const auto& c : cases) EXPECT_EQ(BodyFromStored(c.stored), c.shown) << c.stored;
}
