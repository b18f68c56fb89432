// Unpacking on worker threads: the tree, the messages, the questions and the
// statuses are those of one thread, a damaged entry fails alone, and no
// worker or temporary file is left behind.
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/modHEX.h"
#include "common/random_bytes.h"
#include "common/threads.h"
#include "unzip_support.h"

using namespace unzip_test;
using testthreads::Threads;
using testthreads::WorkersRunning;

namespace {

// Builds reproducible text of exactly `size` bytes from the six words below. The same seed always
// gives the same text, so a test can rebuild a file's expected contents. Words are appended until
// the text is at least `size` long, then it is cut back to `size`. A size of 0 gives an empty
// string.
std::string TextOfSize(size_t size, unsigned seed) {
  static const char* const words[] = {"quill ", "restore ", "version ", "entry ", "\n", "7 "};
  // Seeded per file, so each generated file differs but can be regenerated.
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) s += words[rng() % 6];
  // Trims the last word, which may overshoot the requested length.
  s.resize(size);
  return s;
}

// Modes of every file below root, by relative path.
std::map<std::string, mode_t> Modes(const std::string& root) {
  // Keyed by the relative path from Tree, so two unpack targets can be compared path by path.
  std::map<std::string, mode_t> out;
  for (const auto& [path, node] : Tree(root)) {
    // Zero-filled, so a path lstat cannot read gets mode 0.
    struct stat st {};
    ::lstat((root + "/" + path).c_str(), &st);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    out[path] = st.st_mode & 07777;
  }
  return out;
}

// Each test starts from the same archive of a fixed source tree under a fresh scratch folder.
class UnzipThreads : public testing::Test {
 protected:
  void SetUp() override {
    work = testenv::MakeScratchFolder("uzthreads");
    const std::string s = work + "/s";
    // Spreads 90 files over six folders, f0 to f5, by i % 6. Sizes are i * 997 % 40000, so i = 0
    // gives an empty file and i = 41 gives 40877 % 40000 = 877 bytes.
    for (int i = 0; i < 90; ++i)
      MakeFile(s + "/f" + std::to_string(i % 6) + "/file" + std::to_string(i) + ".txt",
               TextOfSize(static_cast<size_t>(i) * 997 % 40000, static_cast<unsigned>(i)));
    MakeFile(s + "/empty", "");
    MakeFile(s + "/one", "1");
    // Three MiB of random bytes followed by one MiB of text: 4 MiB in all.
    MakeFile(s + "/big.bin", testdata::RandomBytes(3 << 20, 3) + TextOfSize(1 << 20, 4));
    MakeFile(s + "/noise.bin", testdata::RandomBytes(200000, 5));  // stored: it does not pack
    MakeFile(s + "/run.sh", "#!/bin/sh\n");
    ::chmod((s + "/run.sh").c_str(), 0750);
    zip = work + "/tree.zip";
    std::string out;
    // Names in sorted order, whatever order the file system lists them in:
    // f1/file1.txt is asked about before f3/file3.txt.
    ASSERT_EQ(Sh("cd " + Quote(s) + " && find . -mindepth 1 | LC_ALL=C sort | zip -q " + Quote(zip) + " -@", &out), 0)
        << out;
  }
  // Drops any fault injected by a test, such as the ENOSPC on f2, so it cannot reach the next
  // test.
  void TearDown() override { platform::fileops::ClearFaults(); }

  std::string work, zip;
};

