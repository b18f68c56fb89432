// What a version wrote, read from its list for the proof a removal and a
// replacement go by: each path once with its length, found again, and the
// whole list held once.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/memory_limit.h"
#include "common/testenv.h"
#include "foundation/VersionLines.h"
#include "platform/FileOps.h"
#include "storage/VersionProof.h"

namespace {

using storage::VersionWrote;

// A file per upload, zipped: each file's archive at its length, the
// folders above them, an empty folder packed alone like a file; a path
// listed twice counts at its last length.
TEST(VersionProof, AListTellsEachFileAndFolderOnce) {
  const std::string line = "LAN|/bk/v|/bk/v/My_Backup.zip|2026-12-08 21:05:00|1|2|0|";
  const std::vector<modGeneral::ListedFile> rows = {
      {"/src/b.txt", 7}, {"/src/sub/a.txt", 3}, {"/src/empty/", 22}, {"/src/b.txt", 9}, {"/top.txt", 1}};
  VersionWrote w;
  ASSERT_EQ(storage::WhatListedVersionWrote(line, "/bk/v", rows, w), "");
  std::vector<std::pair<std::string, std::int64_t>> files;
  for (const auto& [path, size] : w.files) files.emplace_back(path, size);
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::int64_t>> {
                       {"src/b.txt.zip", 9}, {"src/empty.zip", 22}, {"src/sub/a.txt.zip", 3}, {"top.txt.zip", 1}}));
  EXPECT_EQ(std::vector<std::string>(w.folders.begin(), w.folders.end()),
            (std::vector<std::string> {"src", "src/sub"}));
  EXPECT_EQ(w.files.find("src/sub/a.txt.zip")->second, 3);
  EXPECT_TRUE(w.files.find("src/sub/a.txt") == w.files.end());
  EXPECT_EQ(w.folders.count("src/sub"), 1u);
  EXPECT_EQ(w.folders.count("src/su"), 0u);
}

// A list of 16 MB proves its version in little more than its size: its
// rows read packed, then what they wrote packed again, each folder once (a
// map of every path took twice as much).
TEST(VersionProof, AVersionsProofHoldsItsListOnce) {
  const std::string line = "LAN|/bk/v|/bk/v/My_Backup.zip|2026-12-08 21:05:00|1|0|0|";
  std::vector<modGeneral::ListedFile> files;
  for (size_t bytes = 0; bytes < (16u << 20);) {
    const size_t n = files.size();
    files.push_back({"/home/someone/Documents/projects/folder-" + std::to_string(n / 100) + "/a-file-of-the-set-" +
                         std::to_string(n) + ".txt",
                     static_cast<std::int64_t>(n % 5000)});
    bytes += files.back().path.size() + 7;
  }
  const size_t rows = files.size();
  const std::string text = modGeneral::VersionListText(files);
  std::vector<modGeneral::ListedFile>().swap(files);
  // Written here, not by the set writer, whose thread the child does not have.
  const std::string path = modGeneral::VersionListPath(line);
  ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
  ASSERT_EQ(platform::fileops::WriteWhole(path, text, 0600), 0);
  // Under AddressSanitizer each allocation carries red zones and a freed
  // block waits in quarantine: the bound there only keeps the proof from
  // holding the list many times over; the plain build checks it holds it
  // once.
#if defined(__SANITIZE_ADDRESS__)
  const rlim_t growth = 5 * text.size();
#else
  const rlim_t growth = 6 * text.size() / 5;
#endif
  EXPECT_TRUE(memorylimit::RunsWithin(growth, [&] {
    VersionWrote w;
    if (!storage::WhatVersionWrote(line, "/bk/v", w).empty()) ::_exit(4);
    if (w.files.size() != rows || w.folders.size() != 4 + (rows + 99) / 100) ::_exit(5);
    if (w.files.find("home/someone/Documents/projects/folder-0/a-file-of-the-set-7.txt")->second != 7) ::_exit(6);
  }));
}

}  // namespace
