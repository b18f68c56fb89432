// Round trips: a tree backed up by real backup runs in every packing and
// cipher mode, then restored from the picker's row into a new folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include "common/fs_helpers.h"
#include "common/infozip.h"
#include "common/random_bytes.h"
#include "engine/run_support.h"
#include "foundation/VersionLines.h"
#include "foundation/modRegistry.h"
#include "ftp/ftp_support.h"
#include "platform/TextUtil.h"
#include "restore_support.h"

namespace {

class RoundTrip : public runtest::RunFixture {
 protected:
  // Nested folders, an empty file, a blank and a non-UTF-8 byte in names,
  // and 1 MB of random bytes.
  void AddAwkwardFiles() {
    testenv::Run("mkdir -p " + testenv::Quote(m_src + "/one/two/three"));
    testenv::WriteFile(m_src + "/one/two/three/empty.txt", "");
    testenv::WriteFile(m_src + "/one/with blank.txt", "blank in the name");
    testenv::WriteFile(m_src + "/one/caf\xe9.txt", "latin-1 name");
    testenv::WriteFile(m_src + "/one/two/random.bin", testdata::RandomBytes(1 << 20, 7));
  }

  // The set in one packing and cipher mode, with a destination folder of
  // its own named by `tag`.
  void InstallSetIn(int compression, int protect, const std::string& tag) {
    runtest::SetPlan plan = BasicSet(Dest("dest" + tag));
    plan.compression = compression;
    plan.protect = protect;
    runtest::InstallSet(plan);
  }
};

// Bytes allocated to a file, against its length.
std::int64_t Allocated(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

// 18 MiB and a few bytes, mostly holes: 4 KiB of data at 1 MiB, at 100
// bytes past 5 MiB (across two blocks) and at 10 MiB, so holes lie across
// every 4 MiB boundary and at the end, out of line with whatever pieces a
// restore writes in.
::testing::AssertionResult WriteHoledFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return ::testing::AssertionFailure() << "open " << path << ": " << std::strerror(errno);
  const std::string data(4096, 'd');
  bool written = true;
  for (off_t at : {off_t {1} << 20, (off_t {5} << 20) + 100, off_t {10} << 20})
    written = written && ::pwrite(fd, data.data(), data.size(), at) == static_cast<ssize_t>(data.size());
  const bool sized = written && ::ftruncate(fd, (18 << 20) + 7) == 0;
  ::close(fd);
  if (!written) return ::testing::AssertionFailure() << "pwrite " << path;
  if (!sized) return ::testing::AssertionFailure() << "ftruncate " << path;
  return ::testing::AssertionSuccess();
}

// A file below the tree with the mode and time it is given.
struct StampedFile {
  std::string rel;
  mode_t mode;
  time_t mtime;
};

::testing::AssertionResult GiveModeAndTime(const std::string& path, mode_t mode, time_t mtime) {
  if (::chmod(path.c_str(), mode) != 0) return ::testing::AssertionFailure() << "chmod " << path;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return ::testing::AssertionFailure() << "utimensat " << path;
  return ::testing::AssertionSuccess();
}

// The tree comes back byte for byte, a sparse file with no more allocated
// than its source. Empty folders
// included: restored to a new folder and in place, each comes back with its
// mode and time, and Info-ZIP's unzip makes them from the archives as they
// lie in the version.
TEST_F(RoundTrip, EveryModeRestoresTheTreeAsItWas) {
  AddAwkwardFiles();
  restore_test::AddEmptyFolders(m_src);
  const std::string moved = m_base + "/moved";
  const std::string sparse = m_src + "/one/sparse.img";
  ASSERT_TRUE(WriteHoledFile(sparse));
  const bool holes = Allocated(sparse) < (1 << 20);
  int n = 0;
  for (int compression : {0, 1, 2}) {
    for (int protect : {0, 1}) {
      SCOPED_TRACE("Compression " + std::to_string(compression) + " ProtectData " + std::to_string(protect));
      const std::string tag = std::to_string(++n);
      InstallSetIn(compression, protect, tag);
      Run();
      ASSERT_TRUE(lastRunOK) << lastStatusText << " " << lastCopyErrors;

      auto r = restore_test::NewestVersionRequest("Docs", m_base + "/new" + tag);
      ASSERT_TRUE(r);
      restore_test::WindowlessRestore restoring;
      restoring.Run(*r);
      EXPECT_EQ(restoring.status, "Done!");
      const std::string restored = r->NewFolder + "/" + restore_test::Rest(m_src);
      EXPECT_EQ(testenv::Run("diff -r " + testenv::Quote(m_src) + " " + testenv::Quote(restored)), 0);
      restore_test::ExpectEmptyFolders(restored);
      if (holes) {
        EXPECT_LE(Allocated(restored + "/one/sparse.img"), Allocated(sparse));
      }
      EXPECT_TRUE(restoring.noFolderLeft);

      // In place, with the tree gone.
      ASSERT_EQ(::rename(m_src.c_str(), moved.c_str()), 0);
      r->NewFolder.clear();
      restore_test::WindowlessRestore inPlace;
      inPlace.Run(*r);
      EXPECT_EQ(inPlace.status, "Done!");
      EXPECT_EQ(testenv::Run("diff -r " + testenv::Quote(moved) + " " + testenv::Quote(m_src)), 0);
      if (holes) {
        EXPECT_LE(Allocated(m_src + "/one/sparse.img"), Allocated(moved + "/one/sparse.img"));
      }
      restore_test::ExpectEmptyFolders(m_src);
      ASSERT_EQ(testenv::Run("rm -rf " + testenv::Quote(m_src)), 0);
      ASSERT_EQ(::rename(moved.c_str(), m_src.c_str()), 0);

      if (protect == 0 && compression != 0) {
        const std::string unzipped = m_base + "/unzipped" + tag;
        for (const auto& f : restore_test::kEmptyFolders) {
          const std::string archive = compression == 1 ? r->Version.folder + "/" + r->ArchiveName
                                                       : r->Version.folder + m_src + "/" + f.rel + ".zip";
          std::string out;
          ASSERT_EQ(infozip::Tool("unzip -o -q " + testenv::Quote(archive) + " -d " + testenv::Quote(unzipped), &out),
                    0)
              << out;
        }
        restore_test::ExpectEmptyFolders(unzipped + m_src);
      }
    }
  }
}

// A name may hold any byte but NUL and "/", and a file is its mode and time
// as much as its bytes: every mode gives all of them back (setuid only from
// archives: a plain copy keeps the permission bits). A name no file list
// can hold is left out and reported; the rest is delivered and keeps its
// version line.
TEST_F(RoundTrip, NamesModesAndTimesComeBackInEveryMode) {
  const std::vector<StampedFile> files = {
      {"ctl/tab\there", 0600, 1700000001},       {"ctl/one\x01two", 0750, 157766401},  // 1975, an odd second
      {"ctl/esc\x1b[31m", 0444, 4431067201},                                           // 2110
      {"ctl/del\x7f", 04755, 2210000001},                                              // 2040
      {"ctl/back\\..\\slash", 0640, 1700000003},
  };
  testenv::Run("mkdir -p " + testenv::Quote(m_src + "/ctl"));
  for (const StampedFile& f : files) {
    const std::string path = m_src + "/" + f.rel;
    testenv::WriteFile(path, f.rel);
    ASSERT_TRUE(GiveModeAndTime(path, f.mode, f.mtime));
  }
  testenv::WriteFile(m_src + "/ctl/line\nbreak", "left out");
  int n = 0;
  for (int compression : {0, 1, 2}) {
    for (int protect : {0, 1}) {
      SCOPED_TRACE("Compression " + std::to_string(compression) + " ProtectData " + std::to_string(protect));
      const std::string tag = std::to_string(++n);
      InstallSetIn(compression, protect, tag);
      sink = runtest::RecordingSink {};
      Run();
      EXPECT_FALSE(lastRunOK);
      for (const auto& line : sink.lines)
        for (char ch : line) EXPECT_FALSE((ch > 0 && ch < 0x20) || ch == 0x7F) << line;
      EXPECT_NE(runtest::StoredStatus("Docs").find("could not be read (first: " + m_src +
                                                   "/ctl/line\\x0abreak: the name holds a line break"),
                std::string::npos)
          << runtest::StoredStatus("Docs");

      const auto r = restore_test::NewestVersionRequest("Docs", m_base + "/new" + tag);
      ASSERT_TRUE(r);
      restore_test::WindowlessRestore restoring;
      restoring.Run(*r);
      EXPECT_EQ(restoring.status, "Done!");
      for (const auto& line : restoring.sink.logged)
        for (char ch : line) EXPECT_FALSE((ch > 0 && ch < 0x20) || ch == 0x7F) << line;
      const std::string restored = r->NewFolder + m_src + "/";
      for (const StampedFile& f : files) {
        SCOPED_TRACE(f.rel);
        struct stat st {};
        ASSERT_EQ(::stat((restored + f.rel).c_str(), &st), 0);
        EXPECT_EQ(testenv::ReadFile(restored + f.rel), f.rel);
        EXPECT_EQ(st.st_mode & 07777, compression == 0 ? f.mode & 0777 : f.mode);
        EXPECT_EQ(st.st_mtime, f.mtime);
      }
      EXPECT_FALSE(testenv::Exists(restored + "ctl/line\nbreak"));
    }
  }
}

// From an FTP server, where the stored copies keep no mode and time of
// their own, every mode gives back each file's mode, time and holes: from
// the archive's entry, or in "no packing" mode from the version's list.
struct FtpRow {
  int compression;
  int protect;
};
void PrintTo(const FtpRow& r, std::ostream* os) { *os << "mode " << r.compression << " cipher " << r.protect; }

class RoundTripFtp : public RoundTrip, public ::testing::WithParamInterface<FtpRow> {};

TEST_P(RoundTripFtp, ModesTimesAndHolesComeBack) {
  const FtpRow row = GetParam();
  ftptest::PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  ASSERT_EQ(::mkdir((server.root() + "/bk").c_str(), 0700), 0);
  const std::vector<StampedFile> files = {{"bin/tool", 0755, 1700000001},
                                   {"notes.txt", 0640, 157766401},
                                   {"secret", 0600, 2210000001},
                                   {"sub/read only", 0444, 946684800}};
  for (const StampedFile& f : files) {
    const std::string path = m_src + "/" + f.rel;
    testenv::Run("mkdir -p " + testenv::Quote(path.substr(0, path.rfind('/'))));
    testenv::WriteFile(path, "data of " + f.rel);
  }
  const std::string sparse = m_src + "/sparse.img";
  ASSERT_TRUE(WriteHoledFile(sparse));
  const bool holes = Allocated(sparse) < (1 << 20);
  for (const StampedFile& f : files) {
    const std::string path = m_src + "/" + f.rel;
    ASSERT_TRUE(GiveModeAndTime(path, f.mode, f.mtime));
  }
  runtest::SetPlan plan = FtpSet();
  plan.compression = row.compression;
  plan.protect = row.protect;
  runtest::InstallSet(plan);
  runtest::UseLocalFtp(1, server.port(), server.password());
  Run();
  ASSERT_TRUE(lastRunOK) << lastStatusText << " " << lastCopyErrors;

  auto r = restore_test::NewestVersionRequest("Docs", m_base + "/new");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->Version.IsFtp());
  restore_test::WindowlessRestore restoring;
  restoring.Run(*r);
  EXPECT_EQ(restoring.status, "Done!");
  const std::string restored = r->NewFolder + "/" + restore_test::Rest(m_src);
  EXPECT_EQ(testenv::Run("diff -r " + testenv::Quote(m_src) + " " + testenv::Quote(restored)), 0);
  for (const StampedFile& f : files) {
    SCOPED_TRACE(f.rel);
    struct stat st {};
    ASSERT_EQ(::stat((restored + "/" + f.rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, f.mode);
    EXPECT_EQ(st.st_mtime, f.mtime);
  }
  if (holes) {
    EXPECT_LE(Allocated(restored + "/sparse.img"), Allocated(sparse));
  }
  EXPECT_TRUE(restoring.noFolderLeft);
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTripFtp,
                         ::testing::Values(FtpRow {0, 0}, FtpRow {0, 1}, FtpRow {1, 0}, FtpRow {1, 1}, FtpRow {2, 0},
                                           FtpRow {2, 1}),
                         [](const ::testing::TestParamInfo<FtpRow>& i) {
                           return "Compression" + std::to_string(i.param.compression) + "Cipher" +
                                  std::to_string(i.param.protect);
                         });

// A file changed after it was stored, while the run still goes on, comes
// back as it was stored: its bytes with the time they had, never the time of
// the change, from a folder and from a server, plain and enciphered.
struct LateRow {
  const char* name;
  bool ftp;
  int protect;
};
void PrintTo(const LateRow& r, std::ostream* os) { *os << r.name; }

class RoundTripLateChange : public RoundTrip, public ::testing::WithParamInterface<LateRow> {};

TEST_P(RoundTripLateChange, AFileChangedAfterItWasStoredKeepsItsStoredTime) {
  const LateRow row = GetParam();
  std::unique_ptr<ftptest::PyFtpd> server;
  std::string dest = Dest("late");
  if (row.ftp) {
    server = std::make_unique<ftptest::PyFtpd>();
    FTP_PEER_OR_SKIP(*server);
    ASSERT_EQ(::mkdir((server->root() + "/bk").c_str(), 0700), 0);
  }
  const std::string notes = m_src + "/notes.txt";
  testenv::WriteFile(notes, "as stored");
  ASSERT_TRUE(GiveModeAndTime(notes, 0640, 1600000000));
  runtest::SetPlan plan = row.ftp ? FtpSet() : BasicSet(dest);
  plan.protect = row.protect;
  runtest::InstallSet(plan);
  if (row.ftp) runtest::UseLocalFtp(1, server->port(), server->password());
  // Every file is stored by now; the version's list is written next.
  sink.onLog = [&](const std::string& line) {
    if (line.rfind("Backup Complete: ", 0) != 0) return;
    testenv::WriteFile(notes, "changed later");
    ::chmod(notes.c_str(), 0600);
    const struct timespec later[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, notes.c_str(), later, 0);
  };
  Run();
  sink.onLog = {};
  ASSERT_TRUE(lastRunOK) << lastStatusText << " " << lastCopyErrors;
  auto r = restore_test::NewestVersionRequest("Docs", m_base + "/new");
  ASSERT_TRUE(r);
  restore_test::WindowlessRestore restoring;
  restoring.Run(*r);
  EXPECT_EQ(restoring.status, "Done!");
  const std::string restored = r->NewFolder + "/" + restore_test::Rest(m_src) + "/notes.txt";
  EXPECT_EQ(testenv::ReadFile(restored), "as stored");
  struct stat st {};
  ASSERT_EQ(::stat(restored.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(Destinations, RoundTripLateChange,
                         ::testing::Values(LateRow {"Folder", false, 0}, LateRow {"FolderCipher", false, 1},
                                           LateRow {"Ftp", true, 0}, LateRow {"FtpCipher", true, 1}),
                         [](const ::testing::TestParamInfo<LateRow>& i) { return std::string(i.param.name); });

// Where the stored copies lie one by one, rotation removes a version by its
// list, whose file lines now carry a mode and time beside the length (and an
// empty folder packed alone its stored length): a whole older version goes
// and one with a stored file changed since stays. A list written before
// modes and times were kept (lengths only) still restores and still proves
// its version, except where a folder packed alone has no length to prove.
struct ProofRow {
  const char* name;
  bool ftp;
  int compression;
  int protect;
  bool lengthsOnly;
};
void PrintTo(const ProofRow& r, std::ostream* os) { *os << r.name; }

class RoundTripProof : public RoundTrip, public ::testing::WithParamInterface<ProofRow> {
 protected:
  // A list as the program wrote it before modes and times were kept: each
  // file line its length only, a folder line "folder", mode and time.
  static std::string LengthsOnly(const std::string& text) {
    std::string out;
    for (std::string line : platform::SplitFields(text, '\n')) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      const size_t tab = line.rfind('\t');
      if (tab != std::string::npos && line != "#\tbytes") {
        auto parts = platform::SplitFields(line.substr(tab + 1), ' ');
        parts.resize(parts[0] == "folder" ? std::min<size_t>(parts.size(), 3) : 1);
        std::string second;
        for (const auto& p : parts) second += (second.empty() ? "" : " ") + p;
        line = line.substr(0, tab + 1) + second;
      }
      out += line + "\r\n";
    }
    return out;
  }
};

TEST_P(RoundTripProof, VersionsGoByTheirListsAndRestoreFromThem) {
  const ProofRow row = GetParam();
  std::unique_ptr<ftptest::PyFtpd> server;
  std::string dest = Dest("proof");
  if (row.ftp) {
    server = std::make_unique<ftptest::PyFtpd>();
    FTP_PEER_OR_SKIP(*server);
    dest = server->root() + "/bk";
    ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
  }
  const std::vector<StampedFile> files = {{"bin/tool", 0755, 1700000001}, {"notes.txt", 0640, 157766401}};
  for (const StampedFile& f : files) {
    const std::string path = m_src + "/" + f.rel;
    testenv::Run("mkdir -p " + testenv::Quote(path.substr(0, path.rfind('/'))));
    testenv::WriteFile(path, "data of " + f.rel);
    ASSERT_TRUE(GiveModeAndTime(path, f.mode, f.mtime));
  }
  ASSERT_EQ(::mkdir((m_src + "/empty").c_str(), 0750), 0);
  runtest::SetPlan plan = BasicSet(dest);
  plan.compression = row.compression;
  plan.protect = row.protect;
  plan.deleteBackups = 1;
  plan.keep = 1;
  if (row.ftp) plan.dests = {{2, ""}};
  runtest::InstallSet(plan);
  if (row.ftp) {
    runtest::UseLocalFtp(1, server->port(), server->password());
    // The rotation reads the destination from the set's file.
    runtest::SaveLocalFtp();
  }
  auto folderOf = [&](int day) { return dest + "/-2026_12_0" + std::to_string(day) + "- Docs"; };
  // Each day's run; its version's list as an earlier program would have
  // left it where the row asks.
  auto runDay = [&](int day) {
    platform::SetNow({2026, 12, day, 21, 5, 0});
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText << " " << lastCopyErrors;
    const auto lines = runtest::VersionLines(modGeneral::ReadSetText("Docs"));
    ASSERT_FALSE(lines.empty());
    const std::string& line = lines.front();
    ASSERT_TRUE(enginetest::Contains(line, "-2026_12_0" + std::to_string(day) + "- Docs")) << line;
    std::string list;
    ASSERT_EQ(modGeneral::ReadVersionList(modGeneral::VersionListPath(line), list), 0);
    EXPECT_TRUE(enginetest::Contains(list, " 755 1700000001")) << "a file's mode and time\n" << list;
    if (row.lengthsOnly) {
      ASSERT_FALSE(modGeneral::WriteVersionList(line, LengthsOnly(list)).failed());
    }
  };
  runDay(1);
  if (HasFatalFailure()) return;

  // The newest version restores from its list, modes and times included
  // wherever the list or the stored copy keeps them.
  auto r = restore_test::NewestVersionRequest("Docs", m_base + "/new");
  ASSERT_TRUE(r);
  restore_test::WindowlessRestore restoring;
  restoring.Run(*r);
  EXPECT_EQ(restoring.status, "Done!");
  const std::string restored = r->NewFolder + "/" + restore_test::Rest(m_src);
  EXPECT_EQ(testenv::Run("diff -r " + testenv::Quote(m_src) + " " + testenv::Quote(restored)), 0);
  const bool stampsKept = !(row.ftp && row.compression == 0 && row.lengthsOnly);
  for (const StampedFile& f : files) {
    SCOPED_TRACE(f.rel);
    struct stat st {};
    ASSERT_EQ(::stat((restored + "/" + f.rel).c_str(), &st), 0);
    if (stampsKept) {
      EXPECT_EQ(st.st_mode & 07777, f.mode);
      EXPECT_EQ(st.st_mtime, f.mtime);
    }
  }

  // Keep 1: the next run removes the first version whole, where its list
  // proves every stored file (an empty folder packed alone by a list of
  // lengths only does not).
  runDay(2);
  if (HasFatalFailure()) return;
  const bool provable = !(row.lengthsOnly && row.compression == 2);
  EXPECT_EQ(testenv::Exists(folderOf(1)), !provable) << enginetest::ReadLog();
  EXPECT_EQ(runtest::VersionLines(modGeneral::ReadSetText("Docs")).size(), provable ? 1u : 2u);

  // A stored file that changed since the backup keeps its version whole.
  std::string stored;
  for (const std::string& rel : testfs::FilesBelow(folderOf(2)))
    if (rel.find("notes.txt") != std::string::npos) stored = folderOf(2) + "/" + rel;
  ASSERT_FALSE(stored.empty());
  testenv::WriteFile(stored, testenv::ReadFile(stored) + "written since");
  const auto before = testfs::FilesBelow(folderOf(2));
  runDay(3);
  if (HasFatalFailure()) return;
  EXPECT_EQ(testfs::FilesBelow(folderOf(2)), before);
  EXPECT_TRUE(enginetest::Contains(enginetest::ReadLog(), "Version not removed: "));
  EXPECT_TRUE(testenv::Exists(folderOf(3)));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RoundTripProof,
    ::testing::Values(ProofRow {"FolderPlain", false, 0, 0, false}, ProofRow {"FolderPlainCipher", false, 0, 1, false},
                      ProofRow {"FolderPerFile", false, 2, 0, false},
                      ProofRow {"FolderPlainLengthsOnly", false, 0, 0, true},
                      ProofRow {"FolderPerFileLengthsOnly", false, 2, 1, true}, ProofRow {"FtpPlain", true, 0, 0, false},
                      ProofRow {"FtpPerFileCipher", true, 2, 1, false},
                      ProofRow {"FtpPlainLengthsOnly", true, 0, 0, true}),
    [](const ::testing::TestParamInfo<ProofRow>& i) { return std::string(i.param.name); });

// A link where a version's folder or file lies, in a folder destination,
// leads nowhere: the restore fails that file naming it and reads nothing of
// what the link leads to, outside the destination; every other file comes
// back. Plain copies and one archive a file alike.
TEST_F(RoundTrip, ALinkBelowAFolderVersionIsNeverRead) {
  struct Row {
    const char* what;
    int compression;
    const char* link;   // below the version's copy of the source
    const char* fails;  // the source file that fails
  };
  const Row rows[] = {
      {"a link as a subfolder", 0, "sub", "sub/deep.bin"},
      {"a link as a file", 0, "a.txt", "a.txt"},
      {"a link as a packed file", 2, "a.txt.zip", "a.txt"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    enginetest::FreshState();
    InstallSetIn(row.compression, 0, std::to_string(++n));
    Run();
    ASSERT_TRUE(lastRunOK) << lastStatusText;
    auto r = restore_test::NewestVersionRequest("Docs", m_base + "/new" + std::to_string(n));
    ASSERT_TRUE(r);
    const std::string below = r->Version.folder + m_src + "/" + row.link;
    // What the link leads to: the same names, other bytes, outside.
    const std::string outside = m_base + "/outside" + std::to_string(n);
    ASSERT_TRUE(testfs::CopyTree(r->Version.folder + m_src, outside));
    for (const std::string& f : testfs::FilesBelow(outside)) testenv::WriteFile(outside + "/" + f, "OUTSIDE " + f);
    platform::fileops::RemoveTree(below);
    ASSERT_EQ(::symlink((outside + "/" + row.link).c_str(), below.c_str()), 0);

    restore_test::WindowlessRestore restoring;
    restoring.Run(*r);
    EXPECT_NE(restoring.status, "Done!");
    const std::string failed = m_src + "/" + row.fails;
    EXPECT_FALSE(restoring.FailureOf(failed).empty()) << restoring.status;
    for (const auto& f : restoring.failures) EXPECT_EQ(f.path, failed) << f.reason;
    const std::string restored = r->NewFolder + "/" + restore_test::Rest(m_src);
    for (const std::string& f : testfs::FilesBelow(restored)) {
      EXPECT_NE(f, row.fails);
      EXPECT_EQ(testenv::ReadFile(restored + "/" + f), testenv::ReadFile(m_src + "/" + f)) << f;
    }
  }
}

}  // namespace
