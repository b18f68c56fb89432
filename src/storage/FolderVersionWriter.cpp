#include "storage/FolderVersionWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "foundation/Paths.h"
#include "foundation/SetText.h"
#include "foundation/VersionLines.h"
#include "platform/BelowFolder.h"
#include "platform/Checkpoint.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "storage/FolderRemoval.h"
#include "storage/SettleRule.h"

namespace storage {
namespace fo = platform::fileops;

using namespace platform::fileops;
using platform::JoinPath;

namespace {

// Never over anything: a name that came to stand meanwhile is not taken.
int renameFresh(const std::string& from, const std::string& to) {
  platform::Checkpoint("renaming");
  return RenameFresh(from, to);
}

// "a, b, c and 4 more".
std::string named(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 5; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > 5) out += " and " + std::to_string(names.size() - 5) + " more";
  return out;
}

// What of `wrote` the folder lacks or holds otherwise: each file a regular
// file of its length (and, where the list tells, written when the version
// wrote it), each folder a folder, each looked at without following a link
// below `folder` (a link where a file or folder should be is none of
// them). "" when nothing; else what, a file at another length with both
// lengths.
std::string lacking(const std::string& folder, const VersionWrote& wrote) {
  std::vector<std::string> missing, otherTime;
  std::vector<OtherLength> lengths;
  for (auto it = wrote.files.begin(); it != wrote.files.end(); ++it) {
    const auto [rel, length] = *it;
    struct stat st {};
    if (fo::StatBelow(folder, rel, st) != 0 || !S_ISREG(st.st_mode)) missing.push_back(rel);
    else if (st.st_size != length) lengths.push_back({rel, static_cast<std::int64_t>(st.st_size), length});
    else if (!WrittenAsRecorded(wrote.files.Written(it), st)) otherTime.push_back(rel + std::string(kWrittenAtAnotherTime));
  }
  for (const std::string& rel : wrote.folders) {
    struct stat st {};
    if (fo::StatBelow(folder, rel, st) != 0 || !S_ISDIR(st.st_mode)) missing.push_back(rel + "/");
  }
  std::string out = missing.empty() ? std::string() : "it lacks " + named(missing);
  if (const std::string other = NotOnlyTheVersion(named(otherTime), lengths); !other.empty())
    out += (out.empty() ? "" : "; ") + other;
  return out;
}

// Whether `at` holds the version of `line` (whose folder is `folder`)
// whole: every file of its list at its length and, where `onlyThat`,
// nothing else. "" when it does, else what keeps it from it.
std::string notWhole(const std::string& line, const std::string& folder, const std::string& at,
                     const std::vector<modGeneral::ListedFile>& rows, bool onlyThat) {
  VersionWrote wrote;
  if (std::string why = WhatListedVersionWrote(line, folder, rows, wrote); !why.empty()) return why;
  if (std::string lacks = lacking(at, wrote); !lacks.empty()) return lacks;
  if (!onlyThat) return {};
  if (std::string more = FolderHoldsOnlyTheVersion(at, wrote); !more.empty()) return "it holds " + more;
  return {};
}

// Moves what the folder `from` holds into `to`, both held open, entering
// no link: a link found in `to` where a copy or a folder goes stops the
// moves (ELOOP, `at` naming it), so nothing is written through it.
int moveIntoAt(const fo::OpenFolder& from, const fo::OpenFolder& to, std::size_t& moved, std::string& at,
               std::set<std::string>& into) {
  std::vector<fo::Entry> entries;
  if (int e = fo::ListFolder(from.Path(), entries)) {
    at = to.Path();
    return e;
  }
  for (const fo::Entry& entry : entries) {
    const std::string target = to.PathOf(entry.name);
    struct stat st {};
    const int found = fo::StatAt(to, entry.name, st, false);
    if (found == 0 && S_ISLNK(st.st_mode)) {
      at = target;
      return ELOOP;
    }
    if (entry.isFolder && !entry.isLink && found == 0 && S_ISDIR(st.st_mode)) {
      const int sourceFd = ::openat(from.Fd(), entry.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int targetFd = ::openat(to.Fd(), entry.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sourceFd < 0 || targetFd < 0) {
        const int e = errno;
        if (sourceFd >= 0) ::close(sourceFd);
        if (targetFd >= 0) ::close(targetFd);
        at = target;
        return e == ENOTDIR ? ELOOP : e;
      }
      const fo::OpenFolder source(sourceFd, from.PathOf(entry.name)), below(targetFd, target);
      if (int e = moveIntoAt(source, below, moved, at, into)) return e;
      continue;
    }
    if (int e = fo::RenameAt(from, entry.name, to, entry.name)) {
      at = target;
      return e;
    }
    into.insert(to.Path());
    ++moved;
  }
  return 0;
}

}  // namespace

FolderVersionWriter::FolderVersionWriter(std::string destination, std::string version, WritingRun& run)
    : m_run(run),
      m_destination(std::move(destination)),
      m_version(std::move(version)),
      m_root(m_version.empty() ? m_destination : JoinPath(m_destination, m_version)) {}

// A delivery cut short (a Cancel, a failure that ends the run) leaves
// nothing that looks like a version, and no copy in the destination. A
// record still needed (a version in place without its line, copies half
// moved, a working folder that would not go) is left to the next run.
FolderVersionWriter::~FolderVersionWriter() {
  removeDeliveryFolder();
  if (!m_journal) return;
  const JournalRecord& r = m_journal->Record();
  if (m_leave || (!r.work.empty() && Stands(JoinPath(m_destination, r.work)))) m_journal->Leave();
  else m_journal->End();
}

platform::Failure FolderVersionWriter::Open() {
  const std::string& dest = m_destination;
  // The failure as it was met, told as the folder that could not be made.
  auto folderFailure = [](platform::Failure e) {
    e.what = "Could not create folder: " + e.path + " (" + (e.err ? std::strerror(e.err) : e.what) + ")";
    return e;
  };
  // One level only: a destination whose parent is missing (an unmounted
  // disk) fails here, before anything is copied.
  if (platform::Failure e = MakeOneFolder(dest); e.failed()) return folderFailure(e);
  m_run.CheckCancel();
  // A record left unsettled that still holds the version (its own version
  // set aside, or its line not recorded) keeps this delivery from the
  // version: a new one taking its place would leave the record nothing
  // true to do, or lose the version set aside.
  if (const std::string waits = settleRecords(); !waits.empty())
    return WrittenFailure(EBUSY, m_root, waits + "; nothing was delivered to " + m_root);
  // Every delivery fills a working folder in the destination and replaces
  // nothing until it is whole, so a failure, a Cancel or a kill leaves the
  // version before with its files and its line.
  struct stat st {};
  const int standing = m_root == dest ? 0 : ::lstat(m_root.c_str(), &st) == 0 ? EEXIST : errno;
  m_fresh = standing == ENOENT;
  if (standing != 0 && standing != EEXIST && !m_fresh)
    return WrittenFailure(standing, m_root, "Could not create folder: " + m_root + " (" + std::strerror(standing) + ")");
  // A folder of the version's name is replaced only when it is this set's
  // own version: a line of the set names it and it holds nothing but what
  // that version wrote. Anything else (a user's folder, another program
  // folder's version of the same minute) is not this program folder's, and
  // nothing goes into it.
  if (standing == EEXIST) {
    std::string holds;
    if (const std::string why = FolderIsOwnVersion(m_run.VersionLines(), m_root, &holds); !why.empty()) {
      if (!holds.empty())
        return WrittenFailure(EEXIST, m_root,
                              OwnVersionHoldsText(m_version, dest, holds, m_run.Translation(kOwnVersionHoldsKey)));
      m_run.Log("Not written into, not a version of this set: " + m_root + " (" + why + ")");
      return WrittenFailure(EEXIST, m_root, StandingFolderText(m_version, dest, m_run.Translation(kStandingFolderKey)));
    }
    // Its proof is taken now: the new version's list takes its list's place.
    for (const std::string& text : m_run.VersionLines()) {
      const auto named = FolderOfLine(modGeneral::ParseVersionLine(text));
      VersionWrote wrote;
      if (!named || *named != m_root || !WhatVersionWrote(text, m_root, wrote).empty() ||
          !FolderHoldsOnlyTheVersion(m_root, wrote).empty())
        continue;
      m_ownLine = text;
      m_ownWrote = std::move(wrote);
      break;
    }
  }
  if (const int err = makeDeliveryFolder()) {
    const std::string work = JoinPath(dest, modGeneral::OwnWorkingPrefix(modGeneral::kDeliveryPrefix) + "XXXXXX");
    return WrittenFailure(err, work, "Could not make the working folder " + work + " (" + std::strerror(err) + ")");
  }
  return {};
}

platform::Failure FolderVersionWriter::Put(const PutFile& file, std::int64_t& stored) {
  std::string folder = m_delivery;
  for (const std::string& part : file.folders) {
    folder = JoinPath(folder, part);
    if (platform::Failure e = MakeOneFolder(folder); e.failed()) return e;
  }
  const std::string target = JoinPath(folder, file.name);
  std::string rel;
  for (const std::string& part : file.folders) rel += part + "/";
  m_names.AddFile(rel + file.name);
  platform::Failure e = CopyFileReplacing(file.local, target, [this] {
    m_run.Pump();
    return !m_run.Cancelled();
  });
  stored = e.failed() ? -1 : FileLength(target);
  return e;
}

platform::Failure FolderVersionWriter::PutFolder(const std::vector<std::string>& folders, const std::string& /*shown*/) {
  std::string folder = m_delivery, rel;
  for (const std::string& part : folders) {
    rel += (rel.empty() ? "" : "/") + part;
    m_names.AddFolder(rel);
    folder = JoinPath(folder, part);
    if (platform::Failure e = MakeOneFolder(folder); e.failed()) return e;
  }
  return {};
}

void FolderVersionWriter::SetVersion(std::string line, std::string listText) {
  m_line = std::move(line);
  m_listText = std::move(listText);
}

void FolderVersionWriter::Abandon() { removeDeliveryFolder(); }

// ------------------------------------------------------------ settling

// Working folders and versions set aside go only by a record, never by a
// name or an age: a record whose holder still runs (this program folder's
// other run, or a copy of the program folder) is not taken up and stops
// every delivery of the version it names, and another set's record waits
// for that set's run, which alone can record its line. A record that
// cannot be believed is named and kept.
JournalPlace FolderVersionWriter::place() const {
  JournalPlace p;
  p.kind = JournalPlace::Kind::Folder;
  p.folder = m_destination;
  return p;
}

std::string FolderVersionWriter::said(const char* key, const TextFields& fields) const {
  return SettleText(key, m_run.Translation(key), fields);
}

std::string FolderVersionWriter::settleRecords() {
  std::string waits;
  for (const Journal::Found& found : Journal::Pending(place())) {
    if (!found.unread.empty()) {
      const std::string why = said(kRecordNotBelievedKey,
                                   {{"destination", m_destination}, {"record", found.path}, {"why", found.unread}});
      m_run.Log(why);
      m_run.NoteInStatus(why);
      continue;
    }
    const bool versionNamed = !m_version.empty() && found.record.version == m_version;
    if (found.held) {
      // Another run still writes or removes it: nothing of it is touched.
      if (versionNamed || (m_version.empty() && found.record.version.empty()))
        waits = said(kVersionHeldKey, {{"version", m_root}, {"destination", m_destination}}) + " (" + found.path + ")";
      continue;
    }
    if (found.record.set != m_run.Item().ItemName) continue;
    // A version that is no name of the set's time stamps (a user's folder
    // named in a hand-made record) is not this set's to settle.
    if (const std::string bad = Journal::VersionRefusal(
            found.record, [this](const std::string& name) { return m_run.IsVersionName(name); });
        !bad.empty()) {
      const std::string why =
          said(kRecordNotBelievedKey, {{"destination", m_destination}, {"record", found.path}, {"why", bad}});
      m_run.Log(why);
      m_run.NoteInStatus(why);
      continue;
    }
    platform::Checkpoint("settling");
    platform::Failure why;
    std::unique_ptr<Journal> journal = Journal::TakeUp(found, why);
    auto holds = [&](const Journal::Found& f) {
      return f.record.version == m_version && HoldsVersionName(f, !f.record.aside.empty() &&
                                                                   Stands(JoinPath(m_destination, f.record.aside)));
    };
    if (!journal) {
      const std::string text = "Could not take up the record " + found.path + ": " + why.what;
      m_run.Log(text);
      if (holds(found)) waits = text;
      continue;
    }
    m_kept.clear();
    const bool done = settle(*journal);
    if (!done || Stands(journal->Path())) {
      Journal::Found now = found;
      now.record = journal->Record();
      if (holds(now)) waits = m_kept.empty() ? "The record of an interrupted delivery is kept: " + journal->Path() : m_kept;
    }
    platform::Checkpoint("settled");
  }
  return waits;
}

// The record goes; one that stays (a file system refusing its removal) is
// named, and the next run ends it by the step it names.
void FolderVersionWriter::endRecord(Journal& journal) {
  journal.End();
  if (!Stands(journal.Path())) return;
  const std::string text = said(kRecordNotRemovedKey, {{"record", journal.Path()}});
  m_kept = text;
  m_run.Log(text);
  m_run.NoteInStatus(text);
}

bool FolderVersionWriter::settle(Journal& journal) {
  std::string why;
  const bool done = SettleRecord(journal, *this, why);
  if (done) {
    endRecord(journal);
  } else {
    keepRecord(journal, why);
    journal.Leave();
  }
  return done;
}

void FolderVersionWriter::keepRecord(Journal& journal, const std::string& why) {
  const std::string text = said(kRecordKeptKey, {{"why", why}, {"record", journal.Path()}});
  m_kept = text;
  m_run.Log(text);
  m_run.NoteInStatus(text);
}

SettleFace::Entry FolderVersionWriter::At(const std::string& name) {
  struct stat st {};
  if (name.empty() || ::lstat(JoinPath(m_destination, name).c_str(), &st) != 0) return Entry::None;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() ? Entry::Folder : Entry::Other;
}

std::string FolderVersionWriter::Rename(const std::string& from, const std::string& to) {
  if (int e = renameFresh(JoinPath(m_destination, from), JoinPath(m_destination, to))) return std::strerror(e);
  flushFolders({m_destination});
  return {};
}

std::string FolderVersionWriter::Proves(const std::string& name, const std::string& /*line*/,
                                        const VersionWrote& wrote) {
  const std::string folder = JoinPath(m_destination, name);
  if (std::string lacks = lacking(folder, wrote); !lacks.empty()) return "it lacks " + lacks;
  return FolderRefusal(folder, wrote);
}

std::string FolderVersionWriter::RemoveByProof(const std::string& name, const std::string& /*line*/,
                                               const VersionWrote& wrote) {
  return storage::RemoveByProof(JoinPath(m_destination, name), wrote).why;
}

// Only what the record's delivery wrote goes with it; this run's own
// working folder also with what it put.
std::string FolderVersionWriter::RemoveWork(const Journal& journal) {
  const std::string work = JoinPath(m_destination, journal.Record().work);
  WorkingNames names;
  std::string unread;
  if (!WorkingNames::Read(journal, names, unread)) return "the working folder " + work + " stays: " + unread;
  if (m_journal && &journal == m_journal.get()) {
    names.files.insert(m_names.files.begin(), m_names.files.end());
    names.folders.insert(m_names.folders.begin(), m_names.folders.end());
  }
  if (std::string stays = RemoveWorkingFolder(m_destination, journal.Record().work, names); !stays.empty())
    return stays;
  m_run.Log("Removed the working folder of an interrupted delivery: " + work);
  return {};
}

// Into the destination itself: the copies are whole and on disk before
// the first move, so the moves are finished from the working folder, and
// only then is the line recorded.
std::string FolderVersionWriter::FinishMoves(const Journal& journal) {
  const std::string work = JoinPath(m_destination, journal.Record().work);
  if (OwnFolder(work)) {
    std::size_t moved = 0;
    std::string at;
    std::set<std::string> into;
    const int e = moveInto(work, m_destination, moved, at, into);
    flushFolders(into);
    if (e != 0)
      return "Could not finish moving the copies of an interrupted delivery into " + m_destination + " (" + at + ": " +
             std::strerror(e) + ")";
    if (int e = fo::RemoveTree(work))
      return "Could not remove the working folder of an interrupted delivery: " + work + " (" + std::strerror(e) + ")";
    m_run.Log("Moved the copies of an interrupted delivery into place: " + m_destination);
  }
  std::string why;
  recordLine(journal, m_destination, why);
  return why;
}

std::string FolderVersionWriter::RecordNewLine(const Journal& journal) {
  std::string why;
  recordLine(journal, JoinPath(m_destination, journal.Record().version), why);
  return why;
}

const std::vector<std::string>& FolderVersionWriter::Lines() const { return m_run.VersionLines(); }

bool FolderVersionWriter::RecordLine(const std::string& line) { return m_run.RecordVersion(line); }

RemovalSettled FolderVersionWriter::SettleRemoval(const Journal& journal) {
  return storage::SettleRemoval(journal, m_run.VersionLines());
}

void FolderVersionWriter::Log(const std::string& text) { m_run.Log(text); }

// The line of the record goes into the set where `at` holds that version
// whole (the destination itself: every file of its list at its length; a
// version folder: that and nothing else).
bool FolderVersionWriter::recordLine(const Journal& journal, const std::string& at, std::string& why) {
  const JournalRecord& r = journal.Record();
  const auto& lines = m_run.VersionLines();
  if (std::find(lines.begin(), lines.end(), r.line) != lines.end()) return true;  // saved before the kill
  if (r.line.empty()) {
    why = "The record of an interrupted delivery to " + at + " names no line";
    return false;
  }
  const modGeneral::CheckedList list = journal.ReadList();
  if (list.err != 0 || !list.refused.empty()) {
    why = "The file list of an interrupted delivery to " + at + " cannot be read (" +
          (list.refused.empty() ? std::string(std::strerror(list.err)) : list.refused) + ")";
    return false;
  }
  const std::vector<modGeneral::ListedFile> rows(list.files.begin(), list.files.end());
  if (const std::string whole = notWhole(r.line, at, at, rows, !r.version.empty()); !whole.empty()) {
    why = "The version of an interrupted delivery is not recorded, not whole at " + at + " (" + whole + ")";
    return false;
  }
  if (platform::Failure e = modGeneral::WriteVersionList(r.line, modGeneral::VersionListText(rows)); e.failed()) {
    why = "Could not keep the file list of the version whose line was lost: " + at + " (" + e.what + ")";
    return false;
  }
  if (!m_run.RecordVersion(r.line)) {
    why = "Could not record the version whose line was lost: " + at;
    return false;
  }
  m_run.Log("Recorded the version whose line was lost: " + at);
  return true;
}

// ------------------------------------------------------------ delivering

// The record comes first and names the working folder; the folder is made
// only then, so no kill leaves one that no record names.
int FolderVersionWriter::makeDeliveryFolder() {
  JournalRecord r;
  r.step = JournalStep::Fill;
  r.place = place();
  r.holder = JournalHolder::ThisProcess();
  r.set = m_run.Item().ItemName;
  r.work = FreshOwnName(modGeneral::kDeliveryPrefix);
  r.version = m_version;
  platform::Failure why;
  m_journal = Journal::Begin(std::move(r), why);
  if (!m_journal) {
    m_run.Log("Could not write the record of this delivery: " + why.what);
    return why.err ? why.err : EIO;
  }
  // What the delivery may write is kept beside the record before the
  // working folder is made: only that goes with it.
  if (platform::Failure kept = m_journal->KeepNames(m_names.Text()); kept.failed()) {
    m_run.Log("Could not write the record of this delivery: " + kept.what);
    m_journal->End();
    m_journal.reset();
    return kept.err ? kept.err : EIO;
  }
  for (int attempt = 0;; ++attempt) {
    const std::string path = JoinPath(m_destination, m_journal->Record().work);
    int e = fo::InjectedFault("mkdir", path);
    if (e == 0 && ::mkdir(path.c_str(), 0777 & ~fo::CurrentUmask()) != 0) e = errno;
    if (e == 0) {
      m_delivery = path;
      return 0;
    }
    if (e != EEXIST || attempt == 8) return e;
    const platform::Failure named = m_journal->Name(
        JournalStep::Fill, [](JournalRecord& next) { next.work = FreshOwnName(modGeneral::kDeliveryPrefix); });
    if (named.failed()) return named.err ? named.err : EIO;
  }
}

// Another run (a copy of this program folder, a user) may have taken from
// the working folder: it becomes the version only holding every copy at its
// length and nothing else. A version folder's list then records when each
// copy was written: the folder's rename into place keeps that, and a
// folder written by anyone else, later, under the same names at the same
// lengths never proves as this version. (Copies moved one by one into the
// destination itself get a new change time with each move, and are proved
// by their lengths.)
platform::Failure FolderVersionWriter::proveDelivery() {
  std::string refused;
  std::vector<modGeneral::ListedFile> rows = modGeneral::ParseVersionList(m_listText, &refused);
  if (refused.empty() && !m_version.empty()) {
    const modGeneral::VersionLine line = modGeneral::ParseVersionLine(m_line);
    bool stamped = false;
    for (modGeneral::ListedFile& row : rows) {
      const std::string rel = row.size >= 0 && !row.IsFolder() ? StoredPathOf(line, row) : std::string();
      struct stat st {};
      if (rel.empty() || fo::StatBelow(m_delivery, rel, st) != 0 || !S_ISREG(st.st_mode)) continue;
      row.written = WrittenStamp(st);
      stamped = true;
    }
    if (stamped) m_listText = modGeneral::VersionListText(rows);
  }
  const std::string why = refused.empty() ? notWhole(m_line, m_root, m_delivery, rows, true) : refused;
  if (why.empty()) return {};
  platform::Failure failure = WrittenFailure(
      EIO, m_delivery, "The working folder " + m_delivery + " no longer holds what this delivery copied into it (" + why + ")");
  m_run.Log(failure.what);
  return failure;
}

// The working folder, all its copies made and proved there, takes the
// version's name, or its copies replace those of the destination itself.
// The record names each step before it is taken.
platform::Failure FolderVersionWriter::Commit() {
  platform::Checkpoint("delivered");
  if (!m_journal || m_delivery.empty() || m_line.empty())
    return WrittenFailure(EINVAL, m_root, "Could not create folder: " + m_root + " (the version was not made)");
  if (platform::Failure e = proveDelivery(); e.failed()) return e;
  if (platform::Failure e = m_journal->KeepList(m_listText); e.failed())
    return Told(e, "Could not keep the file list of this version: " + e.what);
  if (m_fresh) return intoFreshName();
  if (!m_version.empty()) return replaceOwnVersion();
  return moveOverDestination();
}

// The working folder will not become the version: the record says so
// before anything else is done, so no later run records its line.
void FolderVersionWriter::unname() {
  if (!m_journal) return;
  if (platform::Failure e = m_journal->Name(JournalStep::Fill, [](JournalRecord& r) { r.line.clear(); }); e.failed())
    m_run.Log("Could not rewrite the record of this delivery: " + e.what);
}

platform::Failure FolderVersionWriter::intoFreshName() {
  if (platform::Failure e = m_journal->Name(JournalStep::IntoPlace, [this](JournalRecord& r) { r.line = m_line; });
      e.failed())
    return Told(e, "Could not write the record of this delivery: " + e.what);
  if (int e = renameFresh(m_delivery, m_root)) {
    unname();
    platform::Failure failure =
        WrittenFailure(e, m_root, "Could not create folder: " + m_root + " (" + std::strerror(e) + ")");
    m_run.Log(failure.what);
    return failure;
  }
  return tookItsName();
}

// The working folder has the version's name: the record stays until the
// set holds its line.
platform::Failure FolderVersionWriter::tookItsName() {
  m_delivery.clear();
  m_leave = true;
  platform::Checkpoint("renamed");
  flushFolders({m_destination});
  return {};
}

// The set's own version of the same name is proved again, set aside under
// a removal name, and the new one takes its name; the old one goes by its
// proof once the set holds the new line (LineSaved).
platform::Failure FolderVersionWriter::replaceOwnVersion() {
  const std::string asideName = FreshOwnName(kRemovalPrefix);
  const std::string aside = JoinPath(m_destination, asideName);
  if (platform::Failure e = m_journal->Name(JournalStep::SetAside,
                                            [&](JournalRecord& r) {
                                              r.aside = asideName;
                                              r.own = m_ownLine;
                                              r.ownWrote = m_ownWrote;
                                            });
      e.failed())
    return Told(e, "Could not write the record of this delivery: " + e.what);
  // A user's edit since the delivery began keeps it where it is.
  std::string holds;
  if (const std::string why = FolderIsOwnVersion(m_run.VersionLines(), m_root, &holds); !why.empty()) {
    if (!holds.empty())
      return WrittenFailure(EEXIST, m_root,
                            OwnVersionHoldsText(m_version, m_destination, holds,
                                                m_run.Translation(kOwnVersionHoldsKey)));
    m_run.Log("Not replaced, not a version of this set any more: " + m_root + " (" + why + ")");
    return WrittenFailure(EEXIST, m_root,
                          StandingFolderText(m_version, m_destination, m_run.Translation(kStandingFolderKey)));
  }
  if (int e = renameFresh(m_root, aside)) {
    platform::Failure failure =
        WrittenFailure(e, m_root, "Could not set the version " + m_root + " aside (" + std::strerror(e) + ")");
    m_run.Log(failure.what);
    return failure;
  }
  platform::Checkpoint("set-aside");
  // The own version gets its name and line back as the next run would
  // give them (the one settle rule). A record that cannot be rewritten
  // keeps the working folder: the next run then sees the rename was not
  // taken and drops the new line before anything else.
  auto putBack = [&](platform::Failure failure) {
    m_run.Log(failure.what);
    std::string why;
    if (!DropNewLine(*m_journal, why)) {
      m_run.Log(why);
      m_delivery.clear();
      m_leave = true;
      return failure;
    }
    if (!SettleRecord(*m_journal, *this, why)) {
      keepRecord(*m_journal, why);
      m_delivery.clear();
      m_leave = true;
      return failure;
    }
    m_delivery.clear();  // removed by the rule
    return failure;
  };
  if (platform::Failure e = m_journal->Name(JournalStep::IntoPlace, [this](JournalRecord& r) { r.line = m_line; });
      e.failed())
    return putBack(Told(e, "Could not write the record of this delivery: " + e.what));
  // The own line leaves the set before another version takes its name, so
  // no cut leaves it standing over the new one's files; name-back gives it
  // back.
  if (platform::Failure e = m_run.DropLine(m_ownLine); e.failed())
    return putBack(Told(e, "Could not save the set before replacing the version " + m_root + ": " + e.what));
  if (int e = renameFresh(m_delivery, m_root))
    return putBack(WrittenFailure(e, m_root, "Could not create folder: " + m_root + " (" + std::strerror(e) + ")"));
  return tookItsName();
}

// Into the destination itself: each copy is moved over its old one. The
// record names the moves before the first, and the set's lines describing
// the destination leave the saved set: a kill among the moves leaves no
// line for a folder holding copies of two runs, and the next run finishes
// the moves from the working folder, then records the line.
platform::Failure FolderVersionWriter::moveOverDestination() {
  if (platform::Failure e = m_journal->Name(JournalStep::IntoPlace, [this](JournalRecord& r) { r.line = m_line; });
      e.failed())
    return Told(e, "Could not write the record of this delivery: " + e.what);
  // The set file's failure (its path, errno and number) stays behind the
  // destination's reason.
  if (platform::Failure saved = m_run.DropLinesOf(m_root); saved.failed()) {
    unname();
    saved.what = "Could not save the set before replacing the copies in " + m_root;
    return saved;
  }
  std::size_t moved = 0;
  std::string at;
  std::set<std::string> into;
  if (int e = moveInto(m_delivery, m_root, moved, at, into)) {
    flushFolders(into);
    platform::Failure failure = WrittenFailure(e, at, "Could not replace " + at + " (" + std::strerror(e) + ")");
    if (moved == 0) {
      // Nothing replaced: the version before is as it was, and so is its line.
      unname();
      m_run.RestoreDroppedLines();
    } else {
      // Half moved: the next run finishes the moves from the working folder.
      failure.what += "; the next run to " + m_root + " finishes the copies";
      m_delivery.clear();
      m_leave = true;
    }
    m_run.Log(failure.what);
    return failure;
  }
  platform::Checkpoint("renamed");
  flushFolders(into);
  removeDeliveryFolder();
  m_leave = true;  // until the set holds its line
  return {};
}

void FolderVersionWriter::LineSaved() {
  if (!m_journal || m_journal->Record().step != JournalStep::IntoPlace || m_delivery.size()) return;
  if (!m_journal->Record().aside.empty()) {
    if (platform::Failure e = m_journal->Name(JournalStep::LineSaved); e.failed()) {
      const std::string text = said(kRecordNotRewrittenKey, {{"why", e.what}, {"record", m_journal->Path()}});
      m_run.Log(text);
      m_run.NoteInStatus(text);
      return;
    }
    platform::Checkpoint("line-saved");
    // As the next run would: the own version set aside goes by its proof.
    std::string why;
    if (!SettleRecord(*m_journal, *this, why)) {
      keepRecord(*m_journal, why);
      return;
    }
  }
  m_leave = false;
  endRecord(*m_journal);
  m_journal.reset();
}

// The renames into place reach the disk. The copies are there already; a
// folder whose names could not be flushed is only logged.
void FolderVersionWriter::flushFolders(const std::set<std::string>& folders) {
  for (const std::string& folder : folders)
    if (int e = fo::FlushFolder(folder))
      m_run.Log("Could not write the names in " + folder + " to disk: " + std::strerror(e));
}

// Moves what `from` holds into `to`: what `to` lacks is renamed in whole, a
// file replaces the one of its name, and a folder found in both is merged.
// Renames only, so each copy replaces the old one at once. Each folder is
// held open from `to` down and no link in it is followed or replaced. 0 or
// the errno, with `at` the path it stopped at.
int FolderVersionWriter::moveInto(const std::string& from, const std::string& to, std::size_t& moved, std::string& at,
                                  std::set<std::string>& into) {
  fo::FolderRef source, target;
  if (int e = fo::OpenFolderAt(from, false, source)) {
    at = from;
    return e;
  }
  if (int e = fo::OpenFolderBelow(to, {}, target)) {
    at = to;
    return e;
  }
  return moveIntoAt(*source, *target, moved, at, into);
}

// What this delivery wrote goes; a folder holding anything else stays,
// and so does its record, for the next run to name.
void FolderVersionWriter::removeDeliveryFolder() {
  if (m_delivery.empty() || !m_journal) return;
  if (std::string stays = RemoveWorkingFolder(m_destination, m_journal->Record().work, m_names); !stays.empty())
    m_run.Log(stays);
  m_delivery.clear();
}

}  // namespace storage
