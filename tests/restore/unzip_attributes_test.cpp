// What a file is besides its bytes, through our zip and unzip and Info-ZIP's
// own tools: its name, its time to the second on any date, and its mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/infozip.h"
#include "archive/ZipLib.h"
#include "unzip_support.h"

namespace {

using namespace unzip_test;

struct Attributes {
  mode_t mode = 0;
  time_t mtime = 0;
};

Attributes AttributesOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_mtime};
}

void SetAttributes(const std::string& path, mode_t mode, time_t mtime) {
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Packs the files by their absolute paths, as a backup does.
void Pack(const std::string& zip, const std::vector<std::string>& files) {
  archive::ZpInit(archive::ZipCallbacks {});
  archive::ZipOptions o;
  o.RootFolder = "/";
  archive::ZpSetOptions(o);
  archive::ZipNameList names;
  for (size_t i = 0; i < files.size(); ++i) names.Names[i] = files[i];
  ASSERT_EQ(archive::ZpArchive(static_cast<int>(files.size()), zip, names), 0);
}

// Sets the umask for one scope: unpacking must not be filtered by it.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST(ZipAttributes, TimesComeBackToTheSecondOnAnyDate) {
  struct Case {
    const char* when;
    time_t mtime;
    bool infoZipReads;   // Info-ZIP's unzip takes it from the extended time field
    bool infoZipWrites;  // Info-ZIP's zip can write it there
  } cases[] = {
      {"an odd second", 1700000001, true, true},
      {"1975, before the DOS dates", 157766401, true, true},
      {"1969, before 1970", -14182939, false, true},
      {"2040, after 2038", 2210000001, true, true},
      {"2110, after the DOS dates and the 32-bit field", 4431067201, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    const std::string work = testenv::MakeScratchFolder("times");
    const std::string file = work + "/src/f.txt";
    MakeFile(file, "timed\n");
    SetAttributes(file, 0644, c.mtime);

    const std::string ours = work + "/ours.zip";
    Pack(ours, {file});
    Unpack u(ours, work + "/back");
    ASSERT_TRUE(u.unzip.Unzip()) << u.AllMessages();
    EXPECT_EQ(AttributesOf(work + "/back" + file).mtime, c.mtime);
    infozip::ExpectTestsClean(ours);
    EXPECT_EQ(infozip::Unpacked(ours, file.substr(1)), "timed\n");

    // Info-ZIP's unzip reads our field, and we read the one its zip writes.
    ASSERT_EQ(infozip::Tool("cd " + Quote(work) + " && unzip -qo ours.zip -d theirs-back"), 0);
    if (c.infoZipReads) {
      EXPECT_EQ(AttributesOf(work + "/theirs-back" + file).mtime, c.mtime);
    }
    if (!c.infoZipWrites) continue;
    const std::string theirs = work + "/theirs.zip";
    ASSERT_EQ(infozip::Tool("cd / && zip -q " + Quote(theirs) + " " + Quote(file.substr(1))), 0);
    Unpack t(theirs, work + "/ours-back");
    ASSERT_TRUE(t.unzip.Unzip()) << t.AllMessages();
    EXPECT_EQ(AttributesOf(work + "/ours-back" + file).mtime, c.mtime);
  }
}

// Modes come back as they were stored, whatever the umask. setuid and
// setgid only from the program's own archives, and only where the stored
// owner is the one restoring.
TEST(ZipAttributes, ModesComeBackAsStored) {
  const mode_t modes[] = {0600, 0755, 0640, 0704, 01755, 04755, 02750};
  const std::string work = testenv::MakeScratchFolder("modes");
  std::vector<std::string> files;
  for (mode_t m : modes) {
    files.push_back(work + "/src/m" + std::to_string(m));
    MakeFile(files.back(), "mode\n");
    SetAttributes(files.back(), m, 1700000000);
  }
  const std::string zip = work + "/modes.zip";
  Pack(zip, files);
  infozip::ExpectTestsClean(zip);
  for (bool own : {true, false}) {
    SCOPED_TRACE(own ? "own archive" : "foreign archive");
    const std::string out = work + (own ? "/own" : "/foreign");
    Unpack u(zip, out);
    u.unzip.OwnArchive(own);
    Umask mask(077);
    ASSERT_TRUE(u.unzip.Unzip()) << u.AllMessages();
    for (size_t i = 0; i < files.size(); ++i) {
      const mode_t expected = own ? modes[i] : static_cast<mode_t>(modes[i] & ~(S_ISUID | S_ISGID));
      EXPECT_EQ(AttributesOf(out + files[i]).mode, expected) << files[i];
    }
  }

  // An owner other than the one restoring gets neither bit.
  for (uid_t uid : {::geteuid(), ::geteuid() + 1}) {
    SCOPED_TRACE("stored owner " + std::to_string(uid));
    const std::string owned = work + "/owned-" + std::to_string(uid) + ".zip";
    Fixture("owned " + Quote(owned) + " " + std::to_string(uid) + " " + std::to_string(::getegid()));
    const std::string out = work + "/owned-" + std::to_string(uid);
    Unpack u(owned, out);
    u.unzip.OwnArchive(true);
    ASSERT_TRUE(u.unzip.Unzip()) << u.AllMessages();
    EXPECT_EQ(AttributesOf(out + "/tool").mode, uid == ::geteuid() ? 06755u : 0755u);
  }
}

// The program's own archives give back every name the file system allows;
// others keep their control characters, "\" separators and ".." refused.
// Messages show each control byte as \xNN.
TEST(ZipAttributes, OwnArchivesRestoreEveryNameAndShowItPrintably) {
  const std::string work = testenv::MakeScratchFolder("names");
  const std::vector<std::string> names = {"tab\there",       "one\x01", "esc\x1b[31m", "del\x7f",
                                          "back\\..\\slash", "c:drive", "plain.txt"};
  std::vector<std::string> files;
  for (const auto& n : names) {
    files.push_back(work + "/src/" + n);
    MakeFile(files.back(), n);
  }
  const std::string zip = work + "/names.zip";
  Pack(zip, files);
  infozip::ExpectTestsClean(zip);

  Unpack own(zip, work + "/own");
  own.unzip.OwnArchive(true);
  ASSERT_TRUE(own.unzip.Unzip()) << own.AllMessages();
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(testenv::ReadFile(work + "/own" + files[i]), names[i]);

  Unpack foreign(zip, work + "/foreign");
  std::vector<std::string> refusedEntries;
  foreign.unzip.EntryMessage = [&](const std::string& entry, const std::string& m) {
    refusedEntries.push_back(entry);
    for (char ch : m) EXPECT_FALSE((ch > 0 && ch < 0x20) || ch == 0x7F) << m;
  };
  EXPECT_FALSE(foreign.unzip.Unzip());
  EXPECT_EQ(foreign.unzip.LastStatus(), archive::uzstatus::Warning);
  EXPECT_EQ(Paths(Tree(work + "/foreign" + work + "/src")), (std::vector<std::string> {"c:drive", "plain.txt"}));
  EXPECT_EQ(refusedEntries.size(), 5u);
  EXPECT_NE(foreign.AllMessages().find("esc\\x1b[31m"), std::string::npos) << foreign.AllMessages();
}

}  // namespace
