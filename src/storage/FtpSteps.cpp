#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "foundation/VersionLines.h"
#include "ftp/FtpSession.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/TextUtil.h"
#include "storage/FtpVersionRemoval.h"
#include "storage/FtpVersionWriter.h"

// The FTP writer's step records: what a delivery is about to do on a
// server, written down before it does it, and how the next delivery to
// the same folder finishes or undoes what a record names.

namespace storage {

namespace {

constexpr const char* kStepsHead = "quillon ftp steps 1";

// A name a record may hold: one entry of a folder, no path.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         !platform::HoldsLineBreakOrNul(name);
}

long PortNumber(const std::string& text) {
  const long p = std::strtol(text.c_str(), nullptr, 10);
  return p > 0 && p <= 65535 ? p : 21;
}

}  // namespace

// One "key value" a line, LF; values hold no line break (each is checked
// where it is set: lines and list rows never hold one).
std::string FtpVersionWriter::StepsText(const Steps& s) {
  std::string out = std::string(kStepsHead) + "\n";
  auto put = [&](const char* key, const std::string& value) {
    if (!value.empty()) out += std::string(key) + " " + value + "\n";
  };
  put("set", s.set);
  put("host", s.host);
  put("port", s.port);
  put("user", s.user);
  put("top", s.top);
  put("work", s.work);
  put("version", s.version);
  put("line", s.line);
  for (const std::string& row : s.list) out += "list " + row + "\n";
  put("aside", s.aside);
  put("own", s.own);
  for (const auto& [path, size] : s.ownWrote.files) out += "ownfile " + std::to_string(size) + " " + path + "\n";
  for (const std::string& folder : s.ownWrote.folders) out += "ownfolder " + folder + "\n";
  return out;
}

// A record is believed only whole and in the form StepsText gives it.
bool FtpVersionWriter::ParseSteps(const std::string& text, Steps& s) {
  s = {};
  const std::vector<std::string> rows = platform::SplitFields(text, '\n');
  if (rows.empty() || rows[0] != kStepsHead || !rows.back().empty()) return false;
  for (size_t i = 1; i + 1 < rows.size(); ++i) {
    const std::string& row = rows[i];
    const size_t blank = row.find(' ');
    if (blank == std::string::npos || blank + 1 == row.size()) return false;
    const std::string key = row.substr(0, blank), value = row.substr(blank + 1);
    std::string* field = key == "set"       ? &s.set
                         : key == "host"    ? &s.host
                         : key == "port"    ? &s.port
                         : key == "user"    ? &s.user
                         : key == "top"     ? &s.top
                         : key == "work"    ? &s.work
                         : key == "version" ? &s.version
                         : key == "line"    ? &s.line
                         : key == "aside"   ? &s.aside
                         : key == "own"     ? &s.own
                                            : nullptr;
    if (field) {
      if (!field->empty()) return false;
      *field = value;
    } else if (key == "list") {
      s.list.push_back(value);
    } else if (key == "ownfile") {
      const size_t cut = value.find(' ');
      if (cut == std::string::npos || cut == 0 || cut + 1 == value.size() ||
          value.find_first_not_of("0123456789") < cut || cut > 18)
        return false;
      s.ownWrote.files[value.substr(cut + 1)] = std::stoll(value.substr(0, cut));
    } else if (key == "ownfolder") {
      s.ownWrote.folders.insert(value);
    } else {
      return false;
    }
  }
  // What the record names on the server: the folder it was taken in, by
  // the server's own name for it, and plain names in it.
  if (s.host.empty() || s.top.empty() || s.top[0] != '/' || s.top.find("/../") != std::string::npos ||
      !modGeneral::IsOwnWorkingName(s.work, modGeneral::kDeliveryPrefix))
    return false;
  if (!s.version.empty() && !PlainName(s.version)) return false;
  if (!s.aside.empty() && (!IsFtpRemovalName(s.aside) || s.version.empty() || s.own.empty())) return false;
  return true;
}

// The record as it stands now replaces the one before, whole, and is on
// the disk before the step it announces is taken.
bool FtpVersionWriter::writeSteps() {
  if (m_stepPath.empty() || m_stepLock < 0) return false;
  return !modGeneral::WriteDeliveryRecord(m_stepPath, StepsText(m_steps)).failed();
}

// Nothing of the record's is left on the server: it goes, and its lock.
void FtpVersionWriter::dropSteps() {
  if (m_stepPath.empty()) return;
  modGeneral::RemoveDeliveryRecord(m_stepPath);
  modGeneral::UnlockDeliveryRecord(m_stepLock);
  m_stepLock = -1;
  m_stepPath.clear();
}

