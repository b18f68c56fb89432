// The journal's records: believed only whole, in the writer's form and
// naming nothing they may not; rewritten whole or not at all; taken up only
// when their holder is gone, and by one process; their list read row by row.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_exit.h"
#include "common/memory_limit.h"
#include "common/testenv.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/SerialWriter.h"
#include "storage/Journal.h"

namespace journaltest {

using storage::Journal;
using storage::JournalHolder;
using storage::JournalPlace;
using storage::JournalRecord;
using storage::JournalStep;
namespace fo = platform::fileops;

std::string RecordFolder() { return modGeneral::DataFolder() + "/versions"; }
// The hand-written records all use this one name, so each write replaces the last one. The test
// folder is then expected to hold "journal-00000000000000a1.step" and nothing else.
std::string HandPath(const char* hex = "00000000000000a1") {
  return RecordFolder() + "/journal-" + std::string(hex) + ".step";
}

// Working and removal names that carry this program's own prefix. These are the only forms the
// reader accepts for work and aside. The same names with another mark, or with no mark, are
// refused.
std::string OwnWork() { return modGeneral::OwnWorkingPrefix(modGeneral::kDeliveryPrefix) + "abc123"; }
std::string OwnAside() { return modGeneral::OwnWorkingPrefix(".quillon-removed-") + "xyz789"; }

// The server place the full record belongs to. Pending compares each record's place with the one
// it is given, so a place that differs only in its account finds nothing.
JournalPlace FtpPlace() {
  JournalPlace p;
  p.kind = JournalPlace::Kind::Ftp;
  p.folder = "/home/alice/bk";
  p.host = "127.0.0.1";
  p.port = "2121";
  p.user = "alice";
  return p;
}

// A folder place: only the folder is set, and the kind keeps the default JournalPlace gives it.
// The folder record's text still parses with it.
JournalPlace FolderPlace() {
  JournalPlace p;
  p.folder = "/srv/backup";
  return p;
}

// A server version line in the pipe-separated form: kind, account, a password field, host, port,
// the version folder, the zip below it, the time made, then three number fields. The default
// folder is the place's folder plus "/" plus the version. A line whose folder is not that is
// refused.
std::string FtpLine(const std::string& created, const std::string& folder = "/home/alice/bk/2026-01-02",
                    const std::string& host = "127.0.0.1", const std::string& port = "2121",
                    const std::string& user = "alice") {
  return "FTP|" + user + "|pw|" + host + "|" + port + "|" + folder + "|" + folder + "/Docs.zip|" + created + "|12|1|0|";
}

// The folder form of the same line: no account, host or port, just the version folder, its zip,
// the time and the same tail.
std::string FolderLine(const std::string& created, const std::string& folder = "/srv/backup/2026-01-02") {
  return "LAN|" + folder + "|" + folder + "/Docs.zip|" + created + "|12|1|0|";
}

// A record of each field filled: the own version set aside next.
JournalRecord FullFtpRecord() {
  JournalRecord r;
  // SetAside needs both an aside name and an own version's line (see AsideStepWithoutAside and
  // AsideStepWithoutOwn), so both are filled below.
  r.step = JournalStep::SetAside;
  r.place = FtpPlace();
  r.set = "Docs";
  r.work = OwnWork();
  r.version = "2026-01-02";
  r.line = FtpLine("2026-01-02 10:00:05");
  r.aside = OwnAside();
  // The own version is made an hour before the new one, in the same version folder, so its line
  // passes the same folder check.
  r.own = FtpLine("2026-01-02 09:00:00");
  // One file with when the server wrote it, one from a list that recorded
  // no time.
  r.ownWrote.files.emplace("a.txt", 5, "m20260102090000.123");
  // Written with no time, this row reads "ownfile 7 sub/b.txt", without the "@" part that a.txt's
  // row carries.
  r.ownWrote.files.emplace("sub/b.txt", 7);
  r.ownWrote.folders = {"sub"};
  return r;
}

// Held by a process on another machine: gone a day after the last write.
JournalHolder Elsewhere() {
  JournalHolder h;
  h.machine = "another-machine";
  h.pid = 4242;
  // A start that never equals this process's, so the holder never counts as this process.
  h.started = "0f0e0d0c-0b0a-0908-0706-050403020100/12345";
  return h;
}

// Takes the record by value and writes the same text the journal writes. Tests can thus place a
// record under any holder without Begin and without taking any lock.
std::string WithHolder(JournalRecord r, const JournalHolder& h) {
  r.holder = h;
  return Journal::Text(r);
}

// The clock a day and more after the file's last write.
void ClockPastADay() { platform::SetNow(platform::FromTimeT(std::time(nullptr) + 25 * 3600)); }

// Used to show that a refused or failed step left no extra file behind, such as a temporary or a
// list. The result of ListFolder is not checked, so a folder that cannot be read gives no names.
std::vector<std::string> RecordNamesIn(const std::string& folder) {
  std::vector<fo::Entry> entries;
  std::vector<std::string> names;
  fo::ListFolder(folder, entries);
  for (const fo::Entry& e : entries) names.push_back(e.name);
  return names;
}

// Replaces the row starting with `key` + " " (the first such) with
// `row`, or removes it when `row` is empty; appends `row` when no row has
// that key.
std::string EditRow(std::string text, const std::string& key, const std::string& row) {
  // The leading newline skips the head line and matches only a whole key. "\nown " never matches
  // an "ownfile" row. For example, key "set" in "...\nset Docs\nwork ..." finds the row "set
  // Docs".
  const size_t at = text.find("\n" + key + " ");
  // With no such row, the new row is appended with its newline. An empty row then leaves the text
  // as it was.
  if (at == std::string::npos) return text + row + (row.empty() ? "" : "\n");
  // A row with no closing newline gives npos here. The replace then runs to the end of the text.
  const size_t end = text.find('\n', at + 1);
  // The replacement starts just after the newline before the row and covers the row and its own
  // newline. A new row holding "\n" puts several rows in one place, as OwnFilesOutOfOrder and
  // KeyTwice need.
  text.replace(at + 1, end - at, row.empty() ? std::string() : row + "\n");
  return text;
}

class JournalTest : public ::testing::Test {
 protected:
  // The records' folder must exist, with mode 0700, before any record is begun or written by hand.
  // ASSERT stops the test if it cannot be made.
  void SetUp() override { ASSERT_EQ(fo::MakeFolders(RecordFolder(), 0700), 0); }
  void TearDown() override {
    // Injected failures and a moved clock would otherwise carry over into the next test.
    fo::ClearFaults();
    platform::UseRealClock();
  }
};

// ---- The form: a record round-trips, and one edited by hand is refused ----

TEST_F(JournalTest, FullRecordRoundTripsThroughItsFileAndEndsWithItsList) {
  platform::Failure why;
  // Begin writes the record and hands back a held journal. The holder it writes is this process,
  // whatever the record it was given held.
  std::unique_ptr<Journal> j = Journal::Begin(FullFtpRecord(), why);
  ASSERT_TRUE(j) << why.what;
  EXPECT_EQ(j->Record().holder, JournalHolder::ThisProcess());
  EXPECT_FALSE(j->Record().holder.started.empty());
  const std::string text = testenv::ReadFile(j->Path());
  EXPECT_EQ(text, Journal::Text(j->Record()));
  // The head line is 18 bytes: "quillon journal 1" and its newline.
  EXPECT_EQ(text.substr(0, 18), "quillon journal 1\n");
  EXPECT_NE(text.find("\nstep aside\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("list"), std::string::npos) << "the list lies beside the record";
  JournalRecord back;
  std::string reason;
  ASSERT_TRUE(Journal::Parse(text, back, reason)) << reason;
  // Parse followed by Text gives back the file byte for byte. That holds for the file rows too,
  // which are checked in detail below.
  EXPECT_EQ(Journal::Text(back), text);
  EXPECT_EQ(back.ownWrote.files, j->Record().ownWrote.files);
  EXPECT_EQ(back.ownWrote.folders, j->Record().ownWrote.folders);
  // Written takes the entry that find returns and gives that file's time of writing, or "" when
  // none was kept.
  EXPECT_EQ(back.ownWrote.files.Written(back.ownWrote.files.find("a.txt")), "m20260102090000.123");
  EXPECT_NE(text.find("\nownfile 5@m20260102090000.123 a.txt\n"), std::string::npos) << text;
  // A record an earlier build wrote names no time: its files prove by
  // their lengths.
  JournalRecord old;
  ASSERT_TRUE(Journal::Parse(EditRow(text, "ownfile", "ownfile 5 a.txt"), old, reason)) << reason;
  EXPECT_EQ(old.ownWrote.files.size(), 2u);
  EXPECT_EQ(old.ownWrote.files.Written(old.ownWrote.files.find("a.txt")), "");

  // Name rewrites the record with the new step and returns a Failure. The held record changes only
  // when the write went through (see RewriteThatFailsKeepsTheRecordBefore).
  ASSERT_FALSE(j->Name(JournalStep::IntoPlace).failed());
  EXPECT_EQ(j->Record().step, JournalStep::IntoPlace);
  EXPECT_NE(testenv::ReadFile(j->Path()).find("\nstep into-place\n"), std::string::npos);

  const std::vector<modGeneral::ListedFile> rows = {{"/home/u/a.txt", 5}, {"/home/u/sub/b.txt", 7}};
  // KeepList writes the list into the file beside the record, at Path() plus ".list". ReadList
  // reads it back as (path, length) rows in the same order.
  ASSERT_FALSE(j->KeepList(modGeneral::VersionListText(rows)).failed());
  modGeneral::CheckedList list = j->ReadList();
  ASSERT_EQ(list.err, 0) << list.refused;
  EXPECT_EQ(std::vector<modGeneral::ListedFile>(list.files.begin(), list.files.end()), rows);

  // Leave keeps both files; End removes both.
  const std::string path = j->Path();
  // Leave lets go of the record without removing either file. After it, Name is refused.
  j->Leave();
  EXPECT_TRUE(testenv::Exists(path));
  EXPECT_TRUE(testenv::Exists(path + ".list"));
  EXPECT_TRUE(j->Name(JournalStep::NameBack).failed()) << "a record let go is not written";
  j.reset();
  ClockPastADay();
  // Let go by this process: no run of it works on it any more, and its next
  // run takes it up (a record of this process it never held, as in
  // RecordIsFoundOnlyOnceItsHolderIsGone, is passed by).
  EXPECT_EQ(Journal::Pending(FtpPlace()).size(), 1u);

  // A second record, begun and given a list, to show that End takes both files away.
  std::unique_ptr<Journal> k = Journal::Begin(FullFtpRecord(), why);
  ASSERT_TRUE(k) << why.what;
  ASSERT_FALSE(k->KeepList(modGeneral::VersionListText(rows)).failed());
  const std::string second = k->Path();
  k->End();
  EXPECT_FALSE(testenv::Exists(second));
  EXPECT_FALSE(testenv::Exists(second + ".list"));
}

// What a same-day replacement of a large plain version writes down: its
// own version's proof, a row a file, far beyond a small record.
TEST_F(JournalTest, LargeOwnProofIsWrittenAndTakenUp) {
  // 40000 files in 40 folders ("folder-000" up to "folder-039", a thousand files each), plus 100
  // folder names. The record grows to well over 1 MiB.
  JournalRecord r = FullFtpRecord();
  char path[64];
  for (int i = 0; i < 40000; ++i) {
    std::snprintf(path, sizeof path, "folder-%03d/file-%06d.txt", i / 1000, i);
    r.ownWrote.files.emplace(path, i);
  }
  for (int i = 0; i < 100; ++i) {
    std::snprintf(path, sizeof path, "folder-%03d", i);
    r.ownWrote.folders.insert(path);
  }
  platform::Failure why;
  std::unique_ptr<Journal> j = Journal::Begin(r, why);
  ASSERT_TRUE(j) << why.what;
  struct stat st {};
  ASSERT_EQ(::stat(j->Path().c_str(), &st), 0);
  // Over 1 << 20 bytes, that is 1 MiB.
  EXPECT_GT(st.st_size, 1 << 20);
  // The holder is put on another machine, so that once the clock is a day on it counts as gone. A
  // record this process never let go would stay held.
  testenv::WriteFile(j->Path(), WithHolder(r, Elsewhere()));
  j->Leave();
  ClockPastADay();
  const std::vector<Journal::Found> found = Journal::Pending(FtpPlace());
  ASSERT_EQ(found.size(), 1u);
  // An empty unread means the long record was read whole, not cut short.
  ASSERT_EQ(found[0].unread, "");
  EXPECT_EQ(found[0].record.ownWrote.files, r.ownWrote.files);
  EXPECT_EQ(found[0].record.ownWrote.folders, r.ownWrote.folders);
  std::unique_ptr<Journal> k = Journal::TakeUp(found[0], why);
  ASSERT_TRUE(k) << why.what;
  EXPECT_EQ(k->Record().ownWrote.files.size(), r.ownWrote.files.size());
  k->End();
}

// One hand edit of a record's text. The refusal is a piece of the reason Parse must give for it.
struct Edit {
  std::string name;
  bool folderKind;  // edits the folder destination's record instead
  std::string key;  // the row edited ("" : the whole text below)
  std::string row;  // its new row ("" removes it)
  const char* refusal;
};

// An into-place folder record. That step needs a line and a working folder but no aside name or
// own version, and the record parses without them.
std::string FolderRecordText() {
  JournalRecord r;
  r.step = JournalStep::IntoPlace;
  r.place = FolderPlace();
  r.set = "Docs";
  r.work = OwnWork();
  r.version = "2026-01-02";
  r.line = FolderLine("2026-01-02 10:00:05");
  return WithHolder(r, Elsewhere());
}

std::vector<Edit> Edits() {
  // Whichever of the two marks is not this program's, so it is always a foreign mark.
  const std::string otherMark = modGeneral::ProgramMark() == "deadbeef" ? "feedface" : "deadbeef";
  return {
      {"UnknownKind", false, "kind", "kind smb", "no known kind"},
      {"RelativeFolder", false, "folder", "folder home/alice/bk", "no plain absolute path"},
      {"FolderClimbsOut", false, "folder", "folder /b/..", "no plain absolute path"},
      {"FolderEmptyPart", false, "folder", "folder /home//alice", "no plain absolute path"},
      {"FolderDotPart", false, "folder", "folder /home/./alice", "no plain absolute path"},
      {"FolderTrailingSlash", false, "folder", "folder /home/alice/", "no plain absolute path"},
      {"ServerWithoutHost", false, "host", "", "no host"},
      {"PortZero", false, "port", "port 0", "port"},
      {"PortTooHigh", false, "port", "port 65536", "port"},
      {"PortNoNumber", false, "port", "port ftp", "port"},
      {"FolderRecordNamesServer", true, "folder", "folder /srv/backup\nhost 127.0.0.1", "names a server"},
      {"SetNameIsAPath", false, "set", "set ../Docs", "set's name"},
      {"HolderWithoutProcess", false, "pid", "", "holder"},
      {"HolderProcessNoNumber", false, "pid", "pid 12x", "holder"},
      {"HolderWithoutStart", false, "started", "", "holder"},
      {"WorkOfAnotherProgramFolder", false, "work",
       "work " + std::string(modGeneral::kDeliveryPrefix) + otherMark + "-abc123", "working folder"},
      {"WorkIsAPath", false, "work", "work sub/" + OwnWork(), "working folder"},
      {"VersionIsAPath", false, "version", "version a/b", "version is no plain name"},
      {"VersionIsDotDot", false, "version", "version ..", "version is no plain name"},
      {"AsideWithoutMark", false, "aside", "aside .quillon-removed-xyz789", "removal name"},
      {"AsideOfAnotherMark", false, "aside", "aside .quillon-removed-" + otherMark + "-xyz789", "removal name"},
      {"AsideIsAWorkingName", false, "aside", "aside " + OwnWork(), "removal name"},
      {"LineOnAnotherHost", false, "line",
       "line " + FtpLine("2026-01-02 10:00:05", "/home/alice/bk/2026-01-02", "other.example"),
       "new line names another server"},
      {"LineOnAnotherPort", false, "line",
       "line " + FtpLine("2026-01-02 10:00:05", "/home/alice/bk/2026-01-02", "127.0.0.1", "21"),
       "new line names another server"},
      {"LineOfAnotherAccount", false, "line",
       "line " + FtpLine("2026-01-02 10:00:05", "/home/alice/bk/2026-01-02", "127.0.0.1", "2121", "bob"),
       "new line names another server"},
      {"LineNotTopSlashVersion", false, "line", "line " + FtpLine("2026-01-02 10:00:05", "/home/alice/2026-01-02"),
       "new line does not name the folder"},
      {"LineOfAFolder", false, "line", "line " + FolderLine("2026-01-02 10:00:05", "/home/alice/bk/2026-01-02"),
       "new line is no server's line"},
      {"LineCutShort", false, "line", "line FTP|alice|pw|127.0.0.1|2121|/home/alice/bk/2026-01-02",
       "new line is no whole version line"},
      {"OwnOnAnotherHost", false, "own",
       "own " + FtpLine("2026-01-02 09:00:00", "/home/alice/bk/2026-01-02", "other.example"),
       "own version's line names another server"},
      {"OwnInAnotherFolder", false, "own", "own " + FtpLine("2026-01-02 09:00:00", "/home/bob/bk/2026-01-02"),
       "own version's line does not name the folder"},
      {"FolderLineElsewhere", true, "line", "line " + FolderLine("2026-01-02 10:00:05", "/srv/other/2026-01-02"),
       "new line does not name the folder"},
      {"FolderLineOfAServer", true, "line", "line " + FtpLine("2026-01-02 10:00:05", "/srv/backup/2026-01-02"),
       "new line does not name the folder"},
      {"OwnFileAbsolute", false, "ownfile", "ownfile 5 /etc/passwd", "no plain path below it"},
      {"OwnFileClimbsOut", false, "ownfile", "ownfile 5 ../a.txt", "no plain path below it"},
      {"OwnFileLengthNoNumber", false, "ownfile", "ownfile 5x a.txt", "no length"},
      {"OwnFileLengthLeadingZero", false, "ownfile", "ownfile 05 a.txt", "no length"},
      {"OwnFileLengthOutOfRange", false, "ownfile", "ownfile 99999999999999999999 a.txt", "no length"},
      {"OwnFileWrittenEmpty", false, "ownfile", "ownfile 5@ a.txt", "no time of writing"},
      {"OwnFileWrittenNotInForm", false, "ownfile", "ownfile 5@m2026/01 a.txt", "no time of writing"},
      {"OwnFileWrittenTooLong", false, "ownfile", "ownfile 5@" + std::string(65, '1') + " a.txt", "no time of writing"},
      {"OwnFileWrittenWithoutLength", false, "ownfile", "ownfile @m20260102090000 a.txt", "no length"},
      {"OwnFileWrittenTwice", false, "ownfile", "ownfile 5@m1@m2 a.txt", "no time of writing"},
      {"OwnFilesOutOfOrder", false, "ownfile", "ownfile 7 sub/b.txt\nownfile 5 a.txt", "not in the form"},
      {"OwnFileTwice", false, "ownfile", "ownfile 5 a.txt\nownfile 5 a.txt", "file of its own version is named twice"},
      {"OwnFolderClimbsOut", false, "ownfolder", "ownfolder sub/..", "no plain path below it"},
      {"AsideStepWithoutAside", false, "aside", "", "names no name aside"},
      {"AsideStepWithoutOwn", false, "own", "", "names no own version's line"},
      {"IntoPlaceWithoutLine", true, "line", "", "into-place names no line"},
      {"IntoPlaceWithoutWork", true, "work", "", "into-place names no working folder"},
      {"NameBackWithoutWork", false, "work", "", "name-back names no working folder"},
      {"UnknownStep", false, "step", "step rename", "no step"},
      {"UnknownKey", false, "list", "list /home/u/a.txt", "no known key"},
      {"KeyTwice", false, "set", "set Docs\nset Other", "named twice"},
      {"RowsOutOfOrder", false, "set", "", "not in the form"},
      {"EmptyValue", false, "set", "set ", "no key and value"},
      {"WrongHead", false, "", "quillon ftp steps 1", "does not start"},
      {"CutShort", false, "", "", "not whole"},
  };
}

// A NUL and a CR in each field's value, of each key a record writes.
std::vector<Edit> BrokenValues() {
  std::vector<Edit> out;
  const std::string whole = WithHolder(FullFtpRecord(), Elsewhere());
  for (const char* key : {"step", "kind", "folder", "host", "port", "user", "machine", "pid", "started", "set", "work",
                          "version", "line", "aside", "own", "ownfile", "ownfolder"}) {
    // The first row of that key. For "ownfile" this is the a.txt row, since rows are written in
    // path order.
    const size_t at = whole.find("\n" + std::string(key) + " ");
    // The row without its newline.
    const std::string row = whole.substr(at + 1, whole.find('\n', at + 1) - at - 1);
    // Within the value, where a reader that stops at a NUL would still
    // find a whole value before it.
    const size_t mid = row.size() - 1;
    // Two edits for each of the 17 keys, 34 in all. For example, "set Docs" becomes "set Doc" plus
    // the character plus "s".
    for (const std::string& c : {std::string(1, '\0'), std::string("\r")})
      out.push_back({std::string(key) + (c == "\r" ? "WithCarriageReturn" : "WithNul"), false, key,
                     row.substr(0, mid) + c + row.substr(mid), "holds a NUL or a carriage return"});
  }
  return out;
}

// The text `e` makes of the whole record.
std::string Edited(const Edit& e) {
  const std::string whole = e.folderKind ? FolderRecordText() : WithHolder(FullFtpRecord(), Elsewhere());
  // The set row is taken out and written again last. Every row is one the reader believes, but the
  // order is broken.
  if (e.name == "RowsOutOfOrder") return EditRow(whole, "set", "") + "set Docs\n";
  // Only the head line is swapped; everything from its newline on stays.
  if (e.name == "WrongHead") return e.row + whole.substr(whole.find('\n'));
  // The last newline is dropped, so the final row is never ended.
  if (e.name == "CutShort") return whole.substr(0, whole.size() - 1);
  // The full record's step is SetAside. It first becomes name-back, so that the missing working
  // folder is what is refused.
  if (e.name == "NameBackWithoutWork") return EditRow(EditRow(whole, "step", "step name-back"), "work", "");
  return EditRow(whole, e.key, e.row);
}

TEST_F(JournalTest, HandEditedRecordsAreNamedAndNothingIsDoneByThem) {
  // The unedited records are believed, and found once their holder is gone.
  for (bool folderKind : {false, true}) {
    // Both unedited texts must parse. Each edit below is then the only cause of its refusal.
    const std::string text = folderKind ? FolderRecordText() : WithHolder(FullFtpRecord(), Elsewhere());
    JournalRecord r;
    std::string why;
    EXPECT_TRUE(Journal::Parse(text, r, why)) << why;
  }
  // A day on, the holder on another machine counts as gone. Any refusal below therefore comes from
  // the text, not the holder.
  ClockPastADay();
  std::vector<Edit> edits = Edits();
  for (Edit& e : BrokenValues()) edits.push_back(std::move(e));
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    const std::string text = Edited(e);
    JournalRecord r;
    std::string why;
    EXPECT_FALSE(Journal::Parse(text, r, why));
    EXPECT_NE(why.find(e.refusal), std::string::npos) << why;
    // The same name is written each time, replacing the last edit.
    testenv::WriteFile(HandPath(), text);
    const std::vector<Journal::Found> found = Journal::Pending(e.folderKind ? FolderPlace() : FtpPlace());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, HandPath());
    // Pending names a record it cannot read with the same reason Parse gives, rather than passing
    // it by.
    EXPECT_EQ(found[0].unread, why);
    platform::Failure refused;
    EXPECT_FALSE(Journal::TakeUp(found[0], refused));
    EXPECT_NE(refused.what.find(why), std::string::npos) << refused.what;
    EXPECT_EQ(testenv::ReadFile(HandPath()), text);
    EXPECT_EQ(RecordNamesIn(RecordFolder()), std::vector<std::string> {"journal-00000000000000a1.step"});
  }
}

TEST_F(JournalTest, RecordThatWouldNotBeBelievedIsNotWritten) {
  JournalRecord folderRecord;
  std::string unread;
  // Parsed from its text, so the case below starts from a folder record as the reader sees it.
  ASSERT_TRUE(Journal::Parse(FolderRecordText(), folderRecord, unread)) << unread;
  const struct {
    const char* name;
    std::function<void(JournalRecord&)> change;
    JournalRecord start;
    const char* refusal;
  } cases[] = {
      {"AsideWithoutMark", [](JournalRecord& r) { r.aside = ".quillon-removed-xyz789"; }, FullFtpRecord(),
       "removal name"},
      {"NulInAFileOfTheOwnVersion",
       [](JournalRecord& r) { r.ownWrote.files.emplace(std::string("a.txt\0/etc/passwd", 17), 5); }, FullFtpRecord(),
       ""},
      // Each row of it is one the reader believes, but they are another
      // record: the line ends early, and an own version's line follows.
      {"LineThatReadsBackAsTwoRows",
       [](JournalRecord& r) { r.line += "\nown " + FolderLine("2026-01-02 09:00:00"); }, folderRecord,
       "would not read back as the same record"},
      {"SetWithCarriageReturn", [](JournalRecord& r) { r.set += "\r"; }, FullFtpRecord(),
       "holds a NUL or a carriage return"},
      // Its blank would end the time early and make the rest the path.
      {"WrittenTimeWithABlank", [](JournalRecord& r) { r.ownWrote.files.emplace("a.txt", 5, "m1 2"); },
       FullFtpRecord(), "would not read back as the same record"},
      {"WrittenTimeWithACarriageReturn", [](JournalRecord& r) { r.ownWrote.files.emplace("a.txt", 5, "m1\r"); },
       FullFtpRecord(), "holds a NUL or a carriage return"},
  };
  platform::Failure why;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalRecord r = c.start;
    c.change(r);
    std::unique_ptr<Journal> j = Journal::Begin(r, why);
    // An empty refusal marks the case Begin must accept.
    if (std::string(c.refusal).empty()) {
      // The path is no name a file can have: the proof leaves it out, and
      // what is written reads back as what is held.
      ASSERT_TRUE(j) << why.what;
      // The name holding a NUL is dropped, so the held files are the full record's two and the
      // written text holds no NUL.
      EXPECT_EQ(j->Record().ownWrote.files, FullFtpRecord().ownWrote.files);
      EXPECT_EQ(testenv::ReadFile(j->Path()).find('\0'), std::string::npos);
      j->End();
      continue;
    }
    // A record that would not be believed is refused before any file is made, so the folder stays
    // empty.
    EXPECT_FALSE(j);
    EXPECT_NE(why.what.find(c.refusal), std::string::npos) << why.what;
    EXPECT_TRUE(RecordNamesIn(RecordFolder()).empty());
  }

