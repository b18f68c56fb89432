/*
 * Checks engine::Like against a table of pattern rules. It then checks how the include and exclude
 * mask texts are split into masks and applied through ExcludeFilter. Finally it compares Like with
 * Python's fnmatch.fnmatchcase on generated masks and texts. All pairs go into one scratch file, a
 * single Python process reads it, and one digit per pair comes back, so the order the pairs are
 * written in must match the order the answers are read in.
 */
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "engine/LikeMask.h"

namespace {

// One table row: whether text should match pattern under Like.
struct LikeCase {
  const char* text;
  const char* pattern;
  bool match;
};

TEST(LikeMask, PatternRules) {
  const LikeCase cases[] = {
      {"/work/a.tmp", "*.tmp", true},
      {"/work/a.TMP", "*.tmp", false},
      {"/work/sub/deep/x.doc", "/work/sub/*", true},
      {"/work/subx", "/work/sub/*", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"file7.log", "file#.log", true},
      {"fileX.log", "file#.log", false},
      {"file\xd9\xa3.log", "file#.log", false},  // an Arabic-Indic digit is no "#" digit
      {"b.txt", "[a-c].txt", true},
      {"d.txt", "[a-c].txt", false},
      {"d.txt", "[!a-c].txt", true},
      {"-", "[a-]", true},
      {"]", "[]]", true},
      {"[x", "[x", true},       // no closing "]": literal
      {"\xc3\xa9", "?", true},  // one character, two bytes
      {"\xff", "?", true},      // an invalid byte is one character
      {"", "*", true},
      {"", "", true},
      {"x", "", false},
      {"aaa", "a*a*a", true},
      {"aa", "a*a*a", false},
  };
  // The streamed text and pattern identify a failing row, since the table rows carry no names.
  for (const auto& c : cases) EXPECT_EQ(engine::Like(c.text, c.pattern), c.match) << c.text << " Like " << c.pattern;
}

TEST(LikeMask, IncludeAndExcludeTexts) {
  // An empty or blank include text falls back to the all-files mask with a trailing "|", while a
  // non-empty text is trimmed and rejoined with "|" and no trailing separator.
  EXPECT_EQ(engine::IncludeMasks(""), "*.*|");
  EXPECT_EQ(engine::IncludeMasks("   "), "*.*|");
  EXPECT_EQ(engine::IncludeMasks("*.doc, *.xls"), "*.doc|*.xls");
  EXPECT_EQ(engine::IncludeMasks("*.doc;*.xls"), "*.doc|*.xls");

  // Spaces after a separator are trimmed, and matching stays case-sensitive, so "a.TMP" escapes
  // the "*.tmp" mask.
  engine::ExcludeFilter trimmed(engine::ExcludeMasks("*.tmp; *.bak"));
  EXPECT_TRUE(trimmed.Excludes("/w/a.tmp"));
  EXPECT_TRUE(trimmed.Excludes("/w/a.bak"));
  EXPECT_FALSE(trimmed.Excludes("/w/a.TMP"));
  // Both boxes take commas and semicolons alike, as the editor's hint asks.
  for (const char* masks : {"*.tmp,*.bak", "*.tmp, *.bak", "*.tmp;*.bak", "*.tmp ,*.bak;"}) {
    engine::ExcludeFilter either(engine::ExcludeMasks(masks));
    EXPECT_TRUE(either.Excludes("/w/a.tmp")) << masks;
    EXPECT_TRUE(either.Excludes("/w/a.bak")) << masks;
    EXPECT_FALSE(either.Excludes("/w/a.doc")) << masks;
  }
  // A doubled trailing separator gives the same list whichever separator is used.
  EXPECT_EQ(engine::ExcludeMasks("*.a,,"), engine::ExcludeMasks("*.a;;"));
  EXPECT_TRUE(engine::ExcludeMasks("  ").empty());
  // The two empty entries count as masks, three in all, while a blank text gives none; the empty
  // masks match no non-empty path, as the next check shows.
  EXPECT_EQ(engine::ExcludeMasks("*.a;;").size(), 3u);
  EXPECT_FALSE(engine::ExcludeFilter(engine::ExcludeMasks("*.a;;")).Excludes("/x.b"));
}

// Masks without "#" must agree with fnmatch.fnmatchcase: many generated
// masks and paths, checked in one run of the reference.
TEST(LikeMask, AgreesWithReferenceMatcher) {
  // A fixed seed keeps the 1500 generated pairs identical on every run, so any disagreement can be
  // reproduced.
  std::mt19937 rng(20261208);
  // Mask atoms mix literals, "*", "?", bracket sets with ranges, negation, a leading "]" and an
  // unclosed "[", but no "#", so both matchers read the same syntax.
  const std::vector<std::string> atoms = {"a",     "b",    "A", ".", "/", "*",        "?",    "[ab]",  "[!a]",
                                          "[a-c]", "[]a]", "[", "-", "x", "\xc3\xa9", "[!]]", "[--/]", " "};
  const std::vector<std::string> textAtoms = {"a", "b", "A", "c", ".", "/", "x", "-", "]", "[", "\xc3\xa9", " ", "!"};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < 1500; ++i) {
    std::string mask, text;
    // Masks hold zero to five atoms and texts zero to seven, so empty masks and empty texts both
    // occur.
    int n = static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) mask += atoms[rng() % atoms.size()];
    int m = static_cast<int>(rng() % 8);
    for (int k = 0; k < m; ++k) text += textAtoms[rng() % textAtoms.size()];
    pairs.emplace_back(text, mask);
  }
  std::string dir = testenv::MakeScratchFolder("like");
  std::string input;
  // Each text and each mask ends with a NUL, which no atom contains; the script splits on NUL and
  // steps by two, ignoring the empty piece after the last NUL.
  for (const auto& [text, mask] : pairs) input += text + '\0' + mask + '\0';
  testenv::WriteFile(dir + "/pairs", input);
  testenv::WriteFile(dir + "/check.py",
                     "import fnmatch, sys\n"
                     "data = open(sys.argv[1], 'rb').read().decode('utf-8').split('\\0')\n"
                     "out = []\n"
                     "for i in range(0, len(data) - 1, 2):\n"
                     "    out.append('1' if fnmatch.fnmatchcase(data[i], data[i + 1]) else '0')\n"
                     "print(''.join(out))\n");
  std::string answers;
  ASSERT_EQ(testenv::Run("/usr/bin/python3 " + testenv::Quote(dir + "/check.py") + " " + testenv::Quote(dir + "/pairs"),
                         &answers),
            0);
  // print adds a newline after the digits, so the answer holds at least as many characters as
  // there are pairs, not exactly that many.
  ASSERT_GE(answers.size(), pairs.size());
  int disagreements = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    bool ours = engine::Like(pairs[i].first, pairs[i].second);
    // Answer i belongs to pair i because the script keeps the written order.
    if (ours != (answers[i] == '1')) {
      ++disagreements;
      ADD_FAILURE() << "text '" << pairs[i].first << "' mask '" << pairs[i].second << "': ours " << ours;
    }
  }
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
