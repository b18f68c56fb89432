#include "archive/UnzipLib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/EntryWriter.h"
#include "archive/Inflaters.h"
#include "archive/UnpackPolicy.h"
#include "archive/UnzipDirectory.h"
#include "archive/ZipExtra.h"
#include "archive/WorkerThreads.h"
#include "platform/DoEvents.h"
#include "platform/FileOps.h"
#include "platform/TextUtil.h"

namespace archive {
namespace {

// A message with each control byte shown as \xNN, so that a name cannot
// break a line or send terminal codes.
std::string Printable(const std::string& text) { return platform::ShownText(text); }

// What an archive that libzip cannot open means to our caller.
struct OpenVerdict {
  std::int32_t status;
  std::string text;
};

OpenVerdict openVerdict(int err) {
  switch (err) {
    case ZIP_ER_NOZIP: return {uzstatus::NotAZip, "not a zipfile (no end of central directory found)"};
    case ZIP_ER_INCONS: return {uzstatus::Inconsistent, "the central directory is damaged or inconsistent"};
    case ZIP_ER_MULTIDISK: return {uzstatus::NotAZip, "one part of a multi-part archive; such archives cannot be read"};
    case ZIP_ER_MEMORY: return {uzstatus::Memory, "out of memory"};
    case ZIP_ER_OPEN:
    case ZIP_ER_NOENT: return {uzstatus::NotAZip, "cannot find or open the zipfile"};
    case ZIP_ER_READ:
    case ZIP_ER_SEEK: return {uzstatus::NotAZip, "cannot read the zipfile"};
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP: return {uzstatus::Unsupported, "the zipfile uses a method that is not supported"};
    default: {
      zip_error_t ze;
      zip_error_init_with_code(&ze, err);
      std::string text = std::string("not a readable zipfile (") + zip_error_strerror(&ze) + ")";
      zip_error_fini(&ze);
      return {uzstatus::NotAZip, text};
    }
  }
}

const char* methodName(zip_uint16_t method) {
  switch (method) {
    case ZIP_CM_STORE: return "Stored";
    case ZIP_CM_SHRINK: return "Shrunk";
    case ZIP_CM_REDUCE_1: return "Reduce1";
    case ZIP_CM_REDUCE_2: return "Reduce2";
    case ZIP_CM_REDUCE_3: return "Reduce3";
    case ZIP_CM_REDUCE_4: return "Reduce4";
    case ZIP_CM_IMPLODE: return "Implode";
    case ZIP_CM_DEFLATE: return "Deflate";
    case ZIP_CM_DEFLATE64: return "Deflat64";
    case ZIP_CM_BZIP2: return "BZip2";
    case ZIP_CM_LZMA: return "LZMA";
    case ZIP_CM_XZ: return "XZ";
    default: return "Unknown";
  }
}

std::int32_t percentSaved(std::uint64_t size, std::uint64_t packed) {
  if (size == 0 || packed >= size) return 0;
  return static_cast<std::int32_t>((size - packed) * 100 / size);
}

std::vector<std::string> namesOf(std::int32_t count, const UnzipNameList& list) {
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < count; ++i) names.push_back(list.Names[static_cast<size_t>(i)]);
  return names;
}

class Run {
 public:
  Run(std::int32_t includeCount, const UnzipNameList& include, std::int32_t excludeCount, const UnzipNameList& exclude,
      const UnzipOptions& options, UnzipCallbacks& callbacks)
      : m_opt(options),
        m_cb(callbacks),
        m_selection(namesOf(includeCount, include), namesOf(excludeCount, exclude), options.CaseSensitive != 0),
        m_overwrite(options, callbacks.Replace) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  ~Run() {
    // Left by what was thrown: the workers end before what they write under.
    m_inflaters.reset();
    if (m_za) zip_discard(m_za);
    if (m_targetFd >= 0) ::close(m_targetFd);
  }