  std::unique_ptr<Journal> j = Journal::Begin(FullFtpRecord(), why);
  ASSERT_TRUE(j) << why.what;
  const std::string before = testenv::ReadFile(j->Path());
  // The change leaves the line cut short. The rewrite is refused, the step stays SetAside, and the
  // file keeps its bytes.
  why = j->Name(JournalStep::IntoPlace, [](JournalRecord& next) { next.line = "FTP|x"; });
  EXPECT_TRUE(why.failed());
  EXPECT_EQ(j->Record().step, JournalStep::SetAside);
  EXPECT_EQ(testenv::ReadFile(j->Path()), before);
}

// Where a record meets its set: a version that is no name of the set's
// time stamps (a folder of the user's named by hand) is refused, the
// destination itself ("") is not.
TEST_F(JournalTest, AVersionOutsideTheSetsTimeStampsIsRefused) {
  // Accepts 17-character names that start with "-2026_". "-2026_01_02- Docs" is 12 + 5 = 17
  // characters and passes. "-2026_01_02- Doc" is 16 and is refused.
  const auto stamped = [](const std::string& name) { return name.rfind("-2026_", 0) == 0 && name.size() == 17; };
  const struct {
    const char* version;
    bool refused;
  } cases[] = {{"-2026_01_02- Docs", false}, {"", false}, {"Letters", true}, {"-2026_01_02- Doc", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    JournalRecord r = FullFtpRecord();
    r.version = c.version;
    // An empty reason means the version is accepted. The empty version names the place itself and
    // passes here.
    const std::string why = Journal::VersionRefusal(r, stamped);
    EXPECT_EQ(!why.empty(), c.refused) << why;
    // With no test of the stamps given, only the empty version passes.
    EXPECT_EQ(Journal::VersionRefusal(r, {}).empty(), std::string(c.version).empty());
  }
}

// ---- A rewrite is whole or nothing ----

TEST_F(JournalTest, RewriteThatFailsKeepsTheRecordBefore) {
  // The folder's flush after the rename: the new text may stand, but the
  // step is not taken, and the record believed is the one before.
  for (const char* op : {"write", "fsync", "rename", "fsync-folder"}) {
    SCOPED_TRACE(op);
    // Only the folder's flush targets the folder. Every other operation targets the record's own
    // path.
    const bool folderFlush = std::string(op) == "fsync-folder";
    platform::Failure why;
    std::unique_ptr<Journal> j = Journal::Begin(FullFtpRecord(), why);
    ASSERT_TRUE(j) << why.what;
    ASSERT_FALSE(j->KeepList("/home/u/a.txt\r\n").failed());
    const std::string before = testenv::ReadFile(j->Path());
    fo::InjectFault(op, folderFlush ? RecordFolder() : j->Path(), ENOSPC);
    // The list gets the same failure, so a KeepList made while it holds is refused too.
    if (!folderFlush) fo::InjectFault(op, j->Path() + ".list", ENOSPC);
    why = j->Name(JournalStep::IntoPlace, [](JournalRecord& next) { next.set = "Changed"; });
    EXPECT_TRUE(why.failed());
    EXPECT_EQ(why.err, ENOSPC);
    if (!folderFlush) {
      EXPECT_TRUE(j->KeepList("/home/u/other.txt\r\n").failed());
    }
    fo::ClearFaults();
    // After the failed rewrite, the held record is still the one before it, with its step and its
    // set unchanged.
    EXPECT_EQ(j->Record().step, JournalStep::SetAside);
    EXPECT_EQ(j->Record().set, "Docs");
    if (!folderFlush) {
      // Once the rename is through, the new text may stand on disk. So only the other three
      // operations promise the bytes before.
      EXPECT_EQ(testenv::ReadFile(j->Path()), before);
    }
    EXPECT_EQ(testenv::ReadFile(j->Path() + ".list"), "/home/u/a.txt\r\n");
    // Still held: the next rewrite goes through.
    EXPECT_FALSE(j->Name(JournalStep::IntoPlace).failed());
    EXPECT_NE(testenv::ReadFile(j->Path()).find("\nstep into-place\n"), std::string::npos);
    j->End();
  }
  // Each pass ends its record, so none is left.
  EXPECT_TRUE(RecordNamesIn(RecordFolder()).empty());
}

// ---- The holder ----

TEST_F(JournalTest, RecordIsFoundOnlyOnceItsHolderIsGone) {
  const JournalHolder me = JournalHolder::ThisProcess();
  JournalHolder otherStart = me;
  // The same process number with another start is a holder that has gone.
  otherStart.started = "0f0e0d0c-0b0a-0908-0706-050403020100/1";
  // A process that has ended: a child reaped.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  JournalHolder endedHolder = me;
  endedHolder.pid = ended;

  // Every record is found, read whole; one whose holder may still run is
  // held: not taken up, and nothing it names is touched.
  struct Row {
    const char* name;
    JournalHolder holder;
    std::int64_t clockAfterWrite;  // seconds
    bool gone;
  };
  const Row rows[] = {
      // This process's, never let go by it: still its own.
      {"ThisProcess", me, 0, false},
      {"ThisProcessAfterADay", me, 25 * 3600, false},
      {"SameNumberAnotherStart", otherStart, 0, true},
      {"ProcessEnded", endedHolder, 0, true},
      {"AnotherMachineWithinADay", Elsewhere(), 23 * 3600, false},
      {"AnotherMachineAfterADay", Elsewhere(), 25 * 3600, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testenv::WriteFile(HandPath(), WithHolder(FullFtpRecord(), row.holder));
    // The file was just written, so moving the clock on by this many seconds from now stands for
    // that much time since its last write.
    platform::SetNow(platform::FromTimeT(std::time(nullptr) + row.clockAfterWrite));
    // A record still held is found too, read whole, and held.
    const std::vector<Journal::Found> found = Journal::Pending(FtpPlace());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].unread, "");
    // Only a holder on another machine depends on the time. This process's own record stays held
    // even a day on.
    EXPECT_EQ(found[0].held, !row.gone);
    EXPECT_EQ(found[0].record.holder, row.holder);
    EXPECT_EQ(found[0].record.ownWrote.files, FullFtpRecord().ownWrote.files);
    // All lists records of every place, with the same held flag.
    const std::vector<Journal::Found> all = Journal::All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].held, !row.gone);
    platform::Failure why;
    // TakeUp succeeds exactly for the gone holders. A held record is refused with the reason
    // checked below.
    EXPECT_EQ(Journal::TakeUp(found[0], why) != nullptr, row.gone) << why.what;
    if (!row.gone) {
      EXPECT_NE(why.what.find("its holder still runs"), std::string::npos) << why.what;
    }
    platform::UseRealClock();
  }
  // Another place's record is passed by; All finds it.
  ClockPastADay();
  // Differs from the record's place only in its account.
  JournalPlace bob = FtpPlace();
  bob.user = "bob";
  EXPECT_TRUE(Journal::Pending(bob).empty());
  EXPECT_TRUE(Journal::Pending(FolderPlace()).empty());
  // The record of the last row is still there, and All finds it whatever its place.
  EXPECT_EQ(Journal::All().size(), 1u);
}