TEST_F(UnzipThreads, OneThreadAndEightGiveTheSameTreeMessagesAndQuestions) {
  // What one unpack produced, gathered so the one-thread and eight-thread runs can be compared
  // field by field.
  struct Result {
    std::map<std::string, Node> tree;
    std::map<std::string, mode_t> modes;
    std::vector<std::string> messages;
    std::vector<std::string> asked;
    // Starts at -1, so a status that was never read cannot pass as 0.
    int status = -1;
    int peakWorkers = 0;  // seen while the files were asked about
  };
  auto unpack = [&](int threads) {
    // Lives until the lambda returns, so Unzip and the worker check below both run under this
    // thread count.
    Threads t(threads);
    Result r;
    // Each call gets its own folder. The messages are rewritten below so that the two folders'
    // paths do not make them differ.
    const std::string target = testenv::MakeScratchFolder("uzt-out");
    // Two files there already: the first is kept, the second replaced.
    MakeFile(target + "/f1/file1.txt", "old one");
    MakeFile(target + "/f3/file3.txt", "old three");
    // The kept file's time is its own, not the archive's: the same in both
    // runs, however long the first one takes.
    const struct utimbuf kept { 1600000000, 1600000000 };
    ::utime((target + "/f1/file1.txt").c_str(), &kept);
    Unpack u(zip, target);
    u.unzip.PromptToOverwrite(true);
    // Records each path with the target prefix cut off, so both runs record the same names. It
    // samples the worker count at each question.
    u.unzip.OverwritePrompt = [&](const std::string& file, std::int32_t& response) {
      r.asked.push_back(file.substr(target.size()));
      r.peakWorkers = std::max(r.peakWorkers, WorkersRunning());
      // The first question gets one answer and every later one another. With the two files made
      // above, that gives the one kept and one replaced file.
      response = r.asked.size() == 1 ? 100 : 102;
    };
    u.unzip.Unzip();
    // Checked right after Unzip returns: every worker must already have ended.
    EXPECT_EQ(WorkersRunning(), 0) << "no worker left";
    r.status = u.unzip.LastStatus();
    r.tree = Tree(target);
    r.modes = Modes(target);
    // `m` is taken by value so it can be edited.
    for (std::string m : u.messages) {
      // Replaces every occurrence of the target path with "~". Each search restarts from the
      // beginning, and it ends because "~" never contains the target path.
      for (size_t at; (at = m.find(target)) != std::string::npos;) m.replace(at, target.size(), "~");
      r.messages.push_back(m);
    }
    return r;
  };
  const Result one = unpack(1);
  const Result eight = unpack(8);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(eight.status, one.status);
  ExpectSameTree(eight.tree, one.tree);
  // Each path of the one-thread run must exist with the same mode in the eight-thread run. The
  // size check below catches any extra paths in the eight-thread run.
  for (const auto& [path, mode] : one.modes) {
    ASSERT_EQ(eight.modes.count(path), 1u) << path;
    EXPECT_EQ(eight.modes.at(path), mode) << path;
  }
  EXPECT_EQ(eight.modes.size(), one.modes.size());
  EXPECT_EQ(eight.messages, one.messages);
  EXPECT_EQ(eight.asked, one.asked);
  // With one thread no worker runs while a question is asked. With eight, all eight are running
  // then.
  EXPECT_EQ(one.peakWorkers, 0);
  EXPECT_EQ(eight.peakWorkers, 8);
  // Exactly the two files made beforehand are asked about.
  ASSERT_EQ(one.asked.size(), 2u);
  EXPECT_EQ(eight.tree.at("f1/file1.txt").data, "old one");
  // The replaced file holds the archive's version. file3 is i = 3, so its size is 3 * 997 % 40000
  // = 2991 and its seed is 3.
  EXPECT_EQ(eight.tree.at("f3/file3.txt").data, TextOfSize(3 * 997, 3));
  EXPECT_EQ(eight.tree.at("big.bin").data, testdata::RandomBytes(3 << 20, 3) + TextOfSize(1 << 20, 4));
  EXPECT_EQ(eight.modes.at("run.sh"), 0750u);
}

