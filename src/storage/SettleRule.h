#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "storage/FolderRemoval.h"
#include "storage/Journal.h"
#include "storage/VersionProof.h"

// The one rule by which a journal record a cut left is settled, whatever
// the destination's kind: for each step it decides what may be done and
// what must be proved first. Each kind gives the rule a small face (what
// stands at a name, a rename that never replaces, a proof that a folder
// holds a version, a removal by proof); the rule itself never looks at a
// destination.
//
// - fill: the working folder goes, and only with what its delivery wrote:
//   anything else in it keeps it, named.
// - aside, name-back: the own version set aside takes its name back only
//   where the name is free and the folder aside proves, by the record's
//   proof, to hold that version whole and nothing else; its line, which
//   left the set before the new version took the name, comes back with it.
//   Then as fill.
// - into-place: a working folder still there was not renamed: the new line
//   leaves the record first, then as name-back (or fill). No working
//   folder: the new line is recorded only where the version's name proves
//   to hold it (the kind's own proof), then as line-saved.
// - line-saved: the own version set aside goes by its proof.
// - remove: the kind's removal settles it by the set's lines as saved.
// Whatever cannot be done or proved keeps the record, said in `why`.
namespace storage {

class SettleFace {
 public:
  enum class Entry { None, Folder, Other };
  virtual ~SettleFace() = default;

  // What stands at `name` in the destination's folder (a link is Other).
  virtual Entry At(const std::string& name) = 0;
  // Renames `from` to `to` in that folder, never over what stands there:
  // "" done, else why not.
  virtual std::string Rename(const std::string& from, const std::string& to) = 0;
  // "" when the folder `name` holds every file of `wrote` at its length and
  // nothing else; else why not.
  virtual std::string Proves(const std::string& name, const std::string& line, const VersionWrote& wrote) = 0;
  // The folder `name` goes where it holds nothing but `wrote` (a file of it
  // may be gone): "" done, else why it stays.
  virtual std::string RemoveByProof(const std::string& name, const std::string& line, const VersionWrote& wrote) = 0;
  // The record's working folder goes with what its delivery wrote (the
  // names kept beside the record) and the kind's own temporaries, and
  // only when nothing else stands in it: "" done, else why it stays.
  virtual std::string RemoveWork(const Journal& journal) = 0;
  // The record's new line is recorded where the version's name holds that
  // version whole (once: a line the set holds is not recorded again): ""
  // done, else why not.
  virtual std::string RecordNewLine(const Journal& journal) = 0;
  // Into the destination itself (a folder without time stamps): the moves
  // the record names are finished and the line recorded. "" done.
  virtual std::string FinishMoves(const Journal& journal) = 0;
  // The set's lines as saved; a line given back to the set (false when it
  // could not be saved with it).
  virtual const std::vector<std::string>& Lines() const = 0;
  virtual bool RecordLine(const std::string& line) = 0;
  // A removal's record, settled by the kind's removal.
  virtual RemovalSettled SettleRemoval(const Journal& journal) = 0;
  virtual void Log(const std::string& text) = 0;
};

// The face of a kind's removal: only a removal's record is settled by it,
// any other waits for the set's next delivery there.
class RemovalFace : public SettleFace {
 public:
  RemovalFace(const std::vector<std::string>& lines, std::function<RemovalSettled(const Journal&)> settle)
      : m_lines(lines), m_settle(std::move(settle)) {}
  Entry At(const std::string&) override { return Entry::Other; }
  std::string Rename(const std::string&, const std::string&) override { return notHere(); }
  std::string Proves(const std::string&, const std::string&, const VersionWrote&) override { return notHere(); }
  std::string RemoveByProof(const std::string&, const std::string&, const VersionWrote&) override { return notHere(); }
  std::string RemoveWork(const Journal&) override { return notHere(); }
  std::string RecordNewLine(const Journal&) override { return notHere(); }
  std::string FinishMoves(const Journal&) override { return notHere(); }
  const std::vector<std::string>& Lines() const override { return m_lines; }
  bool RecordLine(const std::string&) override { return false; }
  RemovalSettled SettleRemoval(const Journal& journal) override { return m_settle(journal); }
  void Log(const std::string& text) override;

 private:
  static std::string notHere() { return "a delivery's record is settled by the set's next delivery there"; }
  const std::vector<std::string>& m_lines;
  std::function<RemovalSettled(const Journal&)> m_settle;
};

// Settles the record taken up as its step allows, rewriting it as it goes:
// true when it is done with (the caller ends it), false with `why` when it
// is kept (the caller lets it go and names it).
bool SettleRecord(Journal& journal, SettleFace& face, std::string& why);

// Rewrites the record without the new version's line, naming the step that
// undoes the delivery: name-back where an own version was set aside, else
// fill. False, with why, when the rewrite failed.
bool DropNewLine(Journal& journal, std::string& why);

// Whether a record still holds its version's name from every delivery of
// it: one whose holder still runs, one at into-place, or one at aside or
// name-back while its own version is still set aside (`asideStands`). A
// record at line-saved holds no name.
bool HoldsVersionName(const Journal::Found& found, bool asideStands);

// Whether `name` is one a record whose holder still runs names (its
// working folder, its version or the own version set aside), at `place`.
bool NamedByHeld(const std::vector<Journal::Found>& found, const std::string& name);

// The texts the settling names in a set's status, keys of the message
// table; `translated` is the loaded language's text for the key ("" gives
// the English), each <field> in it filled in once.
inline constexpr const char* kRecordNotBelievedKey = "MSG_RECORD_NOT_BELIEVED";
inline constexpr const char* kRecordKeptKey = "MSG_RECORD_KEPT";
inline constexpr const char* kRecordNotRemovedKey = "MSG_RECORD_NOT_REMOVED";
inline constexpr const char* kRecordNotRewrittenKey = "MSG_RECORD_NOT_REWRITTEN";
inline constexpr const char* kVersionHeldKey = "MSG_VERSION_HELD";
inline constexpr const char* kFtpAsideLeftKey = "MSG_FTP_ASIDE_LEFT";
inline constexpr const char* kFtpOldRecordKey = "MSG_FTP_OLD_RECORD";
inline constexpr const char* kFtpRecordNotBelievedKey = "MSG_FTP_RECORD_NOT_BELIEVED";
inline constexpr const char* kFtpRecordNotTakenKey = "MSG_FTP_RECORD_NOT_TAKEN";
inline constexpr const char* kFtpRecordKeptKey = "MSG_FTP_RECORD_KEPT";
using TextFields = std::vector<std::pair<std::string, std::string>>;
std::string SettleText(const char* key, const std::string& translated, const TextFields& fields);

}  // namespace storage
