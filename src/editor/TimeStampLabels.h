#pragma once

#include <string>
#include <vector>

#include "platform/Clock.h"

// The seven time-stamp and retention choices an editor window carries while
// it is open, as texts. The time-stamp dialog reads them when it opens and
// writes them on OK; they are plain state, so no translation touches them.
namespace editor {

struct TimeStampLabels {
  std::string lblTSAccurancy = "3";  // 0 month, 1 day, 2 hour, 3 minute
  std::string lblTSFormat = "mmmm dd, yyyy# (hh.mm)";
  std::string lblTSFormatIndex = "3";    // position in the accuracy's pattern list
  std::string lblTSDelete = "0";         // 0 keep all, 1 keep the last N, 2 keep for a period
  std::string lblTSDeleteParam0 = "7";   // N
  std::string lblTSDeleteParam1 = "30";  // period length
  std::string lblTSDeleteParam2 = "0";   // period unit: 0 days, 1 hours

  friend bool operator==(const TimeStampLabels&, const TimeStampLabels&) = default;
};

// What the time-stamp dialog reaches its opener's labels through.
class TimeStampLabelsOwner {
 public:
  virtual ~TimeStampLabelsOwner() = default;
  virtual TimeStampLabels& Labels() = 0;
};

// Highest number of versions a set can keep (the set's 16-bit field).
inline constexpr int kMaxKeepVersions = 32767;
inline constexpr int kMaxPeriod = 365;

// The labels of a set, from the TIMESTAMP section of its own text.
// Accuracy, index and pattern are taken together when the accuracy is 0 to
// 3, the index lies in its pattern list and the pattern is not empty, else
// the first trio replaces them; a retention mode outside 0 to 2 or a count
// outside 0 to 32767 takes its first value. The keys that were replaced are
// added to `replaced`.
TimeStampLabels LabelsFromSetText(const std::string& setText, std::vector<std::string>* replaced = nullptr);

// The example text of a pattern: the date part with `date`, the part after
// "#" with `time`.
std::string PatternExample(const std::string& pattern, const platform::DateTime& date, const platform::DateTime& time);

}  // namespace editor