TEST_F(UnzipThreads, DamagedEntriesFailAloneAndLeaveNoTemporary) {
  // Entries 10 and 40 get a flipped byte; an old copy of each stays.
  std::string listing;
  // unzip -Z1 prints one entry name per line, in archive order. That order gives the entry indices
  // that Fixture flips.
  ASSERT_EQ(Sh("unzip -Z1 " + Quote(zip), &listing), 0);
  std::vector<std::string> names;
  // Splits the listing on newlines. Text after the last newline is not taken.
  for (size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1)
    names.push_back(listing.substr(at, end - at));
  Fixture("flip " + Quote(zip) + " 10");
  Fixture("flip " + Quote(zip) + " 40");
  Threads t(8);
  const std::string target = testenv::MakeScratchFolder("uzt-dmg");
  // The source tree serves as the reference: what an undamaged unpack must equal.
  auto reference = Tree(work + "/s");
  Unpack u(zip, target);
  // Overwrites without asking, so no prompt is needed.
  u.unzip.OverwriteExisting(true);
  EXPECT_FALSE(u.unzip.Unzip());
  EXPECT_EQ(WorkersRunning(), 0);
  EXPECT_EQ(u.unzip.LastStatus(), 2) << u.AllMessages();
  auto got = Tree(target);
  for (const auto& [path, node] : reference) {
    if (node.type != 'f') continue;
    // The entry's position in the listing. A path that is not listed gets names.size(), which
    // counts as undamaged.
    const auto index = std::find(names.begin(), names.end(), path) - names.begin();
    const bool damaged = index == 10 || index == 40;
    SCOPED_TRACE(path);
    if (damaged) {
      EXPECT_EQ(got.count(path), 0u);
      // A damaged entry must be absent and also named in the messages.
      EXPECT_NE(u.AllMessages().find(path), std::string::npos);
    } else {
      ASSERT_EQ(got.count(path), 1u);
      EXPECT_TRUE(got.at(path) == node);
    }
  }
  // Every path in the target must exist in the source. An extra one is a leftover temporary file.
  for (const auto& [path, node] : got) EXPECT_EQ(reference.count(path), 1u) << "a temporary stayed: " << path;
}

TEST(UnzipThreadsLies, EntriesWhoseHeadersLieFailAloneOnEveryThreadCount) {
  // Sizes and CRCs that do not fit the data, in both headers of each entry;
  // Info-ZIP's unzip gives the same status.
  const std::string work = testenv::MakeScratchFolder("uzt-lie");
  const std::string zip = work + "/lie.zip";
  Fixture("lie " + Quote(zip));
  // Info-ZIP's unzip serves as the reference. Its exit status must be 2, and what it extracts into
  // "theirs" is the expected content of the good entries.
  EXPECT_EQ(Sh("unzip -qq -o " + Quote(zip) + " -d " + Quote(work + "/theirs") + " >/dev/null 2>&1"), 2);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    const std::string target = testenv::MakeScratchFolder("uzt-lie-out");
    // An existing copy of a lying entry, which must survive the failed overwrite.
    MakeFile(target + "/crc.txt", "the old copy");
    Unpack u(zip, target);
    u.unzip.OverwriteExisting(true);
    EXPECT_FALSE(u.unzip.Unzip());
    EXPECT_EQ(u.unzip.LastStatus(), 2);
    // Only the old crc.txt and the two good entries may be present: no part of a lying entry and
    // no temporary.
    EXPECT_EQ(Paths(Tree(target)), (std::vector<std::string> {"crc.txt", "good.txt", "stored.bin"}));
    EXPECT_EQ(testenv::ReadFile(target + "/crc.txt"), "the old copy");
    EXPECT_EQ(testenv::ReadFile(target + "/good.txt"), testenv::ReadFile(work + "/theirs/good.txt"));
    EXPECT_EQ(testenv::ReadFile(target + "/stored.bin"), testenv::ReadFile(work + "/theirs/stored.bin"));
    for (const char* name : {"big.txt", "small.txt", "crc.txt", "crc.bin"})
      EXPECT_NE(u.AllMessages().find(std::string("error: ") + name), std::string::npos) << name << u.AllMessages();
    // Each lie is named as what it is, however the entry was inflated.
    for (const char* line : {"error: big.txt: wrong length", "error: small.txt: wrong length",
                             "error: crc.txt: CRC error", "error: crc.bin: CRC error"})
      EXPECT_NE(u.AllMessages().find(line), std::string::npos) << line << u.AllMessages();
  }
}

