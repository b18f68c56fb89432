// The restore's place stage: each file written under a working name
// beside its target is renamed over it (the user asked first where a file
// is there), the folders a target needs made and looked at once a run, and
// what an earlier restore left beside them swept; the listed empty folders
// made last.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "platform/Clock.h"
#include "platform/DoEvents.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/PumpUntil.h"
#include "platform/RandomSource.h"
#include "platform/TextUtil.h"
#include "restore/OverwritePrompt.h"
#include "restore/RestoreParts.h"
#include "restore/RestoreRun.h"

namespace restore {
namespace fo = platform::fileops;
namespace {

// The working names a restore writes beside its targets: the prefix, a
// token of the run, a number.
const std::string kBesidePrefix = ".quillon-restore-";

std::string sizeText(const std::string& path) {
  std::int64_t n = fo::FileLength(path);
  return n < 0 ? std::string() : std::to_string(n);
}

// The file's time as the overwrite question shows it; "" where the file
// cannot be looked at.
std::string dateText(const std::string& path) {
  struct stat st {};
  if (fo::Stat(path, st, true) != 0) return {};
  return platform::FormatGeneralDate(platform::FromTimeT(st.st_mtime));
}

// The last name of a path: what a file is named by in its open folder.
std::string leafOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

int removeWorking(const fo::FolderRef& folder, const std::string& working) {
  return folder ? fo::RemoveFileAt(*folder, leafOf(working)) : fo::RemoveFile(working);
}

}  // namespace

// Drawn from the system for each run, not from the program's generator: a
// restore that was killed and the one after it never share a token, even
// where both start from the same generator state.
std::string stages::besideToken() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t r = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (r > 0) got += static_cast<std::size_t>(r);
    else if (r < 0 && errno != EINTR) break;
  }
  std::string out;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // Where the system gives none, the program's generator serves.
    const auto v = i < got ? bytes[i] : static_cast<unsigned char>(platform::RandomBetween(0, 255));
    out += kLetters[v % (sizeof kLetters - 1)];
  }
  // The program folder's mark first: a restore removes only the working
  // names this program folder gave.
  return modGeneral::OwnWorkingPrefix("") + out + std::to_string(::getpid());
}