TEST_F(JournalTest, RecordOfARunningProcessIsHeldUntilItEnds) {
  // The child writes to ready once its record is down. It then waits on hold until that pipe ends,
  // and here it is killed first.
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  platform::DrainWriter();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    platform::Failure why;
    std::unique_ptr<Journal> j = Journal::Begin(FullFtpRecord(), why);
    // Exit code 3 marks that the child could not begin its record.
    if (!j) ::_exit(3);
    // Let go of the lock: only the holder's name keeps the record.
    j->Leave();
    platform::DrainWriter();
    (void)!::write(ready[1], "r", 1);
    char c;
    (void)!::read(hold[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  // Blocks until the child has begun and let go of its record.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The holder is on this machine, so time alone frees nothing. The running child keeps the record
  // held.
  ClockPastADay();
  {
    const std::vector<Journal::Found> held = Journal::Pending(FtpPlace());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[0].held) << "the child still runs";
    platform::Failure why;
    EXPECT_FALSE(Journal::TakeUp(held[0], why));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_TRUE(childexit::WaitExit(pid, status, testenv::Patience()));
  ::close(ready[0]);
  ::close(hold[1]);
  const std::vector<Journal::Found> found = Journal::Pending(FtpPlace());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].held);
  EXPECT_EQ(found[0].record.holder.pid, pid);
  platform::Failure why;
  // TakeUp rewrites the record with this process as holder. It keeps the step the child wrote.
  std::unique_ptr<Journal> j = Journal::TakeUp(found[0], why);
  ASSERT_TRUE(j) << why.what;
  EXPECT_EQ(j->Record().holder, JournalHolder::ThisProcess());
  EXPECT_EQ(j->Record().step, JournalStep::SetAside);
  EXPECT_EQ(testenv::ReadFile(found[0].path), Journal::Text(j->Record()));
  // Now this process's: held, and not taken up twice.
  const std::vector<Journal::Found> mine = Journal::Pending(FtpPlace());
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_TRUE(mine[0].held);
  // Neither the new find nor the stale one from before can take up a record this process now
  // holds.
  EXPECT_FALSE(Journal::TakeUp(mine[0], why));
  EXPECT_FALSE(Journal::TakeUp(found[0], why));
}

