#pragma once

namespace platform {

// True while the program runs as a background service: no window and no
// message box is ever shown then.
inline bool ServiceMode = false;

}  // namespace platform
