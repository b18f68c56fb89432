#include "archive/ZipLib.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "archive/Packer.h"
#include "archive/WorkerPool.h"
#include "archive/WorkerThreads.h"
#include "archive/ZipExtra.h"
#include "archive/ZipPlan.h"
#include "platform/Checkpoint.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/SourceStamp.h"

namespace archive {
namespace {

struct LibraryState {
  ZipCallbacks callbacks;
  ZipOptions options;
};

LibraryState& library() {
  static LibraryState s;
  return s;
}

class Printer {
 public:
  Printer(ZipPrintFn fn, Thrown& thrown) : m_fn(std::move(fn)), m_thrown(thrown) {}
  // The caller's callback (which may run the pending events) may not throw
  // through libzip: what it throws is kept for the caller, and libzip stops.
  void operator()(const std::string& line) const noexcept {
    if (!m_fn) return;
    try {
      std::string text = line + "\n";
      m_fn(text.c_str(), static_cast<unsigned long>(text.size()));
    } catch (...) {
      m_thrown.Keep(std::current_exception());
    }
  }

 private:
  ZipPrintFn m_fn;
  Thrown& m_thrown;
};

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

// A libzip source that reads one file when libzip asks for its data, which
// happens inside zip_close. It prints the "adding" line at that moment, so
// the caller's print callback sees each file just before it is read.
struct FileSource {
  const Printer* print = nullptr;
  Failure* failure = nullptr;
  Thrown* thrown = nullptr;
  PackTally* tally = nullptr;
  Planned item;
  int fd = -1;
  std::uint64_t read = 0;  // bytes read since it was opened
  platform::SourceStamp stamp;  // the file at open
  zip_error_t error {};
};

zip_int64_t fileSourceCommand(FileSource* src, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      (*src->print)("  adding: " + src->item.entry);
      if (src->item.folder) return 0;
      // O_NONBLOCK: a name that became a FIFO since it was listed must not block.
      int fd = ::open(src->item.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) {
        int e = errno;
        zip_error_set(&src->error, ZIP_ER_OPEN, e);
        src->failure->SetUnopened(src->item.path, std::strerror(e),
                                  "zip error: could not open " + src->item.path + ": " + std::strerror(e));
        return -1;
      }
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        zip_error_set(&src->error, ZIP_ER_OPEN, EINVAL);
        src->failure->SetUnopened(src->item.path, platform::fileops::kNotRegularAnyMore,
                                  std::string("zip error: ") + platform::fileops::kNotRegularAnyMore + ": " +
                                      src->item.path);
        return -1;
      }
      if (!src->item.st.Same(st)) {
        ::close(fd);
        zip_error_set(&src->error, ZIP_ER_READ, 0);
        src->failure->SetChanged(src->item.path, "zip warning: " + src->item.path + " changed while it was read");
        return -1;
      }
      src->fd = fd;
      src->read = 0;
      src->stamp = platform::SourceStamp::Of(st);
      return 0;
    }
    case ZIP_SOURCE_READ: {
      if (src->fd < 0) return 0;
      if (int e = platform::fileops::InjectedFault("read", src->item.path)) {
        zip_error_set(&src->error, ZIP_ER_READ, e);
        src->failure->Set(zpresult::ReadError, "zip error: could not read " + src->item.path + ": " + std::strerror(e));
        return -1;
      }
      for (;;) {
        ssize_t n = ::read(src->fd, data, len);
        if (n > 0) {
          src->tally->Part(src->read += static_cast<std::uint64_t>(n));
          platform::Checkpoint("source-block");
        }
        // At its end only a file that held still is whole; one read past
        // its size at open is growing, maybe as fast as it is read.
        const bool grown = src->read > static_cast<std::uint64_t>(std::max<off_t>(src->stamp.size, 0));
        if ((n == 0 || grown) && !src->stamp.UnchangedAt(src->fd, src->read)) {
          zip_error_set(&src->error, ZIP_ER_READ, 0);
          src->failure->SetChanged(src->item.path, "zip warning: " + src->item.path + " changed while it was read");
          return -1;
        }
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        int e = errno;
        zip_error_set(&src->error, ZIP_ER_READ, e);
        src->failure->Set(zpresult::ReadError, "zip error: could not read " + src->item.path + ": " + std::strerror(e));
        return -1;
      }
    }
    case ZIP_SOURCE_CLOSE:
      if (src->fd >= 0) ::close(src->fd);
      src->fd = -1;
      src->tally->Whole(src->read, !src->item.folder);
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &src->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->mtime = zipextra::DosTime(src->item.st.mtime);
      st->size = src->item.folder ? 0 : static_cast<zip_uint64_t>(src->item.st.size);
      st->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_FREE:
      if (src->fd >= 0) ::close(src->fd);
      zip_error_fini(&src->error);
      delete src;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

// libzip calls its sources from inside itself, so nothing may escape one:
// what a command throws (the caller's callbacks it runs, the pending events,
// no memory) is kept for the caller, and libzip told the command failed.
template <class Command>
zip_int64_t sourceStep(Thrown* thrown, zip_error_t& error, Command&& command) noexcept {
  try {
    return command();
  } catch (...) {
    if (thrown) thrown->Keep(std::current_exception());
    zip_error_set(&error, ZIP_ER_MEMORY, 0);
    return -1;
  }
}

zip_int64_t fileSourceCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
  auto* src = static_cast<FileSource*>(userdata);
  return sourceStep(src->thrown, src->error, [&] { return fileSourceCommand(src, data, len, cmd); });
}

