/*
 * Builds and queries a directory listing. Add turns the attribute word into flags, appends the
 * entry to m_items and records its position in m_index under the exact file name. Item finds an
 * entry either by 1-based position or by name through that index. Clear empties both containers so
 * the index keeps matching the vector.
 */
#include "foundation/cDirList.h"

bool cDirList::Add(std::uint32_t Attributes, const platform::DateTime& CreationTime,
                   const platform::DateTime& LastAccessTime, const platform::DateTime& LastWriteTime,
                   std::int64_t FileSize, const std::string& Filename) {
  // A duplicate name is refused before anything changes, so each name maps to exactly one entry.
  if (m_index.count(Filename)) return false;
  cDirItem item;
  item.ReadOnly = Attributes & 0x1;
  item.Hidden = Attributes & 0x2;
  item.System = Attributes & 0x4;
  item.Directory = Attributes & 0x10;
  item.Archive = Attributes & 0x20;
  item.Normal = Attributes & 0x80;
  item.Temporary = Attributes & 0x100;
  item.Compressed = Attributes & 0x800;
  item.Offline = Attributes & 0x1000;
  item.CreationTime = CreationTime;
  item.LastAccessTime = LastAccessTime;
  item.LastWriteTime = LastWriteTime;
  item.FileSize = FileSize;
  item.Filename = Filename;
  // The index is recorded before push_back because size() is then the new entry's 0-based slot;
  // for example, the third entry gets 2.
  m_index.emplace(Filename, m_items.size());
  m_items.push_back(std::move(item));
  return true;
}

void cDirList::Clear() {
  m_items.clear();
  m_index.clear();
}

const cDirItem* cDirList::Item(std::size_t index) const {
  if (index < 1 || index > m_items.size()) return nullptr;
  // Position 1 is m_items[0], and position 0 gives nullptr.
  return &m_items[index - 1];
}

const cDirItem* cDirList::Item(std::string_view key) const {
  auto it = m_index.find(std::string(key));
  return it == m_index.end() ? nullptr : &m_items[it->second];
}
