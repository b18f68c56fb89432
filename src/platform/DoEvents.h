#pragma once

namespace platform {

// Lets pending window messages, timers and socket notifications run once.
void DoEvents();

}  // namespace platform
