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

// The writer's state. Its queue, the counts of jobs per path and every
// ticket's flag are under `mutex`; the thread object and the wake-up notifier
// belong to the thread that queues (the window's).
struct Writer {
  std::mutex mutex;
  std::condition_variable wake;      // the writer: a job queued, or the stop
  std::condition_variable finished;  // waiters without an event loop: a job ended
  std::deque<Entry> queue;
  std::map<std::string, int> pending;  // queued or running jobs per path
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

void run(Writer& w) {
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    w.wake.wait(lock, [&] { return w.stopping || !w.queue.empty(); });
    if (w.queue.empty()) return;  // stopping, with nothing left to write
    std::function<void()> job = std::move(w.queue.front().job);
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    Entry ended = std::move(w.queue.front());
    w.queue.pop_front();
    ended.ticket->done = true;
    if (--w.pending[ended.path] == 0) w.pending.erase(ended.path);
    signalEnded(w);
  }
}

// A child forked while the writer lived has no writer thread, and its copy
// of the state (locked here for the fork, so it is whole) belongs to the
// parent's thread: the child starts a fresh writer and leaves that copy
// alone, the parent's jobs with it.
void prepareFork() { writer().mutex.lock(); }
void parentAfterFork() { writer().mutex.unlock(); }
void childAfterFork() { current() = new Writer; }

void start(Writer& w) {
  static const bool handlers = pthread_atfork(prepareFork, parentAfterFork, childAfterFork) == 0;
  (void)handlers;
  if (QThread::currentThread()->eventDispatcher()) {
    w.eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w.eventFd >= 0) {
      w.notifier = new QSocketNotifier(w.eventFd, QSocketNotifier::Read);
      const int fd = w.eventFd;
      QObject::connect(w.notifier, &QSocketNotifier::activated, [fd] {
        std::uint64_t count = 0;
        (void)!::read(fd, &count, sizeof count);
      });
    }
  }
  w.thread = std::make_unique<std::thread>([&w] { run(w); });
}

template <class Pred>
bool await(Pred done, std::chrono::milliseconds limit) {
  Writer& w = writer();
  auto check = [&] {
    std::lock_guard<std::mutex> lock(w.mutex);
    return done();
  };
  if (QThread::currentThread()->eventDispatcher()) return pumpUntil(check, limit);
  std::unique_lock<std::mutex> lock(w.mutex);
  return w.finished.wait_for(lock, limit, done);
}

}  // namespace

std::shared_ptr<WriteTicket> QueueWrite(const std::string& path, std::function<void()> job) {
  Writer& w = writer();
  auto ticket = std::make_shared<Ticket>();
  if (!w.thread) start(w);
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.queue.push_back({path, std::move(job), ticket});
    ++w.pending[path];
  }
  w.wake.notify_one();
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
  Writer& w = writer();
  return await([&w, &path] { return w.pending.count(path) == 0; }, limit);
}

void DrainWriter() {
  Writer& w = writer();
  if (!w.thread) return;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.stopping = true;
  }
  w.wake.notify_one();
  w.thread->join();
  w.thread.reset();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.stopping = false;
  }
  delete w.notifier;
  w.notifier = nullptr;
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
