#include "engine/VersionRotation.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <functional>
#include <memory>
#include <optional>

#include "engine/FolderDestination.h"
#include "engine/FtpVersionRemoval.h"
#include "engine/Storage.h"
#include "engine/VersionProof.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/SetParse.h"
#include "foundation/SetText.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/TextUtil.h"

namespace engine {
namespace {

modGeneral::VersionLine lineOf(const std::string& text) { return modGeneral::ParseVersionLine(text); }

bool isLan(const std::string& line) { return lineOf(line).IsFolder(); }

// A server's version as the status names it: the server and the folder.
std::string serverVersionName(const modGeneral::VersionLine& line) { return line.host + " " + CollapseSlashes(line.folder); }

std::string parentOf(const std::string& normalisedPath) {
  size_t slash = normalisedPath.rfind('/');
  return slash == 0 ? std::string("/") : normalisedPath.substr(0, slash);
}

// The face of the destination kind a line's version was stored at; null for
// a line of a kind that keeps none.
std::unique_ptr<Storage> storageOf(const modGeneral::VersionLine& line) { return MakeStorage(KindOfLine(line)); }

// The destination a line's version lies in (Storage::VersionHome); "" for a
// line of no kind that keeps versions (an e-mail line).
std::string destinationOf(const std::string& text) {
  const modGeneral::VersionLine line = lineOf(text);
  const auto storage = storageOf(line);
  return storage ? storage->VersionHome(line) : std::string();
}

// A version folder on its way out: renamed aside, its line taken out of the
// set, deleted once the set is saved without the line.
struct SetAside {
  std::string folder;   // the version's own name
  std::string removal;  // the removal name it has now
  std::string line;
};

// The name a version folder takes before it is deleted: in the same folder,
// never a version's name, and carrying this program folder's mark, which
// proves the program made it.
constexpr const char* kRemovalPrefix = ".quillon-removed-";

bool isOwnRemovalName(const std::string& name) { return modGeneral::IsOwnWorkingName(name, kRemovalPrefix); }

// Renames the folder to a fresh removal name beside it (mkdtemp reserves the
// name; a folder renamed over an empty one replaces it). 0 or the errno.
int renameAside(const std::string& folder, std::string& removal) {
  std::string templ = parentOf(folder) + "/" + modGeneral::OwnWorkingPrefix(kRemovalPrefix) + "XXXXXX";
  if (!::mkdtemp(templ.data())) return errno;
  if (int e = platform::fileops::Rename(folder, templ)) {
    ::rmdir(templ.c_str());
    return e;
  }
  removal = templ;
  return 0;
}

// Deletes what an earlier rotation renamed aside and could not delete (or a
// kill cut short) in each folder destination: only removal names this
// program folder gave (a folder is renamed aside only when it held nothing
// but its version), only folders of this user, never a link. A removal name
// without this program folder's mark is another's, and stays.
void removeLeftOver(const std::vector<std::string>& destinations) {
  for (const std::string& d : destinations) {
    std::vector<platform::fileops::Entry> entries;
    if (platform::fileops::ListFolder(d, entries) != 0) continue;
    for (const auto& e : entries) {
      if (!isOwnRemovalName(e.name)) continue;
      const std::string path = d + "/" + e.name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
      if (modGeneral::DeleteFolderTree(path))
        modGeneral::LogEvent("Removed what was left of a removed version: " + path);
      else
        modGeneral::LogEvent("Could not remove what is left of a removed version, left for the next rotation: " + path);
    }
  }
}

class LanRemover {
 public:
  explicit LanRemover(std::vector<std::string> destinations) : m_destinations(std::move(destinations)) {}

  // Renames the folder of lines[index] aside when every check passes; it is
  // deleted only once the set no longer lists it. `lines` are the lines
  // that stay apart from this one. Logs and returns false, with `why`,
  // when a check fails or the folder cannot be renamed; the version then
  // stays whole.
  bool Remove(const std::vector<std::string>& lines, size_t index, std::string& why) {
    const std::string folder = lineOf(lines[index]).folder;
    why = refusal(lines, index, folder);
    if (!why.empty()) {
      modGeneral::LogEvent("Version not removed: " + folder + " (" + why + ")");
      return false;
    }
    return true;
  }

  std::vector<SetAside>& Aside() { return m_aside; }

