/*
 * One process-wide set of start-up values; reset restores the defaults.
 */
#include "foundation/ProgramStart.h"

ProgramStartValues& ProgramStart() {
  static ProgramStartValues values;
  return values;
}

void ResetProgramStart() { ProgramStart() = ProgramStartValues {}; }
