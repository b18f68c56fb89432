// A folder delivery refused at each of its steps (a rename, a folder made,
// a write, a flush: EIO, ENOSPC, EACCES), in the delivering run and in the
// run that settles what a kill left, with the real clock: the run's status
// says what failed, and the next two runs end with one line per version,
// each on exactly the data it was made from, nothing of the program's left
// in the destination and no record; a user's file and another program
// folder's working folders there stay as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "common/kill_child.h"
#include "engine/TimeStampName.h"
#include "foundation/SetFile.h"
#include "foundation/VersionLines.h"
#include "platform/Checkpoint.h"
#include "platform/ProgramFolder.h"
#include "run_support.h"

using namespace runtest;

namespace {

using Held = std::map<std::string, std::string>;  // path below the line's folder -> bytes

// How the set names its versions: a second version of the day replaces the
// first (same), a new day's version takes a fresh name (fresh), or the
// copies go over the old ones in the destination itself (plain).
enum class Kind { Same, Fresh, Plain };

// Where a refusal is put, found when it is armed.
enum class Target {
  Dest,      // the destination and all below it
  Work,      // this program folder's working folder in it
  Version,   // the version's folder (the destination itself without time stamps)
  Aside,     // the own version set aside under this program folder's removal name
  Record,    // the delivery's record
  List,      // the file list kept beside the record
  Versions,  // data/versions/ and all in it
  SetFile,   // the set's file
  LineList,  // the version's list file (the same for every line of one folder)
};

struct Refusal {
  const char* op;
  Target target;
  int err;
  // Armed at the first checkpoint of this name ("" from the start; "log"
  // at the first copy the run logs), once `after` was passed ("" at once).
  const char* at;
  const char* after = "";
};

struct RefusalRow {
  const char* name;
  Kind kind;
  // The run killed before the refused one, at the first checkpoint `kill`
  // met after `killAfter` ("" no such run: the delivering run is refused).
  const char* kill;
  const char* killAfter;
  Refusal refusal;
  // What the refused run's status says besides the errno's text.
  const char* says;
  bool delivered;  // the refused run's own delivery is whole
};

void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.name; }

