#include <chrono>
#include <cstdlib>
#include <utility>

#include "foundation/VersionLines.h"
#include "ftp/FtpSession.h"
#include "platform/Checkpoint.h"
#include "platform/PathParts.h"
#include "platform/TextUtil.h"
#include "storage/FtpVersionRemoval.h"
#include "storage/FtpVersionWriter.h"
#include "storage/SettleRule.h"

// The FTP writer's journal records: how the next delivery to the same
// place settles what an earlier one's record names, doing only what the
// step it names allows, by what the server's listing shows now.

namespace storage {

namespace {

long PortNumber(const std::string& text) {
  const long p = std::strtol(text.c_str(), nullptr, 10);
  return p > 0 && p <= 65535 ? p : 21;
}

enum class Kind { None, Folder, Other };

Kind KindIn(const clsFtpFiles* listing, const std::string& name) {
  if (name.empty() || !listing) return Kind::None;
  for (const clsFtpFile& f : *listing)
    if (f.Filename == name) {
      const bool link = !f.FilePath.empty() || (!f.Permissions.empty() && f.Permissions[0] == 'l');
      return f.IsDirectory && !link ? Kind::Folder : Kind::Other;
    }
  return Kind::None;
}

// The absolute path `name` takes beside the folder of `line`.
std::string BesideLineFolder(const std::string& line, const std::string& name) {
  const std::string folder = CollapseSlashes(modGeneral::ParseVersionLine(line).folder);
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" + name : folder.substr(0, slash) + "/" + name;
}

}  // namespace

// The session back in `top` with its listing read; false, with why.
bool FtpVersionWriter::relist(const std::string& top, std::string& why) {
  if (!run("CWD " + top, ftp::FtpCall::Cwd(top)).failed() && listAll()) return true;
  why = "the listing of " + top + " could not be read: " + (m_noAnswer.empty() ? errorText() : m_noAnswer);
  return false;
}

JournalPlace FtpVersionWriter::placeOf(const DestinationInfo& d, const std::string& top) const {
  JournalPlace place;
  place.kind = JournalPlace::Kind::Ftp;
  place.folder = top;
  place.host = d.FTPHost;
  place.port = std::to_string(PortNumber(d.FTPPort));
  place.user = d.FTPUser;
  return place;
}

void FtpVersionWriter::SetVersionRecord(std::string line, std::string listText) {
  m_versionLine = platform::HoldsLineBreakOrNul(line) ? std::string() : std::move(line);
  m_versionList = std::move(listText);
}

// The set holds the new line: what is left is the own version set aside,
// which goes by its proof (named first, so that a kill leaves it to the
// next run), and the record ends.
std::string FtpVersionWriter::LineSaved() {
  if (!m_journal) return {};
  if (m_journal->Record().aside.empty()) {
    m_journal->End();
    m_journal.reset();
    return {};
  }
  const JournalRecord& r = m_journal->Record();
  const std::string to = platform::JoinPath(m_top, r.version);
  const std::string asidePath = platform::JoinPath(m_top, r.aside);
  std::string why;
  if (const platform::Failure f = m_journal->Name(JournalStep::LineSaved); f.failed()) {
    why = "its record could not be rewritten: " + f.what;
  } else {
    platform::Checkpoint("ftp-line-saved");
    FtpVersionRemover remover(m_run.Item(),
                              std::chrono::duration_cast<std::chrono::milliseconds>(m_run.Deadlines().answerLimit),
                              m_session.get());
    if (remover.RemoveAsideAt(r.own, BesideLineFolder(r.own, r.aside), r.ownWrote) ==
        FtpVersionRemover::Outcome::Removed) {
      m_journal->End();
      m_journal.reset();
      return {};
    }
    why = remover.Why().what;
  }
  // Its record stays: the next run to the server takes it up again.
  m_journal->Leave();
  m_journal.reset();
  const std::string text = said(kFtpAsideLeftKey, {{"version", to}, {"why", why}, {"aside", asidePath}});
  m_run.Log(text);
  m_run.NoteCopyError(text + "\r\n\r\n");
  return text;
}

// What the user must know of a record left: logged, and said in the
// outcome and the set's status.
void FtpVersionWriter::namePending(const std::string& said) {
  m_run.Log(said);
  m_run.NoteCopyError(said + "\r\n\r\n");
  m_run.NoteInStatus(said);
}

std::string FtpVersionWriter::said(const char* key, const TextFields& fields) const {
  return SettleText(key, m_run.Translation(key), fields);
}

// Settles every record of this set's changes at this place that no
// running process holds, on the session in `top`. A record that cannot be
// believed or settled stays, named in the outcome; one whose holder still
// runs keeps every delivery of its version off. Records an earlier build
// kept (ftp-<16 hex digits>.step) are named and never acted on. True when
// any was taken up (the listing is then to be read again).
bool FtpVersionWriter::settleRecords(const DestinationInfo& d, const std::string& top) {
  for (const std::string& path : modGeneral::StepRecordPaths()) namePending(said(kFtpOldRecordKey, {{"record", path}}));
  bool touched = false;
  for (const Journal::Found& found : Journal::Pending(placeOf(d, top))) {
    const TextFields where {{"folder", top}, {"host", d.FTPHost}, {"record", found.path}};
    auto with = [&](const std::string& why) {
      TextFields fields = where;
      fields.emplace_back("why", why);
      return fields;
    };
    if (!found.unread.empty()) {
      namePending(said(kFtpRecordNotBelievedKey, with(found.unread)));
      continue;
    }
    const JournalRecord& r = found.record;
    if (found.held) {
      // Its run still goes, here or on another machine: nothing it names
      // is touched, and no version of its name is delivered meanwhile.
      const std::string holder = "held by process " + std::to_string(r.holder.pid) + " on " + r.holder.machine +
                                 ", which still runs: " + found.path;
      if (!r.work.empty()) m_recordedWork[r.work] = holder;
      if (!r.version.empty())
        m_held[r.version] = said(kVersionHeldKey, {{"version", platform::JoinPath(top, r.version)},
                                                   {"destination", top + " on " + d.FTPHost}}) +
                            " (" + found.path + ")";
      continue;
    }
    if (!r.work.empty()) m_recordedWork[r.work] = "named by the record " + found.path;
    // Another set's change is that set's to settle.
    if (r.set != m_run.Item().ItemName) continue;
    // A version that is no name of the set's time stamps (a user's folder
    // named in a hand-made record) is not this set's to settle.
    if (const std::string bad =
            Journal::VersionRefusal(r, [this](const std::string& name) { return m_run.IsVersionName(name); });
        !bad.empty()) {
      namePending(said(kFtpRecordNotBelievedKey, with(bad)));
      continue;
    }
    platform::Failure taken;
    touched = true;
    std::unique_ptr<Journal> j = Journal::TakeUp(found, taken);
    if (!j) {
      namePending(said(kFtpRecordNotTakenKey, with(taken.what)));
      continue;
    }
    std::string why;
    if (settle(*j, d, top, why) == Settled::Kept) {
      // A version set aside, or one perhaps in place, keeps its name
      // from this run: the record is to give it back or record it.
      const std::string text = said(kFtpRecordKeptKey, with(why));
      Journal::Found now = found;
      now.record = j->Record();
      if (HoldsVersionName(now, At(now.record.aside) != Entry::None)) m_held[now.record.version] = text;
      namePending(text);
      j->Leave();
    }
    if (!m_noAnswer.empty() || !open()) return true;
  }
  if (touched) run("CWD " + top, ftp::FtpCall::Cwd(top));
  return touched;
}

// The record ends once the rule is done with it.
FtpVersionWriter::Settled FtpVersionWriter::settle(Journal& j, const DestinationInfo& /*d*/, const std::string& top,
                                                   std::string& why) {
  if (!relist(top, why)) return Settled::Kept;
  if (!SettleRecord(j, *this, why)) return Settled::Kept;
  j.End();
  return Settled::Done;
}

std::string FtpVersionWriter::relisted() {
  std::string why;
  relist(m_top, why);
  return why;
}

SettleFace::Entry FtpVersionWriter::At(const std::string& name) {
  switch (KindIn(m_listing, name)) {
    case Kind::None: return Entry::None;
    case Kind::Folder: return Entry::Folder;
    case Kind::Other: return Entry::Other;
  }
  return Entry::Other;
}

std::string FtpVersionWriter::Rename(const std::string& from, const std::string& to) {
  if (run("RNFR " + from, ftp::FtpCall::Rename(from, to)).failed())
    return m_noAnswer.empty() ? errorText() : m_noAnswer;
  platform::Checkpoint("ftp-named-back");
  return relisted();
}

// By the listings a removal goes by: nothing but what the version wrote,
// and every file of it at its length.
std::string FtpVersionWriter::Proves(const std::string& name, const std::string& line, const VersionWrote& wrote) {
  const std::string folder = CollapseSlashes(platform::JoinPath(m_top, name));
  FtpVersionRemover prover(m_run.Item(),
                           std::chrono::duration_cast<std::chrono::milliseconds>(m_run.Deadlines().answerLimit),
                           m_session.get());
  std::string holds, why;
  if (prover.Proves(line, folder, wrote, holds) != FtpVersionRemover::Outcome::Removed) why = prover.Why().what;
  if (why.empty()) holdsEveryFile(folder, wrote, why);
  if (std::string again = relisted(); why.empty()) why = again;
  return why;
}

std::string FtpVersionWriter::RemoveByProof(const std::string& name, const std::string& line,
                                            const VersionWrote& wrote) {
  FtpVersionRemover remover(m_run.Item(),
                            std::chrono::duration_cast<std::chrono::milliseconds>(m_run.Deadlines().answerLimit),
                            m_session.get());
  std::string why;
  if (remover.RemoveAsideAt(line, BesideLineFolder(line, name), wrote) != FtpVersionRemover::Outcome::Removed)
    why = remover.Why().what;
  if (std::string again = relisted(); why.empty()) why = again;
  return why;
}

// The working folder the record names goes with what its delivery
// uploaded, and only when nothing else is left in it. This run's own goes
// whole: a server may have stored an upload under a name of its own.
std::string FtpVersionWriter::RemoveWork(const Journal& journal) {
  const std::string& name = journal.Record().work;
  const std::string workPath = platform::JoinPath(m_top, name);
  WorkingNames names;
  std::string unread;
  if (!WorkingNames::Read(journal, names, unread)) return "the working folder " + workPath + " stays: " + unread;
  const bool own = m_journal && &journal == m_journal.get();
  m_run.Log("FTP: Removing the working folder of a delivery that did not end: " + workPath);
  std::vector<std::string> stays;
  if (!emptyWork(workPath, {}, own ? nullptr : &names, 0, stays) || run("CWD " + m_top, ftp::FtpCall::Cwd(m_top)).failed())
    return "the working folder " + workPath + " could not be removed: " + (m_noAnswer.empty() ? errorText() : m_noAnswer);
  if (!stays.empty()) {
    std::string again = relisted();
    return "the working folder " + workPath + " holds what its delivery did not write (" + NamedFew(stays) +
           "), so it stays" + (again.empty() ? std::string() : "; " + again);
  }
  if (run("RMD " + name, ftp::FtpCall::Rmd(name)).failed())
    return "the working folder " + workPath + " could not be removed: " + (m_noAnswer.empty() ? errorText() : m_noAnswer);
  return relisted();
}

std::string FtpVersionWriter::RecordNewLine(const Journal& journal) {
  std::string why;
  recordLostLine(journal, m_d, m_top, why);
  if (std::string again = relisted(); why.empty()) why = again;
  return why;
}

std::string FtpVersionWriter::FinishMoves(const Journal& journal) {
  return "the record names no version folder in " + journal.Record().place.folder;
}

const std::vector<std::string>& FtpVersionWriter::Lines() const { return m_run.VersionLines(); }

bool FtpVersionWriter::RecordLine(const std::string& line) { return m_run.RecordVersion(line); }

void FtpVersionWriter::Log(const std::string& text) { m_run.Log("FTP: " + text); }

// A rotation's removal a cut left, settled by the set's lines as saved,
// as the rotation settles it.
RemovalSettled FtpVersionWriter::SettleRemoval(const Journal& journal) {
  FtpVersionRemover remover(m_run.Item(),
                            std::chrono::duration_cast<std::chrono::milliseconds>(m_run.Deadlines().answerLimit),
                            m_session.get());
  RemovalSettled settled = remover.Settle(journal, m_run.VersionLines());
  relisted();
  return settled;
}

// Every file of `wrote` stands below `folder` at its length, by the
// listing of each folder it lies in.
bool FtpVersionWriter::holdsEveryFile(const std::string& folder, const VersionWrote& wrote, std::string& why) {
  std::string listed;
  for (const auto& [path, size] : wrote.files) {
    const size_t slash = path.rfind('/');
    const std::string in = slash == std::string::npos ? folder : platform::JoinPath(folder, path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (in != listed) {
      if (run("CWD " + in, ftp::FtpCall::Cwd(in)).failed() || !listAll()) {
        why = "it holds no folder " + in;
        return false;
      }
      listed = in;
    }
    bool there = false;
    for (const clsFtpFile& f : *m_listing)
      there = there || (f.Filename == name && !f.IsDirectory && f.FileSize == size &&
                        (f.Permissions.empty() || f.Permissions[0] == '-'));
    if (!there) {
      why = "it holds no " + platform::JoinPath(folder, path) + " of " + std::to_string(size) + " bytes";
      return false;
    }
  }
  return true;
}

// The version that took its name and whose line was lost (a kill, a save
// that failed): recorded with the record's line, byte for byte, only when
// the version's name holds every file of the record's list at its length
// and nothing else, by every listing. A line the set holds already is not
// recorded twice.
bool FtpVersionWriter::recordLostLine(const Journal& j, const DestinationInfo& d, const std::string& top,
                                      std::string& why) {
  const JournalRecord& r = j.Record();
  for (const std::string& text : m_run.VersionLines())
    if (text == r.line) return true;
  const std::string folder = CollapseSlashes(platform::JoinPath(top, r.version));
  const modGeneral::CheckedList list = j.ReadList();
  std::string unproved;
  VersionWrote wrote;
  if (list.err != 0) {
    unproved = list.refused.empty() ? "its file list could not be read" : list.refused;
  } else {
    const std::vector<modGeneral::ListedFile> files(list.files.begin(), list.files.end());
    unproved = WhatListedVersionWrote(r.line, CollapseSlashes(modGeneral::ParseVersionLine(r.line).folder), files,
                                      wrote);
    if (unproved.empty()) {
      FtpVersionRemover prover(m_run.Item(),
                               std::chrono::duration_cast<std::chrono::milliseconds>(m_run.Deadlines().answerLimit),
                               m_session.get());
      std::string holds;
      if (prover.Proves(r.line, folder, wrote, holds) != FtpVersionRemover::Outcome::Removed)
        unproved = prover.Why().what;
    }
    if (unproved.empty()) holdsEveryFile(folder, wrote, unproved);
    if (unproved.empty()) {
      if (modGeneral::WriteVersionList(r.line, modGeneral::VersionListText(files)).failed())
        unproved = "its file list could not be kept";
    }
  }
  if (!unproved.empty()) {
    why = "the version " + folder + " whose line was lost was not recorded: " + unproved;
    return false;
  }
  if (!m_run.RecordVersion(r.line)) {
    why = "the version " + folder + " whose line was lost could not be recorded in the set";
    return false;
  }
  platform::Checkpoint("ftp-line-recorded");
  m_run.Log("Recorded the version whose line was lost: " + d.FTPHost + " " + folder);
  return true;
}

// Working folders with this program folder's mark that no record names
// are no delivery's of this program folder that it can prove ended (a
// copied program folder shares the mark): they stay. One a record names
// stays for that record, said so.
void FtpVersionWriter::leaveUnrecorded(const std::string& top) {
  for (const clsFtpFile& f : *m_listing) {
    if (!f.IsDirectory || !modGeneral::IsOwnWorkingName(f.Filename, modGeneral::kDeliveryPrefix)) continue;
    const std::string path = platform::JoinPath(top, f.Filename);
    if (const auto named = m_recordedWork.find(f.Filename); named != m_recordedWork.end())
      m_run.Log("FTP: Left as it is, " + named->second + ": " + path);
    else
      m_run.Log("FTP: Left as it is, no record of this program folder names it: " + path);
  }
}

}  // namespace storage
