#pragma once
// Time stamps with English month names whatever the machine's locale.

#include <string>

#include "engine/TimeStampName.h"

namespace timestamptest {

// English month names for the life of the object; the system locale's after.
class EnglishMonthNames {
 public:
  EnglishMonthNames() {
    engine::SetMonthNameSource([](int m) {
      static const char* names[] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
      return std::string(names[m - 1]);
    });
  }
  ~EnglishMonthNames() { engine::SetMonthNameSource({}); }
  EnglishMonthNames(const EnglishMonthNames&) = delete;
  EnglishMonthNames& operator=(const EnglishMonthNames&) = delete;
};

}  // namespace timestamptest
