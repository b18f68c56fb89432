#include "storage/FtpVersionWriter.h"

#include <chrono>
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

// The working folder's lock, beside the program folder's version lists:
// held while a delivery fills it, so that another program sharing the
// program folder never sweeps it meanwhile.
std::string WorkLockPath(const std::string& work) { return modGeneral::DataFolder() + "/versions/ftp-work-" + work; }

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
  bool stands = false, asFolder = false;
  std::set<std::string> names;
  for (const clsFtpFile& f : *m_listing) {
    names.insert(f.Filename);
    if (f.Filename == version) stands = true, asFolder = ListedAsFolder(f);
  }
  sweepWorking(top);
  if (!m_noAnswer.empty() || !open()) {
    m_sessionFailure =
        Told(lastFailure(top), m_noAnswer.empty() ? "FTP: the server closed the connection" : m_noAnswer);
    return false;
  }
  if (stands && !(asFolder && ownVersion(d, top, version))) {
    m_sessionFailure = {0, StandingFolderText(version, top + " on " + d.FTPHost, m_run.Translation(kStandingFolderKey)), platform::JoinPath(top, version)};
    m_run.Log(m_sessionFailure.what);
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
  m_workLockPath = WorkLockPath(work);
  m_workLock = modGeneral::LockDeliveryRecord(m_workLockPath);
  if (m_workLock < 0) m_run.Log("FTP: Could not lock the working folder " + work + " for this delivery");
  if (run("MKD " + work, ftp::FtpCall::Mkd(work)).failed()) {
    m_sessionFailure = Told(lastFailure(platform::JoinPath(top, work)),
                            "Could not make the working folder " + platform::JoinPath(top, work) + " on " +
                                d.FTPHost + ": " + (m_noAnswer.empty() ? errorText() : m_noAnswer));
    m_run.Log(m_sessionFailure.what);
    noteError();
    releaseWork();
    quit();
    return false;
  }
  m_work = work;
  platform::Checkpoint("ftp-working");
  m_run.Log("FTP: Uploading into the working folder " + platform::JoinPath(top, work));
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

// Removes the working folders of this program folder's earlier deliveries
// that the last listing of `top` shows as folders, with all they hold; a
// working folder a delivery still fills (its lock held) stays, and so does
// every other name. A failure here fails nothing.
void FtpVersionWriter::sweepWorking(const std::string& top) {
  std::vector<std::string> leftovers;
  for (const clsFtpFile& f : *m_listing)
    if (ListedAsFolder(f) && modGeneral::IsOwnWorkingName(f.Filename, modGeneral::kDeliveryPrefix))
      leftovers.push_back(f.Filename);
  for (const std::string& name : leftovers) {
    const std::string lockPath = WorkLockPath(name);
    const int lock = modGeneral::LockDeliveryRecord(lockPath);
    if (lock < 0) continue;
    const std::string path = platform::JoinPath(top, name);
    m_run.Log("FTP: Removing the working folder of a delivery that did not end: " + path);
    const bool removed = removeTree(path, 0) && !run("CWD " + top, ftp::FtpCall::Cwd(top)).failed() &&
                         !run("RMD " + name, ftp::FtpCall::Rmd(name)).failed();
    modGeneral::UnlockDeliveryRecord(lock);
    modGeneral::RemoveDeliveryRecord(lockPath);
    if (!removed) {
      m_run.Log("FTP: Could not remove all of " + path + " (" + (m_noAnswer.empty() ? errorText() : m_noAnswer) +
                "); it is taken up again at the next run");
      if (!m_noAnswer.empty() || !open()) return;
    }
  }
  if (!leftovers.empty()) run("CWD " + top, ftp::FtpCall::Cwd(top));
}

// Empties the folder `path` (absolute) of a working folder: each file and
// link deleted, each folder emptied and removed. A folder is entered only
// where its parent's listing shows it as a folder, and only where the
// server then names it by the path it was entered by (a server that
// follows a link it lists as a folder names where the link leads).
bool FtpVersionWriter::removeTree(const std::string& path, int depth) {
  if (depth > 64) return false;
  if (run("CWD " + path, ftp::FtpCall::Cwd(path)).failed() || run("PWD", ftp::FtpCall::Pwd()).failed() ||
      m_session->Directory() != path || !listAll())
    return false;
  std::vector<std::string> files, folders;
  for (const clsFtpFile& f : *m_listing) {
    if (f.Filename == "." || f.Filename == ".." || f.Filename.empty() ||
        f.Filename.find('/') != std::string::npos)
      continue;
    (ListedAsFolder(f) ? folders : files).push_back(f.Filename);
  }
  for (const std::string& name : files)
    if (run("DELE " + name, ftp::FtpCall::Dele(name)).failed()) return false;
  for (const std::string& name : folders) {
    const std::string below = platform::JoinPath(path, name);
    if (!removeTree(below, depth + 1) || run("CWD " + path, ftp::FtpCall::Cwd(path)).failed() ||
        run("RMD " + name, ftp::FtpCall::Rmd(name)).failed())
      return false;
  }
  return true;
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
  std::string aside;
  if (listed(version, asFolder)) {
    if (m_ownLine.empty() || !asFolder)
      return fail({0, StandingFolderText(version, top + " on " + d.FTPHost, m_run.Translation(kStandingFolderKey)), platform::JoinPath(top, version)});
    for (int attempt = 0; attempt < 8 && (aside.empty() || listed(aside, asFolder)); ++attempt)
      aside = FtpRemovalName();
    // Recorded beside the version's folder as its line names it, where the
    // rotation of the line looks for it.
    const std::string lineFolder = CollapseSlashes(modGeneral::ParseVersionLine(m_ownLine).folder);
    const size_t slash = lineFolder.rfind('/');
    const std::string recorded = slash == std::string::npos ? aside
                                 : slash == 0                ? "/" + aside
                                                             : lineFolder.substr(0, slash) + "/" + aside;
    if (platform::Failure unrecorded = modGeneral::WriteRemovalRecord(m_ownLine, recorded); unrecorded.failed())
      return fail(Told(std::move(unrecorded), "Could not record the removal of the version " +
                                                  platform::JoinPath(top, version) + " this run replaces"));
    const bool moved = !run("RNFR " + version, ftp::FtpCall::Rename(version, aside)).failed();
    const platform::Failure refusal = m_session->Failed(platform::JoinPath(top, version), {});
    const bool there = m_noAnswer.empty() && listAll() && listed(aside, asFolder) && !listed(version, asFolder);
    if (!moved || !there) {
      if (!there) modGeneral::RemoveRemovalRecord(m_ownLine);
      return fail(moved ? platform::Failure {0,
                                             "The FTP server confirmed the rename of the folder " + version + " to " +
                                                 aside + " but did not do it",
                                             refusal.path}
                        : Told(refusal, "The FTP server refused to rename the folder " + version + " to " + aside +
                                            ": " + errorText(refusal)));
    }
    platform::Checkpoint("ftp-aside");
  }
  // The old version goes back to its name where the new one cannot take it.
  auto putBack = [&] {
    if (aside.empty() || !m_noAnswer.empty() || !open()) return;
    if (!run("RNFR " + aside, ftp::FtpCall::Rename(aside, version)).failed())
      modGeneral::RemoveRemovalRecord(m_ownLine);
  };
  const std::string from = platform::JoinPath(top, m_work);
  if (run("RNFR " + m_work, ftp::FtpCall::Rename(m_work, version)).failed()) {
    const platform::Failure refusal = m_session->Failed(from, {});
    putBack();
    return fail(Told(
        refusal, "The FTP server refused to rename the folder " + from + " to " + version + ": " + errorText(refusal)));
  }
  if (!m_noAnswer.empty() || !listAll() || !listed(version, asFolder) || !asFolder || listed(m_work, workAsFolder)) {
    const bool workStays = m_noAnswer.empty() && m_listing && listed(m_work, workAsFolder);
    if (workStays && !listed(version, asFolder)) putBack();
    return fail({0,
                 "The FTP server confirmed the rename of the folder " + from + " to " + version + " but did not do it",
                 from});
  }
  platform::Checkpoint("ftp-renamed");
  m_run.Log("FTP: The working folder " + from + " is now the version " + platform::JoinPath(top, version));
  m_work.clear();
  quit();
  if (!aside.empty()) {
    FtpVersionRemover remover(m_run.Item(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           m_run.Deadlines().answerLimit));
    if (remover.RemoveAside(m_ownLine, m_ownWrote) != FtpVersionRemover::Outcome::Removed) {
      modGeneral::RemoveRemovalRecord(m_ownLine);
      const std::string text = "FTP: The version " + platform::JoinPath(top, version) +
                               " this run replaced was not all removed; what stays is at " +
                               platform::JoinPath(top, aside);
      m_run.Log(text);
      m_run.NoteCopyError(text + "\r\n\r\n");
    }
  }
  return true;
}

// A delivery that did not end in a version: its working folder goes with
// all it holds, on a new session; what the server keeps the next run
// removes.
void FtpVersionWriter::removeWork(const DestinationInfo& d) {
  if (m_work.empty() || (m_run.Cancelled() && !m_ignoreCancel)) return;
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
      if (listedAsFolder && removeTree(path, 0) && !run("CWD " + top, ftp::FtpCall::Cwd(top)).failed() &&
          !run("RMD " + m_work, ftp::FtpCall::Rmd(m_work)).failed())
        m_run.Log("FTP: Removed the working folder of the failed delivery " + path);
      else
        m_run.Log("FTP: The working folder " + path + " of the failed delivery is removed at the next run");
    }
  } catch (const AppError&) {
    // What stays the next run removes; the delivery has failed already.
  }
  quit();
  m_sessionFailure = failure;
}

void FtpVersionWriter::releaseWork() {
  if (m_workLock < 0) return;
  // A working folder that stays keeps no lock: the next run takes it up.
  modGeneral::RemoveDeliveryRecord(m_workLockPath);
  modGeneral::UnlockDeliveryRecord(m_workLock);
  m_workLock = -1;
}

}  // namespace storage
