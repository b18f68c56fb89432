#pragma once

#include <functional>
#include <thread>

namespace archive {

// Starts one worker thread of the archive engines. It counts as running from
// this call until its body has returned, so whoever started it (and a test)
// can see that no worker outlives the call that needed it, whatever other
// threads the process has.
std::thread StartWorker(std::function<void()> body);

// The workers started by StartWorker whose body has not returned yet.
int WorkersRunning();

}  // namespace archive
