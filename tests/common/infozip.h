#pragma once

// Checks of our archives with Info-ZIP's own tools.
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/testenv.h"

namespace infozip {

// Runs an Info-ZIP command line in a UTF-8 locale, output and errors together.
inline int Tool(const std::string& args, std::string* out = nullptr) {
  return testenv::Run("LC_ALL=C.UTF-8 " + args + " 2>&1", out);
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