TEST_F(UnzipThreads, ACancelKeepsEveryFileBeforeItAndNoneAfter) {
  Threads t(8);
  // Cancels at the 2nd, 30th and 80th started entry under the same eight threads.
  for (int at : {2, 30, 80}) {
    SCOPED_TRACE(at);
    const std::string target = testenv::MakeScratchFolder("uzt-cancel");
    Unpack u(zip, target);
    std::vector<std::string> started;
    u.unzip.FileStarting = [&](const std::string& file, bool& cancel) {
      started.push_back(file);
      // Sets `cancel` only on the at-th start. Every earlier call leaves it false.
      cancel = static_cast<int>(started.size()) == at;
    };
    EXPECT_FALSE(u.unzip.Unzip());
    EXPECT_EQ(WorkersRunning(), 0);
    EXPECT_EQ(u.unzip.LastStatus(), 80);
    auto got = Tree(target);
    std::vector<std::string> files;
    for (const auto& [path, node] : got)
      if (node.type == 'f') files.push_back(path);
    std::vector<std::string> expected;
    // Every started entry except the last, which is the cancelled one, whose name does not end in
    // '/'. Names ending in '/' are directory entries. The list is sorted to match Tree's order.
    for (size_t i = 0; i + 1 < started.size(); ++i)
      if (started[i].back() != '/') expected.push_back(started[i]);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
  }
}

TEST_F(UnzipThreads, AFullDiskFailsOnlyTheFilesItStops) {
  Threads t(8);
  const std::string target = testenv::MakeScratchFolder("uzt-full");
  // Makes every write under target/f2 fail with ENOSPC, so the files of f2 fail and all others
  // must still be written.
  platform::fileops::InjectFault("write", target + "/f2", ENOSPC);
  Unpack u(zip, target);
  EXPECT_FALSE(u.unzip.Unzip());
  EXPECT_EQ(u.unzip.LastStatus(), 50);
  auto got = Tree(target);
  for (const auto& [path, node] : Tree(work + "/s")) {
    if (node.type != 'f') continue;
    // rfind(prefix, 0) == 0 tests whether the path starts with "f2/".
    EXPECT_EQ(got.count(path), path.rfind("f2/", 0) == 0 ? 0u : 1u) << path;
  }
  for (const auto& [path, node] : got)
    EXPECT_TRUE(path == "f2" || path.rfind("f2/", 0) != 0) << "a temporary stayed: " << path;
}

