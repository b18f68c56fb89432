#include "storage/FtpVersionWriter.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/SetText.h"
#include "foundation/VersionLines.h"
#include "ftp/FtpSession.h"
#include "platform/AppError.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/TextUtil.h"
#include "storage/FtpVersionRemoval.h"

// The FTP writer's working folder: made under a name this program
// folder's mark proves its own, renamed to the version's name once whole,
// removed with all it holds when the delivery fails, and the working
// folders of earlier deliveries that did not end removed (under their lock)
// before a new one is made.

namespace storage {

namespace {

bool ListedAsLink(const clsFtpFile& f) {
  return !f.FilePath.empty() || (!f.Permissions.empty() && f.Permissions[0] == 'l');
}

bool ListedAsFolder(const clsFtpFile& f) { return f.IsDirectory && !ListedAsLink(f); }

}  // namespace

// On a new session: enters the destination's folder and names it as the
// server does (`top`, an absolute path). False, with the reason in
// m_sessionFailure, when the destination fails.
bool FtpVersionWriter::enterTop(const DestinationInfo& d, std::string& top) {
  m_noAnswer.clear();
  if (!connect(d)) return false;
  auto fail = [&](platform::Failure why) {
    m_sessionFailure = std::move(why);
    m_run.Log(m_sessionFailure.what);
    noteError();
    quit();
    return false;
  };
  const auto said = [this] { return m_noAnswer.empty() ? errorText() : m_noAnswer; };
  if (!d.FTPFolder.empty() && run("CWD " + d.FTPFolder, ftp::FtpCall::Cwd(d.FTPFolder)).failed())
    return fail(Told(lastFailure(d.FTPFolder), "Could not enter the FTP folder " + d.FTPFolder + ": " + said()));
  if (run("PWD", ftp::FtpCall::Pwd()).failed())
    return fail(
        Told(lastFailure(d.FTPFolder), "The FTP server did not name the folder " + d.FTPFolder + ": " + said()));
  top = m_session->Directory();
  if (top.empty() || top[0] != '/' || platform::HoldsLineBreakOrNul(top))
    return fail(
        {0, "The FTP server named the folder " + d.FTPFolder + " in a form this program cannot use", d.FTPFolder});
  if (!listAll())
    return fail(Told(lastFailure(top), "FTP: The listing of " + top + " could not be read (" + said() + ")"));
  return true;
}

// Before anything is stored: removes the working folders earlier
// deliveries of this program folder left in the destination's folder, and
// decides where this one goes. A folder that has the version's name
// already is written into by no one: unless the set's line and list prove
// it this set's own version of the same time stamp (which the new one
// replaces once whole), the destination fails and nothing is written. The
// working folder is made last, under a name the program folder's mark
// proves its own.
bool FtpVersionWriter::openVersion(const DestinationInfo& d, const std::string& version) {
  std::string top;
  if (!enterTop(d, top)) return false;
  m_top = top;
  const bool settled = settleRecords(d, top);
  if (!m_noAnswer.empty() || !open() || (settled && !listAll())) {
    m_sessionFailure =
        Told(lastFailure(top), m_noAnswer.empty() ? "FTP: the server closed the connection" : m_noAnswer);
    return false;
  }
  if (const auto held = m_held.find(version); held != m_held.end()) {
    m_sessionFailure = {0,
                        "FTP: The version " + platform::JoinPath(top, version) + " on " + d.FTPHost +
                            " waits for an earlier change its record names to be settled; nothing was written. " +
                            held->second,
                        platform::JoinPath(top, version)};
    m_run.Log(m_sessionFailure.what);
    quit();
    return false;
  }
  bool stands = false, asFolder = false;
  std::set<std::string> names;
  for (const clsFtpFile& f : *m_listing) {
    names.insert(f.Filename);
    if (f.Filename == version) stands = true, asFolder = ListedAsFolder(f);
  }
  leaveUnrecorded(top);
  if (stands && !(asFolder && ownVersion(d, top, version))) {
    m_sessionFailure = {0, StandingFolderText(version, top + " on " + d.FTPHost, m_run.Translation(kStandingFolderKey)), platform::JoinPath(top, version)};
    m_run.Log(m_sessionFailure.what);
    quit();
    return false;
  }
  if (stands && !ownVersionProved(d, top, version)) {
    quit();
    return false;
  }
  if (stands) m_run.Log("FTP: This set's own version " + platform::JoinPath(top, version) +
                        " is replaced once the new one is whole");
  static std::mt19937 rng {std::random_device {}()};
  static const char* const chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string work;
  for (int attempt = 0; attempt < 8 && (work.empty() || names.count(work)); ++attempt) {
    work = modGeneral::OwnWorkingPrefix(modGeneral::kDeliveryPrefix);
    for (int i = 0; i < 6; ++i) work += chars[std::uniform_int_distribution<int>(0, 35)(rng)];
  }
  const std::string workPath = platform::JoinPath(top, work);
  // Written down before it is made, so that the next run removes it
  // whatever stops this one.
  JournalRecord record;
  record.step = JournalStep::Fill;
  record.place = placeOf(d, top);
  record.set = m_run.Item().ItemName;
  record.work = work;
  record.version = version;
  platform::Failure unwritten;
  m_journal = Journal::Begin(std::move(record), unwritten);
  // What the delivery may upload is kept beside the record: only that goes
  // with the working folder.
  if (m_journal) {
    unwritten = m_journal->KeepNames(m_names.Text());
    if (unwritten.failed()) {
      m_journal->End();
      m_journal.reset();
    }
  }
  if (!m_journal) {
    m_sessionFailure = {0,
                        "Could not record the working folder " + workPath + " on " + d.FTPHost +
                            " in the program folder before making it (" + unwritten.what + "); nothing was made",
                        workPath};
    m_run.Log(m_sessionFailure.what);
    quit();
    return false;
  }
  if (run("MKD " + work, ftp::FtpCall::Mkd(work)).failed()) {
    m_sessionFailure = Told(lastFailure(workPath), "Could not make the working folder " + workPath + " on " +
                                                       d.FTPHost + ": " + (m_noAnswer.empty() ? errorText() : m_noAnswer));
    m_run.Log(m_sessionFailure.what);
    noteError();
    // A folder the server may have made without saying so the next run
    // removes: only a refusal proves nothing was made.
    if (m_noAnswer.empty() && open() && ftp::RefusedByReply(m_session->Failed(workPath, {}).code)) {
      m_journal->End();
      m_journal.reset();
    }
    quit();
    return false;
  }
  m_work = work;
  platform::Checkpoint("ftp-working");
  m_run.Log("FTP: Uploading into the working folder " + workPath);
  quit();
  return true;
}

// Whether the folder `version` that stands in `top` is this set's own
// version: a line of the set names it on this server, and the version's
// list tells what it wrote (the proof its replacement removes it by).
bool FtpVersionWriter::ownVersion(const DestinationInfo& d, const std::string& top, const std::string& version) {
  // The line names the folder as the destination was set (a folder below
  // the log-in folder perhaps) or as the server names it.
  const std::string named = CollapseSlashes(platform::JoinPath(top, version));
  const std::string set = CollapseSlashes(platform::JoinPath(d.FTPFolder, version));
  for (const std::string& text : m_run.VersionLines()) {
    if (text.find('|') == std::string::npos) continue;
    const modGeneral::VersionLine line = modGeneral::ParseVersionLine(text);
    const std::string folder = CollapseSlashes(line.folder);
    if (!storage::OnServerOf(line, d) || (folder != named && folder != set)) continue;
    VersionWrote wrote;
    if (!WhatVersionWrote(text, folder, wrote).empty()) return false;
    m_ownLine = text;
    m_ownWrote = std::move(wrote);
    return true;
  }
  return false;
}

// The set's own version `version` in `top` holds just what it wrote, by
// the listings a removal goes by: only then is it moved aside and
// replaced. False, with the reason in m_sessionFailure, when it is not.
bool FtpVersionWriter::ownVersionProved(const DestinationInfo& d, const std::string& top,
                                        const std::string& version) {
  const std::string named = CollapseSlashes(platform::JoinPath(top, version));
  FtpVersionRemover prover(m_run.Item(),
                           std::chrono::duration_cast<std::chrono::milliseconds>(m_run.Deadlines().answerLimit),
                           m_session.get());
  std::string holds;
  const FtpVersionRemover::Outcome proved = prover.Proves(m_ownLine, named, m_ownWrote, holds);
  if (proved == FtpVersionRemover::Outcome::Removed) return true;
  const std::string where = top + " on " + d.FTPHost;
  if (proved == FtpVersionRemover::Outcome::Refused && prover.WrittenAtAnotherTime()) {
    m_run.Log("Not written into, not a version of this set: " + named + " (" + prover.Why().what + ")");
    m_sessionFailure = {0, StandingFolderText(version, where, m_run.Translation(kStandingFolderKey)), named};
    m_run.Log(m_sessionFailure.what);
    return false;
  }
  m_sessionFailure = Told(prover.Why(), holds.empty()
                                            ? "Could not prove the folder " + version + " in " + where +
                                                  " holds just this set's version (" + prover.Why().what +
                                                  "); nothing was written into it"
                                            : OwnVersionHoldsText(version, where, holds,
                                                                  m_run.Translation(kOwnVersionHoldsKey)));
  m_run.Log(m_sessionFailure.what);
  return false;
}

// Empties the folder `path` (absolute; `rel` its path below the working
// folder) of what its delivery wrote: each plain file `names` holds and
// each upload's working name deleted, each folder it holds emptied and,
// once nothing else is left in it, removed. A folder is entered only where
// its parent's listing shows it as a folder, and only where the server
// then names it by the path it was entered by (a server that follows a
// link it lists as a folder names where the link leads). Anything else
// (a link, what `names` does not hold) goes to `stays`; without `names`
// (this run's own working folder, which a server may have stored a file
// in under a name of its own) everything goes. False where the server
// refused or went silent.
bool FtpVersionWriter::emptyWork(const std::string& path, const std::string& rel, const WorkingNames* names,
                                 int depth, std::vector<std::string>& stays) {
  if (depth > 64) return false;
  if (run("CWD " + path, ftp::FtpCall::Cwd(path)).failed() || run("PWD", ftp::FtpCall::Pwd()).failed() ||
      m_session->Directory() != path || !listAll())
    return false;
  std::vector<std::string> files, folders;
  for (const clsFtpFile& f : *m_listing) {
    if (f.Filename == "." || f.Filename == ".." || f.Filename.empty() ||
        f.Filename.find('/') != std::string::npos)
      continue;
    const std::string below = rel.empty() ? f.Filename : rel + "/" + f.Filename;
    if (ListedAsFolder(f)) {
      if (!names || names->folders.count(below)) folders.push_back(f.Filename);
      else stays.push_back(below + "/");
      continue;
    }
    const bool plain = !ListedAsLink(f) && !f.IsDirectory && (f.Permissions.empty() || f.Permissions[0] == '-');
    if (!names || (plain && (names->files.count(below) || IsUploadWorkingName(f.Filename))))
      files.push_back(f.Filename);
    else stays.push_back(below);
  }
  for (const std::string& name : files)
    if (run("DELE " + name, ftp::FtpCall::Dele(name)).failed()) return false;
  for (const std::string& name : folders) {
    const std::size_t before = stays.size();
    if (!emptyWork(platform::JoinPath(path, name), rel.empty() ? name : rel + "/" + name, names, depth + 1, stays) ||
        run("CWD " + path, ftp::FtpCall::Cwd(path)).failed())
      return false;
    if (stays.size() == before && run("RMD " + name, ftp::FtpCall::Rmd(name)).failed()) return false;
  }
  return true;
}

// Where the server gives MLSD's modify facts, the version's list records
// each file's as the working folder shows it once every upload landed:
// the folder's rename keeps them, and a folder another run uploads later
// under the same names at the same lengths shows others, so it never proves
// as this version (to the second or finer, as the server tells). A server
// without MLSD that answers MDTM gives the same time of each file, one
// MDTM a file (RFC 3659 gives both in one form, so one comparison serves).
// Where it gives neither, or will not list, the list proves by lengths
// alone. The session ends in `top`, listed again.
void FtpVersionWriter::stampWork(const std::string& top) {
  if (m_versionLine.empty() || m_work.empty()) return;
  std::string refused;
  std::vector<modGeneral::ListedFile> rows = modGeneral::ParseVersionList(m_versionList, &refused);
  const modGeneral::VersionLine line = modGeneral::ParseVersionLine(m_versionLine);
  // Each folder's files, by name: the rows they came from.
  std::map<std::string, std::map<std::string, std::size_t>> byFolder;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string rel = rows[i].size >= 0 && !rows[i].IsFolder() ? StoredPathOf(line, rows[i]) : std::string();
    if (rel.empty()) continue;
    const std::size_t slash = rel.rfind('/');
    byFolder[slash == std::string::npos ? std::string() : rel.substr(0, slash)]
            [slash == std::string::npos ? rel : rel.substr(slash + 1)] = i;
  }
  if (!refused.empty() || byFolder.empty()) return;
  // A server that refuses FEAT may still answer MDTM: the first file tells.
  const bool featured = !run("FEAT", ftp::FtpCall::Feat()).failed();
  const bool facts = featured && m_session->OffersMlsd();
  const bool mdtm = !facts && (!featured || m_session->OffersMdtm());
  bool stamped = false;
  const std::string work = platform::JoinPath(top, m_work);
  for (const auto& [folder, names] : byFolder) {
    if (!m_noAnswer.empty() || !open() || !(facts || mdtm)) break;
    const std::string path = folder.empty() ? work : work + "/" + folder;
    if (facts) {
      if (run("CWD " + path, ftp::FtpCall::Cwd(path)).failed() || run("PWD", ftp::FtpCall::Pwd()).failed() ||
          m_session->Directory() != path || run("MLSD", ftp::FtpCall::Mlsd()).failed() || !m_session->Entries())
        break;
      for (const clsFtpFile& f : *m_session->Entries()) {
        const auto row = names.find(f.Filename);
        if (row == names.end() || f.Modified.empty() || f.Permissions != "-" || f.FileSize != rows[row->second].size)
          continue;
        rows[row->second].written = "m" + f.Modified;
        stamped = true;
      }
      continue;
    }
    // By its absolute path: a name that begins with digits is never read
    // as a time to set.
    bool known = true;
    for (const auto& [name, row] : names) {
      const std::string file = path + "/" + name;
      if (const platform::Failure f = run("MDTM " + file, ftp::FtpCall::Mdtm(file)); f.failed()) {
        // A server that does not know the command says so at the first.
        if (f.code == platform::kServerReplyBase + 500 || f.code == platform::kServerReplyBase + 502) known = false;
        if (!known || !m_noAnswer.empty() || !open()) break;
        continue;
      }
      rows[row].written = "m" + m_session->RemoteModified();
      stamped = true;
    }
    if (!known) break;
  }
  if (stamped) m_versionList = modGeneral::VersionListText(rows);
  if (m_noAnswer.empty() && open()) run("CWD " + top, ftp::FtpCall::Cwd(top));
}

