/*
 * Checks clsLanguages' two path helpers on a scratch folder. LangFileExists must accept a regular
 * file reached by its exact, case-sensitive name, directly or through a symlink. It must reject
 * folders, FIFOs, missing names, dangling links, a path through a file and the empty string.
 * LangTrimPath keeps only the text after the last forward slash.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "foundation/clsLanguages.h"

namespace {

TEST(LangFileExists, IsTrueOnlyForARegularFileOfExactlyThatName) {
  const std::string dir = testenv::MakeScratchFolder("langfile");
  testenv::WriteFile(dir + "/Localization.xml", "x");
  testenv::WriteFile(dir + "/.hidden.xml", "x");
  // link.xml points at the real file and must count as existing, while dangling.xml points at a
  // name never created.
  ASSERT_EQ(::symlink((dir + "/Localization.xml").c_str(), (dir + "/link.xml").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/folder.xml").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo.xml").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir + "/missing.xml").c_str(), (dir + "/dangling.xml").c_str()), 0);

  const struct {
    const char* name;
    bool expect;
  } cases[] = {
      {"/Localization.xml", true}, {"/.hidden.xml", true},       {"/link.xml", true},
      {"/folder.xml", false},      {"/fifo.xml", false},         {"/missing.xml", false},
      {"/dangling.xml", false},    {"/localization.xml", false}, {"/Localization.xml/x", false},
  };
  // "/Localization.xml/x" fails because a regular file cannot hold a path component below it.
  for (const auto& c : cases) EXPECT_EQ(clsLanguages::LangFileExists(dir + c.name), c.expect) << c.name;
  EXPECT_FALSE(clsLanguages::LangFileExists(""));
}

TEST(LangTrimPath, KeepsThePartAfterTheLastSlash) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b/x.xml", "x.xml"}, {"x.xml", "x.xml"}, {"", ""}, {"a\\b", "a\\b"}, {"/a/", ""},
  };
  // Only "/" separates: "a\\b" comes back whole, and "/a/" leaves the empty string after its
  // trailing slash.
  for (const auto& c : cases) EXPECT_EQ(clsLanguages::LangTrimPath(c.in), c.out) << c.in;
}

}  // namespace