// A libzip source that hands over one entry already deflated by the packer.
struct PackedSource {
  const Printer* print = nullptr;
  Failure* failure = nullptr;
  Thrown* thrown = nullptr;
  PackTally* tally = nullptr;
  Packer* packer = nullptr;
  Job* job = nullptr;
  int level = 6;
  zip_error_t error {};
};

zip_int64_t packedSourceCommand(PackedSource* src, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_OPEN: (*src->print)("  adding: " + src->job->item.entry); return 0;
    case ZIP_SOURCE_READ: {
      zip_int64_t n = src->packer->Read(*src->job, static_cast<unsigned char*>(data), len, *src->failure);
      if (n < 0) zip_error_set(&src->error, src->failure->result == zpresult::OpenError ? ZIP_ER_OPEN : ZIP_ER_READ, 0);
      else src->tally->Part(src->job->size);
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      if (src->job->finished) src->tally->Whole(src->job->size, true);
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &src->error);
      if (!st) return -1;
      const Job& job = *src->job;
      zip_stat_init(st);
      st->mtime = zipextra::DosTime(job.item.st.mtime);
      st->comp_method = ZIP_CM_DEFLATE;
      st->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
      // Until the data is read, the size is the one listed; then the true one.
      st->size = job.finished ? job.size : static_cast<zip_uint64_t>(job.item.st.size);
      if (job.finished) {
        st->crc = static_cast<zip_uint32_t>(job.crc);
        st->valid |= ZIP_STAT_CRC;
      }
      return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* a = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &src->error);
      if (!a) return -1;
      zip_file_attributes_init(a);
      // The deflate level bits, as libzip's own deflate sets them.
      a->general_purpose_bit_flags = src->level < 3 ? (2 << 1) : src->level > 7 ? (1 << 1) : 0;
      a->general_purpose_bit_mask = 0x0006;
      a->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
      return 0;
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&src->error);
      delete src;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_GET_FILE_ATTRIBUTES, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

zip_int64_t packedSourceCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
  auto* src = static_cast<PackedSource*>(userdata);
  return sourceStep(src->thrown, src->error, [&] { return packedSourceCommand(src, data, len, cmd); });
}

// The level byte: 0 is the interface's default; digits and small numbers
// choose a level, 0 meaning store.
int levelOf(std::int8_t level) {
  if (level == 0) return 6;
  if (level >= '0' && level <= '9') return level - '0';
  if (level >= 1 && level <= 9) return level;
  return 6;
}