  std::int32_t Execute() {
    if (!openArchive()) return m_status;
    zip_int64_t count = zip_get_num_entries(m_za, 0);
    fillTotals(count);
    if (count == 0) {
      warn("warning: zipfile is empty: " + m_opt.ZipFile);
      note(uzstatus::Warning);
      return m_status;
    }
    if (!m_opt.SoleEntry.empty() && !holdsSoleEntry(count)) {
      warn("caution: " + m_opt.ZipFile + " does not hold exactly " + m_opt.SoleEntry);
      note(uzstatus::NoMatch);
      return m_status;
    }
    if (m_opt.ListOnly) {
      list(count);
    } else if (m_opt.TestArchive) {
      test(count);
    } else {
      if (!placedOnly() && !prepareTarget()) return m_status;
      extract(count);
    }
    reportUnmatchedIncludes();
    if (m_passwordSkipped > 0) note(m_extracted == 0 ? uzstatus::BadPassword : uzstatus::Warning);
    return m_status;
  }

 private:
  // ---- messages and status ----
  void print(const std::string& line) {
    if (!m_cb.Print) return;
    std::string text = Printable(line) + "\n";
    m_cb.Print(text.c_str(), static_cast<unsigned long>(text.size()));
  }
  void info(const std::string& line) {
    if (m_opt.Quiet == 0) print(line);
  }
  void warn(const std::string& line) {
    if (m_opt.Quiet < 2) print(line);
    if (!m_entry.empty() && m_cb.EntryMessage) m_cb.EntryMessage(m_entry, Printable(line));
  }
  void note(std::int32_t status) {
    if (severity(status) > severity(m_status)) m_status = status;
  }

  // The process's umask, read once a call and only where an entry needs
  // it: reading it costs four system calls, and the program's own entries
  // all carry their mode.
  mode_t umask() {
    if (!m_umask) m_umask = platform::fileops::CurrentUmask();
    return *m_umask;
  }

