/*
 * Turns a set's TIMESTAMP section into editor labels. Each stored value that passes its range
 * check is kept; otherwise the default from TimeStampLabels stays and the key is noted.
 * PatternExample hands its arguments straight to the engine's formatter.
 */
#include "editor/TimeStampLabels.h"

#include "editor/SetSections.h"
#include "engine/TimeStampName.h"
#include "foundation/SetFile.h"

namespace editor {

TimeStampLabels LabelsFromSetText(const std::string& setText, std::vector<std::string>* replaced) {
  // Default labels, used below only for the period length and unit.
  const TimeStampLabels first;
  TimeStampLabels out;
  const std::string ts = SectionLines(setText, "TIMESTAMP");
  auto note = [&](const char* key) {
    if (replaced) replaced->emplace_back(key);
  };
  auto value = [&](const char* key) { return modGeneral::ExtractItem(ts, key); };

  const auto accuracy = WholeNumber(value("Accurancy"));
  const auto index = WholeNumber(value("FormatIndex"));
  const std::string pattern = value("TimeStampFormat");
  // The three are judged together. For example, Accurancy 2 with FormatIndex 5 is kept only if the
  // hour list has at least six patterns, and any failure leaves all three at their defaults. The
  // pattern text is not compared with the list.
  const bool trioValid =
      accuracy && *accuracy >= 0 && *accuracy <= 3 && index && *index >= 0 &&
      *index < static_cast<long long>(engine::TimeStampPattern(static_cast<int>(*accuracy)).size()) && !pattern.empty();
  if (trioValid) {
    out.lblTSAccurancy = std::to_string(*accuracy);
    out.lblTSFormatIndex = std::to_string(*index);
    out.lblTSFormat = pattern;
  } else {
    note("Accurancy");
    note("TimeStampFormat");
    note("FormatIndex");
  }

  // A missing or non-numeric value is rejected the same way as an out-of-range one.
  const auto mode = WholeNumber(value("DeleteBackups"));
  if (mode && *mode >= 0 && *mode <= 2) out.lblTSDelete = std::to_string(*mode);
  else note("DeleteBackups");
  const auto keep = WholeNumber(value("KeepVersions"));
  if (keep && *keep >= 0 && *keep <= kMaxKeepVersions) out.lblTSDeleteParam0 = std::to_string(*keep);
  else note("KeepVersions");
  // Period length and unit are never read from the set text; they always come from the defaults.
  out.lblTSDeleteParam1 = first.lblTSDeleteParam1;
  out.lblTSDeleteParam2 = first.lblTSDeleteParam2;
  return out;
}

std::string PatternExample(const std::string& pattern, const platform::DateTime& date, const platform::DateTime& time) {
  return engine::FormatTimeStamp(pattern, date, time, true);
}

}  // namespace editor
