#include "storage/VersionProof.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "storage/Storage.h"
#include "foundation/VersionLines.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/TextUtil.h"

namespace storage {
namespace fo = platform::fileops;

std::int64_t RecordedBytes(const std::string& sizeKb) { return modGeneral::SizeKbBytes(sizeKb); }

void PackedPaths::Add(std::string_view path, std::int64_t number, std::string_view text) {
  // A path is kept up to its NUL: one holding a NUL would be read short,
  // as another path, and its number from within it. Such a path is no
  // name a file can have; left out, it proves nothing. (Every reader
  // refuses it before it gets here.)
  if (path.find('\0') != std::string_view::npos) return;
  text = text.substr(0, 255);
  // Paths that come in order (a list as a run writes it, a record read
  // back) stay in order as they come: a look between two additions then
  // sorts nothing.
  const int order = m_at.empty() ? 1 : path.compare(std::string_view(m_block.data() + m_at.back()));
  m_at.push_back(m_block.size());
  m_block.append(path);
  m_block.push_back('\0');
  m_block.append(reinterpret_cast<const char*>(&number), sizeof number);
  m_block.push_back(static_cast<char>(text.size()));
  m_block.append(text);
  if (order == 0 && m_sorted) m_at.erase(m_at.end() - 2);
  else if (order < 0) m_sorted = false;
}

void PackedPaths::Reserve(std::size_t entries, std::size_t bytes) {
  m_block.reserve(m_block.size() + bytes + entries * (2 + sizeof(std::int64_t)));
  m_at.reserve(m_at.size() + entries);
}

std::string_view PackedPaths::PathAt(std::size_t i) const {
  settle();
  const char* at = m_block.data() + m_at[i];
  return {at};
}

std::int64_t PackedPaths::NumberAt(std::size_t i) const {
  const std::string_view path = PathAt(i);
  std::int64_t number = 0;
  std::memcpy(&number, path.data() + path.size() + 1, sizeof number);
  return number;
}

std::string_view PackedPaths::TextAt(std::size_t i) const {
  const std::string_view path = PathAt(i);
  const char* at = path.data() + path.size() + 1 + sizeof(std::int64_t);
  return {at + 1, static_cast<unsigned char>(*at)};
}

std::size_t PackedPaths::size() const {
  settle();
  return m_at.size();
}

std::size_t PackedPaths::Find(std::string_view path) const {
  settle();
  const auto it = std::lower_bound(m_at.begin(), m_at.end(), path, [this](std::uint64_t at, std::string_view p) {
    return std::string_view(m_block.data() + at) < p;
  });
  if (it == m_at.end() || std::string_view(m_block.data() + *it) != path) return npos;
  return static_cast<std::size_t>(it - m_at.begin());
}

bool PackedPaths::operator==(const PackedPaths& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i)
    if (PathAt(i) != other.PathAt(i) || NumberAt(i) != other.NumberAt(i) || TextAt(i) != other.TextAt(i))
      return false;
  return true;
}

// Sorted by path; of a path added more than once, the last addition stays
// (its entry's bytes stay in the block unused until the next copy).
void PackedPaths::settle() const {
  if (m_sorted) return;
  m_sorted = true;
  auto path = [this](std::uint64_t at) { return std::string_view(m_block.data() + at); };
  std::stable_sort(m_at.begin(), m_at.end(), [&](std::uint64_t a, std::uint64_t b) { return path(a) < path(b); });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_at.size(); ++i) {
    if (kept > 0 && path(m_at[kept - 1]) == path(m_at[i])) m_at[kept - 1] = m_at[i];
    else m_at[kept++] = m_at[i];
  }
  m_at.resize(kept);
}

