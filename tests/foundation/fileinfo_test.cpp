/*
 * Compares CFileInfo's view of files, folders, links and sparse files with what stat reports. It
 * also pins down path resolution, behaviour after a path goes missing, writing of times and the
 * read-only bit, type names, theme icons, and size and date formatting. Setting FullPathName loads
 * the members, and the getters then return what the last successful load stored. The last case
 * covers clsFileInfo, a growable list of file names with two dates each, looked up without regard
 * to letter case.
 */
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <QFileIconProvider>
#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include "common/icon_theme.h"

#include "common/testenv.h"
#include "foundation/CFileInfo.h"
#include "foundation/clsFileInfo.h"
#include "platform/Clock.h"

using platform::DateTime;

namespace {

class FileInformation : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    platform::SetNow({2026, 3, 7, 9, 0, 0});
    D = testenv::MakeScratchFolder("info");
  }

  // The peer's view of an entry (links followed).
  static std::string stat(const std::string& path, const std::string& format) {
    std::string out;
    // -L reports on the link's target, as CFileInfo does. The trailing newline is dropped so the
    // outputs compare whole.
    EXPECT_EQ(testenv::Run("stat -L -c " + testenv::Quote(format) + " " + testenv::Quote(path), &out), 0) << path;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Ours in the form of `stat -c '%s %Y %F'`.
  static std::string sizeTimeType(const CFileInfo& fi) {
    // Checks the directory bit first, then splits files by size, because stat's %F names a
    // zero-length file "regular empty file".
    const char* type = (fi.Attributes() & CFileInfo::kDirectory) ? "directory"
                       : fi.FullFileSize() == 0                  ? "regular empty file"
                                                                 : "regular file";
    return std::to_string(fi.FullFileSize()) + " " + std::to_string(platform::ToTimeT(fi.ModifyTime())) + " " + type;
  }

  std::string D;
};

TEST_F(FileInformation, SizeTimeAndKindAgreeWithStat) {
  testenv::WriteFile(D + "/a.txt", "hello");
  testenv::WriteFile(D + "/empty", "");
  std::filesystem::create_directory(D + "/sub.d");
  ASSERT_EQ(testenv::Run("touch -d '2021-03-04 05:06:07' " + testenv::Quote(D + "/a.txt") + " " +
                         testenv::Quote(D + "/sub.d")),
            0);
  // truncate makes a sparse file of 3221225472 bytes without writing blocks, a size beyond the
  // signed 32-bit range.
  ASSERT_EQ(testenv::Run("truncate -s 3G " + testenv::Quote(D + "/big.bin")), 0);
  // The link names a.txt relatively, so its size, time and kind are a.txt's.
  ASSERT_EQ(::symlink("a.txt", (D + "/link").c_str()), 0);
  for (const char* name : {"a.txt", "empty", "sub.d", "big.bin", "link"}) {
    SCOPED_TRACE(name);
    CFileInfo fi;
    fi.FullPathName(D + "/" + name);
    ASSERT_TRUE(fi.fileExists());
    EXPECT_TRUE(fi.PathExists());
    EXPECT_EQ(sizeTimeType(fi), stat(D + "/" + name, "%s %Y %F"));
  }

  CFileInfo a;
  a.FullPathName(D + "/a.txt");
  EXPECT_EQ(a.ModifyTime(), (DateTime {2021, 3, 4, 5, 6, 7}));
  EXPECT_EQ(a.Attributes(), CFileInfo::kArchive);
  EXPECT_EQ(a.FileExtension(), "txt");

  // The folder: 0x10 and no archive bit; the extension is the text after its dot.
  CFileInfo folder;
  folder.FullPathName(D + "/sub.d/");
  EXPECT_EQ(folder.Attributes(), CFileInfo::kDirectory);
  EXPECT_EQ(folder.Filename(), "sub.d");
  EXPECT_EQ(folder.FileExtension(), "d");
  EXPECT_EQ(folder.FullPathName(), D + "/sub.d");

  // 3 GB in two 32-bit halves: the low half reads negative.
  CFileInfo big;
  big.FullPathName(D + "/big.bin");
  // 3221225472 is below 2^32, so the high half is 0. The low half read as a signed 32-bit value is
  // 3221225472 - 4294967296 = -1073741824.
  EXPECT_EQ(big.FileSize(), -1073741824);
  EXPECT_EQ(big.FileSizeHigh(), 0);
  EXPECT_EQ(big.FullFileSize(), 3221225472LL);
  // Sparse: what it takes on disk is its allocated blocks, not its length.
  EXPECT_EQ(static_cast<std::int64_t>(big.CompressedFileSize()), std::stoll(stat(D + "/big.bin", "%b")) * 512);
}