TEST_F(UnzipThreads, AnEncipheredArchiveReadInPlaceUnpacksAsThePlainOneOnEveryThreadCount) {
  // A flipped byte in the enciphered data of big.bin spoils that entry only.
  const std::string bf = zip + ".bf";
  modHEX::EncryptFile(zip, bf, "pass word");
  const std::string plainBytes = testenv::ReadFile(zip);
  // The first "big.bin" in the plain archive. An offset 200000 bytes past it lies in big.bin's 4
  // MiB entry, as the comment above says.
  const std::string::size_type bigAt = plainBytes.find("big.bin");
  ASSERT_NE(bigAt, std::string::npos);
  const std::string damaged = work + "/damaged.zip.bf";
  std::string spoilt = testenv::ReadFile(bf);
  // Flips one bit at that position in the enciphered image, shifted by 12 bytes.
  spoilt[12 + bigAt + 200000] ^= 0x40;
  testenv::WriteFile(damaged, spoilt);
  ::unlink(zip.c_str());
  const auto reference = Tree(work + "/s");
  for (int threads : {1, 8}) {
    for (const std::string& image : {bf, damaged}) {
      SCOPED_TRACE(std::to_string(threads) + " " + image);
      Threads t(threads);
      const std::string target = testenv::MakeScratchFolder("uzt-bf");
      platform::Failure failure;
      // Yields null on failure and fills failure.what, which the assertion below prints.
      const auto plain = modHEX::DecipheringReader::Open(image, "pass word", failure);
      ASSERT_TRUE(plain) << failure.what;
      Unpack u(image, target);
      // All reads of the archive go through the deciphering reader in place, not through the file
      // at `image`.
      u.unzip.Reader(&plain->Archive());
      u.unzip.Unzip();
      EXPECT_EQ(WorkersRunning(), 0);
      auto expected = reference;
      if (image == damaged) {
        EXPECT_EQ(u.unzip.LastStatus(), 2) << u.AllMessages();
        EXPECT_NE(u.AllMessages().find("error: big.bin"), std::string::npos) << u.AllMessages();
        expected.erase("big.bin");
      } else {
        EXPECT_EQ(u.unzip.LastStatus(), 0) << u.AllMessages();
      }
      ExpectSameTree(Tree(target), expected);
    }
  }
  // Nothing was written beside the enciphered archives.
  std::vector<std::string> beside;
  // Lists the work folder after every run, to catch anything written beside the images.
  for (const auto& e : std::filesystem::directory_iterator(work)) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string> {"damaged.zip.bf", "s", "tree.zip.bf"}));
}

TEST_F(UnzipThreads, AnArchiveReaderThatFailsIsReportedAsTheFileWouldBe) {
  // Fails every read that touches 16 bytes from a given offset: in the
  // central directory the archive cannot be opened; in an entry's data only
  // that entry fails.
  struct Failing final : archive::ArchiveReader {
    std::string bytes;
    std::uint64_t from = 0;
    std::uint64_t Size() const override { return bytes.size(); }
    std::int64_t ReadAt(std::uint64_t offset, void* out, std::size_t size) const override {
      // Fails any read whose range [offset, offset + size) overlaps [from, from + 16). With from =
      // 100, a 10-byte read at 90 ends at 99 and passes, while an 11-byte read at 90 fails.
      if (offset < from + 16 && offset + size > from) return -1;
      if (offset >= bytes.size()) return 0;
      // Clamps the read to the bytes left, so a short read returns fewer bytes than asked.
      size = std::min<std::size_t>(size, bytes.size() - offset);
      std::copy_n(bytes.data() + offset, size, static_cast<char*>(out));
      return static_cast<std::int64_t>(size);
    }
  };
  Failing r;
  r.bytes = testenv::ReadFile(zip);
  const std::uint64_t bigAt = r.bytes.find("big.bin");
  for (int threads : {1, 8}) {
    Threads t(threads);
    SCOPED_TRACE(threads);
    // The same reader serves both thread counts, so `from` is reset on each pass.
    r.from = r.bytes.size() - 10;  // the end record
    {
      Unpack u(zip, testenv::MakeScratchFolder("uzt-fail"));
      u.unzip.Reader(&r);
      EXPECT_FALSE(u.unzip.Unzip());
      EXPECT_EQ(u.unzip.LastStatus(), 9) << u.AllMessages();
    }
    // With the failure inside big.bin's data, the archive opens and only big.bin fails.
    r.from = bigAt + 100000;  // inside big.bin's data
    const std::string target = testenv::MakeScratchFolder("uzt-fail");
    Unpack u(zip, target);
    u.unzip.Reader(&r);
    EXPECT_FALSE(u.unzip.Unzip());
    EXPECT_EQ(WorkersRunning(), 0);
    EXPECT_EQ(u.unzip.LastStatus(), 2) << u.AllMessages();
    EXPECT_NE(u.AllMessages().find("error: big.bin"), std::string::npos) << u.AllMessages();
    auto expected = Tree(work + "/s");
    expected.erase("big.bin");
    ExpectSameTree(Tree(target), expected);
  }
}

}  // namespace
