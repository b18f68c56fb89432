#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runview/RunStatus.h"

namespace engine {

// What a backup run shows beyond what every run shows (the status, the
// outcome, Close, the first countdown step at both ends, the logged lines). The run window
// implements it; tests record it.
class RunStatusSink : public runview::StatusSink {
 public:
  virtual void ShowLabel(const std::string& /*text*/) {}  // lblLabel
  virtual void SetStatusColour(int /*rgb*/) {}            // lblStatus's text colour
  virtual void ClearList() {}                             // List1
  // The run's counts: files handled of the files listed, and their bytes.
  virtual void ShowCounts(std::size_t /*filesDone*/, std::size_t /*files*/, std::int64_t /*bytesDone*/,
                          std::int64_t /*bytes*/) {}
  // An upload's bytes so far of its total; 0 done marks the upload's start.
  virtual void ShowUploadSpeed(std::int64_t /*bytesDone*/, std::int64_t /*bytesTotal*/) {}
  // An FTP server's refusal, or a connection that failed, with its number.
  virtual void ShowFtpError(std::int32_t /*code*/, const std::string& /*text*/) {}
  // An FTP connection attempt begins (true) or has ended (false).
  virtual void FtpConnecting(bool /*on*/) {}
  // The mail step's end: sent, or not with the reason.
  virtual void MailFinished(bool /*sent*/, const std::string& /*reason*/) {}
};

}  // namespace engine
