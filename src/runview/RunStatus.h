#pragma once

#include <string>

// What the backup run and the restore run show alike, below both of them.
namespace runview {

// What a run shows in its window. Each run's sink adds its own; the run
// window implements it, tests record it.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void ShowStatus(const std::string& /*text*/) {}  // lblStatus; line breaks are CR LF
  virtual void EnableClose() {}                            // cmdClose
  virtual void FirstCountdownStep() {}                     // tmrClose_Timer, at the end of the run
  virtual void Logged(const std::string& /*line*/) {}      // every line the run logs
  // How the run ended, in the heading: a failure in red, with its reason.
  virtual void ShowOutcome(bool /*ok*/, const std::string& /*text*/) {}
  // Whether the user holds the run (Pause): the run waits at its next pause
  // point until this is off again or Cancel is pressed.
  virtual bool Paused() const { return false; }
};

// A run's log line: to the program's log and to the sink. Names may hold any
// byte but NUL and "/": control bytes are shown as \xNN, only the text's
// own line breaks kept.
void LogLine(StatusSink& sink, const std::string& text);
// A run's status line, shown as a log line is (its line breaks kept): kept
// in `status` (the run's own) before the sink shows it.
void ShowStatusLine(StatusSink& sink, std::string& status, const std::string& text);

// The status line one step further in its waiting dots: a dot more, up to
// three ("..." anywhere in it), then none, then one again.
std::string NextDots(const std::string& status);

}  // namespace runview