std::int32_t resultOfLibzipError(int code) {
  switch (code) {
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_RENAME: return zpresult::CreateError;
    case ZIP_ER_WRITE:
    case ZIP_ER_CLOSE:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL: return zpresult::WriteError;
    case ZIP_ER_READ: return zpresult::ReadError;
    case ZIP_ER_OPEN: return zpresult::OpenError;
    case ZIP_ER_MEMORY: return zpresult::Memory;
    default: return zpresult::Internal;
  }
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The archive can be written only into an existing folder, and not over a
// folder or a special file.
bool archivePathUsable(const std::string& zipFileName, std::string& reason) {
  if (zipFileName.empty()) {
    reason = "no archive name";
    return false;
  }
  struct stat st {};
  std::string folder = folderOf(zipFileName);
  if (::stat(folder.c_str(), &st) != 0) {
    reason = folder + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    reason = folder + ": " + std::strerror(ENOTDIR);
    return false;
  }
  if (::stat(zipFileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    reason = zipFileName + ": not a regular file";
    return false;
  }
  return true;
}

zip_uint32_t externalAttributesOf(const Planned& p) {
  zip_uint32_t mode = p.st.mode & 0xFFFF;
  zip_uint32_t attr = mode << 16;
  if (p.folder) attr |= 0x10;  // the DOS folder bit, for readers that look only there
  if (!(mode & S_IWUSR)) attr |= 0x01;
  return attr;
}

// The archive written into an open descriptor: the libzip source behind
// zip_open_from_source. It holds an archive that must never have a name (it
// is enciphered from the descriptor afterwards), and a new archive's
// temporary file until it is renamed to its name. Writing starts over at
// offset 0 at each BEGIN_WRITE; reading sees what is written. Writes are
// gathered in a buffer of kWriteBuffer bytes, so that an entry's local
// header, its data and the header written again once the data's size and
// CRC are known cost no system call of their own; a seek outside the
// buffered bytes writes them out first.
constexpr size_t kWriteBuffer = 512 * 1024;

struct DescriptorTarget {
  int fd = -1;
  std::string shown;  // names the archive for faults and messages
  bool injectable = true;  // faults injected for `shown` apply
  Thrown* thrown = nullptr;  // what a command throws is kept there
  zip_uint64_t readAt = 0;
  zip_uint64_t writeAt = 0;
  zip_uint64_t length = 0;  // bytes written so far, buffered ones too
  std::unique_ptr<char[]> buffer;
  zip_uint64_t bufferAt = 0;  // the file offset of buffer[0]
  size_t buffered = 0;
  zip_error_t error {};

  DescriptorTarget(int descriptor, std::string name) : fd(descriptor), shown(std::move(name)) {
    zip_error_init(&error);
  }
  ~DescriptorTarget() { zip_error_fini(&error); }
  DescriptorTarget(const DescriptorTarget&) = delete;
  DescriptorTarget& operator=(const DescriptorTarget&) = delete;

  zip_int64_t fail(int zipError, int sysError) {
    zip_error_set(&error, zipError, sysError);
    return -1;
  }
  zip_int64_t empty() {
    buffered = 0;
    if (int e = cutTo(0)) return fail(ZIP_ER_WRITE, e);
    length = writeAt = readAt = 0;
    return 0;
  }
  // Cuts the file to `size` bytes; a file already that long is left alone.
  // ext4 takes a cut to nothing, even of an empty file, as a sign to write
  // the file out as soon as it is closed: each fresh archive would pay for
  // an early write-back of its own on the thread that closes it.
  int cutTo(zip_uint64_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (static_cast<zip_uint64_t>(st.st_size) == size) return 0;
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
  }
  // 0, or the errno of a write that failed or took nothing.
  int put(const char* p, zip_uint64_t len, zip_uint64_t at) {
    return platform::fileops::WriteAllAt(fd, p, static_cast<size_t>(len), static_cast<off_t>(at));
  }
  int flush() {
    if (buffered == 0) return 0;
    const size_t n = buffered;
    buffered = 0;
    return put(buffer.get(), n, bufferAt);
  }
  zip_int64_t write(const char* p, zip_uint64_t len) {
    const bool fits = buffered > 0 && writeAt >= bufferAt && writeAt <= bufferAt + buffered &&
                      writeAt + len <= bufferAt + kWriteBuffer;
    if (!fits) {
      if (int e = flush()) return fail(ZIP_ER_WRITE, e);
      if (len >= kWriteBuffer) {
        if (int e = put(p, len, writeAt)) return fail(ZIP_ER_WRITE, e);
      } else {
        if (!buffer) buffer.reset(new char[kWriteBuffer]);
        bufferAt = writeAt;
      }
    }
    if (len < kWriteBuffer || fits) {
      const auto from = static_cast<size_t>(writeAt - bufferAt);
      std::memcpy(buffer.get() + from, p, static_cast<size_t>(len));
      buffered = std::max(buffered, from + static_cast<size_t>(len));
    }
    writeAt += len;
    length = std::max(length, writeAt);
    return static_cast<zip_int64_t>(len);
  }
};

zip_int64_t descriptorCommand(DescriptorTarget* t, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_OPEN: t->readAt = 0; return 0;
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_READ: {
      if (int e = t->flush()) return t->fail(ZIP_ER_WRITE, e);
      if (t->readAt >= t->length) return 0;
      const zip_uint64_t want = std::min<zip_uint64_t>(len, t->length - t->readAt);
      for (;;) {
        const ssize_t n = ::pread(t->fd, data, want, static_cast<off_t>(t->readAt));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return t->fail(ZIP_ER_READ, errno);
        t->readAt += static_cast<zip_uint64_t>(n);
        return n;
      }
    }
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t at = zip_source_seek_compute_offset(t->readAt, t->length, data, len, &t->error);
      if (at < 0) return -1;
      t->readAt = static_cast<zip_uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(t->readAt);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &t->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->size = t->length;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_BEGIN_WRITE: return t->empty();
    case ZIP_SOURCE_WRITE: {
      if (t->injectable)
        if (int e = platform::fileops::InjectedFault("write", t->shown)) return t->fail(ZIP_ER_WRITE, e);
      return t->write(static_cast<const char*>(data), len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      const zip_int64_t at = zip_source_seek_compute_offset(t->writeAt, t->length, data, len, &t->error);
      if (at < 0) return -1;
      t->writeAt = static_cast<zip_uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(t->writeAt);
    case ZIP_SOURCE_COMMIT_WRITE:
      if (int e = t->flush()) return t->fail(ZIP_ER_WRITE, e);
      // What a seek back left past the end is not part of the archive.
      if (int e = t->cutTo(t->length)) return t->fail(ZIP_ER_WRITE, e);
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE: t->empty(); return 0;
    case ZIP_SOURCE_REMOVE: return t->empty();
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&t->error, data, len);
    case ZIP_SOURCE_FREE: return 0;  // the target belongs to the caller
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                                            ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
    default: return t->fail(ZIP_ER_OPNOTSUPP, 0);
  }
}

zip_int64_t descriptorCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
  auto* t = static_cast<DescriptorTarget*>(userdata);
  return sourceStep(t->thrown, t->error, [&] { return descriptorCommand(t, data, len, cmd); });
}

// A new archive's file while it is written: "NAME.XXXXXX" beside NAME, with
// the mode of the file it replaces, or 0666 less the umask for a new one.
// Renamed over NAME only once the archive is whole; removed otherwise.
class TempArchive {
 public:
  TempArchive() = default;
  TempArchive(const TempArchive&) = delete;
  TempArchive& operator=(const TempArchive&) = delete;
  ~TempArchive() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
  }

  // 0 or the errno.
  int Create(const std::string& name) {
    struct stat st {};
    const bool replaces = ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng {std::random_device {}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string temp = name + ".";
      for (int k = 0; k < 6; ++k) temp += kChars[rng() % (sizeof kChars - 1)];
      const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return errno;
      m_fd = fd;
      m_temp = temp;
      if (replaces && ::fchmod(fd, st.st_mode & 07777) != 0) return errno;
      return 0;
    }
    return EEXIST;
  }
  int Descriptor() const { return m_fd; }
  // Closes the file and renames it over `name`: 0, or the errno with the
  // zip result it stands for.
  int Commit(const std::string& name, std::int32_t& result) {
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
      result = zpresult::WriteError;
      return errno;
    }
    if (::rename(m_temp.c_str(), name.c_str()) != 0) {
      result = zpresult::CreateError;
      return errno;
    }
    m_temp.clear();
    return 0;
  }

 private:
  int m_fd = -1;
  std::string m_temp;
};

