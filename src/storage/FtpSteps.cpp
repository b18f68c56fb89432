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

// What the record names, listed as no folder, keeps it: why, said.
bool NoFolder(Kind kind, const std::string& path, std::string& why) {
  if (kind != Kind::Other) return false;
  why = path + " is no folder";
  return true;
}

// A rewrite of the record that failed stops the step: why, said.
bool Unwritten(const platform::Failure& f, std::string& why) {
  if (!f.failed()) return false;
  why = "its record could not be rewritten (" + f.what + ")";
  return true;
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
  const std::string text = "FTP: The version " + to + " this run replaced was not all removed (" + why +
                           "); what stays is at " + asidePath + ", and the next run to the server takes it up again";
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

// Settles every record of this set's changes at this place that no
// running process holds, on the session in `top`. A record that cannot be
// believed or settled stays, named in the outcome. Records an earlier
// build kept (ftp-<16 hex digits>.step) are named and never acted on.
// True when any was taken up (the listing is then to be read again).
bool FtpVersionWriter::settleRecords(const DestinationInfo& d, const std::string& top) {
  for (const std::string& path : modGeneral::StepRecordPaths())
    namePending("FTP: A record an earlier version of the program kept of a delivery's steps is kept, and nothing "
                "is done by it: " + path);
  bool touched = false;
  for (const Journal::Found& found : Journal::Pending(placeOf(d, top))) {
    if (found.held) continue;
    if (!found.unread.empty()) {
      namePending("FTP: A record of a change in " + top + " on " + d.FTPHost + " cannot be believed (" +
                  found.unread + "); it is kept, and nothing was done by it: " + found.path);
      continue;
    }
    // Another set's change is that set's to settle.
    if (found.record.set != m_run.Item().ItemName) continue;
    platform::Failure taken;
    touched = true;
    std::unique_ptr<Journal> j = Journal::TakeUp(found, taken);
    if (!j) {
      namePending("FTP: A record of a change in " + top + " on " + d.FTPHost + " was not taken up (" + taken.what +
                  "); it is kept: " + found.path);
      continue;
    }
    std::string why;
    if (settle(*j, d, top, why) == Settled::Kept) {
      // A version set aside, or one perhaps in place, keeps its name
      // from this run: the record is to give it back or record it.
      const std::string said = "FTP: A change an earlier delivery made in " + top + " on " + d.FTPHost +
                               " could not be settled (" + why + "); its record is kept: " + j->Path();
      if (!j->Record().aside.empty() || j->Record().step == JournalStep::IntoPlace) m_held[j->Record().version] = said;
      namePending(said);
      j->Leave();
    }
    if (!m_noAnswer.empty() || !open()) return true;
  }
  if (touched) run("CWD " + top, ftp::FtpCall::Cwd(top));
  return touched;
}

bool FtpVersionWriter::dropLine(Journal& j, std::string& why) {
  const JournalStep next = j.Record().aside.empty() ? JournalStep::Fill : JournalStep::NameBack;
  if (const platform::Failure f = j.Name(next, [](JournalRecord& r) { r.line.clear(); }); f.failed()) {
    why = "its record could not be rewritten without the new version's line (" + f.what + ")";
    return false;
  }
  return true;
}

FtpVersionWriter::Settled FtpVersionWriter::settle(Journal& j, const DestinationInfo& d, const std::string& top,
                                                   std::string& why) {
  if (!relist(top, why)) return Settled::Kept;
  switch (j.Record().step) {
    case JournalStep::IntoPlace: return settleIntoPlace(j, d, top, why);
    case JournalStep::SetAside:
    case JournalStep::NameBack: return settleNameBack(j, top, why);
    case JournalStep::Fill: return settleFill(j, top, why);
    case JournalStep::LineSaved: return settleAside(j, top, why);
    case JournalStep::Remove: return settleRemoval(j, why);
  }
  return Settled::Kept;
}

// The rename into place was about to be taken. The working folder still
// there: it was not, and the new line goes from the record before anything
// else. The working folder gone: the new version's line is recorded only
// where the version's name holds every file of its list at its length and
// nothing else; anything else there keeps the record, and nothing moves.
FtpVersionWriter::Settled FtpVersionWriter::settleIntoPlace(Journal& j, const DestinationInfo& d,
                                                            const std::string& top, std::string& why) {
  const JournalRecord& r = j.Record();
  const Kind work = KindIn(m_listing, r.work);
  if (NoFolder(work, platform::JoinPath(top, r.work), why)) return Settled::Kept;
  if (work == Kind::Folder) {
    if (!dropLine(j, why)) return Settled::Kept;
    return j.Record().step == JournalStep::NameBack ? settleNameBack(j, top, why) : settleFill(j, top, why);
  }
  if (!recordLostLine(j, d, top, why)) return Settled::Kept;
  if (r.aside.empty()) {
    j.End();
    return Settled::Done;
  }
  if (Unwritten(j.Name(JournalStep::LineSaved), why)) return Settled::Kept;
  if (!relist(top, why)) return Settled::Kept;
  return settleAside(j, top, why);
}

// The own version set aside gets its name back (the record's removal name
// only, to the record's version name only, where that name is free); then
// the working folder goes.
FtpVersionWriter::Settled FtpVersionWriter::settleNameBack(Journal& j, const std::string& top, std::string& why) {
  if (j.Record().step == JournalStep::SetAside) {
    if (Unwritten(j.Name(JournalStep::NameBack), why)) return Settled::Kept;
  }
  const JournalRecord& r = j.Record();
  const std::string asidePath = platform::JoinPath(top, r.aside);
  const Kind aside = KindIn(m_listing, r.aside);
  if (NoFolder(aside, asidePath, why)) return Settled::Kept;
  if (aside == Kind::Folder) {
    if (KindIn(m_listing, r.version) != Kind::None) {
      why = "the version set aside at " + asidePath + " cannot get its name back: " +
            platform::JoinPath(top, r.version) + " stands";
      return Settled::Kept;
    }
    if (run("RNFR " + r.aside, ftp::FtpCall::Rename(r.aside, r.version)).failed()) {
      why = "the version set aside at " + asidePath + " could not get its name back: " +
            (m_noAnswer.empty() ? errorText() : m_noAnswer);
      return Settled::Kept;
    }
    platform::Checkpoint("ftp-named-back");
    m_run.Log("FTP: The version set aside at " + asidePath + " has its name " + platform::JoinPath(top, r.version) +
              " back");
  }
  const platform::Failure named = j.Name(JournalStep::Fill, [](JournalRecord& next) {
    next.aside.clear();
    next.own.clear();
    next.ownWrote = {};
  });
  if (Unwritten(named, why)) return Settled::Kept;
  if (!relist(top, why)) return Settled::Kept;
  return settleFill(j, top, why);
}

// The working folder the record names goes with all it holds.
FtpVersionWriter::Settled FtpVersionWriter::settleFill(Journal& j, const std::string& top, std::string& why) {
  const JournalRecord& r = j.Record();
  const std::string workPath = platform::JoinPath(top, r.work);
  const Kind work = KindIn(m_listing, r.work);
  if (NoFolder(work, workPath, why)) return Settled::Kept;
  if (work == Kind::Folder) {
    m_run.Log("FTP: Removing the working folder of a delivery that did not end: " + workPath);
    if (!removeTree(workPath, 0) || run("CWD " + top, ftp::FtpCall::Cwd(top)).failed() ||
        run("RMD " + r.work, ftp::FtpCall::Rmd(r.work)).failed()) {
      why = "the working folder " + workPath + " could not be removed: " +
            (m_noAnswer.empty() ? errorText() : m_noAnswer);
      return Settled::Kept;
    }
  }
  j.End();
  return Settled::Done;
}

// The new line is saved: the own version set aside goes by its proof.
FtpVersionWriter::Settled FtpVersionWriter::settleAside(Journal& j, const std::string& top, std::string& why) {
  const JournalRecord& r = j.Record();
  const std::string asidePath = platform::JoinPath(top, r.aside);
  const Kind aside = KindIn(m_listing, r.aside);
  if (NoFolder(aside, asidePath, why)) return Settled::Kept;
  if (aside == Kind::Folder) {
    FtpVersionRemover remover(m_run.Item(),
                              std::chrono::duration_cast<std::chrono::milliseconds>(m_run.Deadlines().answerLimit),
                              m_session.get());
    if (remover.RemoveAsideAt(r.own, BesideLineFolder(r.own, r.aside), r.ownWrote) !=
        FtpVersionRemover::Outcome::Removed) {
      why = "the set's version set aside at " + asidePath + " was not removed: " + remover.Why().what;
      return Settled::Kept;
    }
    m_run.Log("FTP: Removed the set's version set aside at " + asidePath);
  }
  j.End();
  return Settled::Done;
}

// A rotation's removal a cut left, settled by the set's lines as saved,
// as the rotation settles it.
FtpVersionWriter::Settled FtpVersionWriter::settleRemoval(Journal& j, std::string& why) {
  FtpVersionRemover remover(m_run.Item(),
                            std::chrono::duration_cast<std::chrono::milliseconds>(m_run.Deadlines().answerLimit),
                            m_session.get());
  const RemovalSettled settled = remover.Settle(j, m_run.VersionLines());
  if (!settled.said.empty()) m_run.Log("FTP: " + settled.said);
  if (!settled.done) {
    why = settled.kept;
    return Settled::Kept;
  }
  j.End();
  return Settled::Done;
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
bool FtpVersionWriter::recordLostLine(Journal& j, const DestinationInfo& d, const std::string& top,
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
// copied program folder shares the mark): they stay.
void FtpVersionWriter::leaveUnrecorded(const std::string& top) {
  for (const clsFtpFile& f : *m_listing)
    if (f.IsDirectory && modGeneral::IsOwnWorkingName(f.Filename, modGeneral::kDeliveryPrefix))
      m_run.Log("FTP: Left as it is, no record of this program folder names it: " +
                platform::JoinPath(top, f.Filename));
}

}  // namespace storage
