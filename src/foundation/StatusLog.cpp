#include "foundation/StatusLog.h"

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "platform/Checkpoint.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/ProgramFolder.h"
#include "platform/TextUtil.h"

namespace modGeneral {

void LogEvent(const std::string& strData) {
  guarded(
      "modGeneral.LogEvent(strData)", [&] { return Args {strData}; },
      [&] {
        if (int err = AppendLogEntry(strData)) RaiseFileError(err);
      });
}

namespace {

// The log's descriptor, kept from one entry to the next: opening and closing
// the file for each entry cost a restore of many small files more than the
// entries themselves. Never destroyed, so that a thread logging while the
// process ends finds it whole.
platform::fileops::KeptAppender& logFile() {
  static auto* kept = new platform::fileops::KeptAppender;
  return *kept;
}

}  // namespace

int AppendLogEntry(const std::string& strData) {
  if (!App().LoggingEnabled) {
    logFile().Close();
    return 0;
  }
  // A file name may hold any control byte; the log shows it as \xNN.
  std::string entry =
      platform::FormatLogStamp(platform::Now()) + " " + platform::ShownText(RemoveChars(strData)) + "\r\n";
  // One write per entry on an O_APPEND descriptor: a reader never sees half
  // an entry, and each entry is in the file when the call returns. A log
  // removed, renamed or replaced meanwhile is written anew at its path. Tests
  // stand for a busy disk at the hold point.
  platform::HoldPoint("log-write");
  return logFile().Append(platform::ProgramFolder() + "/status.log", entry, 0600);
}

std::string RemoveChars(const std::string& strText) {
  std::string result = strText;
  guarded(
      "modGeneral.RemoveChars(strText)", [&] { return Args {strText}; },
      [&] {
        std::string noNul;
        noNul.reserve(strText.size());
        for (char c : strText)
          if (c != '\0') noNul += c;
        // A CR LF pair is one blank; a lone CR or LF (a server reply, a file
        // name) is a blank too, so no text can start a forged entry.
        std::string out;
        out.reserve(noNul.size());
        for (std::size_t i = 0; i < noNul.size(); ++i) {
          char c = noNul[i];
          if (c == '\r' && i + 1 < noNul.size() && noNul[i + 1] == '\n') {
            out += ' ';
            ++i;
          } else if (c == '\r' || c == '\n') {
            out += ' ';
          } else {
            out += c;
          }
        }
        result = std::move(out);
      });
  return result;
}

}  // namespace modGeneral
