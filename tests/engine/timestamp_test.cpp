#include <gtest/gtest.h>

#include "engine/TimeStampName.h"
#include "month_names.h"

namespace {

const platform::DateTime kMoment {2026, 12, 8, 21, 5, 0};

class TimeStampName : public testing::Test {
 protected:
  timestamptest::EnglishMonthNames m_months;
};

struct PatternCase {
  int accuracy;
  const char* pattern;
  const char* expected;
};

TEST_F(TimeStampName, EveryOfferedPatternNamesTheFolder) {
  const PatternCase cases[] = {
      {0, "-yyyy_mm-", "-2026_12- Docs"},
      {0, "yyyy mmmm", "2026 December Docs"},
      {0, "mmmm yyyy", "December 2026 Docs"},
      {1, "-yyyy_mm_dd-", "-2026_12_08- Docs"},
      {1, "yyyy mmmm dd", "2026 December 08 Docs"},
      {1, "dd mmmm yyyy", "08 December 2026 Docs"},
      {1, "mmmm dd, yyyy", "December 08, 2026 Docs"},
      {2, "-yyyy_mm_dd-#-hh-", "-2026_12_08--21- Docs"},
      {3, "-yyyy_mm_dd-#-hh_mm-", "-2026_12_08--21_05- Docs"},
      {3, "yyyy mmmm dd# (hh.mm)", "2026 December 08 (21.05) Docs"},
      {3, "dd mmmm yyyy# (hh.mm)", "08 December 2026 (21.05) Docs"},
      {3, "mmmm dd, yyyy# (hh.mm)", "December 08, 2026 (21.05) Docs"},
  };
  // The table is exactly what the editor offers, in its order.
  std::vector<std::string> offered, tested;
  for (int a = 0; a <= 4; ++a)
    for (const auto& p : engine::TimeStampPattern(a)) offered.push_back(std::to_string(a) + p);
  for (const auto& c : cases) {
    tested.push_back(std::to_string(c.accuracy) + c.pattern);
    EXPECT_EQ(engine::TimeStampFolderName(c.pattern, c.accuracy, "Docs", kMoment), c.expected) << c.pattern;
  }
  EXPECT_EQ(offered, tested);
}

TEST_F(TimeStampName, OnlyHourAndMinuteAccuracyCutAtTheHash) {
  const PatternCase cases[] = {
      // No "#" at accuracy 2 or 3: the whole pattern is the date part.
      {3, "-yyyy_mm_dd-", "-2026_12_08- Docs"},
      {2, "-yyyy_mm_dd-hh", "-2026_12_08-21 Docs"},
      // A "#" at accuracy 0 or 1 is an ordinary character.
      {1, "-yyyy_mm_dd-#-hh_mm-", "-2026_12_08-#-21_12- Docs"},
      // Any other accuracy names no folder, so no run guesses one.
      {7, "-yyyy_mm_dd-#-hh_mm-", ""},
      {-1, "-yyyy_mm_dd-", ""},
      {3, "", " Docs"},
      // Codes not listed stand for themselves.
      {1, "yy-m-d ss", "yy-m-d ss Docs"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine::TimeStampFolderName(c.pattern, c.accuracy, "Docs", kMoment), c.expected) << c.pattern;
}

TEST_F(TimeStampName, EditorExamplesUseDateAndTimeApart) {
  const platform::DateTime date {2006, 10, 30, 0, 0, 0};
  const platform::DateTime time {1899, 12, 30, 14, 5, 0};
  EXPECT_EQ(engine::FormatTimeStamp("dd mmmm yyyy# (hh.mm)", date, time), "30 October 2006 (14.05)");
  EXPECT_EQ(engine::FormatTimeStamp("-yyyy_mm_dd-#-hh_mm-", date, time), "-2006_10_30--14_05-");
  EXPECT_EQ(engine::FormatTimeStamp("yyyy mmmm", date, time), "2006 October");
}

TEST_F(TimeStampName, MonthNamesComeFromTheLocaleSeamOnly) {
  engine::SetMonthNameSource([](int m) { return m == 12 ? std::string("Dezember") : std::string("?"); });
  EXPECT_EQ(engine::TimeStampFolderName("dd. mmmm yyyy", 1, "Docs", kMoment), "08. Dezember 2026 Docs");
  // Digits stay ASCII whatever the language.
  EXPECT_EQ(engine::TimeStampFolderName("-yyyy_mm_dd-", 1, "Docs", kMoment), "-2026_12_08- Docs");
  engine::SetMonthNameSource({});
  EXPECT_FALSE(engine::MonthName(12).empty());
  EXPECT_EQ(engine::MonthName(13), "");
}

// The check of a folder's name knows every name the writer makes: the
// offered patterns and patterns of the user's own, where a "#" between code
// letters must not join two codes into one.
TEST_F(TimeStampName, TheCheckKnowsEveryNameTheWriterMakes) {
  struct Case {
    int accuracy;
    const char* pattern;
  } cases[] = {
      {3, "mm#mm"}, {2, "h#h"}, {3, "d#d"}, {3, "m#m"},    {2, "mmm#m"}, {3, "mmmm#mm"}, {3, "yyyy#yyyy"},
      {3, ""},      {0, ""},    {3, "#"},   {2, "-yyyy#"}, {1, "mm#mm"}, {0, "dd#dd"},   {3, "-hh#hh-#-mm"},
  };
  std::vector<std::pair<int, std::string>> patterns;
  for (int a = 0; a <= 3; ++a)
    for (const auto& p : engine::TimeStampPattern(a)) patterns.emplace_back(a, p);
  for (const auto& c : cases) patterns.emplace_back(c.accuracy, c.pattern);
  const platform::DateTime moments[] = {kMoment, {2026, 1, 1, 0, 0, 0}, {2026, 5, 31, 23, 59, 0}};
  for (const auto& [accuracy, pattern] : patterns)
    for (const auto& when : moments) {
      const std::string name = engine::TimeStampFolderName(pattern, accuracy, "Docs", when);
      EXPECT_TRUE(engine::IsTimeStampFolderName(pattern, accuracy, "Docs", name))
          << accuracy << " \"" << pattern << "\" gives \"" << name << "\"";
      EXPECT_FALSE(engine::IsTimeStampFolderName(pattern, accuracy, "Doc", name)) << name;
      EXPECT_FALSE(engine::IsTimeStampFolderName(pattern, accuracy, "Docs", "x" + name)) << name;
    }
  // What no moment gives.
  EXPECT_FALSE(engine::IsTimeStampFolderName("mm#mm", 3, "Docs", "December Docs"));
  EXPECT_FALSE(engine::IsTimeStampFolderName("-yyyy_mm_dd-", 1, "Docs", "-2026_12_8- Docs"));
  EXPECT_FALSE(engine::IsTimeStampFolderName("-yyyy_mm_dd-", 9, "Docs", "-2026_12_08- Docs"));
}

// Month names that begin other month names ("červen", "červenec") leave the
// check several places to go on from after each month code; the work stays
// within one try per code and place of the name, whether the name matches
// or fails only at its last character.
TEST_F(TimeStampName, MonthNamesThatBeginOthersCostNoMoreThanOneTryPerPlace) {
  engine::SetMonthNameSource([](int m) {
    if (m == 6) return std::string("\xC4\x8D" "erven");
    if (m == 7) return std::string("\xC4\x8D" "ervenec");
    return std::string(static_cast<std::size_t>(m), 'a');  // "a", "aa", ... each begins the next
  });
  const std::string cerven = "\xC4\x8D" "erven";
  struct Case {
    std::string pattern;
    std::string stamp;
    bool matches;
  } cases[] = {
      {"mmmm mmmm", cerven + "ec " + cerven, true},
      {"mmmmmmmm", cerven + cerven + "ec", true},
      {"mmmmmmmm", cerven + "ec" + cerven + "e", false},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // 25 month codes in a row: a name of 25 × 12 "a" matches; one more "a"
  // (or a "b" at its end) fails, after trying the ways of cutting the run
  // of "a" into names, which are far more than 2^25.
  std::string codes;
  for (int i = 0; i < 25; ++i) codes += "mmmm";
  all.push_back({codes, std::string(25 * 12, 'a'), true});
  all.push_back({codes, std::string(25 * 12 + 1, 'a'), false});
  all.push_back({codes, std::string(25 * 6, 'a') + "b", false});
  all.push_back({codes + "-" + codes, std::string(300, 'a') + "-" + std::string(299, 'a') + "b", false});
  for (const Case& c : all) {
    SCOPED_TRACE(c.pattern.substr(0, 20) + " / " + c.stamp.substr(0, 20));
    std::size_t steps = 0;
    EXPECT_EQ(engine::IsTimeStampFolderName(c.pattern, 1, "Docs", c.stamp + " Docs", &steps), c.matches);
    const std::size_t patternCodes = c.pattern.size();  // at least one character per code
    EXPECT_LE(steps, patternCodes * (c.stamp.size() + 1));
  }
}

TEST(TimeStampNameCheck, OneNameOnly) {
  for (const char* good : {"-2026_12_08- Docs", "December 08, 2026 (21.05) Docs", "a.b", "...", "\xc3\xa9t\xc3\xa9"})
    EXPECT_TRUE(engine::IsOneName(good)) << good;
  for (const char* bad : {"", ".", "..", "../x Docs", "a/b", "/", "tab\there", "line\nbreak", "del\x7f"})
    EXPECT_FALSE(engine::IsOneName(bad)) << bad;
}

}  // namespace