// libzip (1.7) works out, at its first open in a process, what a source
// must do to be written, into two statics set one after the other without a
// lock: a second thread opening its first archive meanwhile can see the one
// set and not the other, take a writable target for a read-only one, and
// fail "Read-only archive". Archives packed side by side on workers met that
// now and then. One open under a once flag sets both before any other.
void settleLibzip() {
  static std::once_flag once;
  std::call_once(once, [] {
    zip_error_t ze;
    zip_error_init(&ze);
    if (zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze)) {
      if (zip_t* za = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &ze)) zip_discard(za);
      else zip_source_free(src);
    }
    zip_error_fini(&ze);
  });
}

// A fresh archive on the target's descriptor; nullptr with the libzip error.
zip_t* openOnDescriptor(DescriptorTarget& target, int& err) {
  settleLibzip();
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_function_create(descriptorCallback, &target, &ze);
  zip_t* za = src ? zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &ze) : nullptr;
  if (!za && src) zip_source_free(src);
  err = za ? 0 : zip_error_code_zip(&ze);
  zip_error_fini(&ze);
  return za;
}

struct DiscardArchive {
  void operator()(zip_t* za) const { zip_discard(za); }
};

// The pending events run inside libzip's progress callback, which may not
// unwind through libzip: what they throw is kept, and libzip told to stop at
// its next look.
void pumpOnProgress(zip_t*, double, void* state) noexcept {
  auto& thrown = *static_cast<Thrown*>(state);
  if (thrown) return;
  try {
    // Tests make the events throw here.
    platform::HoldPoint("zip-progress");
    platform::DoEvents();
  } catch (...) {
    thrown.Keep(std::current_exception());
  }
}