 private:
  std::string refusal(const std::vector<std::string>& lines, size_t index, const std::string& folder) {
    auto f = PlainFolder(folder);
    if (!f) return "not a plain absolute path";
    bool belowDestination = false;
    for (const auto& d : m_destinations)
      if (*f != d && parentOf(*f) == d) belowDestination = true;
    if (!belowDestination) return "not one folder below a destination of the set";
    auto archive = PlainFolder(lineOf(lines[index]).archive);
    if (!archive || (*archive != *f && !platform::IsStrictlyBelow(*archive, *f)))
      return "the archive path lies outside the version folder";
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i == index || !isLan(lines[i])) continue;
      auto other = PlainFolder(lineOf(lines[i]).folder);
      if (other && *other == *f) return "a version that stays uses the folder";
    }
    struct stat st {};
    if (platform::fileops::Stat(*f, st, false) != 0) return {};  // already gone
    if (S_ISLNK(st.st_mode)) return "the folder is a link";
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    // Only a folder holding nothing but what the version wrote, each file
    // at the length it was stored at, goes.
    VersionWrote wrote;
    if (std::string why = WhatVersionWrote(lines[index], *f, wrote); !why.empty()) return why;
    if (const std::string other = FolderHoldsOnlyTheVersion(*f, wrote); !other.empty())
      return "it holds what the version did not write: " + other;
    std::string removal;
    if (int e = renameAside(*f, removal))
      return std::string("the folder could not be renamed (") + std::strerror(e) + ")";
    m_aside.push_back({*f, removal, lines[index]});
    platform::Checkpoint("rotate-renamed");
    return {};
  }

  std::vector<std::string> m_destinations;
  std::vector<SetAside> m_aside;
};

// The set is saved without the lines of the folders renamed aside, then the
// folders go. When the set cannot be saved, the folders take their names
// back and their lines return, so every line still names a whole version.
void finishRemovals(const std::string& name, std::vector<SetAside>& aside, const std::vector<std::string>& removed,
                    const std::string& before, int& iQuantity, std::string& prjData, RemovalPass& pass) {
  if (aside.empty()) return;
  if (!modGeneral::SaveRunRecords(name, before, prjData).failed()) {
    platform::Checkpoint("rotate-saved");
    for (const SetAside& a : aside) {
      if (!modGeneral::DeleteFolderTree(a.removal))
        modGeneral::LogEvent("Could not delete the removed version " + a.folder + ", left for the next rotation as " +
                             a.removal);
      else
        modGeneral::LogEvent("Version removed: " + a.folder);
    }
    return;
  }
  std::vector<std::string> back;
  for (const SetAside& a : aside) {
    if (platform::fileops::Rename(a.removal, a.folder) == 0) {
      back.push_back(a.line);
      modGeneral::LogEvent("Version not removed: " + a.folder + " (the set could not be saved)");
      pass.Left(a.folder, "the set could not be saved");
    } else {
      modGeneral::LogEvent("Could not give the removed version " + a.folder + " its name back; it is " + a.removal);
    }
  }
  std::string text = before;
  for (const std::string& line : removed)
    if (std::find(back.begin(), back.end(), line) == back.end()) text = modGeneral::DeleteVersion(text, line);
  prjData = text;
  iQuantity += static_cast<int>(back.size());
}

}  // namespace