  // ---- opening ----
  bool openArchive() {
    if (m_opt.Reader) return openReader(*m_opt.Reader);
    const std::string& path = m_opt.ZipFile;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      warn("error: cannot find or open " + path);
      note(uzstatus::NotAZip);
      return false;
    }
    // libzip takes an empty file for an empty archive; it is no archive at all.
    if (st.st_size == 0) {
      warn("error: zero-length file is not a zipfile: " + path);
      note(uzstatus::NotAZip);
      return false;
    }
    // No whole-archive consistency check: an archive written with data
    // descriptors carries zeroes in its local headers and is sound all the
    // same. Each entry is judged by its own data when it is read.
    int err = 0;
    m_za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!m_za) {
      OpenVerdict verdict = openVerdict(err);
      warn("error: " + path + ": " + verdict.text);
      note(verdict.status);
      return false;
    }
    m_file = std::make_unique<FileReader>(path);
    m_headers.Read(m_file->IsOpen() ? m_file.get() : nullptr);
    return true;
  }

  bool openReader(const ArchiveReader& reader) {
    const std::string& path = m_opt.ZipFile;
    if (reader.Size() == 0) {
      warn("error: zero-length file is not a zipfile: " + path);
      note(uzstatus::NotAZip);
      return false;
    }
    m_source = std::make_unique<ReaderSource>(reader);
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_function_create(&ReaderSource::Callback, m_source.get(), &err);
    if (src) {
      m_za = zip_open_from_source(src, ZIP_RDONLY, &err);
      if (!m_za) zip_source_free(src);
    }
    const int code = zip_error_code_zip(&err);
    zip_error_fini(&err);
    if (!m_za) {
      OpenVerdict verdict = openVerdict(code);
      warn("error: " + path + ": " + verdict.text);
      note(verdict.status);
      return false;
    }
    m_headers.Read(&reader);
    return true;
  }

  void fillTotals(zip_int64_t count) {
    m_cb.NumMembers = static_cast<std::int32_t>(count < INT32_MAX ? count : INT32_MAX);
    m_cb.TotalSize = 0;
    m_cb.TotalSizeComp = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t zs;
      if (zip_stat_index(m_za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &zs) != 0) continue;
      if (zs.valid & ZIP_STAT_SIZE) m_cb.TotalSize += zs.size;
      if (zs.valid & ZIP_STAT_COMP_SIZE) m_cb.TotalSizeComp += zs.comp_size;
    }
    m_cb.CompFactor = percentSaved(m_cb.TotalSize, m_cb.TotalSizeComp);
    int len = 0;
    zip_get_archive_comment(m_za, &len, ZIP_FL_ENC_RAW);
    m_cb.CommentLength = static_cast<std::uint16_t>(len);
  }

  // ---- selection ----
  bool selected(const std::string& name) { return m_selection.Selected(name); }

  // Every file is placed by the caller and no extraction folder is named.
  bool placedOnly() const { return m_opt.PlaceEntry && m_opt.ExtractFolder.empty(); }

  // One file entry named SoleEntry (after its last "/"), and no other; a
  // name ending in "/" is a folder's.
  bool holdsSoleEntry(zip_int64_t count) {
    int files = 0;
    bool named = false;
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t zs;
      if (zip_stat_index(m_za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &zs) != 0 || !zs.name) continue;
      const std::string_view name = zs.name;
      const size_t slash = name.rfind('/');
      const std::string_view leaf = slash == std::string_view::npos || slash == 0 ? name : name.substr(slash + 1);
      if (leaf.empty()) continue;
      ++files;
      named = leaf == m_opt.SoleEntry;
    }
    return files == 1 && named;
  }

  void reportUnmatchedIncludes() {
    if (m_cancelled || m_noWorkers) return;
    for (const auto& name : m_selection.Unmatched()) {
      warn("caution: filename not matched: " + name);
      note(uzstatus::NoMatch);
    }
  }

  // False (and the status set) when the caller asked to stop.
  bool starting(const std::string& name) {
    if (!m_cb.Service) return true;
    if (m_cb.Service(name.c_str(), static_cast<unsigned long>(name.size())) == 0) return true;
    warn("cancelled at " + name);
    note(uzstatus::Cancelled);
    m_cancelled = true;
    return false;
  }

  // ---- listing ----
  void list(zip_int64_t count) {
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t zs;
      if (zip_stat_index(m_za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &zs) != 0 || !zs.name) continue;
      std::string name = zs.name;
      if (!selected(name) || !m_cb.ListEntry) continue;
      struct tm tmv {};
      time_t t = timeOf(static_cast<zip_uint64_t>(i), zs).value_or(0);
      localtime_r(&t, &tmv);
      char encryption = (zs.encryption_method != ZIP_EM_NONE) ? 64 : 0;
      m_cb.ListEntry(zs.size, zs.comp_size, percentSaved(zs.size, zs.comp_size), tmv.tm_mon + 1, tmv.tm_mday,
                     tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min, 0, name.c_str(), methodName(zs.comp_method), zs.crc,
                     encryption);
    }
  }

  // ---- opening one entry, asking for passwords ----
  bool methodsSupported(const zip_stat_t& zs, const std::string& name) {
    if (!zip_compression_method_supported(zs.comp_method, 0)) {
      warn("skipping: " + name + "  (unsupported compression method " + std::to_string(zs.comp_method) + ")");
      note(uzstatus::Unsupported);
      return false;
    }
    if (zs.encryption_method != ZIP_EM_NONE && !zip_encryption_method_supported(zs.encryption_method, 0)) {
      warn("skipping: " + name + "  (unsupported encryption)");
      note(uzstatus::Unsupported);
      return false;
    }
    return true;
  }

  void openFailed(const std::string& name) {
    int code = zip_error_code_zip(zip_get_error(m_za));
    warn("error: " + name + ": " + zip_strerror(m_za));
    if (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP) note(uzstatus::Unsupported);
    else if (code == ZIP_ER_INCONS) note(uzstatus::Inconsistent);
    else note(uzstatus::DamagedEntry);
    zip_error_clear(m_za);
  }

  // An open entry, or nullptr with the status noted.
  zip_file_t* openEntry(zip_uint64_t index, const zip_stat_t& zs, const std::string& name) {
    if (zs.encryption_method == ZIP_EM_NONE) {
      zip_file_t* zf = zip_fopen_index(m_za, index, 0);
      if (!zf) openFailed(name);
      return zf;
    }
    auto tryPassword = [&](const std::string& pw, bool& wrong) -> zip_file_t* {
      zip_file_t* zf = zip_fopen_index_encrypted(m_za, index, 0, pw.c_str());
      wrong = false;
      if (zf) return zf;
      int code = zip_error_code_zip(zip_get_error(m_za));
      if (code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD) {
        wrong = true;
        zip_error_clear(m_za);
      } else {
        openFailed(name);
      }
      return nullptr;
    };
    bool wrong = false;
    if (m_havePassword) {
      if (zip_file_t* zf = tryPassword(m_password, wrong)) return zf;
      if (!wrong) return nullptr;
    }
    // A few tries per entry, as a person mistyping would get.
    for (int asks = 0; asks < 3; ++asks) {
      if (!m_cb.Password) break;
      char buffer[256] = {};
      if (m_cb.Password(buffer, static_cast<int>(sizeof buffer), "Enter password for: ", name.c_str()) != 0) break;
      std::string pw(buffer, ::strnlen(buffer, sizeof buffer - 1));
      if (zip_file_t* zf = tryPassword(pw, wrong)) {
        m_password = pw;
        m_havePassword = true;
        return zf;
      }
      if (!wrong) return nullptr;
    }
    warn("skipping: " + name + "  (incorrect or no password)");
    ++m_passwordSkipped;
    return nullptr;
  }

  // Prints what reading or writing an entry had to say.
  void replay(const Notes& notes) {
    for (const auto& line : notes.warnings) warn(line);
    note(notes.status);
  }

  // ---- testing ----
  // Hands each selected entry to `each` in archive order, once `starting`
  // let it go on; stops when told to or when the call is cancelled.
  template <typename Each>
  void forEachSelected(zip_int64_t count, Each each) {
    for (zip_int64_t i = 0; i < count && !m_cancelled; ++i) {
      auto index = static_cast<zip_uint64_t>(i);
      zip_stat_t zs;
      if (zip_stat_index(m_za, index, ZIP_FL_ENC_RAW, &zs) != 0 || !zs.name) continue;
      std::string name = zs.name;
      if (!selected(name)) continue;
      m_entry = name;
      if (!starting(name)) break;
      each(index, zs, name);
    }
    m_entry.clear();
  }

  void test(zip_int64_t count) {
    forEachSelected(count, [this](zip_uint64_t index, const zip_stat_t& zs, const std::string& name) {
      if (!name.empty() && name.back() == '/') return;
      if (auto why = m_headers.Mismatch(index, name)) {
        warn("skipping: " + name + "  (refused: " + *why + ")");
        note(uzstatus::Warning);
        return;
      }
      if (!methodsSupported(zs, name)) return;
      zip_file_t* zf = openEntry(index, zs, name);
      if (!zf) return;
      Notes notes;
      auto goOn = askingWhileBusy(name);
      const bool ok = drain(zf, zs, name, notes, [&goOn](const char*, size_t) { return goOn(); });
      replay(notes);
      if (ok) {
        ++m_extracted;
        info("    testing: " + name + "   OK");
      }
    });
  }

  // ---- extracting ----
  bool prepareTarget() {
    std::string folder = m_opt.ExtractFolder.empty() ? std::string(".") : m_opt.ExtractFolder;
    // The extraction folder itself may lie below links the user chose; only
    // what lies below it is checked for links.
    int err = platform::fileops::MakeFolders(folder);
    if (err != 0) {
      warn("error: cannot create extraction folder " + folder + ": " + std::strerror(err));
      note(isDiskFull(err) ? uzstatus::DiskFull : uzstatus::BadParams);
      return false;
    }
    // The folder is opened first and its resolved path taken from the open
    // descriptor, so that the path named and the folder written into are the
    // same one (and one call does it, where resolving the path part by part
    // takes one for each).
    m_targetFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_targetFd < 0) {
      err = errno;
      warn("error: cannot open extraction folder " + folder + ": " + std::strerror(err));
      note(uzstatus::BadParams);
      return false;
    }
    std::optional<std::string> resolved = openFolderPath(m_targetFd);
    if (!resolved) {
      char buf[PATH_MAX];
      if (!::realpath(folder.c_str(), buf)) {
        err = errno;
        warn("error: cannot create extraction folder " + folder + ": " + std::strerror(err));
        note(uzstatus::BadParams);
        return false;
      }
      resolved = buf;
    }
    m_target = *resolved;
    if (m_target == "/") m_target.clear();  // so that m_target + "/" + part stays one slash
    return true;
  }

  // The absolute path of an open folder as the system names it, or nullopt
  // where it cannot say (no /proc, or a folder removed meanwhile).
  static std::optional<std::string> openFolderPath(int fd) {
    char link[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link || link[0] != '/') return std::nullopt;
    std::string path(link, static_cast<size_t>(n));
    constexpr std::string_view kGone = " (deleted)";
    if (path.size() >= kGone.size() && path.compare(path.size() - kGone.size(), kGone.size(), kGone) == 0)
      return std::nullopt;
    return path;
  }

  // Why an entry is refused, or nullopt when it is safe to unpack: by its
  // name and kind, then by its local header, which also says where its data
  // starts.
  std::optional<std::string> refusal(const std::string& name, zip_uint64_t index,
                                     std::optional<std::uint64_t>& dataOffset) {
    if (auto why = refusedEntry(name, m_opt.OwnArchive != 0, m_za, index)) return why;
    if (auto why = m_headers.Mismatch(index, name, &dataOffset)) return *why;
    return std::nullopt;
  }

  // Opens the folder parts[0 .. count) below the target, one part at a time
  // relative to the one before and never through a link; missing folders
  // are made when asked. Returns an owned descriptor, or -1 with err and
  // at (the path that failed) set.
  int openBelowTarget(const std::vector<std::string>& parts, size_t count, bool create, int& err, std::string& at) {
    int cur = ::fcntl(m_targetFd, F_DUPFD_CLOEXEC, 0);
    if (cur < 0) {
      err = errno;
      at = m_target;
      return -1;
    }
    std::string path = m_target;
    for (size_t k = 0; k < count; ++k) {
      path += "/";
      path += parts[k];
      const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int next = ::openat(cur, parts[k].c_str(), flags);
      err = errno;
      if (next < 0 && err == ENOENT && create) {
        err = platform::fileops::InjectedFault("mkdir", path);
        if (err == 0) {
          if (::mkdirat(cur, parts[k].c_str(), 0777) == 0) {
            m_madeFolders.insert(path);
            m_named.insert(path);
          } else if (errno != EEXIST) {
            err = errno;
          }
        }
        if (err == 0) {
          next = ::openat(cur, parts[k].c_str(), flags);
          err = errno;
        }
      }
      ::close(cur);
      if (next < 0) {
        at = path;
        return -1;
      }
      cur = next;
    }
    return cur;
  }

  struct Folder {
    std::shared_ptr<const OpenFolder> open;
    std::string path;
    int fd() const { return open->Fd(); }
  };

  // Creates or enters the folders of an entry below the target. Entries of
  // one folder usually follow each other, so the last folder stays open.
  std::optional<Folder> enterFolders(const std::vector<std::string>& parts, size_t count, const std::string& name) {
    std::string path = m_target;
    for (size_t k = 0; k < count; ++k) path += "/" + parts[k];
    if (m_folder && path == m_folderPath) return Folder {m_folder, path};
    int err = 0;
    std::string at;
    int fd = openBelowTarget(parts, count, true, err, at);
    if (fd < 0) {
      if (err == ELOOP || err == ENOTDIR) {
        warn("skipping: " + name + "  (refused: a link or file is in the way: " + at + ")");
        note(uzstatus::Warning);
      } else {
        warn("error: cannot create folder " + at + ": " + std::strerror(err));
        note(isDiskFull(err) ? uzstatus::DiskFull : uzstatus::DamagedEntry);
      }
      return std::nullopt;
    }
    m_folder = std::make_shared<const OpenFolder>(fd, path);
    m_folderPath = path;
    return Folder {m_folder, path};
  }

  void extract(zip_int64_t count) {
    // The core count is asked only where there is more than one entry: it
    // costs some system calls, and a one-file archive is unpacked by each
    // restore of packing mode 2.
    if (const int threads = count > 1 && m_headers.Bytes() ? ZipThreads() : 1; threads > 1) {
      try {
        m_inflaters = std::make_unique<Inflaters>(
            *m_headers.Bytes(), threads, [this](const std::string& name) { return goingOn(name); }, m_opt.Hold);
      } catch (const std::system_error& e) {
        // Nothing is unpacked: the caller learns why rather than getting a
        // part of the archive it did not ask for.
        warn(std::string("error: ") + e.what());
        note(uzstatus::Memory);
        m_noWorkers = true;
        return;
      }
    }
    forEachSelected(count, [this](zip_uint64_t index, const zip_stat_t& zs, const std::string& name) {
      extractOne(index, zs, name);
    });
    if (m_inflaters) {
      // Files handed over before a cancel at the start of an entry are
      // finished, as they would have been one after the other before the
      // cancel was asked; a cancel while waiting for them drops those still
      // in work.
      m_inflaters->Finish([this](Inflaters::Job& job) { taken(job); });
      m_inflaters.reset();
    }
    setFolderTimes();
  }

  void taken(Inflaters::Job& job) {
    const std::string current = std::exchange(m_entry, job.entry.name);
    replay(job.notes);
    m_entry = current;
    if (job.written) ++m_extracted;
  }

  // The entry's time: its extended time field's, else its DOS fields'.
  std::optional<time_t> timeOf(zip_uint64_t index, const zip_stat_t& zs) {
    if (!(zs.valid & ZIP_STAT_MTIME)) return std::nullopt;
    if (auto exact = zipextra::ModificationTime(m_za, index, zs.mtime)) return exact;
    return zs.mtime;
  }

  // The question goingOn asks, for work on the calling thread that may take
  // long (a large entry written or tested here), called before each block:
  // asked at the second block, so every entry of more than one block is
  // asked about at least once, and then about every 50 ms; true in between.
  std::function<bool()> askingWhileBusy(const std::string& name) {
    using clock = std::chrono::steady_clock;
    return [this, name, blocks = 0, asked = clock::time_point {}]() mutable {
      if (++blocks == 1 || clock::now() - asked < std::chrono::milliseconds(50)) return true;
      const bool goOn = goingOn(name);
      asked = clock::now();
      return goOn;
    };
  }

  // While the call waits for the workers, events run and the caller is
  // asked whether to go on. False (and the status set) when it said stop.
  bool goingOn(const std::string& name) {
    platform::DoEvents();
    if (!m_cb.Waiting || m_cb.Waiting(name.c_str(), static_cast<unsigned long>(name.size())) == 0) return true;
    const std::string current = std::exchange(m_entry, name);
    warn("cancelled at " + name);
    m_entry = current;
    note(uzstatus::Cancelled);
    m_cancelled = true;
    return false;
  }

  // An entry whose path, or one of whose folders, is a file still being
  // written waits for the files in work: it must see them as they end up,
  // as it would one after the other. False when the caller said stop
  // meanwhile.
  bool waitForWritesOn(const std::vector<std::string>& parts) {
    if (!m_inflaters) return true;
    std::string path = m_target;
    for (const auto& part : parts) {
      path += "/" + part;
      if (m_inflaters->Writing(path)) return m_inflaters->Finish([this](Inflaters::Job& job) { taken(job); });
    }
    return true;
  }

  // The caller's folder of a placed entry. Entries of one folder usually
  // follow each other, so the last one stays open.
  std::optional<Folder> enterPlace(const std::string& path) {
    if (m_place && path == m_placePath) return Folder {m_place, path};
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      warn("error: cannot open folder " + path + ": " + std::strerror(err));
      note(isDiskFull(err) ? uzstatus::DiskFull : uzstatus::DamagedEntry);
      return std::nullopt;
    }
    m_place = std::make_shared<const OpenFolder>(fd, path);
    m_placePath = path;
    return Folder {m_place, path};
  }

  static bool oneNamePart(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
  }

  void extractOne(zip_uint64_t index, const zip_stat_t& zs, const std::string& name) {
    bool isFolder = name.back() == '/';
    std::optional<EntryPlace> place;
    if (m_opt.PlaceEntry && !isFolder) {
      place = m_opt.PlaceEntry(name);
      if (place->name.empty()) return;
    }
    std::optional<std::uint64_t> dataOffset;
    if (auto why = refusal(name, index, dataOffset)) {
      warn("skipping: " + name + "  (refused: " + *why + ")");
      note(uzstatus::Warning);
      return;
    }
    std::optional<Folder> folder;
    std::string leaf;
    // A place named for the first time is a working name of the caller's
    // that nothing else uses: the file is written under it at once, and
    // nothing there needs looking at.
    bool direct = false;
    if (place) {
      if (!oneNamePart(place->name) || place->folder.empty()) {
        warn("skipping: " + name + "  (refused: no place to write it)");
        note(uzstatus::Warning);
        return;
      }
      folder = place->held ? Folder {place->held, place->folder} : enterPlace(place->folder);
      if (!folder) return;
      leaf = place->name;
      direct = m_placed.insert(folder->path + "/" + leaf).second;
      if (!direct && m_inflaters && m_inflaters->Writing(folder->path + "/" + leaf) &&
          !m_inflaters->Finish([this](Inflaters::Job& job) { taken(job); }))
        return;
    } else if (placedOnly()) {
      return;
    } else {
      std::vector<std::string> parts =
          writtenParts(name, m_opt.SpaceToUnderscore != 0, m_opt.UseFolderNames != 0);
      if (!waitForWritesOn(parts)) return;
      if (isFolder) {
        if (!m_opt.UseFolderNames || parts.empty()) return;
        if (enterFolders(parts, parts.size(), name)) {
          const auto t = timeOf(index, zs);
          const auto mode = folderMode(m_za, index);
          if (t || mode) m_folderStamps.push_back({parts, t, mode});
        }
        return;
      }
      if (parts.empty()) {
        warn("skipping: " + name + "  (refused: empty name)");
        note(uzstatus::Warning);
        return;
      }
      folder = enterFolders(parts, parts.size() - 1, name);
      if (!folder) return;
      leaf = parts.back();
    }
    std::string target = folder->path + "/" + leaf;

    // In a folder this unpack made, only what it named there itself can be
    // in the way: a name met for the first time needs no look.
    const bool absent = m_named.insert(target).second && m_madeFolders.count(folder->path) > 0;
    struct stat st {};
    if (!direct && !absent && ::fstatat(folder->fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) {
        warn("skipping: " + name + "  (a folder of that name exists)");
        note(uzstatus::Warning);
        return;
      }
      if (m_opt.ExtractOnlyNewer)
        if (auto t = timeOf(index, zs); t && st.st_mtime >= *t) return;
      if (m_inflaters && m_opt.PromptToOverwrite) m_inflaters->Wake();
      if (!m_overwrite.MayReplace(target)) return;
    }
    if (!methodsSupported(zs, name)) return;
    const UnpackedMode mode = unpackedMode(m_za, index, m_opt.OwnArchive != 0, [this] { return umask(); });
    EntryTarget entry {index, zs, name, folder->fd(), leaf, target, mode.mode, mode.gid, timeOf(index, zs)};
    entry.direct = direct;
    if (m_inflaters && Inflaters::Takes(zs) && dataOffset) {
      entry.dataOffset = *dataOffset;
      info((zs.comp_method == ZIP_CM_STORE ? " extracting: " : "  inflating: ") + shown(target));
      m_inflaters->Submit(std::move(entry), folder->open, [this](Inflaters::Job& job) { taken(job); });
      return;
    }
    // Enciphered entries, which may ask for a password, other packing
    // methods, and every entry when one thread unpacks, are written here.
    if (m_inflaters) m_inflaters->Wake();
    zip_file_t* zf = openEntry(index, zs, name);
    if (!zf) return;
    info((zs.comp_method == ZIP_CM_STORE ? " extracting: " : "  inflating: ") + shown(target));
    Notes notes;
    const bool written = writeEntry(zf, entry, notes, askingWhileBusy(name));
    replay(notes);
    if (written) ++m_extracted;
  }

  // A written file's path as a message shows it: below the extraction
  // folder without it, elsewhere whole.
  std::string shown(const std::string& target) const {
    if (target.size() > m_target.size() && target.compare(0, m_target.size(), m_target) == 0 &&
        target[m_target.size()] == '/')
      return target.substr(m_target.size() + 1);
    return target;
  }

  // Folder times and modes last: writing files into a folder changes its
  // time, and its mode may forbid the writing.
  void setFolderTimes() {
    for (auto it = m_folderStamps.rbegin(); it != m_folderStamps.rend(); ++it) {
      const auto& parts = it->parts;
      int err = 0;
      std::string at;
      int parent = openBelowTarget(parts, parts.size() - 1, false, err, at);
      if (parent < 0) continue;
      // Only a folder, never a link put in its place meanwhile.
      const int folder = ::openat(parent, parts.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(parent);
      if (folder < 0) continue;
      if (it->mode) ::fchmod(folder, *it->mode);
      if (it->time) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = *it->time;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::futimens(folder, times);
      }
      ::close(folder);
    }
  }

  const UnzipOptions& m_opt;
  UnzipCallbacks& m_cb;
  EntrySelection m_selection;
  zip_t* m_za = nullptr;
  std::unique_ptr<FileReader> m_file;      // the archive file's bytes, or
  std::unique_ptr<ReaderSource> m_source;  // libzip's way to the caller's reader
  LocalHeaders m_headers;
  std::int32_t m_status = uzstatus::Ok;
  std::string m_target;
  int m_targetFd = -1;
  std::shared_ptr<const OpenFolder> m_folder;  // the folder last entered, and its path
  std::string m_folderPath;
  std::shared_ptr<const OpenFolder> m_place;  // the caller's folder last entered for a placed entry, and its path
  std::string m_placePath;
  std::set<std::string> m_placed;  // the placed files' paths so far
  std::set<std::string> m_madeFolders;  // the folders this unpack made
  std::set<std::string> m_named;        // the paths it made or wrote (or meant to)
  struct FolderStamp {
    std::vector<std::string> parts;
    std::optional<time_t> time;
    std::optional<mode_t> mode;
  };
  std::vector<FolderStamp> m_folderStamps;
  std::string m_password;
  bool m_havePassword = false;
  OverwritePolicy m_overwrite;
  bool m_cancelled = false;
  bool m_noWorkers = false;  // the worker threads could not be started
  std::optional<mode_t> m_umask;  // read at the first entry stored without a mode
  std::unique_ptr<Inflaters> m_inflaters;  // when files are unpacked on worker threads
  int m_extracted = 0;
  int m_passwordSkipped = 0;
  std::string m_entry;  // the entry messages are about, or ""
};

