// The entries an archive is to hold: the names given, made absolute, and
// the folders walked when asked, each path probed (stat and trial open),
// side by side on the pool when there is one.
#include "archive/ZipGatherer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "archive/WorkerPool.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"

namespace archive {
namespace {

std::string currentFolder() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf)) return buf;
  return "/";
}

std::string absoluteOf(const std::string& name, const std::string& rootFolder) {
  if (!name.empty() && name.front() == '/') return name;
  std::string base = rootFolder;
  if (base.empty()) base = currentFolder();
  else if (base.front() != '/') base = currentFolder() + "/" + base;
  if (base.back() != '/') base += '/';
  return base + name;
}

// The archive name of a file: its absolute path without the leading "/",
// "." parts and doubled separators dropped; empty when a part is "..".
std::string entryNameOf(std::string_view absolutePath) {
  auto parts = platform::SplitRoot(absolutePath);
  if (!parts) return {};
  const std::string& rest = parts->rest;
  std::string out;
  out.reserve(rest.size());
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    const std::string_view part(rest.data() + i, j - i);
    if (part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    i = j + 1;
  }
  return out;
}

bool isSpecial(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

// What the listing learns of one path: its stat and, for a regular file,
// whether it opens (0 or the errno).
struct Probe {
  int statError = 0;
  int openError = 0;
  Listed st;
  dev_t dev = 0;  // a folder's, to know it again through a link
  ino_t ino = 0;
};

int openError(const std::string& path) {
  if (int e = platform::fileops::InjectedFault("open", path)) return e;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

void probeOne(const std::string& path, Probe& p) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    p.statError = errno;
    return;
  }
  p.st = Listed::Of(st);
  p.dev = st.st_dev;
  p.ino = st.st_ino;
  if (S_ISREG(st.st_mode)) p.openError = openError(path);
}

// Probes paths side by side: the calling thread and the pool's threads take
// runs of kProbeRun paths in turn, so the caller never waits on a pool busy
// with other work, and waits at the end only for runs already taken.
class Prober {
 public:
  explicit Prober(WorkerPool* pool) : m_pool(pool) {}

  // `paths` is read only until Run returns.
  std::vector<Probe> Run(const std::vector<std::string>& paths) {
    const size_t runs = (paths.size() + kProbeRun - 1) / kProbeRun;
    if (!m_pool || runs < 2 || !started()) {
      std::vector<Probe> out(paths.size());
      for (size_t i = 0; i < paths.size(); ++i) probeOne(paths[i], out[i]);
      return out;
    }
    auto shared = std::make_shared<Shared>();
    shared->paths = &paths;
    shared->out.resize(paths.size());
    shared->runs = runs;
    const int helpers = static_cast<int>(std::min<size_t>(runs - 1, static_cast<size_t>(m_pool->Size())));
    for (int i = 0; i < helpers; ++i) m_pool->Post([shared] { work(*shared); });
    work(*shared);
    std::unique_lock<std::mutex> lk(shared->mutex);
    shared->allDone.wait(lk, [&] { return shared->done == shared->runs; });
    return std::move(shared->out);
  }

 private:
  static constexpr size_t kProbeRun = 32;
  struct Shared {
    // Read by a helper only for a run it took, all of which end before Run
    // returns; a helper starting later finds no run left.
    const std::vector<std::string>* paths = nullptr;
    std::vector<Probe> out;
    size_t runs = 0;
    std::atomic<size_t> next {0};
    std::mutex mutex;
    std::condition_variable allDone;
    size_t done = 0;  // under the mutex
  };

  static void work(Shared& s) {
    for (;;) {
      const size_t run = s.next.fetch_add(1);
      if (run >= s.runs) return;
      const size_t end = std::min(s.paths->size(), (run + 1) * kProbeRun);
      for (size_t i = run * kProbeRun; i < end; ++i) probeOne((*s.paths)[i], s.out[i]);
      std::lock_guard<std::mutex> lk(s.mutex);
      if (++s.done == s.runs) s.allDone.notify_one();
    }
  }

  // A pool whose threads cannot start leaves the probing to the caller; the
  // packing meets the same refusal and reports it.
  bool started() {
    if (m_tried) return m_started;
    m_tried = true;
    try {
      m_pool->Start();
      m_started = true;
    } catch (const std::system_error&) {
      m_started = false;
    }
    return m_started;
  }

  WorkerPool* const m_pool;
  bool m_tried = false;
  bool m_started = false;
};

