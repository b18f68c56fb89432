#include "storage/FolderRemoval.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "foundation/Paths.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "platform/BelowFolder.h"
#include "platform/Checkpoint.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "storage/SettleRule.h"
#include "storage/VersionProof.h"

namespace storage {
namespace fo = platform::fileops;
using platform::JoinPath;

namespace {

modGeneral::VersionLine lineOf(const std::string& text) { return modGeneral::ParseVersionLine(text); }

std::string parentOf(const std::string& normalisedPath) {
  size_t slash = normalisedPath.rfind('/');
  return slash == 0 ? std::string("/") : normalisedPath.substr(0, slash);
}

platform::Failure refused(std::string why, const std::string& folder, int err = 0) {
  return {.code = 0, .what = std::move(why), .path = folder, .err = err};
}

// What of `wrote` the folder lacks: each file a regular file of its
// length; "" when nothing.
std::string lacking(const std::string& folder, const VersionWrote& wrote) {
  std::string out;
  std::size_t missing = 0;
  for (const auto& [rel, length] : wrote.files) {
    struct stat st {};
    if (::lstat(JoinPath(folder, rel).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == length) continue;
    if (++missing <= 5) out += (out.empty() ? "" : ", ") + rel;
  }
  if (missing > 5) out += " and " + std::to_string(missing - 5) + " more";
  return out;
}

// Empties the open folder `at` (`rel` its path below the working folder)
// as RemoveWorkingFolder tells; what stays goes to `stays`. "" or why a
// removal failed.
std::string emptyBelow(const fo::OpenFolder& at, const std::string& rel, const WorkingNames& names, int depth,
                       std::vector<std::string>& stays) {
  std::vector<fo::Entry> entries;
  if (depth > 256) {
    stays.push_back(rel + "/");
    return {};
  }
  if (int e = fo::ListFolder(at.Path(), entries)) return at.Path() + " could not be listed (" + std::strerror(e) + ")";
  for (const fo::Entry& entry : entries) {
    const std::string below = rel.empty() ? entry.name : rel + "/" + entry.name;
    struct stat st {};
    if (fo::StatAt(at, entry.name, st, false) != 0) continue;  // gone meanwhile
    if (S_ISREG(st.st_mode) && (names.files.count(below) || fo::IsCopyTemporaryName(entry.name))) {
      if (int e = fo::RemoveFileAt(at, entry.name); e != 0 && e != ENOENT)
        return at.PathOf(entry.name) + " could not be removed (" + std::strerror(e) + ")";
      continue;
    }
    if (!S_ISDIR(st.st_mode) || !names.folders.count(below)) {
      stays.push_back(S_ISDIR(st.st_mode) ? below + "/" : below);
      continue;
    }
    const int fd = ::openat(at.Fd(), entry.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      stays.push_back(below + "/");
      continue;
    }
    const std::size_t before = stays.size();
    {
      const fo::OpenFolder folder(fd, at.PathOf(entry.name));
      if (std::string failed = emptyBelow(folder, below, names, depth + 1, stays); !failed.empty()) return failed;
    }
    if (stays.size() == before && ::unlinkat(at.Fd(), entry.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return at.PathOf(entry.name) + " could not be removed (" + std::strerror(errno) + ")";
  }
  return {};
}

}  // namespace

std::string RemoveWorkingFolder(const std::string& destination, const std::string& work, const WorkingNames& names) {
  const std::string path = JoinPath(destination, work);
  fo::FolderRef top;
  if (int e = fo::OpenFolderBelow(destination, {}, top)) return destination + " could not be opened (" + std::strerror(e) + ")";
  const int fd = ::openat(top->Fd(), work.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::string() : path + " is no folder (" + std::strerror(errno) + ")";
  std::vector<std::string> stays;
  {
    const fo::OpenFolder folder(fd, path);
    if (std::string failed = emptyBelow(folder, {}, names, 0, stays); !failed.empty())
      return "the working folder " + path + " was not removed: " + failed;
  }
  if (!stays.empty())
    return "the working folder " + path + " holds what its delivery did not write (" + NamedFew(stays) +
           "), so it stays";
  if (::unlinkat(top->Fd(), work.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return "the working folder " + path + " was not removed (" + std::strerror(errno) + ")";
  return {};
}

bool Stands(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool OwnFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::string FreshOwnName(std::string_view prefix) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Drawn afresh each time: a process forked from this one draws others.
  std::mt19937 pick {std::random_device {}()};
  std::uniform_int_distribution<std::size_t> at(0, sizeof kLetters - 2);
  std::string name = modGeneral::OwnWorkingPrefix(prefix);
  for (int i = 0; i < 6; ++i) name += kLetters[at(pick)];
  return name;
}

int RenameFresh(const std::string& from, const std::string& to) {
  if (int e = fo::InjectedFault("rename", to)) return e;
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

AsideOutcome GiveNameBack(const std::string& aside, const std::string& version) {
  if (!Stands(aside)) return {};
  if (!OwnFolder(aside)) return {false, aside + " is no folder of this user"};
  if (Stands(version)) return {false, version + " stands"};
  if (int e = RenameFresh(aside, version)) return {false, std::strerror(e)};
  if (int e = fo::FlushFolder(parentOf(version)))
    modGeneral::LogEvent("Could not write the names in " + parentOf(version) + " to disk: " + std::strerror(e));
  return {true, {}};
}

AsideOutcome RemoveByProof(const std::string& aside, const VersionWrote& wrote) {
  if (!Stands(aside)) return {};
  if (!OwnFolder(aside)) return {false, aside + " is no folder of this user"};
  if (std::string other = FolderRefusal(aside, wrote); !other.empty()) return {false, std::move(other)};
  if (!modGeneral::DeleteFolderTree(aside)) return {false, "it could not be deleted"};
  return {true, {}};
}

// The step a kill or a failed save left is told by the set's lines as
// saved, never by what stands: a line still listed keeps its version, so
// the version takes its name back; a line gone leaves only what the proof
// may delete.
RemovalSettled SettleRemoval(const Journal& journal, const std::vector<std::string>& lines) {
  const JournalRecord& r = journal.Record();
  const std::string version = JoinPath(r.place.folder, r.version);
  const std::string aside = JoinPath(r.place.folder, r.aside);
  RemovalSettled out;
  if (std::find(lines.begin(), lines.end(), r.own) != lines.end()) {
    // Only the version whole goes back under its line: a folder a user put
    // at the removal name, or the version torn or edited there, stays.
    AsideOutcome back;
    if (OwnFolder(aside) && !Stands(version)) {
      if (std::string lacks = lacking(aside, r.ownWrote); !lacks.empty()) back.why = "it lacks " + lacks;
      else back.why = FolderRefusal(aside, r.ownWrote);
    }
    if (back.why.empty()) back = GiveNameBack(aside, version);
    if (!back.why.empty()) {
      out.kept = "The version " + version + " whose removal was cut short cannot get its name back from " + aside +
                 " (" + back.why + ")";
      return out;
    }
    if (back.acted) out.said = "Gave the version whose removal was cut short its name back: " + version;
  } else {
    const AsideOutcome gone = RemoveByProof(aside, r.ownWrote);
    if (!gone.why.empty()) {
      out.kept = "The removed version " + version + ", set aside as " + aside + ", is kept (" + gone.why + ")";
      return out;
    }
    if (gone.acted) out.said = "Removed what was left of a removed version: " + aside;
  }
  out.done = true;
  return out;
}

void FolderVersionRemover::keep(const std::string& version, const std::string& why) {
  Removal r;
  r.version = version;
  r.failure = refused(why, version);
  r.said = why;
  m_kept.push_back(std::move(r));
}

// Only what a record of this set names, and only as its step allows; a
// record of another set waits for that set's pass or delivery, and a
// removal name no record names is left as it is.
void FolderVersionRemover::SettleLeftOvers(const std::vector<std::string>& lines) {
  RemovalFace face(lines, [&](const Journal& journal) { return SettleRemoval(journal, lines); });
  for (const std::string& d : m_destinations) {
    JournalPlace place;
    place.kind = JournalPlace::Kind::Folder;
    place.folder = d;
    std::set<std::string> named;
    for (const Journal::Found& found : Journal::Pending(place)) {
      if (!found.unread.empty()) {
        modGeneral::LogEvent("A record of an interrupted change at " + d + " cannot be believed and is kept as it is: " +
                             found.path + " (" + found.unread + ")");
        continue;
      }
      named.insert(found.record.aside);
      if (found.held || found.record.set != m_set || found.record.step != JournalStep::Remove) continue;
      platform::Failure why;
      std::unique_ptr<Journal> journal = Journal::TakeUp(found, why);
      if (!journal) {
        modGeneral::LogEvent("Could not take up the record " + found.path + ": " + why.what);
        continue;
      }
      std::string kept;
      if (SettleRecord(*journal, face, kept)) {
        journal->End();
        continue;
      }
      modGeneral::LogEvent(kept + "; its record is kept: " + journal->Path());
      keep(JoinPath(d, found.record.version), kept);
      journal->Leave();
    }
    std::vector<fo::Entry> entries;
    if (fo::ListFolder(d, entries) != 0) continue;
    for (const fo::Entry& e : entries)
      if (modGeneral::IsOwnWorkingName(e.name, kRemovalPrefix) && !named.count(e.name))
        modGeneral::LogEvent("Left as it is, named by no record this run could take up: " + JoinPath(d, e.name));
  }
}

// Sets the folder of lines[index] aside when every check passes; it is
// deleted only once the set no longer lists it. A check that fails, or a
// folder that cannot be renamed, keeps the version whole, logged.
Removal FolderVersionRemover::Remove(const std::vector<std::string>& lines, std::size_t index) {
  Removal r;
  r.version = lineOf(lines[index]).folder;
  r.failure = refusal(lines, index, r.version);
  if (r.failure.failed()) {
    r.said = r.failure.what;
    modGeneral::LogEvent("Version not removed: " + r.version + " (" + r.said + ")");
  }
  return r;
}

platform::Failure FolderVersionRemover::refusal(const std::vector<std::string>& lines, std::size_t index,
                                                const std::string& folder) {
  auto f = PlainFolder(folder);
  if (!f) return refused("not a plain absolute path", folder);
  bool belowDestination = false;
  for (const auto& d : m_destinations)
    if (*f != d && parentOf(*f) == d) belowDestination = true;
  if (!belowDestination) return refused("not one folder below a destination of the set", *f);
  auto archive = PlainFolder(lineOf(lines[index]).archive);
  if (!archive || (*archive != *f && !platform::IsStrictlyBelow(*archive, *f)))
    return refused("the archive path lies outside the version folder", *f);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == index || !lineOf(lines[i]).IsFolder()) continue;
    auto other = PlainFolder(lineOf(lines[i]).folder);
    if (other && *other == *f) return refused("a version that stays uses the folder", *f);
  }
  {
    JournalPlace place;
    place.kind = JournalPlace::Kind::Folder;
    place.folder = parentOf(*f);
    if (NamedByHeld(Journal::Pending(place), f->substr(f->rfind('/') + 1)))
      return refused("a run that still goes holds it (its record names it)", *f);
  }
  struct stat st {};
  if (fo::Stat(*f, st, false) != 0) return {};  // already gone
  if (S_ISLNK(st.st_mode)) return refused("the folder is a link", *f);
  if (!S_ISDIR(st.st_mode)) return refused("not a folder", *f);
  // Only a folder holding nothing but what the version wrote, each file
  // at the length it was stored at, goes.
  VersionWrote wrote;
  if (std::string why = WhatVersionWrote(lines[index], *f, wrote); !why.empty()) return refused(why, *f);
  if (const std::string other = FolderRefusal(*f, wrote); !other.empty()) return refused(other, *f);
  return setAside(lines[index], *f, wrote);
}

// The record names the removal name before the folder takes it, so no kill
// leaves a version aside that no record names.
platform::Failure FolderVersionRemover::setAside(const std::string& line, const std::string& folder,
                                                 const VersionWrote& wrote) {
  const std::string dest = parentOf(folder);
  JournalRecord record;
  record.step = JournalStep::Remove;
  record.place.kind = JournalPlace::Kind::Folder;
  record.place.folder = dest;
  record.set = m_set;
  record.version = folder.substr(dest.size() == 1 ? 1 : dest.size() + 1);
  record.aside = FreshOwnName(kRemovalPrefix);
  record.own = line;
  record.ownWrote = wrote;
  platform::Failure why;
  std::unique_ptr<Journal> journal = Journal::Begin(std::move(record), why);
  if (!journal) return refused("its removal could not be recorded (" + why.what + ")", folder, why.err);
  platform::Checkpoint("rotate-recorded");
  for (int attempt = 0;; ++attempt) {
    const std::string aside = JoinPath(dest, journal->Record().aside);
    const int e = RenameFresh(folder, aside);
    if (e == 0) {
      m_aside.push_back({folder, aside, line, std::move(journal)});
      break;
    }
    if (e != EEXIST || attempt == 8) {
      journal->End();
      return refused(std::string("the folder could not be renamed (") + std::strerror(e) + ")", folder, e);
    }
    if (platform::Failure named = journal->Name(
            JournalStep::Remove, [](JournalRecord& r) { r.aside = FreshOwnName(kRemovalPrefix); });
        named.failed()) {
      journal->End();
      return refused("its removal could not be recorded (" + named.what + ")", folder, named.err);
    }
  }
  platform::Checkpoint("rotate-renamed");
  return {};
}

// The set no longer lists the lines: each folder aside goes by its proof,
// proved again now (a file added to it meanwhile keeps it), and its record
// ends; one that stays keeps its record for the next pass.
void FolderVersionRemover::Commit() {
  for (SetAside& a : m_aside) {
    const AsideOutcome gone = RemoveByProof(a.removal, a.journal->Record().ownWrote);
    if (gone.why.empty()) {
      modGeneral::LogEvent("Version removed: " + a.folder);
      platform::Checkpoint("rotate-removed");
      a.journal->End();
      continue;
    }
    modGeneral::LogEvent("Could not delete the removed version " + a.folder + ", left for the next rotation as " +
                         a.removal + " (" + gone.why + ")");
    keep(a.folder, "set aside as " + a.removal + " and kept: " + gone.why);
    a.journal->Leave();
  }
  m_aside.clear();
}

std::vector<std::pair<std::string, std::string>> FolderVersionRemover::GiveBack() {
  std::vector<std::pair<std::string, std::string>> back;
  for (SetAside& a : m_aside) {
    const AsideOutcome named = GiveNameBack(a.removal, a.folder);
    if (named.acted) {
      back.emplace_back(a.line, a.folder);
      modGeneral::LogEvent("Version not removed: " + a.folder + " (the set could not be saved)");
      a.journal->End();
    } else {
      // The record stays: the next pass or delivery does what the set's
      // lines as saved then allow.
      modGeneral::LogEvent("Could not give the removed version " + a.folder + " its name back; it is " + a.removal +
                           (named.why.empty() ? std::string() : " (" + named.why + ")"));
      a.journal->Leave();
    }
  }
  m_aside.clear();
  return back;
}

}  // namespace storage