TEST_F(JournalTest, OfTwoTakersOnlyOneTakesTheRecordUp) {
  testenv::WriteFile(HandPath(), WithHolder(FullFtpRecord(), Elsewhere()));
  ClockPastADay();
  const std::vector<Journal::Found> found = Journal::Pending(FtpPlace());
  ASSERT_EQ(found.size(), 1u);
  // go starts both takers at once. results carries each taker's "1" or "0". hold keeps the winner
  // running, and so holding, until both have tried.
  int go[2], results[2], hold[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(results), 0);
  ASSERT_EQ(::pipe(hold), 0);
  platform::DrainWriter();
  pid_t takers[2];
  // Each child inherits found, so both try the same record.
  for (pid_t& pid : takers) {
    pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      ::close(results[0]);
      ::close(hold[1]);
      char c;
      (void)!::read(go[0], &c, 1);  // both start at once
      platform::Failure why;
      std::unique_ptr<Journal> j = Journal::TakeUp(found[0], why);
      (void)!::write(results[1], j ? "1" : "0", 1);
      (void)!::read(hold[0], &c, 1);  // the winner holds it until both have tried
      ::_exit(0);
    }
  }
  ::close(go[0]);
  ::close(results[1]);
  ::close(hold[0]);
  ::close(go[1]);
  std::string said;
  char c;
  while (said.size() < 2 && ::read(results[0], &c, 1) == 1) said += c;
  ::close(hold[1]);
  ::close(results[0]);
  for (pid_t pid : takers) {
    int status = 0;
    EXPECT_TRUE(childexit::WaitExit(pid, status, testenv::Patience()));
  }
  ASSERT_EQ(said.size(), 2u);
  // Exactly one of the two answers is a "1".
  EXPECT_EQ(std::count(said.begin(), said.end(), '1'), 1) << said;
  JournalRecord now;
  std::string why;
  ASSERT_TRUE(Journal::Parse(testenv::ReadFile(HandPath()), now, why)) << why;
  // The record now names the winning child as its holder.
  EXPECT_TRUE(now.holder.pid == takers[0] || now.holder.pid == takers[1]);
}