void SyncVersions(const SetState& s, const std::vector<std::string>& arrVersions, int iKeep, int& iQuantity,
                  std::string& prjData, std::chrono::milliseconds ftpAnswerLimit, std::vector<VersionLeft>* left) {
  guarded(
      "frmMain.SyncVersions(arrVersions,iKeep,iQuantity,prjData)",
      [&] {
        return Args {ArgValue::Hidden(), iKeep, iQuantity, ArgValue::Hidden()};
      },
      [&] {
        const BackupItem& item = s.CurrentItem;
        const int keep = std::max(1, iKeep);
        // lines[0] is the newest; DeleteVersion blanks entries of
        // globalVersions, which may be the very vector passed in.
        std::vector<std::string> lines;
        for (size_t i = 1; i < arrVersions.size() && static_cast<int>(lines.size()) < iQuantity; ++i)
          lines.push_back(arrVersions[i]);
        const std::vector<std::string> destinations = LocalFolders(item);
        removeLeftOver(destinations);
        LanRemover remover(destinations);
        const std::string before = prjData;
        std::vector<std::string> removed;
        // What the kinds' removals by proof do in this pass; each mode
        // fills the ways it takes and the face of a kind picks its own.
        struct Pass final : RemovalPass {
          std::function<void()> oldestInFolders, oldestOnServers;
          std::function<void(std::size_t)> folderVersion, serverVersion;
          std::vector<VersionLeft>* left = nullptr;
          void OldestInFolders() override { oldestInFolders(); }
          void OldestOnServers() override { oldestOnServers(); }
          void FolderVersion(std::size_t index) override { folderVersion(index); }
          void ServerVersion(std::size_t index) override { serverVersion(index); }
          void Left(const std::string& version, const std::string& why) override {
            if (!left) return;
            for (VersionLeft& known : *left)
              if (known.version == version) {
                known.why = why;
                return;
              }
            left->push_back({version, why});
          }
        } pass;
        pass.left = left;
        // However the pass ends, the folders it renamed aside are finished.
        struct AtEnd {
          std::function<void()> f;
          ~AtEnd() {
            try {
              f();
            } catch (const AppError& e) {
              // The folders set aside stay for the next pass to finish; the
              // status log says why.
              LogGuardedFailure("VersionRotation.finishRemovals", e.description);
            }
          }
        } atEnd {[&] { finishRemovals(item.ItemName, remover.Aside(), removed, before, iQuantity, prjData, pass); }};

        // A refused line stays (its refusal is logged) and counts toward
        // nothing: the pass goes on with the next line it may remove, so an
        // old line of a changed destination never stops rotation for good.
        std::vector<bool> refused(lines.size(), false);
        int refusedCount = 0;

        auto removeLine = [&](size_t index) {
          // A folder version is logged once it is deleted; an FTP one is
          // gone from its server already.
          if (const auto line = lineOf(lines[index]); line.IsFtp() && !line.host.empty())
            modGeneral::LogEvent("Version removed: " + line.host + " " + CollapseSlashes(line.folder));
          removed.push_back(lines[index]);
          prjData = modGeneral::DeleteVersion(prjData, lines[index]);
          modGeneral::RemoveVersionList(lines[index]);
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
          refused.erase(refused.begin() + static_cast<std::ptrdiff_t>(index));
          --iQuantity;
        };
        auto tryRemove = [&](size_t index) {
          std::string why;
          if (remover.Remove(lines, index, why)) {
            removeLine(index);
            return;
          }
          pass.Left(lineOf(lines[index]).folder, why);
          refused[index] = true;
          ++refusedCount;
        };

        if (item.RotationType == rotateOnePerRun) {
          const int cur = s.CurrentDestination;
          if (cur < 1 || cur > kMaxDestinations) return;
          const auto storage = MakeStorage(item.Destinations[static_cast<size_t>(cur)].Type);
          if (!storage) return;
          // The destination in use removes by its own kind's proof.
          pass.oldestOnServers = [&] {
            RotateFtpLines(item, lines, keep, removeLine, ftpAnswerLimit);
            // The oldest server lines beyond the kept count are those the
            // server's removal left.
            std::size_t beyond = lines.size() > static_cast<std::size_t>(keep) ? lines.size() - keep : 0;
            for (std::size_t i = lines.size(); i-- > 1 && beyond > 0;)
              if (const auto line = lineOf(lines[i]); line.IsFtp()) {
                pass.Left(serverVersionName(line), "the server's removal did not remove it");
                --beyond;
              }
          };
          pass.oldestInFolders = [&] {
            while (iQuantity - refusedCount > keep && lines.size() > 1) {
              // The oldest folder line not refused yet; never the newest line.
              size_t found = 0;
              for (size_t i = lines.size() - 1; i >= 1; --i) {
                if (isLan(lines[i]) && !refused[i]) {
                  found = i;
                  break;
                }
              }
              if (found == 0) return;
              tryRemove(found);
            }
          };
          storage->RemoveOldest(pass);
        } else if (item.RotationType == rotateEveryDestination) {
          int n = 0;
          int count = std::clamp<int>(item.DestCount, 0, kMaxDestinations);
          for (int i = 1; i <= count; ++i) {
            const auto storage = MakeStorage(item.Destinations[static_cast<size_t>(i)].Type);
            if (storage && storage->KeepsVersions()) ++n;
          }
          if (n == 0) return;
          FtpVersionRemover ftp(item, ftpAnswerLimit);
          int ftpRefused = 0;
          bool ftpStopped = false;
          // The kept count holds for each destination on its own: a
          // destination that failed in some runs must not let another keep
          // more than asked. A line that stays (refused, or its server in
          // trouble) counts toward nothing, as in mode 1.
          pass.folderVersion = tryRemove;
          pass.serverVersion = [&](std::size_t j) {
            const bool stoppedBefore = ftpStopped;
            if (FtpLineGoes(ftp, lines, j, ftpRefused, ftpStopped)) {
              removeLine(j);
              return;
            }
            pass.Left(serverVersionName(lineOf(lines[j])),
                      stoppedBefore ? "not tried: the server did not answer as it should"
                      : ftpStopped  ? "the server did not answer as it should"
                                    : "the server's listing did not prove it holds only the version");
          };
          std::map<std::string, int> held;
          for (const std::string& line : lines) ++held[destinationOf(line)];
          for (size_t j = lines.size(); j-- > 1;) {
            const modGeneral::VersionLine line = lineOf(lines[j]);
            const auto storage = storageOf(line);
            const std::string where = storage ? storage->VersionHome(line) : std::string();
            if (where.empty()) continue;
            if (held[where] <= keep && !storage->NamesNowhere(line)) continue;
            --held[where];
            storage->RemoveVersion(pass, j);
          }
        }
      });
}

