/*
 * Keeps file entries in a vector that is sized ahead of use. m_limit counts the room and
 * m_ItemCount counts the entries in use, and additem grows the vector by kStep when the count
 * reaches the limit. Each public member passes a label, a builder of its arguments and its body to
 * guarded. Names are lower-cased on the way in and before each comparison, so lookups ignore case.
 * Accessors act only for j in [0, ItemCount), while at checks against the vector's size and raises
 * error 9.
 */
#include "foundation/clsFileInfo.h"

#include "foundation/ErrorIn.h"
#include "foundation/MaskMatch.h"

namespace {
constexpr int kStep = 32;
}

// The vector starts with 33 slots, one more than the initial m_limit of 32.
clsFileInfo::clsFileInfo() : m_entries(kStep + 1) {}

// The count can be set past the room held; such an entry is a run-time
// failure of the member that asks for it, as with any array.
clsFileInfo::Entry& clsFileInfo::at(std::int16_t j) {
  if (j < 0 || static_cast<std::size_t>(j) >= m_entries.size()) Raise(9, "Subscript out of range");
  return m_entries[static_cast<std::size_t>(j)];
}

void clsFileInfo::additem(const std::string& nam, const platform::DateTime& oldD, const platform::DateTime& newD) {
  guarded(
      "clsFileInfo.additem(nam$,oldD,newD)",
      [&] {
        return Args {nam, oldD, newD};
      },
      [&] {
        if (m_ItemCount == m_limit) {
          // Growth past INT16_MAX is refused; for example, at a limit of 32736, adding 32 gives
          // 32768, which is above 32767, so error 6 is raised.
          if (m_limit + kStep > INT16_MAX) Raise(6, "Overflow");
          m_limit = static_cast<std::int16_t>(m_limit + kStep);
          // The vector is kept two slots above the limit; a limit of 64 gives 66 slots.
          m_entries.resize(static_cast<std::size_t>(m_limit) + 2);
        }
        Entry& e = at(m_ItemCount);
        e.name = maskmatch::LowerCase(nam);
        e.oldDate = oldD;
        e.newDate = newD;
        ++m_ItemCount;
      });
}

void clsFileInfo::RemoveItem(const std::string& nam) {
  guarded(
      "clsFileInfo.RemoveItem(nam$)", [&] { return Args {nam}; },
      [&] {
        const std::string key = maskmatch::LowerCase(nam);
        for (std::int16_t i = 0; i < m_ItemCount; ++i) {
          if (at(i).name != key) continue;
          // Later entries shift down one place in order. Only the first match is removed, and the
          // old last slot keeps its copy until it is written again.
          for (std::int16_t k = i; k + 1 < m_ItemCount; ++k) at(k) = at(static_cast<std::int16_t>(k + 1));
          --m_ItemCount;
          return;
        }
      });
}

bool clsFileInfo::Exists(const std::string& nam, std::int16_t& n) {
  bool result = false;
  guarded(
      "clsFileInfo.Exists(nam$,n%)",
      [&] {
        return Args {nam, n};
      },
      [&] {
        const std::string key = maskmatch::LowerCase(nam);
        // The loop runs on n itself, so when nothing matches, n ends equal to m_ItemCount.
        for (n = 0; n < m_ItemCount; ++n) {
          if (at(n).name == key) {
            result = true;
            return;
          }
        }
      });
  return result;
}

std::string clsFileInfo::Filename(std::int16_t j) {
  std::string result;
  guarded(
      "clsFileInfo.Filename(j%)", [&] { return Args {j}; },
      [&] {
        // inRange checks the count of entries rather than the room, so a slot past the count reads
        // as the default.
        if (inRange(j)) result = at(j).name;
      });
  return result;
}

platform::DateTime clsFileInfo::OldDate(std::int16_t j) {
  platform::DateTime result;
  guarded(
      "clsFileInfo.OldDate(j%)", [&] { return Args {j}; },
      [&] {
        if (inRange(j)) result = at(j).oldDate;
      });
  return result;
}

platform::DateTime clsFileInfo::NewDate(std::int16_t j) {
  platform::DateTime result;
  guarded(
      "clsFileInfo.NewDate(j%)", [&] { return Args {j}; },
      [&] {
        if (inRange(j)) result = at(j).newDate;
      });
  return result;
}

void clsFileInfo::Filename(std::int16_t j, const std::string& nam) {
  guarded(
      "clsFileInfo.Filename(j%,nam$)",
      [&] {
        return Args {j, nam};
      },
      [&] {
        if (inRange(j)) at(j).name = maskmatch::LowerCase(nam);
      });
}

void clsFileInfo::OldDate(std::int16_t j, const platform::DateTime& d) {
  guarded(
      "clsFileInfo.OldDate(j%,d)",
      [&] {
        return Args {j, d};
      },
      [&] {
        if (inRange(j)) at(j).oldDate = d;
      });
}

void clsFileInfo::NewDate(std::int16_t j, const platform::DateTime& d) {
  guarded(
      "clsFileInfo.NewDate(j%,d)",
      [&] {
        return Args {j, d};
      },
      [&] {
        if (inRange(j)) at(j).newDate = d;
      });
}