int stopWhenThrown(zip_t*, void* state) { return *static_cast<Thrown*>(state) ? 1 : 0; }

// What was thrown as the archive's failure, printed with its own words: no
// memory, or no thread or other resource the system said it lacked
// (ENOMEM, EAGAIN), is Memory; any other fault Internal. What is no
// std::exception is a stop of the caller's: it passes on as it was thrown.
std::int32_t thrownFailure(const std::exception_ptr& thrown, const std::string& zipFileName, const Printer& print) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    print("zip error: out of memory (" + zipFileName + ")");
    return zpresult::Memory;
  } catch (const std::system_error& e) {
    print(std::string("zip error: ") + e.what() + " (" + zipFileName + ")");
    const bool lacking =
        e.code() == std::errc::not_enough_memory || e.code() == std::errc::resource_unavailable_try_again;
    return lacking ? zpresult::Memory : zpresult::Internal;
  } catch (const std::exception& e) {
    print(std::string("zip error: ") + e.what() + " (" + zipFileName + ")");
    return zpresult::Internal;
  }
}

// Adds or replaces one entry. Returns false (with the libzip error) on failure.
bool addEntry(zip_t* za, const Planned& p, bool update, int level, const Printer& print, Failure& failure,
              Thrown& thrown, Packer& packer, PackTally& tally) {
  zip_int64_t existing = zip_name_locate(za, p.entry.c_str(), ZIP_FL_ENC_RAW);
  if (update && existing >= 0) {
    zip_stat_t zs;
    const auto at = static_cast<zip_uint64_t>(existing);
    if (zip_stat_index(za, at, 0, &zs) == 0 && (zs.valid & ZIP_STAT_MTIME)) {
      // Entries without the extended time keep times to two seconds.
      if (auto exact = zipextra::ModificationTime(za, at, zs.mtime)) {
        if (p.st.mtime <= *exact) return true;
      } else if ((p.st.mtime & ~static_cast<time_t>(1)) <= zs.mtime) {
        return true;
      }
    }
  }
  // Files with data go to the packer; folders, stored and empty files are
  // read by libzip itself.
  bool packed = !p.folder && level != 0 && p.st.size > 0;
  PackedSource* packedCtx = nullptr;
  zip_source_t* src = nullptr;
  if (packed) {
    packedCtx = new PackedSource;
    packedCtx->print = &print;
    packedCtx->failure = &failure;
    packedCtx->thrown = &thrown;
    packedCtx->tally = &tally;
    packedCtx->packer = &packer;
    packedCtx->level = level;
    zip_error_init(&packedCtx->error);
    src = zip_source_function(za, packedSourceCallback, packedCtx);
    if (!src) {
      zip_error_fini(&packedCtx->error);
      delete packedCtx;
      return false;
    }
  } else {
    auto* ctx = new FileSource;
    ctx->print = &print;
    ctx->failure = &failure;
    ctx->thrown = &thrown;
    ctx->tally = &tally;
    ctx->item = p;
    zip_error_init(&ctx->error);
    src = zip_source_function(za, fileSourceCallback, ctx);
    if (!src) {
      zip_error_fini(&ctx->error);
      delete ctx;
      return false;
    }
  }
  zip_int64_t index;
  if (existing >= 0) {
    if (zip_file_replace(za, static_cast<zip_uint64_t>(existing), src, 0) != 0) {
      zip_source_free(src);
      return false;
    }
    index = existing;
  } else {
    index = zip_file_add(za, p.entry.c_str(), src, 0);
    if (index < 0) {
      zip_source_free(src);
      return false;
    }
  }
  auto i = static_cast<zip_uint64_t>(index);
  if (packed) packedCtx->job = packer.Add(p, i);
  bool store = p.folder || level == 0;
  if (zip_set_file_compression(za, i, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                               store ? 0 : static_cast<zip_uint32_t>(level)) != 0)
    return false;
  if (!zipextra::SetFields(za, i, p.st.mtime, p.st.uid, p.st.gid)) return false;
  if (zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, externalAttributesOf(p)) != 0) return false;
  return true;
}

}  // namespace