bool countUsable(std::int32_t count, const UnzipNameList& names) {
  return count >= 0 && count <= UnzipNameList::kMaxNames && static_cast<size_t>(count) <= names.Names.size();
}

}  // namespace

std::int32_t Wiz_SingleEntryUnzip(std::int32_t includeCount, const UnzipNameList& include, std::int32_t excludeCount,
                                  const UnzipNameList& exclude, const UnzipOptions& options,
                                  UnzipCallbacks& callbacks) {
  if (!countUsable(includeCount, include) || !countUsable(excludeCount, exclude)) {
    if (callbacks.Print && options.Quiet < 2) {
      std::string text = "error: too many include or exclude names\n";
      callbacks.Print(text.c_str(), static_cast<unsigned long>(text.size()));
    }
    return uzstatus::BadParams;
  }
  // Whatever ends the call, the temporary of the entry being written is gone
  // with its writer.
  try {
    Run run(includeCount, include, excludeCount, exclude, options, callbacks);
    return run.Execute();
  } catch (const std::bad_alloc&) {
    return uzstatus::Memory;
  } catch (const std::exception& e) {
    // A callback's fault, or one of this library's: told with its own words,
    // which are the reason the caller gives.
    if (callbacks.Print && options.Quiet < 2) {
      try {
        const std::string text = Printable(std::string("error: ") + e.what()) + "\n";
        callbacks.Print(text.c_str(), static_cast<unsigned long>(text.size()));
      } catch (const std::exception&) {
        // Failing again: the status still tells it.
      }
    }
    return uzstatus::Memory;
  }
}

void UzpVersion2(UzpVersion2Record& version) {
  version = UzpVersion2Record {};
  version.StructLength = 64;
  int numbers[3] = {0, 0, 0};
  const char* text = zip_libzip_version();
  for (int k = 0; k < 3 && text && *text; ++k) {
    char* end = nullptr;
    numbers[k] = static_cast<int>(std::strtol(text, &end, 10));
    text = (end && *end == '.') ? end + 1 : "";
  }
  UzpVersionNumber n;
  n.Major = static_cast<std::uint8_t>(numbers[0]);
  n.Minor = static_cast<std::uint8_t>(numbers[1]);
  n.PatchLevel = static_cast<std::uint8_t>(numbers[2]);
  version.Unzip = n;
  version.WinDll = n;
  version.DllApiMin = n;
}

}  // namespace archive