constexpr RefusalRow kRefusalRows[] = {
    // ---- the delivering run
    {"same_record_not_begun", Kind::Same, "", "", {"write", Target::Versions, EIO, ""}, "working folder", false},
    {"plain_record_not_begun", Kind::Plain, "", "", {"write", Target::Versions, ENOSPC, ""}, "working folder", false},
    {"same_working_folder_not_made", Kind::Same, "", "", {"mkdir", Target::Dest, ENOSPC, ""}, "working folder", false},
    {"plain_working_folder_not_made", Kind::Plain, "", "", {"mkdir", Target::Dest, EACCES, ""}, "working folder", false},
    {"fresh_subfolder_not_made", Kind::Fresh, "", "", {"mkdir", Target::Work, EACCES, "log"}, "", false},
    {"same_copy_not_written", Kind::Same, "", "", {"write", Target::Dest, ENOSPC, ""}, "", false},
    {"plain_copy_not_written", Kind::Plain, "", "", {"write", Target::Dest, EIO, ""}, "", false},
    {"same_copies_not_flushed", Kind::Same, "", "", {"fsync", Target::Dest, EIO, ""}, "to disk", false},
    {"plain_copies_not_flushed", Kind::Plain, "", "", {"fsync", Target::Dest, EIO, ""}, "to disk", false},
    {"same_list_not_kept", Kind::Same, "", "", {"write", Target::List, ENOSPC, "delivered"}, "file list", false},
    {"plain_list_not_kept", Kind::Plain, "", "", {"write", Target::List, EIO, "delivered"}, "file list", false},
    {"same_record_not_rewritten_aside", Kind::Same, "", "", {"write", Target::Record, ENOSPC, "delivered"}, "record", false},
    {"fresh_record_not_rewritten_into_place", Kind::Fresh, "", "", {"write", Target::Record, EIO, "delivered"}, "record", false},
    {"plain_record_not_rewritten_into_place", Kind::Plain, "", "", {"write", Target::Record, ENOSPC, "delivered"}, "record", false},
    {"same_not_set_aside", Kind::Same, "", "", {"rename", Target::Dest, EACCES, "delivered"}, "aside", false},
    {"same_record_not_rewritten_after_aside", Kind::Same, "", "", {"write", Target::Record, EIO, "set-aside"}, "record", false},
    {"same_new_and_own_name_refused", Kind::Same, "", "", {"rename", Target::Version, EIO, "set-aside"}, "", false},
    {"fresh_name_refused", Kind::Fresh, "", "", {"rename", Target::Version, EACCES, "delivered"}, "", false},
    {"plain_first_move_refused", Kind::Plain, "", "", {"rename", Target::Dest, EIO, "lines-dropped"}, "", false},
    {"plain_second_move_refused", Kind::Plain, "", "", {"rename", Target::Dest, ENOSPC, "renaming", "lines-dropped"}, "", false},
    {"same_set_not_saved", Kind::Same, "", "", {"write", Target::SetFile, ENOSPC, "renamed"}, "", false},
    {"fresh_set_not_saved", Kind::Fresh, "", "", {"write", Target::SetFile, EIO, "renamed"}, "", false},
    {"plain_set_not_saved", Kind::Plain, "", "", {"write", Target::SetFile, ENOSPC, "renamed"}, "", false},
    {"same_record_not_rewritten_line_saved", Kind::Same, "", "", {"write", Target::Record, EIO, "renamed"}, "record", true},
    {"same_aside_not_removed", Kind::Same, "", "", {"remove", Target::Aside, EIO, "line-saved"}, "set aside", true},
    {"same_record_not_ended", Kind::Same, "", "", {"remove", Target::Record, EIO, "line-saved"}, "record", true},
    {"fresh_record_not_ended", Kind::Fresh, "", "", {"remove", Target::Record, EACCES, "renamed"}, "record", true},
    // ---- the run that settles what a kill left
    {"same_filling_working_folder_not_removed", Kind::Same, "delivered", "", {"remove", Target::Work, EIO, "settling"}, "working folder", true},
    {"same_aside_record_not_taken_up", Kind::Same, "set-aside", "", {"write", Target::Record, ENOSPC, "settling"}, "take up", false},
    {"same_aside_working_folder_not_removed", Kind::Same, "set-aside", "", {"remove", Target::Work, EIO, "settling"}, "working folder", true},
    {"same_aside_name_not_given_back", Kind::Same, "set-aside", "", {"rename", Target::Version, EACCES, "settling"}, "name back", false},
    {"same_into_place_name_not_given_back", Kind::Same, "renaming", "set-aside", {"rename", Target::Version, EIO, "settling"}, "name back", false},
    {"same_placed_record_not_taken_up", Kind::Same, "renamed", "", {"write", Target::Record, EIO, "settling"}, "record", false},
    {"same_placed_list_not_kept", Kind::Same, "renamed", "", {"write", Target::LineList, ENOSPC, "settling"}, "file list", false},
    {"same_placed_line_not_saved", Kind::Same, "renamed", "", {"write", Target::SetFile, ENOSPC, "settling"}, "", false},
    {"same_placed_aside_not_removed", Kind::Same, "renamed", "", {"remove", Target::Aside, EIO, "settling"}, "set aside", true},
    {"same_placed_record_not_ended", Kind::Same, "renamed", "", {"remove", Target::Record, EIO, "settling"}, "record", true},
    {"same_line_saved_aside_not_removed", Kind::Same, "line-saved", "", {"remove", Target::Aside, EACCES, "settling"}, "set aside", true},
    {"fresh_placed_line_not_saved", Kind::Fresh, "renamed", "", {"write", Target::SetFile, EIO, "settling"}, "", false},
    {"fresh_placed_record_not_ended", Kind::Fresh, "renamed", "", {"remove", Target::Record, EIO, "settling"}, "record", false},
    {"plain_moves_not_finished", Kind::Plain, "renaming", "lines-dropped", {"rename", Target::Dest, EIO, "settling"}, "moving the copies", false},
    {"plain_moved_working_folder_not_removed", Kind::Plain, "renaming", "lines-dropped", {"remove", Target::Work, ENOSPC, "settling"}, "working folder", false},
    {"plain_moved_list_not_kept", Kind::Plain, "renamed", "", {"write", Target::LineList, EIO, "settling"}, "file list", false},
    {"plain_moved_line_not_saved", Kind::Plain, "renamed", "", {"write", Target::SetFile, ENOSPC, "settling"}, "", false},
};

class FolderRefusalTable : public HookedRunFixture, public ::testing::WithParamInterface<RefusalRow> {
 protected:
  void SetUp() override {
    HookedRunFixture::SetUp();
    m_tree = m_base + "/tree";
    ::mkdir(m_tree.c_str(), 0700);
    ::mkdir((m_tree + "/sub").c_str(), 0700);
    m_dest = Dest("dest");
    // What the program never made: a file of the user's and another
    // program folder's working and removed folders.
    m_foreign[m_dest + "/my notes.txt"] = "the user's own notes";
    for (const char* prefix : {".quillon-partial-", ".quillon-removed-"}) {
      const std::string other = m_dest + "/" + prefix + "0badf00d-Ab12Cd";
      ::mkdir(other.c_str(), 0700);
      m_foreign[other + "/kept.txt"] = std::string("another program folder's, in ") + prefix;
    }
    for (const auto& [path, data] : m_foreign) testenv::WriteFile(path, data);
    SetPlan s;
    s.files = {m_tree};
    s.dests = {{1, m_dest}};
    s.useTimeStamp = GetParam().kind == Kind::Plain ? 0 : -1;
    InstallSet(s);
  }
  // Run n's sources: lengths of their own, so a line on another run's data
  // is caught by its size as well as its bytes.
  void Sources(int n) { m_runs[n] = WriteRunSources(m_tree, n); }