// Every file stored and checked: the working folder takes the version's
// name. The set's own version of the same time stamp goes aside under a
// recorded removal name first and is removed there by its proof once the
// new one has the name (a kill meanwhile leaves that removal to the next
// rotation). A folder that took the version's name meanwhile is not this
// delivery's: it stays, and the destination fails. False, with the reason
// in m_sessionFailure, when the version has no name.
bool FtpVersionWriter::finishVersion(const DestinationInfo& d, const std::string& version) {
  std::string top;
  if (!enterTop(d, top)) return false;
  stampWork(top);
  if (!m_noAnswer.empty() || !open() || !listAll()) {
    m_sessionFailure = Told(lastFailure(top), m_noAnswer.empty() ? "FTP: the server closed the connection" : m_noAnswer);
    m_run.Log(m_sessionFailure.what);
    return false;
  }
  // The failure met at `why.path`, or the server's silence there.
  auto fail = [&](platform::Failure why) {
    m_sessionFailure = m_noAnswer.empty() ? std::move(why) : lastFailure(why.path);
    m_run.Log(m_sessionFailure.what);
    return false;
  };
  auto listed = [&](const std::string& name, bool& asFolder) {
    for (const clsFtpFile& f : *m_listing)
      if (f.Filename == name) {
        asFolder = ListedAsFolder(f);
        return true;
      }
    return false;
  };
  bool asFolder = false, workAsFolder = false;
  if (!listed(m_work, workAsFolder) || !workAsFolder)
    return fail({0, "The working folder " + platform::JoinPath(top, m_work) + " on " + d.FTPHost + " is gone",
                 platform::JoinPath(top, m_work)});
  const std::string from = platform::JoinPath(top, m_work);
  const std::string to = platform::JoinPath(top, version);
  // What the server answered, or why it did not: the words of a failure.
  const auto said = [this](const platform::Failure& f) { return m_noAnswer.empty() ? errorText(f) : m_noAnswer; };
  const auto refusedByReply = [this](const platform::Failure& f) {
    return m_noAnswer.empty() && open() && ftp::RefusedByReply(f.code);
  };
  std::string aside;
  bool own = false;
  if (listed(version, asFolder)) {
    if (m_ownLine.empty() || !asFolder)
      return fail({0, StandingFolderText(version, top + " on " + d.FTPHost, m_run.Translation(kStandingFolderKey)), to});
    // What came into it while this delivery uploaded keeps it where it is.
    if (!ownVersionProved(d, top, version)) return false;
    own = true;
    for (int attempt = 0; attempt < 8 && (aside.empty() || listed(aside, asFolder)); ++attempt)
      aside = FtpRemovalName();
  }
  // Each rename is named in the record before it is taken, with what the
  // next run needs to finish or undo it: the old version's proof, then the
  // new version's line and list.
  if (!m_journal) return fail({0, "The working folder " + from + " has no record in the program folder", from});
  if (own) {
    const std::string ownLine = m_ownLine;
    const VersionWrote ownWrote = m_ownWrote;
    if (const platform::Failure f = m_journal->Name(JournalStep::SetAside,
                                                    [&](JournalRecord& r) {
                                                      r.aside = aside;
                                                      r.own = ownLine;
                                                      r.ownWrote = ownWrote;
                                                    });
        f.failed())
      return fail({0,
                   "Could not record the rename of this set's version " + to + " to " + aside +
                       " in the program folder before taking it (" + f.what + "); nothing was renamed",
                   to});
    const platform::Failure moved = run("RNFR " + version, ftp::FtpCall::Rename(version, aside));
    const platform::Failure refusal = m_session->Failed(to, {});
    if (moved.failed()) {
      if (refusedByReply(refusal))
        return fail(Told(refusal, "The FTP server refused to rename the folder " + version + " to " + aside + ": " +
                                      errorText(refusal)));
      return fail({0,
                   "The rename of this set's version " + to + " to " + aside + " on " + d.FTPHost +
                       " got no answer (" + said(refusal) + "); the next run to the server finishes or undoes it",
                   to});
    }
    if (!listAll() || !listed(aside, asFolder) || listed(version, asFolder))
      return fail({0,
                   "The FTP server confirmed the rename of the folder " + version + " to " + aside +
                       " but its listing does not show it done; the next run to the server finishes or undoes it",
                   to});
    platform::Checkpoint("ftp-aside");
  }
  // A writer given no line (one that records no version) names no line.
  const std::string line = m_versionLine;
  platform::Failure kept;
  if (!line.empty()) kept = m_journal->KeepList(m_versionList);
  if (!line.empty() && !kept.failed())
    kept = m_journal->Name(JournalStep::IntoPlace, [&](JournalRecord& r) { r.line = line; });
  if (kept.failed())
    return fail({0,
                 "Could not record the rename of the working folder " + from + " to " + version +
                     " in the program folder before taking it (" + kept.what + "); nothing was renamed",
                 from});
  platform::Checkpoint("ftp-into-place");
  // The moment the working folder is known not to become the version, the
  // new line leaves the record, before anything else is done.
  auto unrecorded = [&](platform::Failure why) {
    std::string unwritten;
    if (!DropNewLine(*m_journal, unwritten)) why.what += "; " + unwritten;
    return fail(std::move(why));
  };
  // The own line leaves the set before the new version takes its name, so
  // no cut leaves it standing over the new one's files; name-back gives it
  // back.
  if (own) {
    if (platform::Failure dropped = m_run.DropLine(m_ownLine); dropped.failed())
      return unrecorded(Told(dropped, "Could not save the set before replacing the version " + to + ": " + dropped.what));
  }
  const platform::Failure renamed = run("RNFR " + m_work, ftp::FtpCall::Rename(m_work, version));
  const platform::Failure refusal = m_session->Failed(from, {});
  if (renamed.failed() && refusedByReply(refusal))
    return unrecorded(Told(
        refusal, "The FTP server refused to rename the folder " + from + " to " + version + ": " + errorText(refusal)));
  // Whether it took place is what the listing shows, on a new session
  // where this one went silent or was dropped.
  const std::string unanswered = renamed.failed() ? said(refusal) : std::string();
  bool looked = m_noAnswer.empty() && open() && listAll();
  if (!looked) {
    const std::string lost = m_noAnswer.empty() ? std::string("the server closed the connection") : m_noAnswer;
    m_noAnswer.clear();
    m_silent = false;
    std::string again;
    looked = enterTop(d, again) && again == top;
    if (!looked) {
      m_noAnswer.clear();
      return fail({0,
                   "The rename of the working folder " + from + " to " + version + " on " + d.FTPHost +
                       " could not be confirmed (" + lost + "); the next run to the server finishes or undoes it",
                   from});
    }
  }
  const bool workStays = listed(m_work, workAsFolder) && workAsFolder;
  if (!listed(version, asFolder) || !asFolder || workStays) {
    platform::Failure why =
        !unanswered.empty()
            ? platform::Failure {0, "The FTP server did not rename the folder " + from + " to " + version + " (" + unanswered + ")", from}
            : platform::Failure {0, "The FTP server confirmed the rename of the folder " + from + " to " + version + " but did not do it", from};
    if (workStays) return unrecorded(std::move(why));
    why.what += "; the next run to the server finishes or undoes it";
    return fail(std::move(why));
  }
  platform::Checkpoint("ftp-renamed");
  m_run.Log("FTP: The working folder " + from + " is now the version " + to);
  m_work.clear();
  quit();
  return true;
}

