/*
 * Builds an incremental upload list. IncrementalBackupList fills LocalIndex from each mask line of
 * a file spec, copies its names into List1 as rows, and loads the remote index from the ".ndx"
 * file. It then marks each row whose file is new or was written later than its indexed date,
 * recording the newer date in RemoteIndex. uploadIndex writes RemoteIndex to the working ".ndx"
 * file and, when the index lives beside the destination's files, copies it there. CurrentFolder is
 * shared state: IncrementalBackupList sets it before each getLocalFiles call reads it.
 */
#include "engine/IncrementalIndex.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

#include "platform/FileCopy.h"
#include "engine/RunLists.h"
#include "foundation/BackupItem.h"
#include "foundation/ErrorIn.h"
#include "foundation/MaskMatch.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"

namespace engine {
namespace fo = platform::fileops;
using namespace platform::fileops;
namespace {

bool isMidnight(const platform::DateTime& d) { return d.hour == 0 && d.minute == 0 && d.second == 0; }

// Later by the calendar and the clock.
bool later(const platform::DateTime& a, const platform::DateTime& b) { return a > b; }

}  // namespace

const DestinationInfo& IncrementalIndex::currentDestination() const {
  int cur = std::clamp<int>(m_set.CurrentDestination, 0, kMaxDestinations);
  return m_set.CurrentItem.Destinations[static_cast<size_t>(cur)];
}

// ParseIndexLine ends the name at the second quote, so a name reads back whole only when it holds
// no double quote.
std::string IndexLine(const std::string& name, const platform::DateTime& date) {
  std::string when = isMidnight(date) ? platform::FormatDate(date) : platform::FormatGeneralDate(date);
  return "\"" + name + "\",#" + when + "#";
}

// Takes the name between the first two quotes, requires ",#" right after them, and parses the date
// up to the next "#"; any text after that is ignored. On false, name and date keep their old
// values.
bool ParseIndexLine(const std::string& line, std::string& name, platform::DateTime& date) {
  if (line.size() < 2 || line.front() != '"') return false;
  size_t close = line.find('"', 1);
  if (close == std::string::npos || line.compare(close + 1, 2, ",#") != 0) return false;
  size_t end = line.find('#', close + 3);
  if (end == std::string::npos) return false;
  auto d = platform::ParseGeneralDate(line.substr(close + 3, end - close - 3));
  if (!d) return false;
  name = line.substr(1, close - 1);
  date = *d;
  return true;
}

IncrementalIndex::IncrementalIndex(const SetState& set, std::string workFolder)
    : m_set(set), m_workFolder(std::move(workFolder)) {}

std::string IncrementalIndex::IndexPath() const {
  const std::string name = m_set.CurrentItem.ZIPName + ".ndx";
  // When the item's Destination is 0, the index sits in the current destination's LocalFolder.
  // Otherwise IndexPath is the working copy itself.
  if (m_set.CurrentItem.Destination == 0) return addSlash(currentDestination().LocalFolder, "/") + name;
  return WorkIndexPath();
}

std::string IncrementalIndex::WorkIndexPath() const { return addSlash(m_workFolder, "/") + m_set.CurrentItem.ZIPName + ".ndx"; }

void IncrementalIndex::IncrementalBackupList(const std::string& localFileSpec) {
  guarded(
      "frmProcessing.IncrementalBackupList(localFileSpec$)", [&] { return Args {localFileSpec}; },
      [&] {
        size_t start = 0;
        for (;;) {
          size_t end = localFileSpec.find("\r\n", start);
          std::string element = localFileSpec.substr(start, end == std::string::npos ? std::string::npos : end - start);
          if (element.find_first_not_of(' ') != std::string::npos) {
            CurrentFolder = addSlash(fileDir(element), "/");
            getLocalFiles(FileName(element));
          }
          if (end == std::string::npos) break;
          start = end + 2;
        }
        // Every local entry becomes an unmarked row. With no usable remote index, every row is
        // marked and RemoteIndex is filled from LocalIndex, so the loop below then finds each name
        // with an equal date and changes nothing.
        for (std::int16_t i = 0; i < LocalIndex.ItemCount(); ++i) List1.push_back({LocalIndex.Filename(i), false});
        if (!getRemoteIndex()) selectAllFiles();
        // A row is marked when its name is missing from RemoteIndex, in which case it is added, or
        // when its local date is later. Only the later case advances the remote new date that
        // uploadIndex writes.
        for (std::int16_t i = 0; i < static_cast<std::int16_t>(List1.size()); ++i) {
          std::int16_t local = 0, remote = 0;
          LocalIndex.Exists(List1[static_cast<size_t>(i)].text, local);
          const platform::DateTime localDate = LocalIndex.OldDate(local);
          if (RemoteIndex.Exists(List1[static_cast<size_t>(i)].text, remote)) {
            if (later(localDate, RemoteIndex.OldDate(remote))) {
              List1[static_cast<size_t>(i)].selected = true;
              RemoteIndex.NewDate(remote, localDate);
            }
          } else {
            List1[static_cast<size_t>(i)].selected = true;
            RemoteIndex.additem(List1[static_cast<size_t>(i)].text, localDate, platform::DateTime {});
          }
        }
      });
}

void IncrementalIndex::uploadIndex() {
  guarded("frmProcessing.uploadIndex()", NoArgs, [&] {
    platform::DoEvents();
    const std::string work = WorkIndexPath();
    // The whole index goes to the working copy first, and a failed close raises error 75.
    ListWriter out(work);
    for (std::int16_t i = 0; i < RemoteIndex.ItemCount(); ++i)
      out.Line(IndexLine(RemoteIndex.Filename(i), RemoteIndex.NewDate(i)));
    if (!out.Close()) Raise(75, "Path/File access error");
    // The working copy is removed after the guarded body.
    if (m_set.CurrentItem.Incremental != 0 && m_set.CurrentItem.Destination == 0) {
      // Replaced by rename: the old index stays when the copy fails.
      platform::Failure e = CopyFileReplacing(work, IndexPath());
      if (e.failed()) Raise(e.code, e.what);
    }
  });
  fo::RemoveFile(WorkIndexPath());
}

bool IncrementalIndex::getRemoteIndex() {
  bool result = false;
  guarded("frmProcessing.getRemoteIndex()", NoArgs, [&] {
    platform::DoEvents();
    // With Incremental off, no file is read and the result stays false, so the caller marks every
    // row.
    if (m_set.CurrentItem.Incremental == 0) return;
    ListReader in(IndexPath());
    if (in.Failed()) return;
    std::string line, name;
    platform::DateTime date;
    while (in.Next(line))
      if (ParseIndexLine(line, name, date)) RemoteIndex.additem(name, date, date);
    result = RemoteIndex.ItemCount() > 0;
  });
  return result;
}

void IncrementalIndex::getLocalFiles(const std::string& mask) {
  guarded(
      "frmProcessing.getLocalFiles(mask$)", [&] { return Args {mask}; },
      [&] {
        std::vector<fo::Entry> entries;
        // A folder that cannot be listed adds nothing, and an empty CurrentFolder means the
        // working directory.
        if (fo::ListFolder(CurrentFolder.empty() ? std::string(".") : CurrentFolder, entries) != 0) return;
        for (const auto& e : entries) {
          if (!maskmatch::MatchesMask(e.name, mask)) continue;
          struct stat st {};
          if (fo::Stat(CurrentFolder + e.name, st, true) != 0) continue;
          FindData w;
          w.name = e.name;
          // Sets 0x10 for a folder and 0x20 otherwise, adds 0x1 when the owner cannot write, and
          // adds 0x2 for a leading dot.
          w.attributes = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
          if (!(st.st_mode & S_IWUSR)) w.attributes |= 0x1;
          if (!e.name.empty() && e.name[0] == '.') w.attributes |= 0x2;
          w.lastWrite = platform::FromTimeT(st.st_mtime);
          // The file found, not the mask it was found by.
          std::string found = CurrentFolder + e.name;
          addLocalFile(w, found);
        }
      });
}

void IncrementalIndex::addLocalFile(const FindData& w, std::string& FilePath) {
  guarded(
      "frmProcessing.addLocalFile(w,FilePath)",
      [&] {
        return Args {w.name, FilePath};
      },
      [&] {
        if (w.attributes == 0x10) FilePath += "/*.*";
        LocalIndex.additem(FilePath, w.lastWrite, w.lastWrite);
        platform::DoEvents();
      });
}

void IncrementalIndex::verifyLocalIndex() {
  guarded("frmProcessing.verifyLocalIndex()", NoArgs, [&] {
    // Drops every remote entry whose name LocalIndex does not hold, walking from the last index
    // down.
    for (std::int16_t i = RemoteIndex.ItemCount(); i-- > 0;) {
      std::int16_t n = 0;
      const std::string name = RemoteIndex.Filename(i);
      if (!LocalIndex.Exists(name, n)) RemoteIndex.RemoveItem(name);
    }
  });
}

void IncrementalIndex::selectAllFiles() {
  guarded("frmProcessing.selectAllFiles()", NoArgs, [&] {
    for (auto& row : List1) row.selected = true;
    for (std::int16_t i = 0; i < LocalIndex.ItemCount(); ++i)
      RemoteIndex.additem(LocalIndex.Filename(i), LocalIndex.OldDate(i), LocalIndex.NewDate(i));
  });
}

// Splits at the last slash: "/a/b.txt" gives "/a/", and with no slash the result is empty.
std::string IncrementalIndex::fileDir(const std::string& S) {
  size_t slash = S.rfind('/');
  return slash == std::string::npos ? std::string() : S.substr(0, slash + 1);
}

// "/a/b.txt" gives "b.txt", and with no slash the result is the whole of S.
std::string IncrementalIndex::FileName(const std::string& S) {
  size_t slash = S.rfind('/');
  return slash == std::string::npos ? S : S.substr(slash + 1);
}

// Returns the lower-cased text after the last dot in the last path part. A dot only at index 0 or
// only in a folder name gives "", e.g. ".bashrc" and "/d.x/readme" both give "", while "a.TXT"
// gives "txt".
std::string IncrementalIndex::fileExt(const std::string& S) {
  for (size_t i = S.size(); i-- > 1;) {
    if (S[i] == '/') break;
    if (S[i] == '.') {
      std::string ext = S.substr(i + 1);
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return ext;
    }
  }
  return {};
}

// Appends sl unless S already ends with it, so an empty S becomes sl itself.
std::string IncrementalIndex::addSlash(const std::string& S, const std::string& sl) {
  if (S.size() >= sl.size() && S.compare(S.size() - sl.size(), sl.size(), sl) == 0) return S;
  return S + sl;
}

// Returns 1 for a listed text extension and 2 otherwise. A whole name listed in TransferExceptions
// swaps the choice, so a listed "notes.txt" gets 2.
int IncrementalIndex::setTransferType(const std::string& FName) const {
  int type = 2;
  const std::string ext = fileExt(FName);
  if (std::find(TextExtensions.begin(), TextExtensions.end(), ext) != TextExtensions.end()) type = 1;
  if (std::find(TransferExceptions.begin(), TransferExceptions.end(), FName) != TransferExceptions.end())
    type = type == 1 ? 2 : 1;
  return type;
}

// Only zeroes the handle.
void IncrementalIndex::IClose(std::intptr_t& n) { n = 0; }

}  // namespace engine
