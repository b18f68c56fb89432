/*
 * Tests PathParts. SplitRoot splits a path into "/" or "" plus a rest, collapsing repeated and
 * trailing slashes and keeping ".", and refuses any ".." component. JoinUnder places a path under
 * a destination and refuses one that climbs out. IsStrictlyBelow compares whole components.
 */
#include <gtest/gtest.h>

#include "platform/PathParts.h"

TEST(PathParts, SplitsRootAndRest) {
  struct Case {
    const char* path;
    const char* root;
    const char* rest;
  } cases[] = {
      {"/", "/", ""}, {"/a/b/c.txt", "/", "a/b/c.txt"}, {"a//b/", "", "a/b"}, {"/a/./b", "/", "a/./b"}, {"", "", ""}};
  for (const auto& c : cases) {
    auto p = platform::SplitRoot(c.path);
    ASSERT_TRUE(p) << c.path;
    EXPECT_EQ(p->root, c.root) << c.path;
    EXPECT_EQ(p->rest, c.rest) << c.path;
  }
  for (const char* bad : {"..", "/a/../b", "a/..", "../x"}) EXPECT_FALSE(platform::SplitRoot(bad)) << bad;
  EXPECT_TRUE(platform::SplitRoot("/a/..b/c"));  // a name that merely starts with dots
}

TEST(PathParts, JoinsAndContains) {
  EXPECT_EQ(platform::JoinUnder("/dest/2026", "/home/u/f.txt"), "/dest/2026/home/u/f.txt");
  EXPECT_EQ(platform::JoinUnder("/dest/", "x"), "/dest/x");
  // The ".." steps would climb past the destination, so no joined path is returned.
  EXPECT_FALSE(platform::JoinUnder("/dest", "/a/../../etc"));
  EXPECT_TRUE(platform::IsStrictlyBelow("/d/v1", "/d"));
  EXPECT_FALSE(platform::IsStrictlyBelow("/d", "/d"));
  // "/dx" only shares a prefix of characters with "/d", so it is not below it.
  EXPECT_FALSE(platform::IsStrictlyBelow("/dx/v1", "/d"));
  EXPECT_FALSE(platform::IsStrictlyBelow("/d/../etc", "/d"));
  EXPECT_TRUE(platform::IsStrictlyBelow("/x", "/"));
}
