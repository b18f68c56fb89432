// Archives that try to write outside the target, and archives that are
// damaged, truncated or locked: nothing may land outside the target, and no
// damaged or half-written file may be left anywhere.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/threads.h"
#include "platform/FileOps.h"
#include "unzip_support.h"

using namespace unzip_test;

namespace {

TEST(UnzipHostile, RefusedEntriesWriteNothingOutsideTheTarget) {
  struct Case {
    const char* what;
    std::string name;  // "@" stands for the parent folder of the target
    const char* kind;
    bool viaLink = false;  // the target holds "x", a link to a folder outside it
  } cases[] = {
      {"parent", "../evil.txt", ""},
      {"climbing back out", "a/../../evil.txt", ""},
      {"absolute", "@/evil-abs.txt", ""},
      {"backslash parent", "..\\evil.txt", ""},
      {"drive", "C:/evil.txt", ""},
      {"link", "link", "link"},
      {"through a link in the target", "x/y.txt", "", true},
  };
  for (bool folders : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (folders ? ", folder names" : ", junked names"));
      std::string parent = testenv::MakeScratchFolder("hp");
      std::string outside = testenv::MakeScratchFolder("outside");
      std::string target = parent + "/target";
      ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
      if (c.viaLink) {
        ASSERT_EQ(::symlink(outside.c_str(), (target + "/x").c_str()), 0);
      }
      std::string name = c.name;
      if (name[0] == '@') name = parent + name.substr(1);
      std::string zip = testenv::MakeScratchFolder("hz") + "/hostile.zip";
      Fixture("hostile " + Quote(zip) + " " + Quote(name) + " " + c.kind);

      auto parentBefore = Tree(parent);
      Unpack u(zip, target, folders);
      bool done = u.unzip.Unzip();
      if (!folders && c.viaLink) {  // "y.txt" alone goes into the target itself
        EXPECT_TRUE(done) << u.AllMessages();
        EXPECT_EQ(testenv::ReadFile(target + "/y.txt"), "evil\n");
        EXPECT_EQ(Paths(Tree(outside)), std::vector<std::string> {});
        continue;
      }
      EXPECT_FALSE(done);
      EXPECT_EQ(u.unzip.LastStatus(), 1) << u.AllMessages();
      EXPECT_EQ(testenv::ReadFile(target + "/ok.txt"), "ok\n");
      int naming = 0;
      for (const auto& m : u.messages)
        if (m.find(name) != std::string::npos) ++naming;
      EXPECT_EQ(naming, 1) << u.AllMessages();

      auto parentAfter = Tree(parent);
      parentAfter.erase("target/ok.txt");
      EXPECT_EQ(Paths(parentAfter), Paths(parentBefore));
      EXPECT_EQ(Paths(Tree(outside)), std::vector<std::string> {});
    }
  }
}

