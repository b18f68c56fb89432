/*
 * Checks the editor's timestamp helpers in two ways. First, every pattern that TimeStampPattern
 * offers at accuracies 0 to 3 is rendered by PatternExample and compared with Python's
 * time.strftime, which runs as a separate process on the same moments. Second, LabelsFromSetText
 * is checked to read the TIMESTAMP section of a set text and to report each key it had to replace.
 * strftimeFormat turns a pattern into the format string Python is given.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "editor/TimeStampLabels.h"
#include "engine/TimeStampName.h"
#include "engine/month_names.h"

using namespace editor;

namespace {

// The pattern as a strftime format: the date part's "mm" is the month, the
// time part's the minute.
std::string strftimeFormat(const std::string& pattern) {
  std::string out;
  bool timePart = false;
  // Longer codes are tried before shorter ones, so "mmmm" becomes %B rather than two %m. For
  // example, "dd mmmm yyyy# (hh.mm)" becomes "%d %B %Y (%H.%M)": the '#' is dropped, and after it
  // "mm" means minutes.
  for (size_t i = 0; i < pattern.size();) {
    auto at = [&](const char* code) { return pattern.compare(i, std::char_traits<char>::length(code), code) == 0; };
    // '#' adds nothing to the output; it only switches later "mm" codes to minutes.
    if (pattern[i] == '#') {
      timePart = true;
      ++i;
    } else if (at("yyyy")) {
      out += "%Y";
      i += 4;
    } else if (at("mmmm")) {
      out += "%B";
      i += 4;
    } else if (at("mm")) {
      out += timePart ? "%M" : "%m";
      i += 2;
    } else if (at("dd")) {
      out += "%d";
      i += 2;
    } else if (at("hh")) {
      out += "%H";
      i += 2;
    } else {
      // Any other character is copied as it is, with '%' doubled so that strftime prints it
      // instead of reading a conversion.
      out += pattern[i] == '%' ? std::string("%%") : std::string(1, pattern[i]);
      ++i;
    }
  }
  return out;
}

class TimeStampLabelsTest : public testing::Test {
 protected:
  // As a fixture member it is built before each test body and destroyed after it, so its
  // month-name setup covers every PatternExample call.
  timestamptest::EnglishMonthNames m_months;
};

}  // namespace

TEST_F(TimeStampLabelsTest, ExamplesMatchPythonsStrftime) {
  const std::vector<platform::DateTime> moments = {
      {2006, 10, 30, 14, 5, 0}, {2024, 2, 29, 0, 0, 0}, {1999, 12, 31, 23, 59, 0}};
  // The 'C' locale keeps Python's %B month names from depending on the machine's locale.
  std::string script = "import locale, time\nlocale.setlocale(locale.LC_TIME, 'C')\ncases = [\n";
  std::vector<std::string> ours;
  for (int accuracy = 0; accuracy <= 3; ++accuracy) {
    for (const std::string& pattern : engine::TimeStampPattern(accuracy)) {
      for (const auto& t : moments) {
        // Each tuple is a struct_time. Seconds are 0, and the weekday, year-day and isdst values
        // are placeholders that none of the generated formats read.
        script += "  (" + testenv::Quote(strftimeFormat(pattern)) + ", (" + std::to_string(t.year) + "," +
                  std::to_string(t.month) + "," + std::to_string(t.day) + "," + std::to_string(t.hour) + "," +
                  std::to_string(t.minute) + ",0,0,1,-1)),\n";
        // Both moment arguments get the same value. The results are pushed in the same nested
        // order as the script's cases, so Python's output line n matches ours[n].
        ours.push_back(PatternExample(pattern, t, t));
      }
    }
  }
  script += "]\nfor f, t in cases:\n  print(time.strftime(f, t))\n";
  const std::string path = testenv::MakeScratchFolder("strftime") + "/peer.py";
  testenv::WriteFile(path, script);
  std::string output;
  // Needs /usr/bin/python3. A non-zero exit stops the test before the comparison.
  ASSERT_EQ(testenv::Run("/usr/bin/python3 " + testenv::Quote(path), &output), 0);
  std::string expected;
  for (const std::string& line : ours) expected += line + "\n";
  EXPECT_EQ(output, expected);
  // This check does not depend on Python: after '#', "mm" gives the minute 05, and "mmmm" gives
  // the full month name.
  EXPECT_EQ(PatternExample("dd mmmm yyyy# (hh.mm)", moments[0], moments[0]), "30 October 2006 (14.05)");
}

TEST_F(TimeStampLabelsTest, LabelsComeFromTheSetsOwnSectionOrTakeTheirFirstValues) {
  auto set = [](const std::string& ts) {
    // Puts the section between GENERAL and SCHEDULER sections, so the reader has to find its own
    // section inside a whole set text.
    return "<GENERAL>\r\nUseTimeStamp=0\r\n</GENERAL>\r\n\r\n<TIMESTAMP>\r\n" + ts +
           "</TIMESTAMP>\r\n\r\n<SCHEDULER>\r\n</SCHEDULER>\r\n";
  };
  std::vector<std::string> replaced;
  TimeStampLabels l = LabelsFromSetText(
      set("Accurancy=1\r\nTimeStampFormat=dd mmmm yyyy\r\nFormatIndex=2\r\nDeleteBackups=1\r\nKeepVersions=4\r\n"),
      &replaced);
  EXPECT_EQ(l.lblTSAccurancy, "1");
  EXPECT_EQ(l.lblTSFormat, "dd mmmm yyyy");
  EXPECT_EQ(l.lblTSFormatIndex, "2");
  EXPECT_EQ(l.lblTSDelete, "1");
  EXPECT_EQ(l.lblTSDeleteParam0, "4");
  // KeepVersions fills param 0, while params 1 and 2 are absent from the section and still read
  // "30" and "0".
  EXPECT_EQ(l.lblTSDeleteParam1, "30");
  EXPECT_EQ(l.lblTSDeleteParam2, "0");
  EXPECT_TRUE(replaced.empty());

  // Each key listed is expected in replaced, in that order. Once anything is replaced, the whole
  // result must equal a default TimeStampLabels, even where the first case's DeleteBackups=0 and
  // KeepVersions=7 were not reported.
  const struct {
    const char* section;
    std::vector<std::string> keys;
  } bad[] = {
      {"Accurancy=2\r\nTimeStampFormat=x\r\nFormatIndex=1\r\nDeleteBackups=0\r\nKeepVersions=7\r\n",
       {"Accurancy", "TimeStampFormat", "FormatIndex"}},
      {"Accurancy=3\r\nTimeStampFormat=\r\nFormatIndex=0\r\nDeleteBackups=3\r\nKeepVersions=40000\r\n",
       {"Accurancy", "TimeStampFormat", "FormatIndex", "DeleteBackups", "KeepVersions"}},
  };
  for (const auto& b : bad) {
    replaced.clear();
    l = LabelsFromSetText(set(b.section), &replaced);
    EXPECT_EQ(replaced, b.keys) << b.section;
    EXPECT_EQ(l, TimeStampLabels {}) << b.section;
  }
}