std::int32_t ZpInit(const ZipCallbacks& callbacks) {
  library().callbacks = callbacks;
  return 1;
}

std::int32_t ZpSetOptions(const ZipOptions& options) {
  library().options = options;
  return 1;
}

namespace {

// One attempt at the archive from the planned list. A file that could not
// be opened when read is left to the caller (failure.unopened), unprinted.
std::int32_t writeArchive(const std::string& zipFileName, int fd, bool update, int level,
                          const std::vector<Planned>& list, const Printer& print, const ZipServiceFn& service,
                          const ZipProgressFn& progress, Failure& failure, Thrown& thrown, bool alone, WorkerPool* pool,
                          const platform::PauseGate* pause) {
  // Declared before the archive: its sources count here until they are freed.
  PackTally tally(progress);
  int err = 0;
  // Declared before the archive, which writes through it until it is let go.
  std::unique_ptr<TempArchive> temp;
  std::unique_ptr<DescriptorTarget> target;
  zip_t* opened = nullptr;
  if (fd < 0 && !update) {
    // A new archive is written through the buffered target too, into a
    // temporary file of its own; one to update is libzip's to rewrite.
    temp = std::make_unique<TempArchive>();
    if (int e = temp->Create(zipFileName)) {
      print("zip error: cannot create " + zipFileName + " (" + std::strerror(e) + ")");
      return zpresult::CreateError;
    }
    target = std::make_unique<DescriptorTarget>(temp->Descriptor(), zipFileName);
    target->injectable = false;
    target->thrown = &thrown;
    opened = openOnDescriptor(*target, err);
  } else if (fd >= 0) {
    target = std::make_unique<DescriptorTarget>(fd, zipFileName);
    target->thrown = &thrown;
    opened = openOnDescriptor(*target, err);
  } else {
    settleLibzip();
    opened = zip_open(zipFileName.c_str(), update ? ZIP_CREATE : (ZIP_CREATE | ZIP_TRUNCATE), &err);
  }
  // Until zip_close succeeds, dropping the handle discards every change, so
  // the file at zipFileName stays as it was.
  std::unique_ptr<zip_t, DiscardArchive> za(opened);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    print("zip error: cannot open " + zipFileName + " (" + zip_error_strerror(&ze) + ")");
    zip_error_fini(&ze);
    return err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS ? zpresult::NotAZip : zpresult::CreateError;
  }
  // Alone, on a worker, nothing pumps: the events are the program thread's.
  if (!alone) {
    zip_register_progress_callback_with_state(za.get(), 0.001, pumpOnProgress, nullptr, &thrown);
    zip_register_cancel_callback_with_state(za.get(), stopWhenThrown, nullptr, &thrown);
  }

