#pragma once
// Helpers shared by the unzip tests: the fixture script, a whole-tree
// snapshot to compare unpacked folders and a clsUnzip run with its messages.

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs_helpers.h"
#include "common/testenv.h"
#include "platform/FileOps.h"
#include "restore/clsUnzip.h"

namespace unzip_test {

using testenv::Quote;

using testfs::MakeFile;
using testfs::Sh;

inline std::string FixtureScript() { return std::string(QUILLON_FIXTURES) + "/zip_fixtures.py"; }

inline void Fixture(const std::string& args) {
  std::string out;
  ASSERT_EQ(Sh("/usr/bin/python3 " + Quote(FixtureScript()) + " " + args, &out), 0) << out;
}

struct Node {
  char type = '?';   // 'f' file, 'd' folder, 'l' link
  std::string data;  // file bytes or link target
  time_t mtime = 0;
  bool operator==(const Node& o) const { return type == o.type && data == o.data; }
};

// Every path below root (relative, "/"-separated) with what it holds.
inline void Snapshot(const std::string& root, const std::string& rel, std::map<std::string, Node>& out) {
  std::vector<platform::fileops::Entry> entries;
  platform::fileops::ListFolder(rel.empty() ? root : root + "/" + rel, entries);
  for (const auto& e : entries) {
    std::string r = rel.empty() ? e.name : rel + "/" + e.name;
    std::string full = root + "/" + r;
    struct stat st {};
    ::lstat(full.c_str(), &st);
    Node n;
    n.mtime = st.st_mtime;
    if (S_ISLNK(st.st_mode)) {
      n.type = 'l';
      char buf[4096];
      ssize_t len = ::readlink(full.c_str(), buf, sizeof buf);
      if (len > 0) n.data.assign(buf, static_cast<size_t>(len));
    } else if (S_ISDIR(st.st_mode)) {
      n.type = 'd';
      Snapshot(root, r, out);
    } else {
      n.type = 'f';
      n.data = testenv::ReadFile(full);
    }
    out[r] = n;
  }
}

inline std::map<std::string, Node> Tree(const std::string& root) {
  std::map<std::string, Node> out;
  Snapshot(root, "", out);
  return out;
}

inline std::vector<std::string> Paths(const std::map<std::string, Node>& tree) {
  std::vector<std::string> out;
  for (const auto& [k, v] : tree) out.push_back(k);
  return out;
}

// Same paths, kinds and bytes, and times within the archive's two seconds.
inline void ExpectSameTree(const std::map<std::string, Node>& ours, const std::map<std::string, Node>& theirs) {
  EXPECT_EQ(Paths(ours), Paths(theirs));
  for (const auto& [path, node] : theirs) {
    auto it = ours.find(path);
    if (it == ours.end()) continue;
    EXPECT_TRUE(it->second == node) << path;
    if (node.type != 'l') {
      EXPECT_LE(std::llabs(static_cast<long long>(it->second.mtime - node.mtime)), 2) << path;
    }
  }
}

// A clsUnzip run with its messages collected.
struct Unpack {
  clsUnzip unzip;
  std::vector<std::string> messages;

  Unpack(const std::string& zip, const std::string& folder, bool useFolderNames = true) {
    unzip.ZipFile(zip);
    unzip.UnzipFolder(folder);
    unzip.UseFolderNames(useFolderNames);
    unzip.UnzipMessage = [this](std::int32_t, const std::string& m) { messages.push_back(m); };
  }
  std::string AllMessages() const {
    std::string all;
    for (const auto& m : messages) all += m;
    return all;
  }
};

}  // namespace unzip_test
