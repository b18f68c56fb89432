#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/WorkerPool.h"
#include "platform/FileOps.h"
#include "platform/PauseGate.h"
#include "storage/VersionReader.h"

// The restore's plain copies (no packing, no cipher): each stored copy
// written to a working name beside its target, on worker threads where a
// folder version has many, some files ahead of the one being placed.
namespace restore {

// The permission bits and time a plain copy is given: the version's list's
// where it records them (a server keeps neither), else the stored copy's own.
// Plain copies never carry setuid or setgid, as the backup's do not.
struct Stamp {
  mode_t mode = 0600;
  struct timespec mtime = {0, UTIME_OMIT};
};

// Writes the stored copy at `from` to `to`, a working name of this run that
// must not exist yet: one open of each, the data in as few writes as it
// takes (whole blocks of zeros skipped, so holes stay holes), the mode and
// time set on the open file. Where an open folder is given for either, the
// file is named from it by its last name alone (the path must lie in it);
// the path is still what faults name. Nothing here touches the program's
// state, so a worker may run it. 0, or the errno with `sourceSide` telling
// which file.
int copyStored(const std::string& from, const std::string& to, const std::optional<Stamp>& stamp, bool& sourceSide,
               const platform::fileops::OpenFolder* fromFolder = nullptr,
               const platform::fileops::OpenFolder* toFolder = nullptr);

// Plain copies of a folder version written side by side on worker
// threads, in batches of files (one hand-over and one wake for many small
// files), while the run's thread walks the list, places each file and asks
// the user. A copy waits to start while the run holds its pause gate, and
// one not started when the crew ends writes nothing; the crew waits for the
// batches under way before it goes, so no file is written after it.
class CopyCrew {
 public:
  struct Copy {
    std::string from;
    std::string to;
    std::optional<Stamp> stamp;
    // The folders the two lie in, where open: held until the batch is placed.
    platform::fileops::FolderRef fromFolder;
    platform::fileops::FolderRef toFolder;
    // Where the stored copy was handed over unlooked at, the worker looks
    // first, as a fetch would: a copy missing, not a regular file, or not
    // the length expected (-1: any) is not made.
    bool look = false;
    std::int64_t expected = -1;
    storage::ReadFailure missing;
    std::int64_t length = -1;
    int err = 0;
    bool sourceSide = false;
    bool Differs() const { return look && !missing.failed() && expected >= 0 && length != expected; }
  };
  struct Batch {
    std::vector<Copy> copies;
    bool done = false;
  };

  // Throws std::system_error when no thread can be started.
  CopyCrew(int threads, const platform::PauseGate& hold);
  ~CopyCrew();
  CopyCrew(const CopyCrew&) = delete;
  CopyCrew& operator=(const CopyCrew&) = delete;

  void Post(const std::shared_ptr<Batch>& batch);
  // Waits for the batch, calling `between` on this thread every 20 ms.
  void Wait(const Batch& batch, const std::function<void()>& between);

 private:
  void run(Batch& batch);

  archive::WorkerPool m_pool;
  const platform::PauseGate& m_hold;
  std::atomic<bool> m_stop {false};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  size_t m_pending = 0;
};

// The copies handed to a crew and not yet placed, in list order: filled a
// batch at a time, each batch taken back, once written, by the thread that
// places its files. `Tag` names the listed file a copy is for.
template <class Tag>
class CopiesAhead {
 public:
  struct Done {
    std::vector<Tag> tags;
    std::shared_ptr<CopyCrew::Batch> batch;
  };

  // Throws std::system_error when no thread can be started.
  CopiesAhead(int threads, const platform::PauseGate& hold)
      : m_crew(threads, hold), m_batchesAhead(2 * static_cast<size_t>(threads)) {}

  // `look`: the stored copy is looked at by the worker, and must be
  // `expected` bytes long where that is not -1.
  void Add(const std::string& from, const std::string& to, Tag tag, platform::fileops::FolderRef fromFolder = {},
           platform::fileops::FolderRef toFolder = {}, bool look = false, std::int64_t expected = -1) {
    if (!m_filling.batch) m_filling.batch = std::make_shared<CopyCrew::Batch>();
    CopyCrew::Copy copy;
    copy.from = from;
    copy.to = to;
    copy.fromFolder = std::move(fromFolder);
    copy.toFolder = std::move(toFolder);
    copy.look = look;
    copy.expected = expected;
    m_filling.batch->copies.push_back(std::move(copy));
    m_filling.tags.push_back(std::move(tag));
    if (m_filling.tags.size() >= kBatch) HandOver();
  }
  // Hands the batch being filled to the crew.
  void HandOver() {
    if (m_filling.tags.empty()) return;
    m_crew.Post(m_filling.batch);
    m_ahead.push_back(std::move(m_filling));
    m_filling = {};
  }
  // Enough batches are under way that the oldest is to be placed now.
  bool Due() const { return m_ahead.size() >= m_batchesAhead; }
  bool Pending() const { return !m_ahead.empty(); }
  // The oldest batch once written, `between` called while it waits.
  Done Next(const std::function<void()>& between) {
    Done d = std::move(m_ahead.front());
    m_ahead.pop_front();
    m_crew.Wait(*d.batch, between);
    return d;
  }

 private:
  static constexpr size_t kBatch = 16;
  CopyCrew m_crew;
  const size_t m_batchesAhead;
  std::deque<Done> m_ahead;
  Done m_filling;
};

}  // namespace restore