  // The pool (the run's, or the caller's for this call) outlives the
  // packer, which is stopped before the archive is let go. An archive of
  // little data is packed here alone, its bytes the same.
  std::uint64_t data = 0;
  if (level != 0)
    for (const auto& p : list)
      if (!p.folder) data += static_cast<std::uint64_t>(std::max<off_t>(p.st.size, 0));
  if (data <= kPackAloneLimit) pool = nullptr;
  const int threads = pool ? pool->Size() : 1;
  // Into an archive with no entries yet libzip gives rising indexes, so the
  // files can be read as they are added.
  const bool eager = zip_get_num_entries(za.get(), 0) == 0;
  Packer packer(threads, level, service, pool, thrown, eager, alone, pause);
  for (const auto& p : list) {
    if (!addEntry(za.get(), p, update, level, print, failure, thrown, packer, tally)) {
      print(std::string("zip error: ") + zip_strerror(za.get()) + " (" + p.entry + ")");
      return zpresult::Internal;
    }
  }

  packer.Start();
  if (zip_close(za.get()) != 0) {
    packer.Stop();
    if (auto e = thrown.Take()) return thrownFailure(e, zipFileName, print);
    // libzip has removed its temporary file already; `temp` removes ours.
    if (failure.result != zpresult::Ok) {
      if (failure.unopened.empty()) print(failure.text);
      return failure.result;
    }
    print(std::string("zip error: ") + zip_strerror(za.get()) + " (" + zipFileName + ")");
    return resultOfLibzipError(zip_error_code_zip(zip_get_error(za.get())));
  }
  za.release();  // zip_close freed it
  // Thrown at libzip's last report, past its last look: the archive is
  // whole, but a new one is not kept and a descriptor is emptied.
  if (auto e = thrown.Take()) {
    if (fd >= 0 && ::ftruncate(fd, 0) != 0)
      print(std::string("zip error: ") + std::strerror(errno) + " (" + zipFileName + ")");
    return thrownFailure(e, zipFileName, print);
  }
  if (temp) {
    std::int32_t result = zpresult::Ok;
    if (int e = temp->Commit(zipFileName, result)) {
      print(std::string("zip error: ") + std::strerror(e) + " (" + zipFileName + ")");
      return result;
    }
  }
  return zpresult::Ok;
}

