// Replacing every occurrence: left to right, never overlapping, never
// replacing inside what was put in.
#include <string>
#include <string_view>
#include <vector>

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

// Each rule refuses exactly its own bytes: a protocol line CR, LF and NUL; a
// path shown on one line CR and LF; a stored line every C0 byte and DEL; a
// typed field also the C1 controls, and those only as whole UTF-8 characters.
TEST(TextUtil, TextRulesRefuseExactlyTheirOwnBytes) {
  struct Case {
    std::string text;
    bool lineBreak, lineBreakOrNul, controlByte, controlCodePoint;
  } cases[] = {
      {"", false, false, false, false},
      {"plain text ~!@#$%^&*()", false, false, false, false},
      {"a\rb", true, true, true, true},
      {"a\nb", true, true, true, true},
      {std::string("a\0b", 3), false, true, true, true},
      {"a\tb", false, false, true, true},
      {"\x1f", false, false, true, true},
      {"\x7f", false, false, true, true},
      {" ", false, false, false, false},
      {"\xc2\x80", false, false, false, true},
      {"\xc2\x9f", false, false, false, true},
      {"\xc2\xa0 \xc3\xa9", false, false, false, false},
      {"\xc2", false, false, false, false},
      {"\x80\x9f", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ShownText(c.text));
    EXPECT_EQ(platform::HoldsLineBreak(c.text), c.lineBreak);
    EXPECT_EQ(platform::HoldsLineBreakOrNul(c.text), c.lineBreakOrNul);
    EXPECT_EQ(platform::HoldsControlByte(c.text), c.controlByte);
    EXPECT_EQ(platform::HoldsControlCodePoint(c.text), c.controlCodePoint);
  }
}

// Lines end in LF or CR LF (a CR that ends the text ends its line too); a
// lone CR inside a line stays, and nothing follows a final line end.
TEST(TextUtil, TextLinesEndAtLfOrCrLf) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\nc", {"a", "b", "c"}},
      {"\n\r\n", {"", ""}},
      {"a\rb\r\r\n", {"a\rb\r"}},
      {"a\n\nb\n\n", {"a", "", "b", ""}},
      {"\r", {""}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ShownText(c.text));
    const std::vector<std::string_view> views = platform::TextLines(c.text);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.lines);
  }
}
