// Replacing every occurrence: left to right, never overlapping, never
// replacing inside what was put in.
#include <gtest/gtest.h>

#include "platform/TextUtil.h"

TEST(TextUtil, ReplaceAllGoesLeftToRightWithoutOverlap) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  } cases[] = {
      {"LAN|/b//|/b///x.zip", "//", "/", "LAN|/b/|/b//x.zip"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"abc", "", "x", "abc"},
      {"abc", "zz", "x", "abc"},
      {"", "a", "b", ""},
      {"a\r\nb\r\n", "\r\n", " ", "a b "},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ReplaceAll(c.text, c.from, c.to), c.result) << c.text;
}
