#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

// A growable list of file names, each with an old and a new date, numbered
// from 0. Names are kept in lower case and looked up in lower case. Room grows
// in steps of 32 up to 32736 entries; an entry beyond that is refused.
class clsFileInfo {
 public:
  clsFileInfo();

  // Setting the count changes only the number, not the entries.
  std::int16_t ItemCount() const { return m_ItemCount; }
  void ItemCount(std::int16_t value) { m_ItemCount = value; }

  void additem(const std::string& nam, const platform::DateTime& oldD, const platform::DateTime& newD);
  void RemoveItem(const std::string& nam);
  // True and n = the first entry named nam (in lower case); else False and
  // n = ItemCount.
  bool Exists(const std::string& nam, std::int16_t& n);

  // An entry's fields; out of range: "" or the zero date (1899-12-30 00:00:00).
  std::string Filename(std::int16_t j);
  platform::DateTime OldDate(std::int16_t j);
  platform::DateTime NewDate(std::int16_t j);
  // Out of range: nothing.
  void Filename(std::int16_t j, const std::string& nam);
  void OldDate(std::int16_t j, const platform::DateTime& d);
  void NewDate(std::int16_t j, const platform::DateTime& d);

 private:
  struct Entry {
    std::string name;
    platform::DateTime oldDate;
    platform::DateTime newDate;
  };
  bool inRange(std::int16_t j) const { return j >= 0 && j < m_ItemCount; }
  Entry& at(std::int16_t j);

  std::int16_t m_ItemCount = 0;
  std::int16_t m_limit = 32;
  std::vector<Entry> m_entries;
};
