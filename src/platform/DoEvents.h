#pragma once

namespace platform {

// Lets pending window messages, timers and socket notifications run once.
void DoEvents();

// True when no work is pumping events below the caller: no DoEvents or
// pumpUntil on the stack and no modal loop beyond the program's own. A job
// that pumps itself (the version rotation) starts only then, so it never
// runs inside another piece of work that waits.
bool AtTopLevel();

// Counts a pump for AtTopLevel while it lives.
class PumpScope {
 public:
  PumpScope();
  ~PumpScope();
  PumpScope(const PumpScope&) = delete;
  PumpScope& operator=(const PumpScope&) = delete;
};

}  // namespace platform
