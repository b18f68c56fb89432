#include "engine/VersionRotation.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>

#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/SetParse.h"
#include "foundation/SetText.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "platform/Checkpoint.h"
#include "storage/Storage.h"

namespace engine {
namespace {

modGeneral::VersionLine lineOf(const std::string& text) { return modGeneral::ParseVersionLine(text); }

// The destination a line's version lies in (Storage::VersionHome); "" for a
// line of no kind that keeps versions (an e-mail line).
std::string destinationOf(const modGeneral::VersionLine& line) {
  const auto face = storage::StorageOf(line);
  return face ? face->VersionHome(line) : std::string();
}

// The versions a pass meant to remove and left, with why: the set's status
// names them after the rotation, whatever the logging switch. A version
// said again keeps its place and takes the later words.
class LeftVersions {
 public:
  explicit LeftVersions(std::vector<VersionLeft>* left) : m_left(left) {}
  void Left(const std::string& version, const std::string& why, bool keepSaid = false) {
    if (!m_left) return;
    for (VersionLeft& known : *m_left)
      if (known.version == version) {
        if (!keepSaid) known.why = why;
        return;
      }
    m_left->push_back({version, why});
  }

 private:
  std::vector<VersionLeft>* m_left;
};

// The set is saved without the lines of the removals that end only then
// (folders renamed aside), and they end. When the set cannot be saved, they
// take their names back and their lines return, so every line still names
// a whole version. The records of removals that ended on a server, and the
// file list of every line removed, go only once the set no longer lists
// their lines: a cut before leaves a line whose version the next pass
// still proves, and removes.
void finishRemovals(const std::string& name, const storage::Removers& removers, const std::vector<std::string>& removed,
                    const std::string& before, int& iQuantity, std::string& prjData, LeftVersions& pass) {
  bool pending = false;
  for (const auto& r : removers.All()) pending = pending || r->Pending() || r->RecordsWait();
  if (!pending && removed.empty()) return;
  if (!modGeneral::SaveRunRecords(name, before, prjData).failed()) {
    platform::Checkpoint("rotate-saved");
    for (const auto& r : removers.All()) {
      r->Commit();
      for (const storage::Removal& kept : r->TakeKept()) pass.Left(kept.version, kept.said);
    }
    for (const std::string& line : removed) modGeneral::RemoveVersionList(line);
    return;
  }
  std::vector<std::string> back;
  for (const auto& r : removers.All())
    for (auto& [line, version] : r->GiveBack()) {
      back.push_back(line);
      pass.Left(version, "the set could not be saved");
    }
  std::string text = before;
  for (const std::string& line : removed)
    if (std::find(back.begin(), back.end(), line) == back.end()) text = modGeneral::DeleteVersion(text, line);
  prjData = text;
  iQuantity += static_cast<int>(back.size());
}

// One rotation pass over the set's version lines (lines[0] the newest, which
// never goes): each kind's remover removes by its own proof, and a line
// leaves the set only when its version is gone. A line that stays (refused,
// or its place in trouble) is said in the status and counts toward nothing:
// the pass goes on with the next line it may remove, so an old line of a
// changed destination never stops rotation for good.
class RotationPass {
 public:
  RotationPass(std::vector<std::string>& lines, int keep, int& iQuantity, std::string& prjData,
               std::vector<std::string>& removed, LeftVersions& left)
      : m_lines(lines), m_keep(keep), m_quantity(iQuantity), m_prjData(prjData), m_removed(removed), m_left(left) {}

  // Rotation mode 1: the oldest versions of the destination in use, by its
  // kind's remover, until no more than the kept count stay beside those
  // refused.
  void RemoveOldest(const storage::Removers& removers, storage::VersionRemover& in) {
    int refused = 0;
    for (size_t i = m_lines.size(); i-- > 1;) {
      if (static_cast<int>(m_lines.size()) - refused <= m_keep) break;
      if (removers.Of(lineOf(m_lines[i])) != &in) continue;
      if (removeOrKeep(in, i)) continue;
      ++refused;
      if (in.Stopped()) break;
    }
    const std::string words = in.LeftBeyond();
    if (words.empty()) return;
    // The oldest lines of the kind beyond the kept count are those its
    // removal left; one it tried keeps the reason it was left for.
    std::size_t beyond = m_lines.size() > static_cast<std::size_t>(m_keep) ? m_lines.size() - m_keep : 0;
    for (std::size_t i = m_lines.size(); i-- > 1 && beyond > 0;)
      if (const auto line = lineOf(m_lines[i]); removers.Of(line) == &in) {
        m_left.Left(in.VersionName(line), words, true);
        --beyond;
      }
  }