// ---- Records that are no regular file, or too long ----

TEST_F(JournalTest, RecordThatIsNoRegularFileIsNamedUnread) {
  // The link's target lies outside the records' folder, so the final check shows it was never
  // touched.
  const std::string elsewhere = testenv::MakeScratchFolder("rec") + "/record";
  const std::string text = WithHolder(FullFtpRecord(), Elsewhere());
  testenv::WriteFile(elsewhere, text);
  ClockPastADay();
  struct Row {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* unread;
  };
  const Row rows[] = {
      {"SymbolicLink", [&](const std::string& p) { ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0); },
       "symbolic link"},
      {"Folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "folder"},
      {"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"TooLong", [](const std::string& p) { testenv::WriteFile(p, ""), ::truncate(p.c_str(), (64 << 20) + 1); },
       "longer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.make(HandPath());
    const std::vector<Journal::Found> found = Journal::Pending(FtpPlace());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].unread.find(row.unread), std::string::npos) << found[0].unread;
    platform::Failure why;
    EXPECT_FALSE(Journal::TakeUp(found[0], why));
    struct stat st {};
    // lstat checks the entry itself, so a link is checked as the link and not its target.
    EXPECT_EQ(::lstat(HandPath().c_str(), &st), 0) << "kept as it is";
    // Each kind of entry is removed before the next one takes the same name.
    fo::RemoveTree(HandPath());
  }
  EXPECT_EQ(testenv::ReadFile(elsewhere), text);
}