void RestoreRun::placeFolders(const std::string& storedRoot) {
  const ListedFiles& recorded = m_listed;
  for (const Entry& e : m_entries) {
    if (!e.folder) continue;
    checkCancel();
    status(std::string("[Restoring Files]") + stages::kCrLf + e.path);
    pump();
    // The mode and time the version's list records, else those of the
    // version's own copy.
    std::optional<std::pair<mode_t, struct timespec>> stamp;
    struct stat st {};
    if (const auto it = recorded.find(e.path); it != recorded.end() && it->second.IsFolder() && it->second.mode >= 0)
      stamp.emplace(static_cast<mode_t>(it->second.mode), timespec {static_cast<time_t>(it->second.mtime), 0});
    else if (!storedRoot.empty() && fo::Stat(platform::JoinPath(storedRoot, e.rest), st, false) == 0 && S_ISDIR(st.st_mode))
      stamp.emplace(st.st_mode & 07777, st.st_mtim);
    if (fo::Stat(e.target, st, false) == 0) {
      // A folder there already stays as it is, with all it holds.
      if (S_ISDIR(st.st_mode)) log("Folder Exists: " + e.target);
      else listFailure(e.path, "could not be written (something other than a folder is in the way)");
      continue;
    }
    if (!makeParents(e.target, e.path)) continue;
    log("Making Folder: " + e.target);
    if (platform::Failure fe = fo::MakeOneFolder(e.target); fe.failed()) {
      listFailure(e.path, "could not create the folder " + e.target + " (" + fe.what + ")", fe);
      continue;
    }
    if (!stamp) continue;
    const struct timespec times[2] = {stamp->second, stamp->second};
    int err = ::chmod(e.target.c_str(), stamp->first) == 0 ? 0 : errno;
    if (err == 0 && ::utimensat(AT_FDCWD, e.target.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
    if (err != 0)
      listFailure(e.path, std::string("was made without its mode and time (") + std::strerror(err) + ")",
                  fo::TargetError(err, e.target));
  }
}

fo::FolderRef RestoreRun::targetFolder(const std::string& target, int& refused) {
  refused = 0;
  const std::string folder = modGeneral::Basedir(target);
  fo::FolderRef open;
  int e = m_targetFolders.Get(folder, false, open);
  if (e == ENOTDIR && fo::FolderExists(folder)) {
    // A link to a folder: the user's own, found there, is followed as its
    // path always was; one in place of a folder this run made is not ours.
    if (std::find(m_made.begin(), m_made.end(), folder) != m_made.end()) {
      refused = ENOTDIR;
      return {};
    }
    e = m_targetFolders.Get(folder, true, open);
  }
  return e == 0 ? open : fo::FolderRef {};
}

void RestoreRun::place(const std::string& working, const std::string& target, const std::string& listed,
                       const std::string& logPrefix, fo::FolderRef folder) {
  if (!folder) {
    int refused = 0;
    folder = targetFolder(target, refused);
    if (refused != 0) {
      const platform::Failure met = fo::TargetError(refused, modGeneral::Basedir(target));
      listFailure(listed, "could not be written (" + met.what + ")", met);
      return;
    }
  }
  // Named from the folder only where both lie in it, as a working name does.
  if (folder && (!folder->Holds(working) || !folder->Holds(target))) folder.reset();
  // Where nothing stands at the target, one rename that replaces nothing
  // places the file; anything there (or a file system that cannot rename
  // so) goes the long way below, which looks first.
  if (folder && m_renameNoReplace) {
    const int e = fo::RenameAt(*folder, leafOf(working), *folder, leafOf(target), false);
    if (e == 0) {
      log(logPrefix + working + " > " + target);
      ++m_restored;
      m_beside.erase(working);
      return;
    }
    if (e == EINVAL || e == ENOSYS) m_renameNoReplace = false;
  }
  struct stat st {};
  if ((folder ? fo::StatAt(*folder, leafOf(target), st, true) : fo::Stat(target, st, true)) == 0) {
    if (!S_ISREG(st.st_mode)) {
      removeWorking(folder, working);
      listFailure(listed, "could not be written (something other than a file is in the way)");
      return;
    }
    overwrite(working, target, listed, folder);
    return;
  }
  if (!makeParents(target, listed)) {
    removeWorking(folder, working);
    return;
  }
  log(logPrefix + working + " > " + target);
  move(working, target, listed, false, folder);
}

void RestoreRun::overwrite(const std::string& working, const std::string& target, const std::string& listed,
                           const fo::FolderRef& folder) {
  if (m_replaceAnswer == kReplaceNoToAll) {
    ++m_kept;
    removeWorking(folder, working);
    return;
  }
  if (m_replaceAnswer == kReplaceYesToAll) {
    move(working, target, listed, true, folder);
    return;
  }
  OverwriteQuestion q {platform::ShownText(target), sizeText(target), sizeText(working), dateText(target),
                       dateText(working)};
  m_prompt.ask(q);
  // The question's window runs no loop: the run waits for the answer here,
  // taking the window's events as in a pause.
  int answer = m_prompt.answer();
  while (answer == kReplaceNone && !m_control.Cancelled())
    platform::pumpUntil([&] { return (answer = m_prompt.answer()) != kReplaceNone || m_control.Cancelled(); },
                        std::chrono::milliseconds(500));
  if (answer == kReplaceNone) {
    m_prompt.drop();
    answer = kReplaceNo;
  }
  checkCancel();
  switch (answer) {
    case kReplaceCancel:
      m_replaceAnswer = kReplaceCancel;
      m_stoppedAt = listed;
      removeWorking(folder, working);
      log("========Replace File Cancel Button Pressed by User==========");
      throw StopPlacing {};
    case kReplaceYes:
    case kReplaceYesToAll:
      m_replaceAnswer = answer == kReplaceYesToAll ? kReplaceYesToAll : kReplaceNone;
      log("Copying File: " + working + " > " + target);
      move(working, target, listed, true, folder);
      return;
    case kReplaceNoToAll:
      m_replaceAnswer = kReplaceNoToAll;
      ++m_kept;
      log("Skipping File (NoToAll): " + target);
      removeWorking(folder, working);
      return;
    default:
      m_replaceAnswer = kReplaceNone;
      ++m_kept;
      log("Skipping File (User): " + target);
      removeWorking(folder, working);
      return;
  }
}

// Renames the working copy over the target; across file systems the copy
// goes to a temporary beside the target first. Either way the old target is
// replaced whole or not at all, and the working copy goes only after success.
bool RestoreRun::move(const std::string& working, const std::string& target, const std::string& listed,
                      bool replacing, const fo::FolderRef& folder) {
  // Unpacking does not flush; what replaces the user's file must be on disk
  // before the rename, or a power cut could leave it empty. Where no file
  // is replaced nothing can be lost that way, and a flush per file would
  // cost many times the unpacking.
  int e = !replacing ? 0 : folder ? fo::SyncFileAt(*folder, leafOf(working)) : fo::SyncFile(working);
  if (e == 0) e = folder ? fo::RenameAt(*folder, leafOf(working), *folder, leafOf(target)) : fo::Rename(working, target);
  if (e == 0) {
    ++m_restored;
    m_beside.erase(working);
    return true;
  }
  if (e == EXDEV) {
    // A Cancel stops a long copy too; the old target then stays as it was.
    platform::Failure fe = fo::CopyFileReplacing(working, target, [this] {
      platform::DoEvents();
      return !m_control.Cancelled();
    });
    checkCancel();
    if (!fe.failed()) {
      ++m_restored;
      removeWorking(folder, working);
      return true;
    }
    // The working copy stays until the working folder goes as a whole.
    listFailure(listed, "could not be written (" + fe.what + ")", fe);
    return false;
  }
  const platform::Failure met = fo::TargetError(e, target);
  listFailure(listed, "could not be written (" + met.what + ")", met);
  return false;
}

bool RestoreRun::makeParents(const std::string& target, const std::string& listed) {
  if (WhyNot why = makeFolder(modGeneral::Basedir(target)); why.failed()) {
    listFailure(listed, std::move(why));
    return false;
  }
  return true;
}

// Each folder is looked at once a run: one this run made or found is not
// asked about again, so many files of one folder cost no more than one.
RestoreRun::WhyNot RestoreRun::makeFolder(const std::string& path) {
  if (m_folders.count(path)) return {};
  auto parts = platform::SplitRoot(path);
  if (!parts) return {"could not be written (bad folder)", {.what = "bad folder", .path = path, .target = true}};
  std::string folder = parts->root;
  size_t start = 0;
  while (start <= parts->rest.size() && !parts->rest.empty()) {
    size_t slash = parts->rest.find('/', start);
    if (slash == std::string::npos) slash = parts->rest.size();
    folder = platform::JoinPath(folder, parts->rest.substr(start, slash - start));
    start = slash + 1;
    if (m_folders.count(folder)) continue;
    if (!fo::FolderExists(folder)) {
      if (platform::Failure e = fo::MakeOneFolder(folder); e.failed())
        return {"could not create the folder " + folder + " (" + e.what + ")", std::move(e)};
      m_made.push_back(folder);
    }
    m_folders.insert(folder);
  }
  m_folders.insert(path);
  return {};
}

std::string RestoreRun::besideName(const std::string& target) {
  std::string name =
      platform::JoinPath(modGeneral::Basedir(target), kBesidePrefix + m_token + "-" + std::to_string(++m_besideCount));
  m_beside.insert(name);
  return name;
}

// Working names an earlier restore left in the folder when it was stopped
// (a kill, a power cut) go before this one writes there: they hold the
// user's own data and are the program's to remove where they carry this
// program folder's mark, and only this run's have its token.
void RestoreRun::sweep(const std::string& folder) {
  if (!m_swept.insert(folder).second) return;
  std::vector<fo::Entry> entries;
  if (fo::ListFolder(folder, entries) != 0) return;
  const std::string ours = kBesidePrefix + m_token + "-";
  // Only names that carry this program folder's mark are its own: another
  // program folder's restore, or a name from before names carried a mark,
  // is left as it is.
  const std::string mark = modGeneral::ProgramMark();
  if (mark.empty()) return;
  const std::string marked = kBesidePrefix + mark + "-";
  for (const fo::Entry& e : entries) {
    // Deciphering writes "." + the working name + "." first, then renames
    // (unpacking writes the working name itself).
    std::string_view name = e.name;
    if (name.rfind("..", 0) == 0) name.remove_prefix(1);
    if (name.rfind(marked, 0) != 0 || name.rfind(ours, 0) == 0) continue;
    if (e.isFolder || e.isLink) continue;
    fo::RemoveFile(platform::JoinPath(folder, e.name));
  }
}

void RestoreRun::dropBeside() {
  for (const std::string& path : m_beside) ::unlink(path.c_str());
  m_beside.clear();
  // Folders made for files that did not come back go again; a folder that
  // holds anything stays.
  for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) ::rmdir(it->c_str());
  m_made.clear();
}

// Cancel at the overwrite question: the file asked about and every file
// after it stay as they were.
void RestoreRun::listStopped() {
  auto at = std::find_if(m_entries.begin(), m_entries.end(), [this](const Entry& e) { return e.path == m_stoppedAt; });
  for (; at != m_entries.end(); ++at) listFailure(at->path, "not restored (the restore was cancelled)");
}

// Packing mode 1: each listed file unpacked from the archive placed, in
// list order; a file listed twice is placed once. Then the listed empty
// folders.
void RestoreRun::placeUnpacked(Unpacked& unpacked) {
  std::set<std::string> taken;  // entries placed or tried once
  for (const Entry& e : m_entries) {
    if (e.folder) continue;
    checkCancel();
    status(std::string("[Restoring Files]") + stages::kCrLf + e.path);
    pump();
    if (const auto it = unpacked.whyNot.find(e.rest); it != unpacked.whyNot.end()) {
      const std::size_t listed = m_failures.size();
      listFailure(e.path, it->second.reason, it->second.failure);
      if (it->second.reason == "not in the archive") markNotFound(listed);
      continue;
    }
    const archive::EntryPlace& at = unpacked.places[e.rest];
    const std::string working = platform::JoinPath(at.folder, at.name);
    if (!taken.insert(e.rest).second && !stages::isRegularFile(working, false)) {
      // Listed twice: the first one took it.
      listFailure(e.path, "not in the archive");
      continue;
    }
    place(working, e.target, e.path, "Copying File: ");
    pump();
  }
  placeFolders(unpacked.folderEntries ? m_work + "/files" : std::string());
}

// The plain copies of one batch the crew has written, placed in list order.
void RestoreRun::placeCopies(const CopiesAhead<const Entry*>::Done& done) {
  for (size_t k = 0; k < done.tags.size(); ++k) {
    checkCancel();
    const Entry& e = *done.tags[k];
    const CopyCrew::Copy& c = done.batch->copies[k];
    // What a fetch would have found, found by the worker that looked.
    if (c.missing.failed()) {
      listFailure(e.path, c.missing);
      continue;
    }
    if (c.Differs()) {
      const std::string differs = stages::lengthMismatch(m_listed, e.path, c.from, c.length);
      log("Fetched File Differs: " + c.from + " " + differs);
      listFailure(e.path, differs);
      continue;
    }
    if (c.err != 0) {
      // A copy that could not be written is the target's failure, whatever
      // working name it had.
      const platform::Failure met = c.sourceSide ? fo::SourceError(c.err, c.from) : fo::TargetError(c.err, e.target);
      listFailure(e.path, (c.sourceSide ? "could not be fetched (" : "could not be written (") + met.what + ")", met);
      continue;
    }
    status(std::string("[Restoring Files]") + stages::kCrLf + e.path);
    pump();
    place(c.to, e.target, e.path, "Copying File: ", c.toFolder);
  }
}

}  // namespace restore
