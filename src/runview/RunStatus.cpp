/*
 * Helpers shared by both runs: one sends a line to the program log and the run's sink, one stores
 * and shows a status line, and one steps the waiting dots.
 */
#include "runview/RunStatus.h"

#include "foundation/StatusLog.h"
#include "platform/TextUtil.h"

namespace runview {

void LogLine(StatusSink& sink, const std::string& text) {
  const std::string shown = platform::ShownText(text);
  modGeneral::LogEvent(shown);
  sink.Logged(shown);
}

void ShowStatusLine(StatusSink& sink, std::string& status, const std::string& text) {
  status = platform::ShownText(text, true);
  sink.ShowStatus(status);
}

// Example: "Copying" becomes "Copying.", then "Copying..", then "Copying...", then "Copying"
// again; each step replaces every match in the text.
std::string NextDots(const std::string& status) {
  if (status.find("...") != std::string::npos) return platform::ReplaceAll(status, "...", "");
  if (status.find("..") != std::string::npos) return platform::ReplaceAll(status, "..", "...");
  if (status.find('.') != std::string::npos) return platform::ReplaceAll(status, ".", "..");
  return status + ".";
}

}  // namespace runview