namespace {

constexpr std::string_view kLeftMark = ". Versions not removed: ";

}  // namespace

std::string StatusWithVersionsLeft(const std::string& status, const std::vector<VersionLeft>& left) {
  std::string text = status.substr(0, status.find(kLeftMark));
  if (left.empty()) return text;
  text += kLeftMark;
  constexpr std::size_t kNamed = 5;
  for (std::size_t i = 0; i < left.size() && i < kNamed; ++i)
    text += (i ? "; " : "") + left[i].version + " (" + left[i].why + ")";
  if (left.size() > kNamed) text += "; and " + std::to_string(left.size() - kNamed) + " more";
  return text;
}

namespace {

// The version lines as the set's parse gives them: element 0 and the last
// are not lines.
int versionCount(const SetState& s) { return static_cast<int>(s.globalVersions.size()) - 2; }

}  // namespace

bool RotationDue(const SetState& s) {
  const BackupItem& item = s.CurrentItem;
  return item.UseTimeStamp != 0 && item.TimeStampInfo.DeleteBackups == retainLastVersions &&
         versionCount(s) > item.TimeStampInfo.KeepVersions;
}

bool RotateSetVersions(const std::string& name, std::chrono::milliseconds ftpAnswerLimit) {
  const std::string text = modGeneral::DecryptText(modGeneral::ReadSetText(name));
  if (text.empty()) {
    modGeneral::LogEvent("Versions of " + name + " not rotated: the set file is gone or cannot be read");
    return false;
  }
  modGeneral::SetParseResult parsed = modGeneral::ParseSetText(name, text);
  if (!parsed.ok) {
    modGeneral::LogEvent("Versions of " + name + " not rotated: " + parsed.reason);
    return false;
  }
  SetState s;
  s.CurrentItem = std::move(parsed.set.item);
  s.CurrentDestination = parsed.set.currentDestination;
  s.ProjectData = text;
  s.globalfiles = std::move(parsed.set.files);
  s.globalVersions = std::move(parsed.set.versions);
  if (!RotationDue(s)) return true;
  int count = versionCount(s);
  std::string after = s.ProjectData;
  std::vector<VersionLeft> left;
  SyncVersions(s, s.globalVersions, s.CurrentItem.TimeStampInfo.KeepVersions, count, after, ftpAnswerLimit, &left);
  // What stays beyond the kept count is said where the user sees it.
  const std::string status = modGeneral::ExtractItem(after, "Status");
  if (const std::string said = StatusWithVersionsLeft(status, left); said != status)
    after = modGeneral::ReplaceValue(after, "Status", said);
  if (after == s.ProjectData) return true;
  if (const platform::Failure why = modGeneral::SaveRunRecords(name, s.ProjectData, after); why.failed())
    modGeneral::LogEvent("Could not record the removed versions in the set file of " + name + " (" + why.what + ")");
  return true;
}

}  // namespace engine