// Turns the given names into the list of entries to write, walking folders
// when asked. Links are followed; a folder reached again through a link
// inside itself is not walked twice. The names, and each folder's entries,
// are probed (stat and trial open) side by side on the pool when one is
// given; what they give is taken in order on the calling thread.
class Gatherer {
 public:
  Gatherer(const Printer& print, bool recurse, WorkerPool* pool)
      : m_print(print), m_recurse(recurse), m_prober(pool), m_seen(0, EntryHash {&m_list}, SameEntry {&m_list}) {}
  Gatherer(const Gatherer&) = delete;
  Gatherer& operator=(const Gatherer&) = delete;

  // False when a name is refused outright (the whole call fails).
  bool AddNames(std::span<const std::string> names, const std::string& rootFolder) {
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& name : names)
      if (!name.empty() && !platform::HasDotDot(name)) paths.push_back(absoluteOf(name, rootFolder));
    const std::vector<Probe> probes = m_prober.Run(paths);
    m_list.reserve(m_list.size() + paths.size());
    size_t at = 0;
    for (const auto& name : names) {
      if (name.empty()) continue;
      if (platform::HasDotDot(name)) {
        m_print("zip error: name holds \"..\": " + name);
        return false;
      }
      const Probe& p = probes[at];
      std::string& path = paths[at++];
      if (p.statError != 0) {
        m_print("name not matched: " + name);
        continue;
      }
      if (isSpecial(p.st.mode)) {
        m_print("skipping special file: " + name);
        continue;
      }
      std::set<std::pair<dev_t, ino_t>> ancestors;
      addPath(std::move(path), p, ancestors);
    }
    return true;
  }

  std::vector<Planned>& List() { return m_list; }

 private:
  void addPath(std::string path, const Probe& p, std::set<std::pair<dev_t, ino_t>>& ancestors) {
    const Listed& st = p.st;
    std::string entry = entryNameOf(path);
    if (S_ISDIR(st.mode)) {
      auto key = std::make_pair(p.dev, p.ino);
      if (ancestors.count(key)) {
        m_print("skipping folder loop: " + path);
        return;
      }
      if (!entry.empty()) push(entry + "/", path, st, true);
      if (!m_recurse) return;
      ancestors.insert(key);
      walk(path, ancestors);
      ancestors.erase(key);
      return;
    }
    if (entry.empty()) return;
    // A file that cannot be opened stays out, named with its reason, so it
    // cannot sink the whole archive when libzip reads the files at close.
    if (int e = p.openError) {
      m_print("zip warning: could not open " + path + ": " + std::strerror(e));
      return;
    }
    push(std::move(entry), std::move(path), st, false);
  }

  void walk(const std::string& folder, std::set<std::pair<dev_t, ino_t>>& ancestors) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
      m_print("zip warning: could not read folder " + folder + ": " + std::strerror(errno));
      return;
    }
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir)) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      names.emplace_back(d->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    std::string prefix = folder == "/" ? folder : folder + "/";
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const auto& n : names) paths.push_back(prefix + n);
    const std::vector<Probe> probes = m_prober.Run(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
      const Probe& p = probes[i];
      if (p.statError != 0) {
        m_print("name not matched: " + paths[i]);
        continue;
      }
      if (isSpecial(p.st.mode)) {
        m_print("skipping special file: " + paths[i]);
        continue;
      }
      addPath(std::move(paths[i]), p, ancestors);
    }
  }

  // The first entry of a name is kept; a later one of the same name is left out.
  void push(std::string entry, std::string path, const Listed& st, bool folder) {
    m_list.push_back(Planned {std::move(entry), std::move(path), st, folder});
    if (!m_seen.insert(m_list.size() - 1).second) m_list.pop_back();
  }

  // The names seen are kept as positions in the list, hashed and compared
  // by their entry there, rather than as copies of the names.
  struct EntryHash {
    const std::vector<Planned>* list;
    size_t operator()(size_t at) const { return std::hash<std::string> {}((*list)[at].entry); }
  };
  struct SameEntry {
    const std::vector<Planned>* list;
    bool operator()(size_t a, size_t b) const { return (*list)[a].entry == (*list)[b].entry; }
  };

  const Printer& m_print;
  bool m_recurse;
  Prober m_prober;
  std::vector<Planned> m_list;
  std::unordered_set<size_t, EntryHash, SameEntry> m_seen;
};

}  // namespace

bool GatherEntries(std::span<const std::string> names, const std::string& rootFolder, bool recurse, WorkerPool* pool,
                   const Printer& print, std::vector<Planned>& list) {
  Gatherer gather(print, recurse, pool);
  if (!gather.AddNames(names, rootFolder)) return false;
  list = std::move(gather.List());
  return true;
}

}  // namespace archive