namespace {

// What a version of `line` that is no one archive wrote, by the rows of its list.
// Rows are a list read from its file (`ListedRows`) or rows held apart.
template <typename Rows>
std::string listedWrote(const modGeneral::VersionLine& line, const Rows& files, VersionWrote& out) {
  const std::string suffix = std::string(line.compression == "2" ? ".zip" : "") + (line.cipher == "1" ? ".bf" : "");
  std::size_t rows = 0, bytes = 0;
  for (auto&& f : files) ++rows, bytes += f.path.size() + suffix.size() + f.written.size();
  out.files.Reserve(rows, bytes);
  // A folder and those above it are added once while rows follow one
  // another in it, as a run lists them; the set keeps each once anyway.
  std::string last;
  auto addFolder = [&](const std::string& at) {
    if (last.compare(0, at.size(), at) == 0 && (last.size() == at.size() || last[at.size()] == '/')) return;
    out.folders.insert(at);
    last = at;
  };
  for (auto&& f : files) {
    const auto parts = platform::SplitRoot(f.path);
    if (!parts || !parts->absolute() || parts->rest.empty()) return "the version's file list names " + f.path;
    std::string rest = parts->rest;
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    const std::vector<std::string> names = platform::SplitFields(rest, '/');
    std::string at;
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i].empty() || names[i] == "." || names[i] == "..") return "the version's file list names " + f.path;
      at += (at.empty() ? "" : "/") + names[i];
      if (i + 1 < names.size()) addFolder(at);
    }
    // An empty folder is a folder there when copied plainly, an archive
    // like a file's when packed alone.
    if (f.IsFolder() && line.compression == "0") {
      addFolder(at);
      continue;
    }
    if (f.size < 0) return "the version's file list records no length of " + f.path;
    out.files.emplace(at + suffix, f.size, f.written);
  }
  return {};
}

// One archive: the archive at the length the line records.
std::string archiveWrote(const modGeneral::VersionLine& line, const std::string& folder, VersionWrote& out) {
  std::string archive = line.archive;
  while (archive.find("//") != std::string::npos) archive = platform::ReplaceAll(archive, "//", "/");
  const size_t slash = archive.rfind('/');
  if (slash == std::string::npos || archive.substr(0, slash) != folder || slash + 1 == archive.size())
    return "the archive path lies outside the version folder";
  const std::int64_t bytes = RecordedBytes(line.sizeKb);
  if (bytes < 0) return "the line records no length of the archive";
  // The run stores the archive with blanks made "_".
  out.files[platform::ReplaceAll(archive.substr(slash + 1), " ", "_")] = bytes;
  return {};
}

}  // namespace

std::string WhatVersionWrote(const std::string& text, const std::string& folder, VersionWrote& out) {
  out = {};
  const modGeneral::VersionLine line = modGeneral::ParseVersionLine(text);
  if (line.compression == "1") return archiveWrote(line, folder, out);
  if (line.compression != "0" && line.compression != "2") return "the line names no way of storing";
  const std::string path = modGeneral::VersionListPath(text);
  if (path.empty()) return "the version's file list is missing";
  const modGeneral::CheckedList list = modGeneral::ReadCheckedList(path);
  if (!list.refused.empty()) return list.refused;
  if (list.err != 0) {
    struct stat st {};
    if (::lstat(modGeneral::SetAsideListPath(path).c_str(), &st) == 0)
      return "the version's file list was refused and set aside as " + modGeneral::SetAsideListPath(path);
    return "the version's file list is missing";
  }
  return listedWrote(line, list.files, out);
}

std::string StoredPathOf(const modGeneral::VersionLine& line, const modGeneral::ListedFile& f) {
  if (line.compression != "0" && line.compression != "2") return {};
  if (f.IsFolder() && line.compression == "0") return {};
  const auto parts = platform::SplitRoot(f.path);
  if (!parts || !parts->absolute() || parts->rest.empty()) return {};
  std::string rest = parts->rest;
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  for (const std::string& name : platform::SplitFields(rest, '/'))
    if (name.empty() || name == "." || name == "..") return {};
  return rest + (line.compression == "2" ? ".zip" : "") + (line.cipher == "1" ? ".bf" : "");
}

std::string WhatListedVersionWrote(const std::string& text, const std::string& folder,
                                   const std::vector<modGeneral::ListedFile>& files, VersionWrote& out) {
  out = {};
  const modGeneral::VersionLine line = modGeneral::ParseVersionLine(text);
  if (line.compression == "1") return archiveWrote(line, folder, out);
  if (line.compression != "0" && line.compression != "2") return "the line names no way of storing";
  return listedWrote(line, files, out);
}