void FtpVersionWriter::SetVersionRecord(std::string line, std::string listText) {
  m_versionLine = platform::HoldsLineBreakOrNul(line) ? std::string() : std::move(line);
  m_versionList = std::move(listText);
}

FtpVersionWriter::StepRecord FtpVersionWriter::TakeStepRecord() {
  StepRecord out {m_stepPath, m_stepLock, m_steps.aside.empty()};
  m_stepPath.clear();
  m_stepLock = -1;
  return out;
}

void FtpVersionWriter::ReleaseStepRecord(StepRecord& record, bool remove) {
  if (record.path.empty()) return;
  if (remove) {
    modGeneral::RemoveDeliveryRecord(record.path);
  } else if (record.lock >= 0) {
    // The record stays for the next run, which takes a lock of its own.
    platform::fileops::RemoveFile(record.path + ".lock");
  }
  modGeneral::UnlockDeliveryRecord(record.lock);
  record = {};
}

// Settles every record of this program folder's deliveries to the folder
// `top` on this server that no delivery still holds. A record that cannot
// be settled is kept, and named in the outcome. True when any was taken up
// (the session is then back in `top`).
bool FtpVersionWriter::settleSteps(const DestinationInfo& d, const std::string& top) {
  bool touched = false;
  for (const std::string& path : modGeneral::StepRecordPaths()) {
    const int lock = modGeneral::LockDeliveryRecord(path);
    if (lock < 0) continue;
    StepRecord held {path, lock, false};
    std::string text;
    Steps s;
    if (modGeneral::ReadDeliveryRecord(path, text) != 0 || !ParseSteps(text, s)) {
      const std::string said = "FTP: A record of a delivery's steps could not be read; it is kept, and nothing "
                               "was done by it: " + path;
      m_run.Log(said);
      m_run.NoteCopyError(said + "\r\n\r\n");
      m_run.NoteInStatus(said);
      ReleaseStepRecord(held, false);
      continue;
    }
    if (s.host != d.FTPHost || PortNumber(s.port) != PortNumber(d.FTPPort) || s.top != top) {
      ReleaseStepRecord(held, false);
      continue;
    }
    std::string why;
    touched = true;
    const Settled settled = settleOne(d, top, s, why);
    if (settled == Settled::Kept) {
      const std::string said = "FTP: A step an earlier delivery took in " + top + " on " + d.FTPHost +
                               " could not be settled (" + why + "); its record is kept: " + path;
      m_run.Log(said);
      m_run.NoteCopyError(said + "\r\n\r\n");
      m_run.NoteInStatus(said);
    }
    ReleaseStepRecord(held, settled == Settled::Done);
    if (!m_noAnswer.empty() || !open()) return true;
  }
  if (touched) run("CWD " + top, ftp::FtpCall::Cwd(top));
  return touched;
}

// Gives the set's version set aside at `aside` its name `version` back.
bool FtpVersionWriter::nameBack(const std::string& top, const std::string& aside, const std::string& version,
                                std::string& why) {
  if (run("RNFR " + aside, ftp::FtpCall::Rename(aside, version)).failed()) {
    why = "the version set aside at " + platform::JoinPath(top, aside) + " could not get its name back: " +
          (m_noAnswer.empty() ? errorText() : m_noAnswer);
    return false;
  }
  m_run.Log("FTP: The version set aside at " + platform::JoinPath(top, aside) + " has its name " +
            platform::JoinPath(top, version) + " back");
  return true;
}

// A version that took its name and whose line a kill (or a save that
// failed) cut off: recorded, when it holds just what its record says it
// wrote, by the listings a removal goes by.
bool FtpVersionWriter::recordLostLine(const DestinationInfo& d, const std::string& top, const Steps& s,
                                      std::string& why) {
  const std::string folder = CollapseSlashes(platform::JoinPath(top, s.version));
  const modGeneral::VersionLine line = modGeneral::ParseVersionLine(s.line);
  if (!line.IsFtp() || !OnServerOf(line, d)) {
    why = "its version line is not one of this server";
    return false;
  }
  // The line saved as it was written down. (The set's own version it
  // replaces has a line of the same folder, which says nothing of this one.)
  for (const std::string& text : m_run.VersionLines())
    if (text == s.line) return true;
  if (s.set != m_run.Item().ItemName) {
    why = "the version " + folder + " is of the set " + s.set;
    return false;
  }
  std::string listText;
  for (const std::string& row : s.list) listText += row + "\r\n";
  std::string refused;
  const std::vector<modGeneral::ListedFile> files = modGeneral::ParseVersionList(listText, &refused);
  VersionWrote wrote;
  std::string unproved = refused.empty() ? WhatListedVersionWrote(s.line, CollapseSlashes(line.folder), files, wrote)
                                         : "its file list was refused: " + refused;
  if (unproved.empty()) {
    FtpVersionRemover prover(m_run.Item(),
                             std::chrono::duration_cast<std::chrono::milliseconds>(m_run.Deadlines().answerLimit),
                             m_session.get());
    std::string holds;
    if (prover.Proves(s.line, folder, wrote, holds) != FtpVersionRemover::Outcome::Removed)
      unproved = prover.Why().what;
  }
  if (!unproved.empty()) {
    why = "the version " + folder + " whose line was lost was not recorded: " + unproved;
    return false;
  }
  if (!s.list.empty() && modGeneral::WriteVersionList(s.line, listText).failed()) {
    why = "the file list of the version " + folder + " whose line was lost could not be kept";
    return false;
  }
  if (!m_run.RecordVersion(s.line)) {
    why = "the version " + folder + " whose line was lost could not be recorded in the set";
    return false;
  }
  m_run.Log("Recorded the version whose line was lost: " + d.FTPHost + " " + folder);
  return true;
}

