#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/modHEX.h"
#include "common/testenv.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"

// Trees and checks of the runs that pack one archive per file: many files,
// which the run prepares side by side on its workers and stores in list
// order.
namespace perfiletest {

// Writes `count` files below `folder`, named f00.txt and on, of unlike
// sizes (a few bytes to more than one packing block) and contents; returns
// their paths in name order, the order of the run's list.
inline std::vector<std::string> WriteMany(const std::string& folder, int count) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    std::string text;
    const int lines = (i * 37) % 11 == 0 ? 9000 : (i * 53) % 400;
    for (int l = 0; l < lines; ++l) text += "file " + std::to_string(i) + " line " + std::to_string(l) + "\n";
    text += std::string(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 26));
    paths.push_back(folder + "/" + name);
    testenv::WriteFile(paths.back(), text);
  }
  return paths;
}

// The plain bytes of the one entry of a stored archive (deciphered first
// when `password` is given), as Info-ZIP unpacks them.
inline std::string Unpacked(const std::string& stored, const std::string& scratch, const std::string& password = "") {
  std::string zip = stored;
  if (!password.empty()) {
    zip = scratch + "/deciphered.zip";
    modHEX::DecryptFile(stored, zip, password);
  }
  std::string entries;
  EXPECT_EQ(testenv::Run("unzip -Z1 " + testenv::Quote(zip), &entries), 0) << stored;
  if (entries.empty()) return "(no entry)";
  entries.pop_back();
  std::string out;
  EXPECT_EQ(testenv::Run("unzip -p " + testenv::Quote(zip) + " " + testenv::Quote(entries), &out), 0) << stored;
  return out;
}

// The files of the set's last list below `folder`, in the list's order:
// the order a run stores them in.
inline std::vector<std::string> Listed(const std::string& set, const std::string& folder) {
  const std::string text = testenv::ReadFile(modGeneral::DataFolder() + "/" + set + ".lst");
  std::vector<std::string> out;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = text.substr(at, end - at);
    if (line.rfind(folder + "/", 0) == 0 && line.back() != '/') out.push_back(line);
  }
  return out;
}

// The sources a log names after `prefix`, in the order logged.
inline std::vector<std::string> Logged(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : log)
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

// The stored names of "Backing Up: working > target" lines, below `root`.
inline std::vector<std::string> Targets(const std::vector<std::string>& log, const std::string& root) {
  std::vector<std::string> out;
  for (const std::string& line : Logged(log, "Backing Up: ")) {
    const size_t arrow = line.find(" > ");
    const size_t at = arrow == std::string::npos ? std::string::npos : line.find(root, arrow);
    out.push_back(at == std::string::npos ? line : line.substr(at + root.size()));
  }
  return out;
}

}  // namespace perfiletest
