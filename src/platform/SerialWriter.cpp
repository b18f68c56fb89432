#include "platform/SerialWriter.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QThread>

#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "platform/PumpUntil.h"

namespace platform {
namespace {

class Ticket : public WriteTicket {
 public:
  bool Done() const override;
  bool done = false;  // under the writer's mutex
};

struct Entry {
  std::string path;
  std::function<void()> job;
  std::shared_ptr<Ticket> ticket;
};

// The writer's state. Its queue, the counts of jobs per path, its flags and
// every ticket's flag are under `mutex`; the thread object and the wake-up
// notifier belong to the thread that queues (the window's).
struct Writer {
  std::mutex mutex;
  std::condition_variable finished;  // waiters without an event loop: a job ended
  std::deque<Entry> queue;
  std::map<std::string, int> pending;  // queued or running jobs per path
  bool running = false;                // a thread works through the queue
  bool stopping = false;
  std::function<void(const std::string&)> gate;

  std::unique_ptr<std::thread> thread;
  // Written by the writer when a job ends; it wakes the window's event loop
  // through the notifier, so a wait there need not poll.
  int eventFd = -1;
  QSocketNotifier* notifier = nullptr;
};

// Never destroyed: a forked child leaves its parent's behind (see below).
Writer*& current() {
  static Writer* w = new Writer;
  return w;
}

Writer& writer() { return *current(); }

bool Ticket::Done() const {
  std::lock_guard<std::mutex> lock(writer().mutex);
  return done;
}

void signalEnded(Writer& w) {
  w.finished.notify_all();
  if (w.eventFd >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(w.eventFd, &one, sizeof one);
  }
}

// Works through the queue and ends with it: no thread waits while nothing is
// queued, so the program forks (a kill table's child) with none.
// The last job's end and the thread's are told at once, so a wait that sees
// its job done can join the thread before anything forks.
// True on the writer's own thread: a job there that reads a file (a merge's
// edit routine reading a setting) must not wait for the jobs queued behind
// it, and those before it have run.
thread_local bool t_onWriter = false;

void run(Writer& w) {
  t_onWriter = true;
  std::unique_lock<std::mutex> lock(w.mutex);
  while (!w.queue.empty()) {
    std::function<void()> job = std::move(w.queue.front().job);
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    Entry ended = std::move(w.queue.front());
    w.queue.pop_front();
    ended.ticket->done = true;
    if (--w.pending[ended.path] == 0) w.pending.erase(ended.path);
    if (w.queue.empty()) w.running = false;
    signalEnded(w);
  }
  w.running = false;
}

// A child forked while a job ran has no writer thread, and its copy of the
// state (locked here for the fork, so it is whole) belongs to the parent's
// thread: the child starts a fresh writer and leaves that copy alone, the
// parent's jobs with it.
void prepareFork() { writer().mutex.lock(); }
void parentAfterFork() { writer().mutex.unlock(); }
void childAfterFork() { current() = new Writer; }

void makeNotifier(Writer& w) {
  if (w.notifier || !QThread::currentThread()->eventDispatcher()) return;
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return;  // waits then look every pass of the pump
  w.notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.eventFd = fd;
  }
  QObject::connect(w.notifier, &QSocketNotifier::activated, [fd] {
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
  });
}

// Joins a thread that has ended its queue: it is gone before anything forks.
void reap(Writer& w) {
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.thread || w.running) return;
  }
  w.thread->join();
  w.thread.reset();
}

// `pump`: the event loop runs meanwhile where the thread has one.
template <class Pred>
bool await(Pred done, std::chrono::milliseconds limit, bool pump = true) {
  Writer& w = writer();
  auto check = [&] {
    std::lock_guard<std::mutex> lock(w.mutex);
    return done();
  };
  bool ok;
  if (pump && QThread::currentThread()->eventDispatcher()) {
    ok = pumpUntil(check, limit);
  } else {
    std::unique_lock<std::mutex> lock(w.mutex);
    ok = w.finished.wait_for(lock, limit, done);
  }
  reap(w);
  return ok;
}

}  // namespace

std::shared_ptr<WriteTicket> QueueWrite(const std::string& path, std::function<void()> job) {
  static const bool handlers = pthread_atfork(prepareFork, parentAfterFork, childAfterFork) == 0;
  (void)handlers;
  Writer& w = writer();
  auto ticket = std::make_shared<Ticket>();
  if (t_onWriter) {
    // Asked by a job: it runs now, in its place in the order.
    job();
    std::lock_guard<std::mutex> lock(w.mutex);
    ticket->done = true;
    return ticket;
  }
  makeNotifier(w);
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.queue.push_back({path, std::move(job), ticket});
    ++w.pending[path];
    start = !w.running;
    w.running = true;
  }
  if (start) {
    // The thread before has ended its queue (or is about to return).
    if (w.thread) w.thread->join();
    w.thread = std::make_unique<std::thread>([&w] { run(w); });
  }
  return ticket;
}

bool AwaitWrite(const WriteTicket& ticket, std::chrono::milliseconds limit) {
  const auto& t = static_cast<const Ticket&>(ticket);
  return await([&t] { return t.done; }, limit);
}

bool WritePending(const std::string& path) {
  Writer& w = writer();
  std::lock_guard<std::mutex> lock(w.mutex);
  return w.pending.count(path) != 0;
}

bool AwaitPath(const std::string& path, std::chrono::milliseconds limit) {
  if (t_onWriter) return true;
  Writer& w = writer();
  return await([&w, &path] { return w.pending.count(path) == 0; }, limit);
}

bool RunAwaited(const std::string& path, std::function<void()> job, std::chrono::milliseconds limit) {
  auto ticket = QueueWrite(path, std::move(job));
  return AwaitWrite(*ticket, limit);
}

Failure WriteWholeAwaited(const std::string& path, std::string data, mode_t mode) {
  // A job queued for the file goes first; none runs the event loop here.
  if (!t_onWriter) {
    Writer& w = writer();
    if (!await([&w, &path] { return w.pending.count(path) == 0; }, kWriteWaitLimit, false)) {
      Failure f;
      f.code = fileops::kErrPathFileAccess;
      f.what = kWriteStillQueued;
      f.path = path;
      f.target = true;
      return f;
    }
  }
  HoldPoint("whole-file-write");
  return fileops::TargetError(fileops::WriteWhole(path, data, mode), path);
}

void DrainWriter() {
  Writer& w = writer();
  {
    std::unique_lock<std::mutex> lock(w.mutex);
    w.stopping = true;
    w.finished.wait(lock, [&] { return !w.running; });
    w.stopping = false;
  }
  reap(w);
  delete w.notifier;
  w.notifier = nullptr;
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.eventFd >= 0) ::close(w.eventFd);
  w.eventFd = -1;
}

bool WriterRunning() { return writer().thread != nullptr; }

bool WriterStopping() {
  std::lock_guard<std::mutex> lock(writer().mutex);
  return writer().stopping;
}

void PassWriterGate(const std::string& path) {
  std::function<void(const std::string&)> gate;
  {
    std::lock_guard<std::mutex> lock(writer().mutex);
    gate = writer().gate;
  }
  if (gate) gate(path);
}

void SetWriterGate(std::function<void(const std::string& path)> gate) {
  std::lock_guard<std::mutex> lock(writer().mutex);
  writer().gate = std::move(gate);
}

}  // namespace platform