TEST_F(FileInformation, RelativeAndDottedPathsResolve) {
  std::filesystem::create_directory(D + "/sub");
  testenv::WriteFile(D + "/a.txt", "x");
  const auto cwd = std::filesystem::current_path();
  // A relative name resolves against the working directory at the moment FullPathName is set. The
  // directory is restored straight after, before any assertion can end the case inside the scratch
  // folder.
  std::filesystem::current_path(D);
  CFileInfo fi;
  fi.FullPathName("sub/../a.txt");
  std::filesystem::current_path(cwd);

  ASSERT_TRUE(fi.fileExists());
  EXPECT_EQ(fi.FullPathName(), D + "/a.txt");
  EXPECT_EQ(fi.FilePath(), D + "/");
  EXPECT_EQ(fi.Filename(), "a.txt");
  // Short names are the full ones here.
  EXPECT_EQ(fi.ShortPathName(), fi.FullPathName());
  EXPECT_EQ(fi.ShortPath(), fi.FilePath());

  // Wildcards are ordinary characters in Linux names: no pattern look-up.
  testenv::WriteFile(D + "/aXb", "x");
  CFileInfo literal;
  // No file is called a?b, so the lookup misses even though aXb would match the pattern.
  literal.FullPathName(D + "/a?b");
  EXPECT_FALSE(literal.fileExists());
}

TEST_F(FileInformation, AMissAfterAHitKeepsTheMembers) {
  testenv::WriteFile(D + "/.hidden", "12345678");
  CFileInfo fi;
  fi.FullPathName(D + "/.hidden");
  ASSERT_TRUE(fi.fileExists());
  const DateTime modified = fi.ModifyTime();

  // A miss changes only the stored path. The name, size, time, attributes and PathExists stay as
  // the last hit left them, whereas a fresh object gives false for the same path.
  fi.FullPathName(D + "/gone");
  EXPECT_FALSE(fi.fileExists());
  EXPECT_TRUE(fi.PathExists());
  EXPECT_EQ(fi.FullPathName(), D + "/gone");
  EXPECT_EQ(fi.Filename(), ".hidden");
  EXPECT_EQ(fi.FileSize(), 8);
  EXPECT_EQ(fi.ModifyTime(), modified);
  // A name starting with a dot counts as hidden.
  EXPECT_TRUE(fi.attrHidden());

  // A fresh object knows nothing.
  CFileInfo fresh;
  fresh.FullPathName(D + "/gone");
  EXPECT_FALSE(fresh.PathExists());
  EXPECT_EQ(fresh.FileSize(), 0);
  EXPECT_EQ(fresh.ModifyTime(), DateTime {});
  fresh.FullPathName("");  // nothing to resolve: nothing changes
  EXPECT_EQ(fresh.FullPathName(), D + "/gone");
}