// The overwrite question runs the caller's code (a dialog pumps events)
// after the folders were checked and before the file is written: a folder
// swapped for a link meanwhile must not be followed.
TEST(UnzipHostile, AFolderSwappedForALinkWhileAskingIsNotFollowed) {
  std::string zip = testenv::MakeScratchFolder("swap") + "/swap.zip";
  Fixture("hostile " + Quote(zip) + " " + Quote("x/y.txt"));
  std::string target = testenv::MakeScratchFolder("swap-out");
  std::string outside = testenv::MakeScratchFolder("swap-outside");
  MakeFile(target + "/x/y.txt", "old\n");
  Unpack u(zip, target);
  u.unzip.PromptToOverwrite(true);
  u.unzip.OverwritePrompt = [&](const std::string&, std::int32_t& response) {
    ASSERT_EQ(::rename((target + "/x").c_str(), (target + "/x.moved").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/x").c_str()), 0);
    response = 102;
  };
  u.unzip.Unzip();
  EXPECT_EQ(Paths(Tree(outside)), std::vector<std::string> {});
  EXPECT_EQ(testenv::ReadFile(target + "/x.moved/y.txt"), "evil\n");
}

TEST(UnzipHostile, EmptyAndDotPartsAreDropped) {
  std::string zip = testenv::MakeScratchFolder("dots") + "/dots.zip";
  Fixture("hostile " + Quote(zip) + " " + Quote("a//b/./c.txt"));
  std::string target = testenv::MakeScratchFolder("dots-out");
  Unpack u(zip, target);
  ASSERT_TRUE(u.unzip.Unzip()) << u.AllMessages();
  EXPECT_EQ(testenv::ReadFile(target + "/a/b/c.txt"), "evil\n");
}

// The extraction folder itself may be reached through a link the user
// chose (only what lies below it is checked): the files land in the folder
// the link names, below it and nowhere else.
TEST(UnzipHostile, AnExtractionFolderReachedThroughALinkIsUnpackedInto) {
  std::string zip = testenv::MakeScratchFolder("via") + "/via.zip";
  Fixture("hostile " + Quote(zip) + " " + Quote("a/b.txt"));
  std::string real = testenv::MakeScratchFolder("via-real");
  std::string links = testenv::MakeScratchFolder("via-links");
  ASSERT_EQ(::symlink(real.c_str(), (links + "/to").c_str()), 0);
  for (const std::string& target : {links + "/to", links + "/to/deeper"}) {
    SCOPED_TRACE(target);
    Unpack u(zip, target);
    ASSERT_TRUE(u.unzip.Unzip()) << u.AllMessages();
    EXPECT_EQ(testenv::ReadFile(real + target.substr(links.size() + 3) + "/a/b.txt"), "evil\n");
    EXPECT_EQ(testenv::ReadFile(real + target.substr(links.size() + 3) + "/ok.txt"), "ok\n");
  }
  EXPECT_EQ(Paths(Tree(links)), std::vector<std::string> {"to"});
}

class UnzipDamaged : public testing::Test {
 protected:
  void SetUp() override {
    work = testenv::MakeScratchFolder("dmg");
    MakeFile(work + "/s/one.txt", "one\n");
    std::string two;
    for (int i = 0; i < 2000; ++i) two += "line " + std::to_string(i * 7919 % 1000) + " of the second file\n";
    MakeFile(work + "/s/two.txt", two);
    MakeFile(work + "/s/three.txt", "three\n");
    good = work + "/three.zip";
    Sh("cd " + Quote(work + "/s") + " && zip -q " + Quote(good) + " one.txt two.txt three.txt");
    // A wrong password gets past an entry's one-byte check now and then (1 in
    // 256 for Info-ZIP; libzip, beneath ours, accepts either of two bytes);
    // remake the archive until "wrong" is refused for every entry by both, so
    // the wrong-password case is the same on every run.
    for (int attempt = 0; attempt < 50; ++attempt) {
      Sh("rm -f " + Quote(work + "/locked.zip") + " && cd " + Quote(work + "/s") + " && zip -q -P secret " +
         Quote(work + "/locked.zip") + " one.txt two.txt");
      if (Sh("unzip -tqq -P wrong " + Quote(work + "/locked.zip") + " >/dev/null 2>&1") != 82) continue;
      Unpack ours(work + "/locked.zip", testenv::MakeScratchFolder("dmg-probe"));
      ours.unzip.PasswordRequest = [](std::string& p, bool&) { p = "wrong"; };
      ours.unzip.Unzip();
      if (ours.unzip.LastStatus() == 82) break;
    }
    Sh("cd " + Quote(work + "/s") + " && zip -q -P secret " + Quote(work + "/mixed.zip") + " one.txt && zip -q " +
       Quote(work + "/mixed.zip") + " three.txt");
  }

  // A copy of the good archive passed through a shell filter.
  std::string Variant(const std::string& name, const std::string& command) {
    std::string path = work + "/" + name;
    std::string cmd = command;
    for (size_t at; (at = cmd.find("GOOD")) != std::string::npos;) cmd.replace(at, 4, Quote(good));
    for (size_t at; (at = cmd.find("OUT")) != std::string::npos;) cmd.replace(at, 3, Quote(path));
    std::string out;
    EXPECT_EQ(Sh(cmd, &out), 0) << out;
    return path;
  }

  std::string work, good;
};

TEST_F(UnzipDamaged, DamagedArchivesGiveTheirStatusAndNoDamagedFile) {
  std::string flipped = Variant("flipped.zip", "cp GOOD OUT");
  Fixture("flip " + Quote(flipped) + " 1");
  struct Case {
    const char* what;
    std::string zip;
    int status;
    std::vector<std::string> written;
    const char* password;   // nullptr: nobody listens
    const char* unzipArgs;  // Info-ZIP's verdict to compare with, or nullptr
  } cases[] = {
      {"first 100 bytes", Variant("head.zip", "head -c 100 GOOD > OUT"), 9, {}, nullptr, ""},
      {"cut 30 bytes short",
       Variant("cut.zip", "head -c $(( $(stat -c %s GOOD) - 30 )) GOOD > OUT"),
       9,
       {},
       nullptr,
       ""},
      {"zero-length", Variant("zero.zip", ": > OUT"), 9, {}, nullptr, ""},
      {"a text file", Variant("text.zip", "echo 'not an archive' > OUT"), 9, {}, nullptr, ""},
      {"missing", work + "/absent.zip", 9, {}, nullptr, ""},
      {"flipped byte in entry 2", flipped, 2, {"one.txt", "three.txt"}, nullptr, ""},
      {"locked, nobody answers", work + "/locked.zip", 82, {}, nullptr, nullptr},
      {"locked, wrong password", work + "/locked.zip", 82, {}, "wrong", "-P wrong"},
      {"locked, right password", work + "/locked.zip", 0, {"one.txt", "two.txt"}, "secret", "-P secret"},
      {"one locked, one plain, nobody answers", work + "/mixed.zip", 1, {"three.txt"}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string target = testenv::MakeScratchFolder("dmg-out");
    Unpack u(c.zip, target);
    if (c.password) {
      std::string pw = c.password;
      u.unzip.PasswordRequest = [pw](std::string& p, bool&) { p = pw; };
    }
    EXPECT_EQ(u.unzip.Unzip(), c.status == 0);
    EXPECT_EQ(u.unzip.LastStatus(), c.status) << u.AllMessages();
    EXPECT_EQ(Paths(Tree(target)), c.written) << "nothing else, no temporary";
    for (const auto& f : c.written) EXPECT_EQ(testenv::ReadFile(target + "/" + f), testenv::ReadFile(work + "/s/" + f));
    if (c.unzipArgs) {
      std::string theirs = testenv::MakeScratchFolder("dmg-theirs");
      int rc =
          Sh("unzip -q -o " + std::string(c.unzipArgs) + " " + Quote(c.zip) + " -d " + Quote(theirs) + " </dev/null");
      EXPECT_EQ(rc, c.status) << "Info-ZIP unzip's exit code";
    }
  }
}

TEST_F(UnzipDamaged, ADamagedEntryNeverReplacesAnExistingFile) {
  std::string flipped = Variant("flipped.zip", "cp GOOD OUT");
  Fixture("flip " + Quote(flipped) + " 1");
  std::string target = testenv::MakeScratchFolder("keep");
  MakeFile(target + "/two.txt", "the good old copy");
  Unpack u(flipped, target);
  u.unzip.OverwriteExisting(true);
  EXPECT_FALSE(u.unzip.Unzip());
  EXPECT_EQ(u.unzip.LastStatus(), 2);
  EXPECT_EQ(testenv::ReadFile(target + "/two.txt"), "the good old copy");
  EXPECT_EQ(Paths(Tree(target)), (std::vector<std::string> {"one.txt", "three.txt", "two.txt"}));
}

TEST_F(UnzipDamaged, CancellingAtTheSecondEntryKeepsOnlyTheFirst) {
  std::string target = testenv::MakeScratchFolder("cancel");
  Unpack u(good, target);
  int seen = 0;
  u.unzip.FileStarting = [&](const std::string&, bool& cancel) { cancel = ++seen == 2; };
  EXPECT_FALSE(u.unzip.Unzip());
  EXPECT_EQ(u.unzip.LastStatus(), 80);
  EXPECT_EQ(Paths(Tree(target)), std::vector<std::string> {"one.txt"});
}

TEST_F(UnzipDamaged, AFullDiskLeavesNoPartialFile) {
  std::string target = testenv::MakeScratchFolder("full");
  platform::fileops::InjectFault("write", target + "/two.txt", ENOSPC);
  Unpack u(good, target);
  EXPECT_FALSE(u.unzip.Unzip());
  EXPECT_EQ(u.unzip.LastStatus(), 50);
  EXPECT_EQ(Paths(Tree(target)), (std::vector<std::string> {"one.txt", "three.txt"}));
}

// Archives other tools write and read, each with one oddity: every entry is
// judged by itself, the tree is the one Info-ZIP's unzip gives (less what we
// refuse) and no message carries a raw control byte.
TEST(UnzipOddArchives, EachEntryIsJudgedByItsOwnData) {
  struct Case {
    const char* kind;
    int status;
    int infoZipStatus;
    int testStatus;                    // testing, ours and Info-ZIP's `unzip -t`
    std::vector<std::string> refused;  // written by Info-ZIP, refused by us
    const char* named;                 // a message must name the refused entry so
  } cases[] = {
      {"descriptors", 0, 0, 0, {}, nullptr},
      {"repeated", 0, 0, 0, {}, nullptr},
      {"control", 1, 0, 0, {"badname[31m.txt"}, "bad\\x0aname\\x1b[31m.txt"},
      {"mismatch", 1, 1, 1, {"sub/two.txt"}, "sub/two.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string work = testenv::MakeScratchFolder("odd");
    std::string zip = work + "/odd.zip";
    Fixture(std::string("odd ") + c.kind + " " + Quote(zip));
    std::string theirs = work + "/theirs";
    EXPECT_EQ(Sh("unzip -q -o " + Quote(zip) + " -d " + Quote(theirs) + " </dev/null"), c.infoZipStatus);
    auto expected = Tree(theirs);
    expected.erase("sub");  // a folder both make; compared by the files in it
    for (const auto& r : c.refused) EXPECT_EQ(expected.erase(r), 1u) << r;

    std::string ours = work + "/ours";
    Unpack u(zip, ours);
    u.unzip.OverwriteExisting(true);
    EXPECT_EQ(u.unzip.Unzip(), c.status == 0);
    EXPECT_EQ(u.unzip.LastStatus(), c.status) << u.AllMessages();
    auto got = Tree(ours);
    got.erase("sub");
    ExpectSameTree(got, expected);
    if (std::string(c.kind) == "repeated") {
      EXPECT_EQ(testenv::ReadFile(ours + "/one.txt"), "second\n");
    }
    if (c.named) {
      EXPECT_NE(u.AllMessages().find(c.named), std::string::npos) << u.AllMessages();
    }
    for (const auto& m : u.messages) {
      std::string line = m.substr(0, m.size() - 1);  // each message ends in its line feed
      for (char ch : line) EXPECT_FALSE((ch > 0 && ch < 0x20) || ch == 0x7F) << m;
    }

    Unpack tested(zip, work + "/tested");
    tested.unzip.TestZip(true);
    tested.unzip.Unzip();
    EXPECT_EQ(tested.unzip.LastStatus(), c.testStatus) << tested.AllMessages();
    EXPECT_EQ(Sh("unzip -tqq " + Quote(zip)), c.testStatus);
    EXPECT_FALSE(testenv::Exists(work + "/tested/one.txt")) << "testing writes nothing";
  }
}

// A name met twice in a folder the unpack made itself stands in the way of
// its second entry as a file there before would: kept, replaced or asked
// about as the options say, on one thread and on several.
TEST(UnzipOddArchives, ANameRepeatedInAFolderTheUnpackMadeIsInTheWayOfItsSecondEntry) {
  const std::string work = testenv::MakeScratchFolder("twice");
  const std::string zip = work + "/twice.zip";
  ASSERT_EQ(Sh("/usr/bin/python3 -W ignore -c " +
               Quote("import sys, zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    z.writestr('made/deeper/dup.txt', 'first\\n')\n"
                     "    z.writestr('made/deeper/dup.txt', 'second\\n')\n") +
               " " + Quote(zip)),
            0);
  struct Case {
    const char* what;
    bool prompt, overwrite;
    int answer;  // 0: none
    const char* kept;
  } cases[] = {
      {"kept by default", false, false, 0, "first\n"},
      {"overwritten", false, true, 0, "second\n"},
      {"asked, replace", true, false, 102, "second\n"},
      {"asked, skip", true, false, 100, "first\n"},
  };
  for (const int threads : {1, 8}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      testthreads::Threads scope(threads);
      const std::string target = work + "/out-" + std::to_string(threads) + "-" + c.what;
      Unpack u(zip, target);
      u.unzip.PromptToOverwrite(c.prompt);
      u.unzip.OverwriteExisting(c.overwrite);
      int asked = 0;
      if (c.answer)
        u.unzip.OverwritePrompt = [&](const std::string&, std::int32_t& response) {
          response = c.answer;
          ++asked;
        };
      EXPECT_TRUE(u.unzip.Unzip()) << u.AllMessages();
      EXPECT_EQ(asked, c.answer ? 1 : 0);
      EXPECT_EQ(testenv::ReadFile(target + "/made/deeper/dup.txt"), c.kept);
    }
  }
}

// An archive libzip cannot open gives the status and the kind of text the
// unzip library gives for it, the same status Info-ZIP's unzip exits with.
TEST(UnzipOddArchives, AnArchiveThatCannotBeOpenedSaysWhy) {
  std::string work = testenv::MakeScratchFolder("open");
  std::string good = work + "/good.zip";
  Fixture("odd descriptors " + Quote(good));
  auto variant = [&](const std::string& name, const std::string& python) {
    std::string path = work + "/" + name;
    std::string out;
    EXPECT_EQ(Sh("/usr/bin/python3 -c " +
                     Quote("import sys\nd = bytearray(open(sys.argv[1], 'rb').read())\n" + python +
                           "\nopen(sys.argv[2], 'wb').write(d)") +
                     " " + Quote(good) + " " + Quote(path),
                 &out),
              0)
        << out;
    return path;
  };
  struct Case {
    const char* what;
    std::string zip;
    int status;
    const char* text;
  } cases[] = {
      {"no end record", variant("noend.zip", "d = d[:d.rfind(b'PK\\x05\\x06')]"), 9, "not a zipfile"},
      {"end record counts five entries of three",
       variant("count.zip", "e = d.rfind(b'PK\\x05\\x06')\nd[e + 8:e + 12] = bytes([5, 0, 5, 0])"), 3,
       "central directory is damaged"},
      {"missing", work + "/absent.zip", 9, "cannot find or open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Unpack u(c.zip, work + "/out");
    EXPECT_FALSE(u.unzip.Unzip());
    EXPECT_EQ(u.unzip.LastStatus(), c.status) << u.AllMessages();
    EXPECT_NE(u.AllMessages().find(c.text), std::string::npos) << u.AllMessages();
    EXPECT_EQ(Sh("unzip -qq -o " + Quote(c.zip) + " -d " + Quote(work + "/theirs") + " </dev/null"), c.status);
  }
}

}  // namespace
