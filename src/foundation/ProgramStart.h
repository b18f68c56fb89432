#pragma once

#include <cstdint>
#include <string>

// Values the main window's start-up sets for the whole program.
struct ProgramStartValues {
  std::string ProgramTitle;          // product name, a blank, major "." minor; the title of message boxes
  std::string AppStartDate;          // the start's date, "yyyy-mm-dd"
  std::string AppStartTime;          // the start's time, "hh:mm:ss"
  std::int32_t MainWindowState = 0;  // the main window's last state but minimised: 0 normal, 2 maximised
};

ProgramStartValues& ProgramStart();
void ResetProgramStart();