  std::vector<std::string> Lines() { return VersionLines(modGeneral::ReadSetText("Docs")); }

  std::vector<std::string> Own(std::string_view prefix) {
    std::vector<std::string> out;
    for (const std::string& name : Names(m_dest))
      if (modGeneral::IsOwnWorkingName(name, prefix)) out.push_back(m_dest + "/" + name);
    return out;
  }
  static std::vector<std::string> Records() {
    std::vector<std::string> out;
    const std::string folder = platform::ProgramFolder() + "/data/versions";
    for (const std::string& name : Names(folder))
      if (name.rfind("journal-", 0) == 0 && name.find(".list") == std::string::npos) out.push_back(folder + "/" + name);
    return out;
  }

  std::string VersionName() const {
    if (GetParam().kind == Kind::Plain) return m_dest;
    // Today's, the set's pattern ("-yyyy_mm_dd-") and its name.
    return m_dest + "/" + engine::FormatDatePart("-yyyy_mm_dd-", platform::Now()) + " Docs";
  }

  std::string Resolve(Target t) {
    auto first = [](const std::vector<std::string>& v) { return v.empty() ? std::string("/nothing-there") : v[0]; };
    switch (t) {
      case Target::Dest: return m_dest;
      case Target::Work: return first(Own(modGeneral::kDeliveryPrefix));
      case Target::Version: return VersionName();
      case Target::Aside: return first(Own(".quillon-removed-"));
      case Target::Record: return first(Records());
      case Target::List: return first(Records()) + ".list";
      case Target::Versions: return platform::ProgramFolder() + "/data/versions";
      case Target::SetFile: return modGeneral::SetFilePath("Docs");
      case Target::LineList: return modGeneral::VersionListPath(m_firstLine);
    }
    return {};
  }

  // The refusal is armed where the row says, once.
  void Arm(const Refusal& f) {
    auto armed = std::make_shared<bool>(false);
    auto passed = std::make_shared<bool>(std::string(f.after).empty());
    auto arm = [this, f, armed] {
      if (*armed) return;
      *armed = true;
      m_refused = Resolve(f.target);
      if (f.target == Target::Record) m_recordBefore = testenv::ReadFile(m_refused);
      platform::fileops::InjectFault(f.op, m_refused, f.err);
    };
    if (std::string(f.at).empty()) return arm();
    if (std::string(f.at) == "log") {
      sink.onLog = [arm](const std::string& line) {
        if (line.rfind("Backing Up: ", 0) == 0) arm();
      };
      return;
    }
    platform::SetCheckpointHook([f, arm, passed](const char* step) {
      if (!*passed) {
        *passed = std::string(step) == f.after;
        return;
      }
      if (std::string(step) == f.at) arm();
    });
  }
  void Disarm() {
    platform::SetCheckpointHook({});
    platform::fileops::ClearFaults();
    sink.onLog = {};
  }

  // What a line's folder holds below it, the program's working folders and
  // what it never made passed by.
  Held Holds(const std::string& folder) {
    Held got;
    for (const std::string& rel : FilesBelow(folder)) {
      if (rel.rfind(".quillon-", 0) == 0 || m_foreign.count(folder + "/" + rel)) continue;
      got["/" + rel] = testenv::ReadFile(folder + "/" + rel);
    }
    return got;
  }

  // Each line reads back byte for byte and stands on exactly the data of
  // the run that made it: its folder's files, its size and its list.
  // `newest` made today's version; a fresh row's first version is run 1's.
  void CheckLines(int newest, const std::string& when) {
    const auto lines = Lines();
    std::map<std::string, int> perFolder;
    for (const std::string& line : lines) ++perFolder[modGeneral::ParseVersionLine(line).folder];
    EXPECT_EQ(lines.size(), GetParam().kind == Kind::Fresh ? 2u : 1u) << when;
    for (const auto& [folder, n] : perFolder) EXPECT_EQ(n, 1) << when << ": lines for " << folder;
    for (const std::string& line : lines) {
      const modGeneral::VersionLine v = modGeneral::ParseVersionLine(line);
      EXPECT_EQ(modGeneral::FormatVersionLine(v), line) << when;
      const int run = line == m_firstLine && GetParam().kind == Kind::Fresh ? 1 : newest;
      EXPECT_EQ(Holds(v.folder), m_runs[run]) << when << ": " << line;
      EXPECT_EQ(modGeneral::SizeKbBytes(v.sizeKb), TotalBytes(m_runs[run])) << when << ": " << line;
      std::string list;
      EXPECT_EQ(platform::fileops::ReadWhole(modGeneral::VersionListPath(line), list), 0) << when;
      const auto listed = modGeneral::ParseVersionList(list);
      EXPECT_EQ(listed.size(), m_runs[run].size()) << when << ": " << line;
      for (const auto& f : listed)
        EXPECT_EQ(f.size, static_cast<std::int64_t>(m_runs[run][f.path].size())) << when << ": " << f.path;
    }
  }

