#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/VersionLines.h"
#include "platform/Failure.h"
#include "storage/VersionProof.h"

// The journal of the changes on a destination that take more than one step:
// a delivery into a working folder and its rename into place, the
// replacement of the set's own version of the same name (set aside, the
// new one into place, the old one removed by its proof), and a removal.
//
// Each change has one record in the program folder (data/versions/,
// "journal-" and 16 hex digits ".step"), written before the change's first
// step and rewritten, whole, before each step after it: the record names
// the one step about to be taken, and the next run to the same destination
// does only what that step allows (it never infers from what it finds). A
// rewrite is a new file flushed and renamed over the old one; one that
// fails leaves the record before it, and the step is not taken.
//
// A record names its destination whole (kind; folder, or host, port,
// account and the folder by the server's own name) and is believed in
// nothing else: every name in it is a plain entry of that folder, a
// working or removal name carries this program folder's mark, the new
// version's line names exactly that destination and `folder/version`. A
// record that is not a regular file, or not whole in the form Text gives
// it, is kept and named; nothing is done by it.
//
// The record names its holder: the machine, the process and the process's
// start. Another process (of this program folder or a copy of it) takes a
// record up only when its holder is gone: on this machine, no process of
// that number started at that time; on another machine, a day after the
// record's last write.
namespace storage {

// The step a record names: the one about to be taken.
enum class JournalStep {
  Fill,       // "fill": make the working folder and fill it
  SetAside,   // "aside": rename the set's own version of the same name aside
  IntoPlace,  // "into-place": rename the working folder to the version's name
              // (folder kind without time stamps: move its copies over the
              // old ones)
  NameBack,   // "name-back": give the own version set aside its name back
  LineSaved,  // "line-saved": the new line is saved; what is left is the
              // own version set aside, removed by its proof
  Remove,     // "remove": remove the version named, set aside under `aside`,
              // by its proof
};
const char* JournalStepWord(JournalStep step);

// The destination a record names, whole.
struct JournalPlace {
  enum class Kind { Folder, Ftp } kind = Kind::Folder;
  std::string folder;  // absolute: the destination's folder; on a server, by the server's own name
  std::string host;    // a server's: its host, port and account
  std::string port;
  std::string user;
  bool operator==(const JournalPlace&) const = default;
};

// Who holds a record: the process writing it.
struct JournalHolder {
  std::string machine;
  long long pid = 0;
  std::string started;  // the process's start, as this machine tells it (boot and tick)
  bool operator==(const JournalHolder&) const = default;
  static JournalHolder ThisProcess();
};

struct JournalRecord {
  JournalStep step = JournalStep::Fill;
  JournalPlace place;
  JournalHolder holder;
  std::string set;      // the set whose change it is
  std::string work;     // the working folder (plain name, this program folder's mark)
  std::string version;  // the version's name (plain name); "" the destination itself
  // The new version's line, made once: the same bytes go into the set and
  // name its list file.
  std::string line;
  // The set's own version of the same name being replaced or removed: its
  // name while set aside (a removal name with this program folder's mark),
  // its line and what it wrote (its proof: each file's length and, where
  // its list recorded it, when the destination wrote it).
  std::string aside;
  std::string own;
  VersionWrote ownWrote;
};

class Journal {
 public:
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // A new record held by this process, written with `record.step` before
  // anything is done on the destination; nullptr with the reason in `why`
  // when it cannot be written (then nothing may be done).
  static std::unique_ptr<Journal> Begin(JournalRecord record, platform::Failure& why);

  const JournalRecord& Record() const { return m_record; }
  const std::string& Path() const { return m_path; }

  // Rewrites the record naming `step` next, with `change` applied to it
  // first. On failure the record before stays as it was (in memory too),
  // and the step must not be taken.
  platform::Failure Name(JournalStep step);
  template <class Change>
  platform::Failure Name(JournalStep step, Change change) {
    JournalRecord next = m_record;
    change(next);
    return write(step, std::move(next));
  }
  // The new version's file list (its text in the version list form), kept
  // beside the record until the line is saved; read back row by row,
  // bounded as a version's list is.
  platform::Failure KeepList(const std::string& listText);
  modGeneral::CheckedList ReadList() const;
  // What the delivery may write below its working folder (WorkingNames'
  // text), kept beside the record before the folder is made, so that only
  // that goes with the folder; read back as a list is.
  platform::Failure KeepNames(const std::string& namesText);
  modGeneral::CheckedList ReadNames() const;

  // The change ended: the record and its list go.
  void End();
  // The change stops here and the next run takes the record up: this
  // process lets go of it.
  void Leave();

  // The records of this program folder for `place` (a record of another
  // place is told by its first rows, its body left unread): each that
  // cannot be believed is answered with `unread` saying why (it stays as it
  // is); one whose holder still runs is read whole and `held`: it is not
  // taken up, and nothing it names may be touched.
  struct Found {
    std::string path;
    JournalRecord record;
    std::string unread;
    bool held = false;
  };
  static std::vector<Found> Pending(const JournalPlace& place);
  // Every record whatever its place, held or not (the version picker's:
  // the changes under way).
  static std::vector<Found> All();
  // Takes up a record Pending found: this process becomes its holder,
  // unless another took it meanwhile (nullptr, with why).
  static std::unique_ptr<Journal> TakeUp(const Found& found, platform::Failure& why);

  // The record's text, and the record a text holds (false, with why, when
  // it is not whole in that form or names anything it may not).
  static std::string Text(const JournalRecord& record);
  static bool Parse(const std::string& text, JournalRecord& record, std::string& why);

  // Whether `line` names the version the record changes (its folder
  // place/version, at the record's place), whatever line it is: the own
  // version's, the new one's, or another's of the same folder.
  static bool NamesVersionOf(const JournalRecord& record, const std::string& line);

  // Why the record's version is no name the set gives its versions
  // (`isVersionName`: the set's time-stamp form, as the run tells it); ""
  // when it is one, or names the destination itself. A record is checked so
  // where it meets its set, before anything is done by it.
  static std::string VersionRefusal(const JournalRecord& record,
                                    const std::function<bool(const std::string&)>& isVersionName);

 private:
  Journal(std::string path, JournalRecord record, int lock);
  platform::Failure write(JournalStep step, JournalRecord next);
  // Writes `next` as it stands, held by this process, and makes it the
  // record; on failure `next` is left as it was given, and so is the record.
  platform::Failure put(JournalRecord& next);
  platform::Failure keepBeside(std::string_view suffix, const std::string& text);
  modGeneral::CheckedList readBeside(std::string_view suffix) const;

  std::string m_path;
  JournalRecord m_record;
  int m_lock = -1;
};

}  // namespace storage
