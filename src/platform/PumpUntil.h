#pragma once

#include <chrono>
#include <functional>

namespace platform {

// Runs the event loop until pred() holds or the limit has passed; answers
// pred()'s last value. Each pass sleeps in the loop for at most 20 ms until
// something happens, so a wait never spins.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit);

}  // namespace platform
