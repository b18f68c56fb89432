#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/VersionLines.h"

struct stat;

// What the program may remove of a version: only what it can prove it made.
// A version's proof is its line (one archive: the archive at the length the
// line records) or its file list (a file per upload: each file at the
// length the list records, the folders they lie in). Anything else found
// where the version lies keeps the version whole.
//
// The proof is told once per destination kind: `FolderHoldsOnlyTheVersion`
// here for a folder destination, `FtpVersionRemover`'s survey for an FTP
// server (storage/FtpVersionRemoval.h).
namespace storage {

// Paths, each with a number, packed one after another in one block and
// found by a sorted index: a path costs itself and 17 bytes, where a map's
// node costs it again and some 80 bytes, so a version's proof holds its
// list once. Added in any order (a path added again takes its last
// number), sorted at the first look after an addition. Each path may carry
// a short text beside its number (at most 255 bytes). Not for use from two
// threads at once, also to read.
class PackedPaths {
 public:
  void Add(std::string_view path, std::int64_t number, std::string_view text = {});
  // Room for `entries` more paths of `bytes` in all, taken at once rather
  // than doubled as they come.
  void Reserve(std::size_t entries, std::size_t bytes);
  std::size_t size() const;
  bool empty() const { return m_at.empty(); }
  // The place of `path` in path order, or npos.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t Find(std::string_view path) const;
  // The path and number at a place in path order.
  std::string_view PathAt(std::size_t i) const;
  std::int64_t NumberAt(std::size_t i) const;
  std::string_view TextAt(std::size_t i) const;
  bool operator==(const PackedPaths& other) const;

 private:
  void settle() const;
  mutable std::string m_block;              // path, NUL, eight bytes of number, text's length, text; ...
  mutable std::vector<std::uint64_t> m_at;  // where each entry begins
  mutable bool m_sorted = true;
};

// What the files of a version are found by: path -> the length it was
// stored at, as a map is read and written; beside it, where the list
// recorded one, what tells when the destination wrote it (Written).
class WrittenFiles {
 public:
  struct Entry {
    std::string first;
    std::int64_t second;
  };
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;
    struct Arrow {
      Entry e;
      const Entry* operator->() const { return &e; }
    };
    const_iterator() = default;
    const_iterator(const PackedPaths* paths, std::size_t i) : m_paths(paths), m_i(i) {}
    Entry operator*() const { return {std::string(m_paths->PathAt(m_i)), m_paths->NumberAt(m_i)}; }
    Arrow operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++m_i;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return m_i == o.m_i; }
    std::size_t Place() const { return m_i; }

   private:
    const PackedPaths* m_paths = nullptr;
    std::size_t m_i = 0;
  };
  // `files[path] = length`
  struct Slot {
    PackedPaths& paths;
    std::string path;
    void operator=(std::int64_t length) { paths.Add(path, length); }
  };
  WrittenFiles() = default;
  WrittenFiles(std::initializer_list<std::pair<std::string, std::int64_t>> files) {
    for (const auto& [path, length] : files) m_paths.Add(path, length);
  }
  Slot operator[](std::string path) { return {m_paths, std::move(path)}; }
  void emplace(std::string_view path, std::int64_t length) { m_paths.Add(path, length); }
  void emplace(std::string_view path, std::int64_t length, std::string_view written) {
    m_paths.Add(path, length, written);
  }
  // What tells when the destination wrote the file at `it`, "" where the
  // list recorded nothing.
  std::string_view Written(const const_iterator& it) const {
    return it == end() ? std::string_view() : m_paths.TextAt(it.Place());
  }
  // As a map's, the hint aside (a path added again takes its last length).
  void emplace_hint(const const_iterator&, std::string_view path, std::int64_t length) { m_paths.Add(path, length); }
  const_iterator begin() const { return {&m_paths, 0}; }
  const_iterator end() const { return {&m_paths, m_paths.size()}; }
  const_iterator find(std::string_view path) const {
    const std::size_t i = m_paths.Find(path);
    return i == PackedPaths::npos ? end() : const_iterator(&m_paths, i);
  }
  std::size_t count(std::string_view path) const { return m_paths.Find(path) == PackedPaths::npos ? 0 : 1; }
  std::size_t size() const { return m_paths.size(); }
  bool empty() const { return m_paths.empty(); }
  const PackedPaths& Paths() const { return m_paths; }
  void Reserve(std::size_t entries, std::size_t bytes) { m_paths.Reserve(entries, bytes); }
  bool operator==(const WrittenFiles&) const = default;

 private:
  PackedPaths m_paths;
};

// The folders of a version, as a set is read and written.
class WrittenFolders {
 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string;
    const_iterator() = default;
    const_iterator(const PackedPaths* paths, std::size_t i) : m_paths(paths), m_i(i) {}
    std::string operator*() const { return std::string(m_paths->PathAt(m_i)); }
    const_iterator& operator++() {
      ++m_i;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return m_i == o.m_i; }