// ---- The list: read row by row, bounded ----

TEST_F(JournalTest, LongListIsReadRowByRowInBoundedMemory) {
  platform::Failure why;
  std::unique_ptr<Journal> j = Journal::Begin(FullFtpRecord(), why);
  ASSERT_TRUE(j) << why.what;
  size_t rows = 0;
  {
    // A header row, then rows of path, tab and length, each ended by CR LF, until the text reaches
    // 64 MiB.
    std::string text = "#\tbytes\r\n";
    text.reserve((64u << 20) + 256);
    char row[96];
    while (text.size() < (64u << 20)) {
      // Paths run "folder-000000/file-00000000.txt" onwards, a hundred to a folder, with lengths
      // from 0 to 99999.
      const int n = std::snprintf(row, sizeof row, "/home/user/documents/folder-%06zu/file-%08zu.txt\t%zu\r\n",
                                  rows / 100, rows, rows % 100000);
      text.append(row, static_cast<size_t>(n));
      ++rows;
    }
    ASSERT_FALSE(j->KeepList(text).failed());
  }
  platform::DrainWriter();
  // 907 MB was seen for a record holding a list of this size.
  const bool within = memorylimit::RunsWithin(rlim_t {160} << 20, [&] {
    const modGeneral::CheckedList list = j->ReadList();
    if (list.err != 0 || list.files.size() != rows) ::_exit(4);
  });
  EXPECT_TRUE(within);
  j->End();
}

}  // namespace journaltest
