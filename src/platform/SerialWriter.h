#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/Failure.h"

// The one thread that writes the program's state files durably (a set file
// and its .bak copy, a read, merge and write of a set's records, the version
// lists, the file view's cache), so the window's
// thread never waits on a flush. Jobs run one at a time, in the order
// they were queued: a job that reads a file and writes it back runs whole
// before the next one reads it. The thread starts with a job queued while
// none runs and ends when the queue is empty (so an idle program forks with
// none); DrainWriter at quit waits until every queued job has run. A job runs
// no Qt and touches no program-wide state: it works on the values it was
// given and leaves its result in them.
namespace platform {

// One queued job; its result is in what the job wrote to.
class WriteTicket {
 public:
  virtual ~WriteTicket() = default;
  // True once the job has run (its result is then safe to read).
  virtual bool Done() const = 0;
};

// Queues `job` behind every job queued before it. `path` names the file it
// writes, for WritePending. Called on the window's thread; asked for by a job
// on the writer's thread, it runs at once.
std::shared_ptr<WriteTicket> QueueWrite(const std::string& path, std::function<void()> job);

// Waits until the ticket's job has run or `limit` has passed; true when it
// ran. Where the calling thread has an event loop, the loop runs meanwhile
// (`pumpUntil`), woken as soon as the job ends, so the window keeps answering.
bool AwaitWrite(const WriteTicket& ticket, std::chrono::milliseconds limit);

// True while a job for `path` is queued or running.
bool WritePending(const std::string& path);
// Waits as AwaitWrite does until no job for `path` is queued or running, so
// a reader of the file sees what was queued for it; true when none is left.
// On the writer's own thread it returns at once: the jobs before the one
// running have run, and the ones after it cannot run before it ends.
bool AwaitPath(const std::string& path, std::chrono::milliseconds limit);

// How long a caller waits for its job before it is told the job did not end
// (the job stays queued and still runs: it owns what it works on).
inline constexpr std::chrono::milliseconds kWriteWaitLimit = std::chrono::minutes(2);
// The reason given then.
inline constexpr const char* kWriteStillQueued = "the write did not end within two minutes and is still queued";

// Queues `job` as QueueWrite does and waits for it as AwaitWrite does; false
// when the wait gave up.
bool RunAwaited(const std::string& path, std::function<void()> job,
                std::chrono::milliseconds limit = kWriteWaitLimit);

// Replaces the small file `path` whole with `data` (fileops::WriteWhole: a
// temporary beside it, flushed, given `mode` less the umask, renamed over
// it) on the caller's thread, after any job queued for it on the writer, and
// runs no event loop meanwhile: a window's handler that writes a settings
// file is never entered again by the window's own events while it waits.
// Returns what the write met: no failure, the write's
// (`fileops::TargetError`: its number, reason, errno and the path) or, when
// a queued job did not end in time, 75 with kWriteStillQueued and the path.
// Tests hold it at HoldPoint("whole-file-write").
Failure WriteWholeAwaited(const std::string& path, std::string data, mode_t mode);

// Waits until every job still queued has run and the thread has ended; the
// next QueueWrite starts it again. Blocks the caller: for the program's quit
// (and a test's end), on the thread that queued.
void DrainWriter();

// True while the writer's thread lives (until a wait or the next job finds
// it ended); WriterStopping while DrainWriter waits for it.
bool WriterRunning();
bool WriterStopping();

// A job calls this on the writer's thread just before it writes `path`
// (after anything it read). Tests install a gate there that holds a write
// until they release it; an empty gate removes it.
void PassWriterGate(const std::string& path);
void SetWriterGate(std::function<void(const std::string& path)> gate);

}  // namespace platform