TEST_F(FileInformation, SettingTimesAndReadOnlyReachesTheDisk) {
  const std::string path = D + "/f.txt";
  testenv::WriteFile(path, "x");
  ::chmod(path.c_str(), 0644);
  CFileInfo fi;
  fi.FullPathName(path);

  // Each setter writes to the disk at once. stat's %y and %x give modification and access time,
  // and the first 19 characters leave out the fraction and zone.
  fi.ModifyTime({2001, 2, 3, 4, 5, 6});
  EXPECT_EQ(stat(path, "%y").substr(0, 19), "2001-02-03 04:05:06");
  EXPECT_EQ(fi.ModifyTime(), (DateTime {2001, 2, 3, 4, 5, 6}));
  fi.LastAccessTime({2002, 3, 4, 5, 6, 7});
  EXPECT_EQ(stat(path, "%x").substr(0, 19), "2002-03-04 05:06:07");
  EXPECT_EQ(stat(path, "%y").substr(0, 19), "2001-02-03 04:05:06");

  // No settable creation time on Linux: nothing changes.
  const DateTime created = fi.CreationTime();
  fi.CreationTime({1999, 1, 1, 0, 0, 0});
  EXPECT_EQ(fi.CreationTime(), created);

  // Read-only clears the write bits, so 644 becomes 444. Clearing it gives the owner's write bit
  // back, so 444 returns to 644.
  fi.attrReadOnly(true);
  EXPECT_EQ(stat(path, "%a"), "444");
  EXPECT_TRUE(fi.attrReadOnly());
  fi.attrReadOnly(false);
  EXPECT_EQ(stat(path, "%a"), "644");
  EXPECT_FALSE(fi.attrReadOnly());
  fi.attrTemporary(true);
  // The temporary attribute is accepted but not kept.
  EXPECT_FALSE(fi.attrTemporary());

  // Nothing is set on a path that is gone.
  CFileInfo gone;
  gone.FullPathName(D + "/missing");
  // A setter on a missing path must not create the file, as touch would.
  gone.ModifyTime({2001, 2, 3, 4, 5, 6});
  EXPECT_FALSE(testenv::Exists(D + "/missing"));
}

TEST_F(FileInformation, TypeNameFallsBackToTheExtension) {
  for (const char* name : {"data.zzqq", "noextzzq"}) testenv::WriteFile(D + "/" + name, "x");
  CFileInfo fi;
  fi.FullPathName(D + "/data.zzqq");
  // An unknown extension gives its upper-cased text followed by " File", and a name without an
  // extension gives "File".
  EXPECT_EQ(fi.TypeName(), "ZZQQ File");
  fi.FullPathName(D + "/noextzzq");
  EXPECT_EQ(fi.TypeName(), "File");
  EXPECT_EQ(fi.FileExtension(), "");
  // Asked only after a miss, the type is still the last hit's.
  fi.FullPathName(D + "/data.zzqq");
  fi.FullPathName(D + "/missing.txt");
  EXPECT_FALSE(fi.fileExists());
  EXPECT_EQ(fi.TypeName(), "ZZQQ File");
}

// The icon comes from the desktop's theme by the entry's kind; without a
// theme that knows it, the generic folder or file icon.
TEST_F(FileInformation, TheIconIsTheThemesIconOfTheEntrysKind) {
  testenv::WriteFile(D + "/notes.txt", "x");
  testenv::WriteFile(D + "/data.zzqq", "x");
  IconThemeScope themes;
  struct Case {
    const char* theme;
    std::string path;
    QString themeIcon;  // empty: the generic icon
    QAbstractFileIconProvider::IconType generic;
  };
  const Case cases[] = {
      {"Adwaita", D, "inode-directory", QAbstractFileIconProvider::Folder},
      {"Adwaita", D + "/notes.txt", "text-x-generic", QAbstractFileIconProvider::File},
      {"quillon-no-such-theme", D, "", QAbstractFileIconProvider::Folder},
      {"quillon-no-such-theme", D + "/data.zzqq", "", QAbstractFileIconProvider::File},
  };
  const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme + (" " + c.path));
    themes.Use(c.theme);
    CFileInfo fi;
    // Before any path is set there is no icon.
    EXPECT_TRUE(fi.hIcon().isNull());
    fi.FullPathName(c.path);
    ASSERT_FALSE(fi.hIcon().isNull());
    if (!c.themeIcon.isEmpty()) {
      EXPECT_EQ(fi.hIcon().name(), c.themeIcon);
    } else {
      // Generic icons have no theme name to compare, so both are rendered at 16x16 and compared
      // pixel by pixel.
      EXPECT_EQ(image(fi.hIcon()), image(QFileIconProvider().icon(c.generic)));
    }
  }
}

