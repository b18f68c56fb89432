#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"

// One directory entry as a listing reports it.
struct cDirItem {
  bool ReadOnly = false;    // attribute bit 0x1
  bool Hidden = false;      // 0x2
  bool System = false;      // 0x4
  bool Directory = false;   // 0x10
  bool Archive = false;     // 0x20
  bool Normal = false;      // 0x80
  bool Temporary = false;   // 0x100
  bool Compressed = false;  // 0x800
  bool Offline = false;     // 0x1000
  platform::DateTime CreationTime;
  platform::DateTime LastAccessTime;
  platform::DateTime LastWriteTime;
  std::int64_t FileSize = 0;
  std::string Filename;
};

// Directory entries kept in the order added, each under its file name as the
// key (exact bytes: Linux names differ by case).
class cDirList {
 public:
  // Adds an entry built from an attribute word; false (and nothing added)
  // when an entry is already held under Filename.
  bool Add(std::uint32_t Attributes, const platform::DateTime& CreationTime, const platform::DateTime& LastAccessTime,
           const platform::DateTime& LastWriteTime, std::int64_t FileSize, const std::string& Filename);
  void Clear();
  // By position, from 1 as the collection counts; nullptr when out of range.
  const cDirItem* Item(std::size_t index) const;
  // By key; nullptr when no entry has that name.
  const cDirItem* Item(std::string_view key) const;
  std::size_t Count() const { return m_items.size(); }

  // NewEnum: the entries in the order added.
  std::vector<cDirItem>::const_iterator begin() const { return m_items.begin(); }
  std::vector<cDirItem>::const_iterator end() const { return m_items.end(); }

 private:
  std::vector<cDirItem> m_items;
  std::unordered_map<std::string, std::size_t> m_index;
};