// A delivery that did not end in a version: its working folder goes with
// all it holds, on a new session, and the set's own version set aside gets
// its name back; what the server keeps, the next run settles by the record.
void FtpVersionWriter::removeWork(const DestinationInfo& d) {
  if (m_work.empty() || !m_journal || (m_run.Cancelled() && !m_ignoreCancel)) return;
  // The delivery's own failure is what the run is told.
  const platform::Failure failure = m_sessionFailure;
  m_noAnswer.clear();
  m_silent = false;
  try {
    std::string top;
    if (enterTop(d, top)) {
      bool listedAsFolder = false;
      for (const clsFtpFile& f : *m_listing) listedAsFolder = listedAsFolder || (f.Filename == m_work && ListedAsFolder(f));
      const std::string path = platform::JoinPath(top, m_work);
      // Only a working folder still there proves the rename did not happen;
      // otherwise the next run settles the record.
      std::string why;
      const bool undone = listedAsFolder && (m_journal->Record().step != JournalStep::IntoPlace || DropNewLine(*m_journal, why)) &&
                          settle(*m_journal, d, top, why) == Settled::Done;
      if (undone) {
        m_run.Log("FTP: Removed the working folder of the failed delivery " + path);
        m_journal.reset();
      } else {
        m_run.Log("FTP: The working folder " + path + " of the failed delivery is settled at the next run to the server" +
                  (why.empty() ? std::string() : " (" + why + ")"));
      }
    }
  } catch (const AppError&) {
    // What stays the next run settles; the delivery has failed already.
  }
  quit();
  m_sessionFailure = failure;
}

void FtpVersionWriter::releaseWork() {
  // A record that stays is let go: the next run takes it up.
  if (m_journal) m_journal->Leave();
  m_journal.reset();
}

}  // namespace storage
