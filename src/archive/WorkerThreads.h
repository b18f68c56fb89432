#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace archive {

// Starts one worker thread of the archive engines. It counts as running from
// this call until its body has returned, so whoever started it (and a test)
// can see that no worker outlives the call that needed it, whatever other
// threads the process has. A thread the system will not give throws
// std::system_error saying so; tests make that happen with the file
// operations' fault "thread" on `name` (see platform/FileOps.h).
std::thread StartWorker(std::function<void()> body, const std::string& name = {});

// The workers started by StartWorker whose body has not returned yet.
int WorkersRunning();
// Waits until fewer than `count` such workers run, for at most `limit`;
// false when they still run then.
bool WaitUntilWorkersBelow(int count, std::chrono::milliseconds limit);

// The threads that deflate, unpack and decipher: one per core, or the number
// in the environment variable QUILLON_THREADS (1 to 64). With 1, the calling
// thread reads and deflates each file itself as libzip asks for its data.
int ZipThreads();

}  // namespace archive