  // Rotation mode 2: the kept count holds for each destination on its own
  // (the folder, or the server and remote folder, above a line's version
  // folder): a destination that failed in some runs must not let another
  // keep more than asked. A line that names nowhere to remove its files
  // from leaves the set.
  void RemoveBeyondEach(const storage::Removers& removers) {
    std::map<std::string, int> held;
    for (const std::string& line : m_lines) ++held[destinationOf(lineOf(line))];
    for (size_t j = m_lines.size(); j-- > 1;) {
      const modGeneral::VersionLine line = lineOf(m_lines[j]);
      const auto face = storage::StorageOf(line);
      const std::string where = face ? face->VersionHome(line) : std::string();
      storage::VersionRemover* remover = removers.Of(line);
      if (where.empty() || !remover) continue;
      if (held[where] <= m_keep && !face->NamesNowhere(line)) continue;
      --held[where];
      if (face->NamesNowhere(line) && !remover->Stopped()) removeLine(j);
      else removeOrKeep(*remover, j);
    }
  }

 private:
  // True when the line's version went and its line left the set.
  bool removeOrKeep(storage::VersionRemover& remover, size_t index) {
    const storage::Removal r = remover.Remove(m_lines, index);
    if (r.Gone()) {
      removeLine(index);
      return true;
    }
    m_left.Left(r.version, r.said);
    return false;
  }

  void removeLine(size_t index) {
    m_removed.push_back(m_lines[index]);
    m_prjData = modGeneral::DeleteVersion(m_prjData, m_lines[index]);
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(index));
    --m_quantity;
  }

  std::vector<std::string>& m_lines;
  const int m_keep;
  int& m_quantity;
  std::string& m_prjData;
  std::vector<std::string>& m_removed;
  LeftVersions& m_left;
};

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
        const storage::Removers removers(item, ftpAnswerLimit);
        LeftVersions said(left);
        // What an earlier pass left under way is settled first, by the
        // lines as the set holds them.
        for (const auto& r : removers.All()) {
          r->SettleLeftOvers(lines);
          for (const storage::Removal& kept : r->TakeKept()) said.Left(kept.version, kept.said);
        }
        const std::string before = prjData;
        std::vector<std::string> removed;
        // However the pass ends, the removals it began are finished.
        struct AtEnd {
          const std::function<void()> f;
          ~AtEnd() {
            try {
              f();
            } catch (const AppError& e) {
              // The folders set aside stay for the next pass to finish; the
              // status log says why.
              LogGuardedFailure("VersionRotation.finishRemovals", e.description);
            }
          }
        } atEnd {[&] { finishRemovals(item.ItemName, removers, removed, before, iQuantity, prjData, said); }};
        RotationPass pass(lines, keep, iQuantity, prjData, removed, said);

        if (item.RotationType == rotateOnePerRun) {
          const int cur = s.CurrentDestination;
          if (cur < 1 || cur > kMaxDestinations) return;
          if (storage::VersionRemover* in = removers.Of(item.Destinations[static_cast<size_t>(cur)]))
            pass.RemoveOldest(removers, *in);
        } else if (item.RotationType == rotateEveryDestination) {
          int n = 0;
          int count = std::clamp<int>(item.DestCount, 0, kMaxDestinations);
          for (int i = 1; i <= count; ++i) {
            const auto face = storage::MakeStorage(item.Destinations[static_cast<size_t>(i)].Type);
            if (face && face->KeepsVersions()) ++n;
          }
          if (n == 0) return;
          pass.RemoveBeyondEach(removers);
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