   private:
    const PackedPaths* m_paths = nullptr;
    std::size_t m_i = 0;
  };
  WrittenFolders() = default;
  WrittenFolders(std::initializer_list<std::string> folders) {
    for (const std::string& path : folders) m_paths.Add(path, 0);
  }
  void insert(std::string_view path) { m_paths.Add(path, 0); }
  void emplace_hint(const const_iterator&, std::string_view path) { m_paths.Add(path, 0); }
  const_iterator begin() const { return {&m_paths, 0}; }
  const_iterator end() const { return {&m_paths, m_paths.size()}; }
  std::size_t count(std::string_view path) const { return m_paths.Find(path) == PackedPaths::npos ? 0 : 1; }
  std::size_t size() const { return m_paths.size(); }
  bool empty() const { return m_paths.empty(); }
  const PackedPaths& Paths() const { return m_paths; }
  bool operator==(const WrittenFolders&) const = default;

 private:
  PackedPaths m_paths;
};

// Paths relative to the version folder; folders in path order, so that a
// folder comes before the folders below it.
struct VersionWrote {
  WrittenFiles files;  // each with the length it was stored at
  WrittenFolders folders;
};

// The bytes a line's size field records (kilobytes with their fraction),
// read only in a form the line's writer gives it; -1 for any other text
// (modGeneral::SizeKbBytes).
std::int64_t RecordedBytes(const std::string& sizeKb);

// Fills `out` with what the version of `line` wrote below `folder` (the
// line's folder, "/" runs collapsed) and answers "", or why that cannot be
// told, in which case nothing of the version may be removed.
std::string WhatVersionWrote(const std::string& line, const std::string& folder, VersionWrote& out);
// The same from the rows of a list at hand (`files`) in place of the one
// kept for the line.
std::string WhatListedVersionWrote(const std::string& line, const std::string& folder,
                                   const std::vector<modGeneral::ListedFile>& files, VersionWrote& out);

// Where a version of `line` stores the listed file `f`, relative to its
// folder (a file per upload: the path below the root, with ".zip" and
// ".bf" as the line packs and enciphers it); "" for a row that stores no
// file of its own (an empty folder copied plainly, a path no version
// stores) and for a line of one archive.
std::string StoredPathOf(const modGeneral::VersionLine& line, const modGeneral::ListedFile& f);

// Folder destination: the folder a folder's version line names, in one
// spelling; nullopt for a line of another kind, one cut short before its
// folder, or one whose folder is no plain absolute path.
std::optional<std::string> FolderOfLine(const modGeneral::VersionLine& line);

// What tells when a folder destination wrote a file: its change time, to
// the nanosecond, as lstat gives it. A copy written there later, under the
// same name at the same length, has another; the program's own rename of
// the folder a copy lies in keeps it (a rename of the file itself does not,
// so a copy moved into place is stamped after the move).
std::string WrittenStamp(const struct stat& st);
// Whether a file found with `st` is the copy the version recorded as
// `written` ("" recorded nothing: any copy of its length is).
bool WrittenAsRecorded(std::string_view written, const struct stat& st);
// The words a proof adds to the name of a file of the version's name and
// length that the destination wrote at another time.
inline constexpr std::string_view kWrittenAtAnotherTime = " (written there at another time)";

// Folder destination: "" when `folder` holds nothing but what the version
// wrote, each file a regular file of its recorded length (and, where the
// list recorded it, written when the version wrote it) and each folder a
// folder (links never are); otherwise what else it holds.
std::string FolderHoldsOnlyTheVersion(const std::string& folder, const VersionWrote& wrote);

// A file the version wrote, found at another length (relative to the
// version folder).
struct OtherLength {
  std::string file;
  std::int64_t found = 0;
  std::int64_t written = 0;
};
// Why a version stays whose place holds its own files at another length
// (`lengths`) or what it did not write (`foreign`, the names as a list
// gives them, "" for none), in the words of every kind's refusal: each
// file with the length found and the length written, then
// "it holds what the version did not write: ...". "" when neither.
std::string NotOnlyTheVersion(const std::string& foreign, const std::vector<OtherLength>& lengths);
// Folder destination: the same of `folder`: "" when it holds nothing but
// what the version wrote, at the lengths it wrote.
std::string FolderRefusal(const std::string& folder, const VersionWrote& wrote);

// Folder destination: "" when `folder` (in one spelling) is a version of
// the set: one of `lines` (the set's version lines; others are passed by)
// names it, and it is a folder, no link, holding nothing but what that
// line's version wrote. Otherwise why it is not, and then nothing may be
// written into it or removed from it.
// `holds`, when given, is set to what else it holds where a line names it
// and only that keeps it from being the set's version.
std::string FolderIsOwnVersion(const std::vector<std::string>& lines, const std::string& folder,
                               std::string* holds = nullptr);

}  // namespace storage