namespace {

// Of the files found at the version's names and lengths whose list tells
// when they were written: how many were written then, how many at another
// time.
struct Times {
  std::size_t same = 0;
  std::size_t other = 0;
};

// What else the folder holds goes to `foreign`; a file the version wrote,
// found at another length, to `lengths` where given (else to `foreign`).
void survey(const std::string& folder, const std::string& below, const VersionWrote& wrote, int depth,
            std::vector<std::string>& foreign, std::vector<OtherLength>* lengths, Times* times = nullptr) {
  std::vector<fo::Entry> entries;
  if (depth > 256 || fo::ListFolder(folder, entries) != 0) {
    foreign.push_back(below.empty() ? std::string(".") : below);
    return;
  }
  for (const fo::Entry& e : entries) {
    const std::string rel = below.empty() ? e.name : below + "/" + e.name;
    const std::string path = folder + "/" + e.name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode) && wrote.folders.count(rel)) {
      survey(path, rel, wrote, depth + 1, foreign, lengths, times);
      continue;
    }
    const auto file = wrote.files.find(rel);
    if (S_ISREG(st.st_mode) && file != wrote.files.end() && st.st_size == file->second) {
      const std::string_view written = wrote.files.Written(file);
      const bool same = WrittenAsRecorded(written, st);
      if (!same) foreign.push_back(rel + std::string(kWrittenAtAnotherTime));
      if (times && !written.empty()) ++(same ? times->same : times->other);
      continue;
    }
    if (S_ISREG(st.st_mode) && file != wrote.files.end() && lengths) {
      lengths->push_back({rel, st.st_size, file->second});
      continue;
    }
    foreign.push_back(rel);
  }
}

// "a, b, c and 4 more".
std::string named(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < 5; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > 5) out += " and " + std::to_string(names.size() - 5) + " more";
  return out;
}

}  // namespace

std::string WrittenStamp(const struct stat& st) {
  char text[48];
  std::snprintf(text, sizeof text, "c%lld.%09ld", static_cast<long long>(st.st_ctim.tv_sec),
                static_cast<long>(st.st_ctim.tv_nsec));
  return text;
}

bool WrittenAsRecorded(std::string_view written, const struct stat& st) {
  return written.empty() || written == WrittenStamp(st);
}

std::string FolderHoldsOnlyTheVersion(const std::string& folder, const VersionWrote& wrote) {
  std::vector<std::string> foreign;
  survey(folder, {}, wrote, 0, foreign, nullptr);
  return named(foreign);
}

std::string NotOnlyTheVersion(const std::string& foreign, const std::vector<OtherLength>& lengths) {
  std::string out;
  for (size_t i = 0; i < lengths.size() && i < 5; ++i)
    out += (i ? "; " : "") + lengths[i].file + " is " + std::to_string(lengths[i].found) + " bytes, not the " +
           std::to_string(lengths[i].written) + " bytes the version wrote";
  if (lengths.size() > 5) out += "; and " + std::to_string(lengths.size() - 5) + " more files at another length";
  if (!foreign.empty())
    out += (out.empty() ? "" : "; ") + std::string("it holds what the version did not write: ") + foreign;
  return out;
}

std::string FolderRefusal(const std::string& folder, const VersionWrote& wrote) {
  std::vector<std::string> foreign;
  std::vector<OtherLength> lengths;
  survey(folder, {}, wrote, 0, foreign, &lengths);
  return NotOnlyTheVersion(named(foreign), lengths);
}

std::optional<std::string> FolderOfLine(const modGeneral::VersionLine& line) {
  if (!line.IsFolder() || line.fieldsStored < 2) return std::nullopt;
  return PlainFolder(line.folder);
}

std::string FolderIsOwnVersion(const std::vector<std::string>& lines, const std::string& folder,
                               std::string* holds) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return "it cannot be looked at";
  if (!S_ISDIR(st.st_mode)) return S_ISLNK(st.st_mode) ? "it is a link" : "it is no folder";
  std::string why = "no version line of the set names it";
  for (const std::string& text : lines) {
    const modGeneral::VersionLine line = modGeneral::ParseVersionLine(text);
    if (const auto named = FolderOfLine(line); !named || *named != folder) continue;
    VersionWrote wrote;
    why = WhatVersionWrote(text, folder, wrote);
    if (why.empty()) {
      std::vector<std::string> foreign;
      Times times;
      survey(folder, {}, wrote, 0, foreign, nullptr, &times);
      why = named(foreign);
      // Not one of its files is a copy the version wrote: the folder was
      // written after (or before) it, by another copy of this program
      // folder perhaps, and is no version of this set at all.
      if (times.other > 0 && times.same == 0)
        why = "its files of the version's names and lengths were written there at another time";
      else if (holds) *holds = why;
    }
    if (why.empty()) return {};
  }
  return why;
}

}  // namespace storage