std::int32_t archive(std::int32_t argc, const std::string& zipFileName, int fd, const ZipNameList& names,
                     const LibraryState& state, bool alone, const Printer& print, Thrown& thrown) {
  const ZipOptions& opt = state.options;

  if (argc < 0 || argc > ZipNameList::kSlots || static_cast<size_t>(argc) > names.Names.size()) {
    print("zip error: bad name count");
    return zpresult::BadParams;
  }

  // The run's pool when it handed one; otherwise, with more than one thread,
  // one for this call, its threads started only when first needed. Alone,
  // on a worker, everything is done on the calling thread.
  WorkerPool* pool = alone ? nullptr : state.callbacks.Pool;
  std::unique_ptr<WorkerPool> own;
  if (!alone && !pool && ZipThreads() > 1) {
    own = std::make_unique<WorkerPool>(ZipThreads());
    pool = own.get();
  }

  Gatherer gather(print, opt.RecurseFolders != 0, pool);
  if (!gather.AddNames(std::span<const std::string>(names.Names.data(), static_cast<size_t>(argc)), opt.RootFolder))
    return zpresult::OpenError;
  std::vector<Planned>& list = gather.List();
  if (list.empty()) {
    print("zip error: nothing to do, no name matched (" + zipFileName + ")");
    return zpresult::NothingToDo;
  }

  std::string reason;
  if (fd < 0 && !archivePathUsable(zipFileName, reason)) {
    print("zip error: cannot create " + zipFileName + " (" + reason + ")");
    return zpresult::CreateError;
  }

  const bool update = fd < 0 && opt.Update != 0;
  const int level = levelOf(opt.Level);
  // A file that vanished (or became something else) after it was listed
  // stays out by name, as one found unopenable while listing does, and the
  // archive is written again without it; each round leaves one out. A file
  // that changed since it was listed or while it was read is listed afresh,
  // so that its entry takes the time, mode and length of the state read,
  // and read again in a new round; one that still changes after three more
  // readings is left out. (More than one: a listing taken while a writer is
  // half way through its change is out of date again when read.)
  std::map<std::string, int> readAgain;
  constexpr int kReadingsAgain = 3;
  for (;;) {
    Failure failure;
    const std::int32_t result =
        writeArchive(zipFileName, fd, update, level, list, print, state.callbacks.Service, state.callbacks.Progress,
                     failure, thrown, alone, pool, state.callbacks.Pause);
    // What was thrown ends the call; no round goes on after it.
    if (thrown) return result;
    if (!failure.changed.empty() && result != zpresult::Ok) {
      auto changed = std::find_if(list.begin(), list.end(),
                                  [&](const Planned& p) { return !p.folder && p.path == failure.changed; });
      if (changed == list.end()) {
        print(failure.text);
        return result;
      }
      if (++readAgain[failure.changed] <= kReadingsAgain) {
        print("zip warning: " + failure.changed + " changed while it was read; reading it again");
        struct stat st {};
        if (::stat(changed->path.c_str(), &st) == 0) changed->st = Listed::Of(st);
        continue;
      }
      print("zip warning: could not read " + failure.changed + ": changed while it was read");
      list.erase(changed);
      if (list.empty()) {
        print("zip error: nothing left to do (" + zipFileName + ")");
        return zpresult::SourceChanged;
      }
      continue;
    }
    if (failure.unopened.empty() || result == zpresult::Ok) return result;
    auto gone = std::find_if(list.begin(), list.end(),
                             [&](const Planned& p) { return !p.folder && p.path == failure.unopened; });
    if (gone == list.end()) {
      print(failure.text);
      return result;
    }
    print("zip warning: could not open " + failure.unopened + ": " + failure.why);
    list.erase(gone);
    if (list.empty()) {
      print("zip error: nothing to do, no name matched (" + zipFileName + ")");
      return zpresult::NothingToDo;
    }
  }
}

// One call of the library. What is thrown on the way (no memory, a thread
// the system will not give, a fault of a callback) is the call's failure
// with its own words; a stop of the caller's passes on as it was thrown.
std::int32_t archiveCall(std::int32_t argc, const std::string& zipFileName, int fd, const ZipNameList& names,
                         const ZipCallbacks& callbacks, const ZipOptions& options, bool alone) {
  try {
    // A copy: a callback that pumps may start another archive meanwhile.
    LibraryState state {callbacks, options};
    if (alone) {
      state.callbacks.Service = {};
      state.callbacks.Progress = {};
    }
    Thrown thrown;
    const Printer print(state.callbacks.Print, thrown);
    try {
      const std::int32_t result = archive(argc, zipFileName, fd, names, state, alone, print, thrown);
      // Kept where nothing wrote afterwards (a print while listing).
      if (auto e = thrown.Take()) return thrownFailure(e, zipFileName, print);
      return result;
    } catch (const std::exception&) {
      return thrownFailure(std::current_exception(), zipFileName, print);
    }
  } catch (const std::bad_alloc&) {
    // Not even the memory to copy the callbacks or say so.
    return zpresult::Memory;
  }
}

}  // namespace

std::int32_t ZpArchive(std::int32_t argc, const std::string& zipFileName, const ZipNameList& names) {
  return archiveCall(argc, zipFileName, -1, names, library().callbacks, library().options, false);
}

std::int32_t ZpArchiveToDescriptor(std::int32_t argc, int fd, const std::string& shownName, const ZipNameList& names) {
  if (fd < 0) return zpresult::BadParams;
  return archiveCall(argc, shownName, fd, names, library().callbacks, library().options, false);
}

std::int32_t ZpArchiveAlone(std::int32_t argc, const std::string& zipFileName, int fd, const ZipNameList& names,
                            const ZipCallbacks& callbacks, const ZipOptions& options) {
  return archiveCall(argc, zipFileName, fd, names, callbacks, options, true);
}

}  // namespace archive
