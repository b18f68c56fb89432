#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/modLanguages.h"
#include "runview/RunStatus.h"

namespace engine {

// What a backup run shows beyond what every run shows (the status, the
// outcome, Close, the first countdown step at both ends, the logged lines). The run window
// implements it; tests record it. The run's phase, counts, destination and
// upload are its RunState's (engine/RunState.h).
class RunStatusSink : public runview::StatusSink {
 public:
  virtual void ShowLabel(const std::string& /*text*/) {}  // lblLabel
  virtual void SetStatusColour(int /*rgb*/) {}            // lblStatus's text colour
  virtual void ClearList() {}                             // List1
  // An FTP server's refusal, or a connection that failed, with its number.
  virtual void ShowFtpError(std::int32_t /*code*/, const std::string& /*text*/) {}
  // An FTP method that failed before it began ("Error <number>: <what>"):
  // the run window shows it in a box.
  virtual void ShowFtpNotice(const std::string& /*text*/) {}
  // The loaded language's text for a key; "" where it has none.
  virtual std::string Translation(const std::string& /*key*/) const { return {}; }
  // The text a user reads for a key: the loaded language's, else the
  // program's own.
  std::string Text(const char* key) const {
    std::string text = Translation(key);
    return text.empty() ? modLanguages::BuiltInMessage(key) : text;
  }
  // An FTP connection attempt begins (true) or has ended (false).
  virtual void FtpConnecting(bool /*on*/) {}
  // The mail step's end: sent, or not with the reason.
  virtual void MailFinished(bool /*sent*/, const std::string& /*reason*/) {}
};

}  // namespace engine