TEST(FileInfoFormat, SizesAndDates) {
  CFileInfo fi;
  struct Case {
    double size;
    const char* text;
  } cases[] = {
      {0, "1.0 KB"},           {1023, "1.0 KB"},   {1024, "1.0 KB"},      {1536, "1.5 KB"},
      {2304, "2.3 KB"},  // 2.25: half away from zero
      {10240, "10.0 KB"},      {102400, "100 KB"}, {1264435, "1,235 KB"}, {1073741824, "1,048,576 KB"},
      {10240000.0 * 1024, ""},
  };
  // Sizes are shown in KB, never below 1.0 KB, with one decimal under 100 KB and whole numbers
  // from 100 KB, with thousands separators. For example, 1264435 / 1024 = 1234.8 gives "1,235 KB",
  // and 10240000 KB gives an empty text.
  for (const auto& c : cases) EXPECT_EQ(fi.FormatFileSize(c.size), c.text) << c.size;
  EXPECT_EQ(fi.FormatFileDate({2026, 3, 7, 9, 5, 4}), "2026-03-07 09:05:04");
}

TEST(FileNameList, LowerCaseNamesDatesAndGrowth) {
  clsFileInfo list;
  const DateTime d1 {2026, 1, 1, 0, 0, 0};
  const DateTime d2 {2026, 2, 2, 2, 2, 2};
  list.additem("ReadMe.TXT", d1, d2);
  list.additem("\xC3\x84rger", d1, d2);  // Ärger
  std::int16_t n = -1;
  // Lookup ignores letter case, also for the non-ASCII Ä, and names are stored lower-cased. Exists
  // sets n to the index on a hit and to the item count on a miss.
  EXPECT_TRUE(list.Exists("readme.txt", n));
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(list.Exists("\xC3\xA4RGER", n));  // äRGER
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(list.Exists("other", n));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(list.Filename(1), "\xC3\xA4rger");
  EXPECT_EQ(list.NewDate(0), d2);

  // Out of range: empty texts, the zero date, no change.
  EXPECT_EQ(list.Filename(-1), "");
  EXPECT_EQ(list.Filename(list.ItemCount()), "");
  EXPECT_EQ(list.OldDate(5), DateTime {});
  // The setter ignores an index out of range, and removing an unlisted name changes nothing.
  list.Filename(5, "x");
  list.RemoveItem("not listed");
  EXPECT_EQ(list.ItemCount(), 2);

  // Removal ignores letter case too, and the later entries move down one place.
  list.RemoveItem("README.txt");
  EXPECT_EQ(list.ItemCount(), 1);
  EXPECT_EQ(list.Filename(0), "\xC3\xA4rger");

  // Room grows by 32 and keeps what is there, up to 32736 entries.
  clsFileInfo many;
  // One more than 32736 names is added, and the list stops at 32736, which is 1023 steps of 32.
  // Entries 31 and 32 lie on either side of the first growth step, which must keep the names
  // already stored.
  for (int i = 0; i < 32737; ++i) many.additem(std::string("f").append(std::to_string(i)), d1, d2);
  EXPECT_EQ(many.ItemCount(), 32736);
  EXPECT_EQ(many.Filename(31), "f31");
  EXPECT_EQ(many.Filename(32), "f32");
  EXPECT_EQ(many.Filename(32735), "f32735");
}

}  // namespace