  // Nothing of the program's left, and what it never made as it was.
  void CheckLeftovers(const std::string& when) {
    for (std::string_view prefix : {modGeneral::kDeliveryPrefix, std::string_view(".quillon-removed-")}) {
      const auto left = Own(prefix);
      EXPECT_TRUE(left.empty()) << when << ": " << (left.empty() ? "" : left[0]);
    }
    EXPECT_TRUE(Records().empty()) << when << ": " << (Records().empty() ? "" : Records()[0]);
    for (const auto& [path, data] : m_foreign) EXPECT_EQ(testenv::ReadFile(path), data) << when << ": " << path;
  }

  std::string m_tree;
  std::string m_dest;
  std::string m_firstLine;
  std::string m_refused;  // the path the refusal was put on
  std::string m_recordBefore;  // a refused record's text when the refusal was armed
  std::string m_recordAtEnd;   // ... and when the run told its outcome
  Held m_foreign;
  std::map<int, Held> m_runs;
};

TEST_P(FolderRefusalTable, ARefusedStepIsToldAndTheNextTwoRunsEndWhole) {
  const RefusalRow& row = GetParam();
  // The first version: a day of its own for a fresh name, today's else.
  if (row.kind == Kind::Fresh) platform::SetNow({2020, 1, 6, 10, 0, 0});
  else platform::UseRealClock();
  Sources(1);
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText;
  ASSERT_EQ(Lines().size(), 1u);
  m_firstLine = Lines()[0];
  platform::UseRealClock();

  int n = 2;
  if (*row.kill) {
    Sources(n++);
    bool passed = !*row.killAfter;
    const std::string kill = row.kill, after = row.killAfter;
    const std::string step = killtest::RunKilledWhen(
        [&](const char* at) {
          if (!passed) {
            passed = after == at;
            return false;
          }
          return kill == at;
        },
        [this] { Run(); });
    FakeShell::reload("Docs");
    ASSERT_EQ(step, kill) << "the run to settle was not killed where the row says";
  }

  const int refusedRun = n++;
  Sources(refusedRun);
  Arm(row.refusal);
  const bool recordRefused = !*row.kill && row.refusal.target == Target::Record && !strcmp(row.refusal.op, "write");
  if (recordRefused)
    sink.onLog = [this](const std::string& line) {
      if (line.rfind("Backup Complete", 0) == 0 && m_recordAtEnd.empty()) m_recordAtEnd = testenv::ReadFile(m_refused);
    };
  Run();
  Disarm();
  ASSERT_NE(m_refused, "") << "the refusal was never armed";
  // A set file that takes nothing keeps the status of the run before: the
  // run's own tells it then.
  const std::string told = row.refusal.target == Target::SetFile ? lastStatusText : StoredStatus("Docs");
  EXPECT_EQ(lastRunOK, row.delivered) << told;
  EXPECT_EQ(told.rfind("Success", 0) == 0, row.delivered) << told;
  EXPECT_TRUE(Contains(told, row.says)) << told;
  // A record whose rewrite fails stops the step: the record before stays
  // as it was, and the version before keeps its name, its data and its line.
  // (Refused after the aside, the version set aside stays so, as the record
  // before says, for the next run to give it its name back.)
  if (recordRefused && !row.delivered) {
    EXPECT_EQ(m_recordAtEnd, m_recordBefore);
  }
  if (recordRefused && !row.delivered && !strcmp(row.refusal.at, "delivered")) {
    EXPECT_TRUE(Own(".quillon-removed-").empty());
    EXPECT_EQ(Lines().back(), m_firstLine);
    EXPECT_EQ(Holds(modGeneral::ParseVersionLine(m_firstLine).folder), m_runs[1]);
  }

  for (int k = 0; k < 2; ++k, ++n) {
    Sources(n);
    Run();
    const std::string when = "run " + std::to_string(n) + " after the refusal at " + m_refused;
    EXPECT_TRUE(lastRunOK) << when << ": " << lastStatusText << "\n" << (getenv("FR_LOG") ? ReadLog() : "");
    EXPECT_EQ(StoredStatus("Docs"), "Success") << when;
    CheckLines(n, when);
    CheckLeftovers(when);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FolderRefusalTable, ::testing::ValuesIn(kRefusalRows),
                         [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

}  // namespace
