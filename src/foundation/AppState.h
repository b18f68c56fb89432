#pragma once

#include <string>

// Program-wide flags and values that the spec keeps as globals. One instance;
// tests reset it between cases.
struct AppState {
  bool StartHidden = false;     // started minimised to the tray, until the first resize
  bool LoggingEnabled = false;  // status log switched on
  bool CancelFlag = false;      // set by Cancel buttons and time-outs, polled by long work
  std::string LastErrorText;    // last error text a long operation left for its window
};

AppState& App();
void ResetAppState();
