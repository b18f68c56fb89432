#pragma once

// Checks of our archives with Info-ZIP's own tools.
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/fs_helpers.h"
#include "common/testenv.h"

namespace infozip {

// Runs an Info-ZIP command line in a UTF-8 locale, output and errors together.
inline int Tool(const std::string& args, std::string* out = nullptr) { return testfs::Sh(args, out); }

// The bytes of one entry as `unzip -p` gives them.
inline std::string Unpacked(const std::string& zip, const std::string& entry) {
  std::string out;
  EXPECT_EQ(testenv::Run("unzip -p " + testenv::Quote(zip) + " " + testenv::Quote(entry), &out), 0) << entry;
  return out;
}

// The entry names `unzip -Z1` lists.
inline std::set<std::string> Names(const std::string& zip) {
  std::string out;
  EXPECT_EQ(Tool("unzip -Z1 " + testenv::Quote(zip), &out), 0) << out;
  std::set<std::string> names;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.insert(line);
  return names;
}

// `unzip -t` finds every entry sound.
inline void ExpectTestsClean(const std::string& zip) {
  std::string out;
  EXPECT_EQ(Tool("unzip -t " + testenv::Quote(zip), &out), 0) << out;
}

}  // namespace infozip