// What one record names, as the listing of `top` shows it now. The working
// folder still there: the rename did not happen, and it goes (the set's
// own version gets its name back where it was set aside). The working
// folder gone and the version's name a folder: the version took it, and
// its line is recorded; the own version set aside goes by its proof, or
// stays with its record.
FtpVersionWriter::Settled FtpVersionWriter::settleOne(const DestinationInfo& d, const std::string& top,
                                                      const Steps& s, std::string& why) {
  if (run("CWD " + top, ftp::FtpCall::Cwd(top)).failed() || !listAll()) {
    why = "the listing of " + top + " could not be read: " + (m_noAnswer.empty() ? errorText() : m_noAnswer);
    return Settled::Kept;
  }
  enum Kind { None, Folder, Other };
  auto kind = [&](const std::string& name) {
    if (name.empty()) return None;
    for (const clsFtpFile& f : *m_listing)
      if (f.Filename == name) {
        const bool link = !f.FilePath.empty() || (!f.Permissions.empty() && f.Permissions[0] == 'l');
        return f.IsDirectory && !link ? Folder : Other;
      }
    return None;
  };
  const std::string workPath = platform::JoinPath(top, s.work);
  const Kind work = kind(s.work);
  if (work == Other) {
    why = workPath + " is no folder";
    return Settled::Kept;
  }
  if (work == Folder) {
    m_run.Log("FTP: Removing the working folder of a delivery that did not end: " + workPath);
    if (!removeTree(workPath, 0) || run("CWD " + top, ftp::FtpCall::Cwd(top)).failed() ||
        run("RMD " + s.work, ftp::FtpCall::Rmd(s.work)).failed()) {
      why = "the working folder " + workPath + " could not be removed: " +
            (m_noAnswer.empty() ? errorText() : m_noAnswer);
      return Settled::Kept;
    }
    if (s.aside.empty()) return Settled::Done;
    if (!listAll()) {
      why = "the listing of " + top + " could not be read";
      return Settled::Kept;
    }
    if (kind(s.aside) != Folder) return Settled::Done;
    if (kind(s.version) != None) {
      why = "the version set aside at " + platform::JoinPath(top, s.aside) + " cannot get its name back: " +
            platform::JoinPath(top, s.version) + " stands";
      return Settled::Kept;
    }
    return nameBack(top, s.aside, s.version, why) ? Settled::Done : Settled::Kept;
  }
  const Kind version = kind(s.version);
  if (!s.line.empty() && version == Folder && !recordLostLine(d, top, s, why))
    return s.set != m_run.Item().ItemName ? Settled::NotOurs : Settled::Kept;
  if (s.aside.empty() || kind(s.aside) != Folder) return Settled::Done;
  if (version == None) return nameBack(top, s.aside, s.version, why) ? Settled::Done : Settled::Kept;
  // The version's name holds the new version: the old one goes by its proof.
  const std::string ownFolder = CollapseSlashes(modGeneral::ParseVersionLine(s.own).folder);
  const size_t slash = ownFolder.rfind('/');
  const std::string aside = slash == std::string::npos ? std::string()
                            : slash == 0               ? "/" + s.aside
                                                       : ownFolder.substr(0, slash) + "/" + s.aside;
  FtpVersionRemover remover(m_run.Item(),
                            std::chrono::duration_cast<std::chrono::milliseconds>(m_run.Deadlines().answerLimit),
                            m_session.get());
  if (remover.RemoveAsideAt(s.own, aside, s.ownWrote) != FtpVersionRemover::Outcome::Removed) {
    why = "the set's version set aside at " + platform::JoinPath(top, s.aside) + " was not removed: " +
          remover.Why().what;
    return Settled::Kept;
  }
  m_run.Log("FTP: Removed the set's version set aside at " + platform::JoinPath(top, s.aside));
  return Settled::Done;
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
