/*
 * Settles a change that a journal record left unfinished. SettleRecord picks a handler by the step
 * the record names, and each handler does only what that step allows. Before any further step, the
 * handler rewrites the record through Journal::Name, and if that rewrite fails it stops there. All
 * work on the destination goes through SettleFace, which says what stands at a name, renames,
 * proves and removes. The handlers chain: an IntoPlace whose working folder still stands drops the
 * new line and falls back to NameBack or Fill, NameBack ends in Fill, and IntoPlace with a version
 * set aside goes on to LineSaved. SettleText fills message templates, and HoldsVersionName and
 * NamedByHeld tell which names found records still claim.
 */
#include "storage/SettleRule.h"

#include <algorithm>
#include <string_view>

#include "foundation/StatusLog.h"
#include "platform/PathParts.h"

namespace storage {

namespace {

// A rewrite of the record that failed stops the step: why, said.
bool unwritten(const platform::Failure& f, std::string& why) {
  // A rewrite that went through lets the caller go on, and `why` is left untouched.
  if (!f.failed()) return false;
  why = "its record could not be rewritten (" + f.what + ")";
  return true;
}

bool listed(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every name in a record is a plain entry of the destination's folder, so its full path for
// messages is that folder joined with the name.
std::string where(const JournalRecord& r, const std::string& name) { return platform::JoinPath(r.place.folder, name); }

// Undoes a Fill. With no working folder nothing is left to undo. An entry there that is no folder
// is refused and left alone. A folder is removed through the face, and an empty reason means
// success.
bool fill(Journal& j, SettleFace& face, std::string& why) {
  const JournalRecord& r = j.Record();
  switch (face.At(r.work)) {
    case SettleFace::Entry::None: return true;
    case SettleFace::Entry::Other: why = where(r, r.work) + " is no folder"; return false;
    case SettleFace::Entry::Folder: break;
  }
  why = face.RemoveWork(j);
  return why.empty();
}

// The own version's line comes back where its folder has its name and
// holds that version: it left the set before the new version took the name.
bool ownLineBack(const JournalRecord& r, SettleFace& face, std::string& why) {
  // There is nothing to give back when no own version is recorded, when the record names the
  // destination itself, or when the set already lists the own line.
  if (r.own.empty() || r.version.empty() || listed(face.Lines(), r.own)) return true;
  // The line comes back only where a folder has the version's name. Otherwise the version never
  // stood, and settling goes on.
  if (face.At(r.version) != SettleFace::Entry::Folder) return true;
  if (const std::string unproved = face.Proves(r.version, r.own, r.ownWrote); !unproved.empty()) {
    why = "the line of the version " + where(r, r.version) + " is not given back (" + unproved + ")";
    return false;
  }
  if (!face.RecordLine(r.own)) {
    why = "the line of the version " + where(r, r.version) + " could not be given back to the set";
    return false;
  }
  face.Log("Gave the version set aside its line back: " + where(r, r.version));
  return true;
}

bool nameBack(Journal& j, SettleFace& face, std::string& why) {
  // From SetAside, the record first names NameBack. A run interrupted after that then knows the
  // rename aside may have happened. If this rewrite fails, nothing is renamed.
  if (j.Record().step == JournalStep::SetAside && unwritten(j.Name(JournalStep::NameBack), why)) return false;
  const JournalRecord& r = j.Record();
  if (!r.aside.empty() && !r.version.empty()) {
    const std::string aside = where(r, r.aside), version = where(r, r.version);
    switch (face.At(r.aside)) {
      case SettleFace::Entry::Other: why = aside + " is no folder"; return false;
      case SettleFace::Entry::None: break;
      case SettleFace::Entry::Folder: {
        // The name must be free: a folder or anything else standing there refuses the rename, so
        // nothing is renamed over it.
        if (face.At(r.version) != SettleFace::Entry::None) {
          why = "the version set aside at " + aside + " cannot get its name back: " + version + " stands";
          return false;
        }
        // Only the own version goes back: a folder a user put at the name
        // aside, or the version edited there, stays where it is.
        if (const std::string unproved = face.Proves(r.aside, r.own, r.ownWrote); !unproved.empty()) {
          why = "what stands at " + aside + " is not the version set aside (" + unproved + ")";
          return false;
        }
        if (const std::string failed = face.Rename(r.aside, r.version); !failed.empty()) {
          why = "the version set aside at " + aside + " could not get its name back: " + failed;
          return false;
        }
        face.Log("Gave the version set aside its name back: " + version);
        break;
      }
    }
  }
  if (!ownLineBack(j.Record(), face, why)) return false;
  // With its name and line back, the own version leaves the record: aside, line and proof are
  // cleared and Fill is named. A later run then only removes the working folder and never acts on
  // the aside name again.
  const platform::Failure named = j.Name(JournalStep::Fill, [](JournalRecord& next) {
    next.aside.clear();
    next.own.clear();
    next.ownWrote = {};
  });
  if (unwritten(named, why)) return false;
  return fill(j, face, why);
}

bool lineSaved(Journal& j, SettleFace& face, std::string& why) {
  const JournalRecord& r = j.Record();
  // An aside name with nothing at it was already removed, so the change is settled.
  switch (face.At(r.aside)) {
    case SettleFace::Entry::None: return true;
    case SettleFace::Entry::Other: why = where(r, r.aside) + " is no folder"; return false;
    case SettleFace::Entry::Folder: break;
  }
  // RemoveByProof answers with what it kept; empty means all of the aside folder went.
  if (const std::string kept = face.RemoveByProof(r.aside, r.own, r.ownWrote); !kept.empty()) {
    why = "the set's version set aside at " + where(r, r.aside) + " was not removed: " + kept;
    return false;
  }
  face.Log("Removed the set's version set aside at " + where(r, r.aside));
  return true;
}

bool intoPlace(Journal& j, SettleFace& face, std::string& why) {
  const JournalRecord& r = j.Record();
  // An empty version names the destination itself. That is the folder kind without time stamps,
  // whose copies were moved over the old ones, so FinishMoves completes them.
  if (r.version.empty()) {
    why = face.FinishMoves(j);
    return why.empty();
  }
  switch (face.At(r.work)) {
    case SettleFace::Entry::Other: why = where(r, r.work) + " is no folder"; return false;
    case SettleFace::Entry::Folder:
      // The rename was not taken: nothing of the new version has a name.
      if (!DropNewLine(j, why)) return false;
      // DropNewLine named NameBack when a version was set aside and Fill otherwise, so the
      // rewritten step picks the handler.
      return j.Record().step == JournalStep::NameBack ? nameBack(j, face, why) : fill(j, face, why);
    case SettleFace::Entry::None: break;
  }
  // The working folder is gone, so the rename was taken and the new line is recorded in the set.
  // With nothing set aside, the change ends here.
  if (why = face.RecordNewLine(j); !why.empty()) return false;
  if (r.aside.empty()) return true;
  // LineSaved is named before the old version is removed. An interruption now leads to removal by
  // proof, never to giving the name back.
  if (unwritten(j.Name(JournalStep::LineSaved), why)) return false;
  return lineSaved(j, face, why);
}

struct English {
  const char* key;
  const char* text;
};
// The same texts stand in the message table (foundation/modLanguages.cpp).
constexpr English kEnglish[] = {
    {kRecordNotBelievedKey,
     "A record of an interrupted change at <destination> cannot be believed and is kept as it is: <record> (<why>)"},
    {kRecordKeptKey, "<why>; its record is kept: <record>"},
    {kRecordNotRemovedKey, "Could not remove the record of a finished delivery; the next run does: <record>"},
    {kRecordNotRewrittenKey,
     "Could not rewrite the record of this delivery (<why>); the next run removes the version set aside: <record>"},
    {kVersionHeldKey,
     "<version> in <destination> is being written by another run of this set; nothing was written into it"},
    {kFtpAsideLeftKey,
     "FTP: The version <version> this run replaced was not all removed (<why>); what stays is at <aside>, and the "
     "next run to the server takes it up again"},
    {kFtpOldRecordKey,
     "FTP: A record an earlier version of the program kept of a delivery's steps is kept, and nothing is done by "
     "it: <record>"},
    {kFtpRecordNotBelievedKey,
     "FTP: A record of a change in <folder> on <host> cannot be believed (<why>); it is kept, and nothing was done "
     "by it: <record>"},
    {kFtpRecordNotTakenKey, "FTP: A record of a change in <folder> on <host> was not taken up (<why>); it is kept: <record>"},
    {kFtpRecordKeptKey,
     "FTP: A change an earlier delivery made in <folder> on <host> could not be settled (<why>); its record is kept: "
     "<record>"},
};

}  // namespace

std::string SettleText(const char* key, const std::string& translated, const TextFields& fields) {
  std::string text = translated;
  // An empty translation falls back to the English text of the same key. An unknown key leaves the
  // text empty, and the result is "".
  if (text.empty())
    for (const English& e : kEnglish)
      if (std::string_view(e.key) == key) text = e.text;
  // One pass over the table's text: a value holding "<why>" stays as it is.
  std::string out;
  // One left-to-right pass. At each position, the first field whose "<field>" matches there is
  // replaced; otherwise one character is copied. Example: "<why>; its record is kept: <record>"
  // with why "full <record>" and record "R" gives "full <record>; its record is kept: R", because
  // an inserted value is never scanned again.
  for (std::size_t at = 0; at < text.size();) {
    bool filled = false;
    for (const auto& [field, value] : fields)
      if (text.compare(at, field.size() + 2, "<" + field + ">") == 0) {
        out += value;
        at += field.size() + 2;
        filled = true;
        break;
      }
    if (!filled) out += text[at++];
  }
  return out;
}

void RemovalFace::Log(const std::string& text) { modGeneral::LogEvent(text); }

bool DropNewLine(Journal& journal, std::string& why) {
  // Clears the new line: nothing of the new version has a name. The next step is NameBack when a
  // version was set aside, else Fill.
  const JournalStep next = journal.Record().aside.empty() ? JournalStep::Fill : JournalStep::NameBack;
  if (const platform::Failure f = journal.Name(next, [](JournalRecord& r) { r.line.clear(); }); f.failed()) {
    why = "its record could not be rewritten without the new version's line (" + f.what + ")";
    return false;
  }
  return true;
}

bool SettleRecord(Journal& journal, SettleFace& face, std::string& why) {
  why.clear();
  switch (journal.Record().step) {
    case JournalStep::Fill: return fill(journal, face, why);
    case JournalStep::SetAside:
    case JournalStep::NameBack: return nameBack(journal, face, why);
    case JournalStep::IntoPlace: return intoPlace(journal, face, why);
    case JournalStep::LineSaved: return lineSaved(journal, face, why);
    case JournalStep::Remove: {
      // The face settles a removal whole. What it said is logged, and what it kept becomes the
      // reason.
      const RemovalSettled settled = face.SettleRemoval(journal);
      if (!settled.said.empty()) face.Log(settled.said);
      why = settled.kept;
      return settled.done;
    }
  }
  // Reached only for a step value outside the enum's members.
  why = "it names no step the program takes";
  return false;
}

bool HoldsVersionName(const Journal::Found& found, bool asideStands) {
  const JournalRecord& r = found.record;
  // A record whose holder still runs claims every name it has.
  if (found.held) return true;
  if (r.step == JournalStep::IntoPlace) return true;
  // SetAside and NameBack claim the version's name only while something stands at the aside name
  // that could get it back.
  return (r.step == JournalStep::SetAside || r.step == JournalStep::NameBack) && !r.aside.empty() && asideStands;
}

bool NamedByHeld(const std::vector<Journal::Found>& found, const std::string& name) {
  // An empty name matches nothing; otherwise records naming the destination itself, with an empty
  // version, would match it.
  if (name.empty()) return false;
  for (const Journal::Found& f : found)
    if (f.held && f.unread.empty() &&
        (f.record.work == name || f.record.version == name || f.record.aside == name))
      return true;
  return false;
}

}  // namespace storage
