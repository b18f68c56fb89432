#include "restore/RestoreRun.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "cipher/modHEX.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "ftp/FtpSession.h"
#include "archive/WorkerPool.h"
#include "archive/WorkerThreads.h"
#include "platform/DoEvents.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/ProgramFolder.h"
#include "platform/PumpUntil.h"
#include "platform/RandomSource.h"
#include "platform/TextUtil.h"
#include "restore/OverwritePrompt.h"
#include "restore/clsUnzip.h"

namespace restore {
namespace fo = platform::fileops;
namespace {

constexpr const char* kCrLf = "\r\n";

// The working names a restore writes beside its targets: the prefix, a
// token of the run, a number.
const std::string kBesidePrefix = ".quillon-restore-";

// Drawn from the system for each run, not from the program's generator: a
// restore that was killed and the one after it never share a token, even
// where both start from the same generator state.
std::string besideToken() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t r = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (r > 0) got += static_cast<std::size_t>(r);
    else if (r < 0 && errno != EINTR) break;
  }
  std::string out;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // Where the system gives none, the program's generator serves.
    const auto v = i < got ? bytes[i] : static_cast<unsigned char>(platform::RandomBetween(0, 255));
    out += kLetters[v % (sizeof kLetters - 1)];
  }
  // The program folder's mark first: a restore removes only the working
  // names this program folder gave.
  return modGeneral::OwnWorkingPrefix("") + out + std::to_string(::getpid());
}

// A setup step that leaves nothing to restore; the run goes to its finish.
struct Fatal {};

// "/" + the rest of an absolute path without "..", in one spelling; nullopt
// for anything else.
std::optional<std::string> absoluteFolder(const std::string& path) {
  auto parts = platform::SplitRoot(path);
  if (!parts || !parts->absolute()) return std::nullopt;
  return "/" + parts->rest;
}

bool isRegularFile(const std::string& path, bool followLinks) {
  struct stat st {};
  return fo::Stat(path, st, followLinks) == 0 && S_ISREG(st.st_mode);
}

std::string sizeText(const std::string& path) {
  std::int64_t n = fo::FileLength(path);
  return n < 0 ? std::string() : std::to_string(n);
}

std::string dateText(const std::string& path) {
  try {
    return modGeneral::GetFileDate(path);
  } catch (...) {
    return {};
  }
}

std::string withoutSuffix(const std::string& s, size_t n) { return s.substr(0, s.size() >= n ? s.size() - n : 0); }

// What an unpacking said, sorted by entry, so that each entry that did not
// come out is given its own reason and never another entry's.
class UnzipReasons {
 public:
  explicit UnzipReasons(clsUnzip& unzip) {
    // Only warnings and errors: no line per file unpacked.
    unzip.MessageLevel(1);
    unzip.UnzipMessage = [this](std::int32_t, const std::string& m) {
      m_lines.push_back(m.empty() || m.back() != '\n' ? m : m.substr(0, m.size() - 1));
    };
    unzip.EntryMessage = [this](const std::string& entry, const std::string& m) {
      m_byEntry.emplace(entry, m);
      m_aboutEntries.insert(m);
    };
  }

  // Why the entry did not come out: its own first message, else the first
  // message about the archive as a whole, else it is not in the archive.
  std::string For(const std::string& entry) const {
    if (auto it = m_byEntry.find(entry); it != m_byEntry.end()) return "could not be unpacked (" + it->second + ")";
    if (auto general = General()) return "could not be unpacked (" + *general + ")";
    return "not in the archive";
  }

  std::optional<std::string> General() const {
    for (const std::string& line : m_lines)
      if (!m_aboutEntries.count(line)) return line;
    return std::nullopt;
  }

  // The unzip's status and its own words behind the entry's reason (the
  // entry's message, else the archive's); none while the unzip reported
  // neither.
  platform::Failure Met(const std::string& entry, std::int32_t status, const std::string& archive) const {
    std::string words;
    if (auto it = m_byEntry.find(entry); it != m_byEntry.end()) words = it->second;
    else words = General().value_or("");
    return {.code = status, .what = std::move(words), .path = archive};
  }
  // The same for an archive of one file: any entry's message is that file's.
  std::string ForSole() const { return For(m_byEntry.empty() ? std::string() : m_byEntry.begin()->first); }
  platform::Failure MetSole(std::int32_t status, const std::string& archive) const {
    return Met(m_byEntry.empty() ? std::string() : m_byEntry.begin()->first, status, archive);
  }

 private:
  std::vector<std::string> m_lines;
  std::map<std::string, std::string> m_byEntry;
  std::set<std::string> m_aboutEntries;
};

// What the version's list records of each path (its length, and a file's
// or an empty folder's mode and time), read once a restore. A list that
// cannot be read, or records nothing, gives nothing to check or to set.
std::map<std::string, modGeneral::ListedFile> recordedFiles(const std::string& list) {
  std::map<std::string, modGeneral::ListedFile> files;
  if (list.empty()) return files;
  modGeneral::CheckedList checked = modGeneral::ReadCheckedList(list);
  if (!checked.refused.empty()) modGeneral::LogEvent("Restore of " + list + ": " + checked.refused);
  for (modGeneral::ListedFile& f : checked.files)
    if (f.size >= 0 || f.mode >= 0) files[f.path] = f;
  return files;
}

// A fetched copy that is not the length the backup stored (a file changed or
// cut short in the version, by a server that announces the wrong length as
// well) is not the user's file.
// `known` is the fetched copy's length where the caller has just read it.
std::string lengthMismatch(const std::map<std::string, modGeneral::ListedFile>& recorded, const std::string& listed,
                           const std::string& fetched, std::optional<std::int64_t> known = std::nullopt) {
  const auto it = recorded.find(listed);
  if (it == recorded.end() || it->second.size < 0) return {};
  const std::int64_t length = known ? *known : fo::FileLength(fetched);
  if (length == it->second.size) return {};
  return "is not as the backup stored it (fetched " + std::to_string(length) + " bytes; the version's list records " +
         std::to_string(it->second.size) + ")";
}

// The permission bits and time a plain copy is given: the version's list's
// where it records them (a server keeps neither), else the stored copy's own.
// Plain copies never carry setuid or setgid, as the backup's do not.
struct Stamp {
  mode_t mode = 0600;
  struct timespec mtime = {0, UTIME_OMIT};
};

std::optional<Stamp> listedStamp(const std::map<std::string, modGeneral::ListedFile>& recorded,
                                 const std::string& listed) {
  const auto it = recorded.find(listed);
  if (it == recorded.end() || it->second.mode < 0 || it->second.IsFolder()) return std::nullopt;
  return Stamp {static_cast<mode_t>(it->second.mode) & 0777, {static_cast<time_t>(it->second.mtime), 0}};
}

// Writes the stored copy at `from` to `to`, a working name of this run that
// must not exist yet: one open of each, the data in as few writes as it
// takes (whole blocks of zeros skipped, so holes stay holes), the mode and
// time set on the open file. Nothing here touches the program's state, so a
// worker may run it. 0, or the errno with `sourceSide` telling which file.
int copyStored(const std::string& from, const std::string& to, const std::optional<Stamp>& stamp, bool& sourceSide) {
  sourceSide = true;
  // Non-blocking: a FIFO in the version's place must not hang the restore.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat st {};
  const int statErr = ::fstat(in, &st) == 0 ? (S_ISREG(st.st_mode) ? 0 : EINVAL) : errno;
  if (statErr != 0) {
    ::close(in);
    return statErr;
  }
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
  sourceSide = false;
  int e = fo::InjectedFault("write", to);
  const int out = e ? -1 : ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (e == 0 && out < 0) e = errno;
  if (e != 0) {
    ::close(in);
    return e;
  }
  // Sized to the file, so a small one is read in one call (and the call
  // that finds its end).
  const size_t size = std::min<size_t>(1 << 20, (static_cast<size_t>(std::max<off_t>(st.st_size, 0)) | 4095) + 1);
  const std::unique_ptr<char[]> block(new char[size]);
  off_t at = 0, dataEnd = 0;
  for (;;) {
    const ssize_t n = ::read(in, block.get(), size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = errno;
      sourceSide = true;
      break;
    }
    if (n == 0) break;
    if ((e = fo::WriteSparseAt(out, block.get(), static_cast<size_t>(n), at, dataEnd)) != 0) break;
  }
  ::close(in);
  if (e == 0 && at > dataEnd && ::ftruncate(out, at) != 0) e = errno;
  const Stamp given = stamp ? *stamp : Stamp {st.st_mode & 0777, st.st_mtim};
  if (e == 0 && ::fchmod(out, given.mode) != 0) e = errno;
  const struct timespec times[2] = {given.mtime, given.mtime};
  if (e == 0 && ::futimens(out, times) != 0) e = errno;
  if (::close(out) != 0 && e == 0) e = errno;
  if (e != 0) ::unlink(to.c_str());
  return e;
}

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
    int err = 0;
    bool sourceSide = false;
  };
  struct Batch {
    std::vector<Copy> copies;
    bool done = false;
  };

  // Throws std::system_error when no thread can be started.
  CopyCrew(int threads, const platform::PauseGate& hold) : m_pool(threads, "restore"), m_hold(hold) { m_pool.Start(); }
  ~CopyCrew() {
    m_stop = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_pending == 0; });
  }
  CopyCrew(const CopyCrew&) = delete;
  CopyCrew& operator=(const CopyCrew&) = delete;

  void Post(const std::shared_ptr<Batch>& batch) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_pending;
    }
    m_pool.Post([this, batch] { run(*batch); });
  }

  // Waits for the batch, calling `between` on this thread every 20 ms.
  void Wait(const Batch& batch, const std::function<void()>& between) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return batch.done; })) return;
      }
      between();
    }
  }

 private:
  void run(Batch& batch) {
    for (Copy& c : batch.copies) {
      m_hold.Pass([this] { return m_stop.load(); });
      if (m_stop.load()) c.err = ECANCELED;
      else c.err = copyStored(c.from, c.to, c.stamp, c.sourceSide);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    batch.done = true;
    --m_pending;
    m_cv.notify_all();
  }

  archive::WorkerPool m_pool;
  const platform::PauseGate& m_hold;
  std::atomic<bool> m_stop {false};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  size_t m_pending = 0;
};

}  // namespace

RestoreRun::RestoreRun(RestoreStatusSink& sink, OverwritePrompt& prompt, platform::RunControl& control)
    : m_sink(sink), m_prompt(prompt), m_control(control) {}

RestoreRun::~RestoreRun() { removeWorkFolder(); }

std::string RestoreRun::RestoreListPath(const std::string& setName) {
  return modGeneral::DataFolder() + "/" + setName + "RESTORE.lst";
}

void RestoreRun::RestoreBackup(const RestoreRequest& request) {
  if (m_running) return;
  m_running = true;
  m_req = request;
  m_store = storage::MakeStorage(m_req.Kind);
  m_end = End::None;
  m_status.clear();
  m_entries.clear();
  m_failures.clear();
  m_replaceAnswer = kReplaceNone;
  m_stoppedAt.clear();
  m_restored = 0;
  m_kept = 0;
  m_token = besideToken();
  m_besideCount = 0;
  m_beside.clear();
  m_swept.clear();
  m_made.clear();
  m_folders.clear();
  m_listed.clear();
  // Nothing may escape into the timer tick that started the run. A failure
  // nobody foresaw (out of memory, a fault of the program) ends the restore
  // as failed with its text, never as a cancel the user did not ask for.
  try {
    run();
  } catch (const std::exception& e) {
    failExit(e.what());
  } catch (...) {
    failExit("an unexpected error stopped the restore");
  }
  m_running = false;
}

void RestoreRun::run() {
  try {
    checkCancel();
    header();
    try {
      if (!modGeneral::ValidSetName(m_req.SetName)) {
        listFailure(m_req.SetName, "not a valid set name");
        throw Fatal {};
      }
      if (!m_req.NewFolder.empty() && !absoluteFolder(m_req.NewFolder)) {
        listFailure(m_req.NewFolder, "the new folder is not an absolute path");
        throw Fatal {};
      }
      makeWorkFolder();
      readList();
      checkCancel();
      m_listed = recordedFiles(m_req.FileList);
      // The version's destination picks the way to its files.
      struct Ways final : storage::FetchWays {
        RestoreRun& run;
        explicit Ways(RestoreRun& r) : run(r) {}
        void FromFolder() override { run.fromFolder(); }
        void FromServer() override { run.fromFtp(); }
      } ways(*this);
      if (!m_store || !m_store->PickFetch(ways))
        failAll("the version's destination keeps no versions", m_req.VersionFolder);
    } catch (const Fatal&) {
    } catch (const StopPlacing&) {
      listStopped();
    }
    finish();
  } catch (const CancelExit&) {
    cancelExit();
  }
}

void RestoreRun::header() {
  log("======================Performing Restore======================");
  log("Name: " + m_req.SetName);
  log("Type: " + std::to_string(m_req.Kind));
  log("Compression: " + std::to_string(m_req.Compression));
  log("Encryption: " + std::to_string(m_req.Encryption));
  if (remote()) {
    log("Host: " + m_req.FtpHost);
    log("User: " + m_req.FtpUser);
    log("Folder: " + m_req.VersionFolder);
    log("Port: " + std::to_string(m_req.FtpPort));
  } else if (m_store && m_store->KeepsVersions()) {
    log("Backup Folder: " + m_req.VersionFolder);
  }
}

void RestoreRun::makeWorkFolder() {
  const std::string tmp = platform::ProgramFolder() + "/tmp";
  std::string at = tmp;  // the folder that could not be made
  int e = fo::MakeFolder(tmp, 0700);
  if (e == 0 || e == EEXIST) {
    std::string templ = tmp + "/restore-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    at = templ;
    e = fo::InjectedFault("mkdir", tmp + "/restore");
    if (e == 0 && ::mkdtemp(buf.data())) {
      m_work = buf.data();
      at = m_work + "/files";
      e = fo::MakeFolder(at, 0700);
      if (e == 0) {
        at = m_work + "/archive";
        e = fo::MakeFolder(at, 0700);
      }
      if (e == 0) return;
    } else if (e == 0) {
      e = errno;
    }
  }
  listFailure(tmp, std::string("the working folder could not be created (") + std::strerror(e) + ")",
              fo::TargetError(e, at));
  throw Fatal {};
}

void RestoreRun::readList() {
  status("[Building Restore List]");
  const std::string path = RestoreListPath(m_req.SetName);
  std::string text;
  if (const int e = fo::ReadWhole(path, text); e != 0) {
    listFailure(path, "the restore list could not be read", fo::SourceError(e, path));
    throw Fatal {};
  }
  size_t count = 0;
  for (std::string_view view : platform::TextLines(text)) {
    const std::string line(view);
    if (!line.empty() && line != " ") {
      auto parts = platform::SplitRoot(line);
      if (!parts) listFailure(line, "the path holds \"..\"");
      else if (!parts->absolute()) listFailure(line, "not an absolute path");
      else if (parts->rest.empty()) listFailure(line, "not a file path");
      else
        m_entries.push_back(
            {line, parts->rest,
             m_req.NewFolder.empty() ? "/" + parts->rest : platform::JoinPath(*absoluteFolder(m_req.NewFolder), parts->rest),
             parts->trailingSlash});
    }
    checkCancel();
    pump();
    // The status line gains a dot every 500 lines, up to three, then starts over.
    if (++count == 500) {
      status(runview::NextDots(m_status));
      count = 0;
    }
  }
}

void RestoreRun::fromFolder() {
  status("[Restoring from Local/Lan]");
  pump();
  checkCancel();
  log("---------Restoring from Local/LAN---------");
  auto folder = absoluteFolder(m_req.VersionFolder);
  if (!folder) {
    failAll("the version folder is not an absolute path", m_req.VersionFolder);
    return;
  }
  m_req.VersionFolder = *folder;
  if (m_req.Compression == compressOneArchive) {
    const std::string name = m_req.ArchiveName;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      failAll("not a valid archive name: " + name, m_req.VersionFolder);
      return;
    }
    singleArchive(platform::JoinPath(m_req.VersionFolder, name + (m_req.Encryption == cipherBlowfish ? ".bf" : "")));
  } else if (m_req.Compression == compressNone || m_req.Compression == compressArchivePerFile) {
    fileByFile();
  } else {
    failAll("unknown packing code " + std::to_string(m_req.Compression), m_req.VersionFolder);
  }
}

void RestoreRun::fromFtp() {
  status("[Restoring from FTP]");
  pump();
  log("-----------Performing FTP Restore--------------");
  checkCancel();
  const std::string where = m_req.FtpHost + ":" + m_req.VersionFolder;
  if (m_req.FtpHost.empty() || m_req.FtpPort < 1 || m_req.FtpPort > 65535) {
    failAll("not a valid FTP server", where);
    return;
  }
  m_ftpGaveUp = {};
  if (m_req.Compression == compressOneArchive) {
    const std::string name = m_req.ArchiveName;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      failAll("not a valid archive name: " + name, where);
      return;
    }
    singleArchive(remotePath(name + (m_req.Encryption == cipherBlowfish ? ".bf" : "")));
  } else if (m_req.Compression == compressNone || m_req.Compression == compressArchivePerFile) {
    fileByFile();
  } else {
    failAll("unknown packing code " + std::to_string(m_req.Compression), where);
  }
}

void RestoreRun::SetFtpWatchdog(int ticks, std::chrono::milliseconds tick, int attempts) {
  m_watchdogTicks = ticks;
  m_watchdogTick = tick;
  m_connectAttempts = attempts;
}

// The version's folder, "/", the name; runs of "/" made one. The path goes
// to the server as it stands, without changing folder first.
std::string RestoreRun::remotePath(const std::string& name) const {
  std::string path = m_req.VersionFolder.empty() ? name : m_req.VersionFolder + "/" + name;
  for (size_t p = path.find("//"); p != std::string::npos; p = path.find("//", p)) path.erase(p, 1);
  return path;
}

std::string RestoreRun::ftpErrorText() const {
  if (!m_ftp || m_ftp->Failed().code == 0) return "no reply";
  return m_ftp->ErrorText();
}

// Starts a method and waits for its result. A user's Cancel takes the
// cancel exit at once.
platform::Failure RestoreRun::ftpWait(const std::function<platform::Failure(const ftp::WaitRules&)>& call) {
  const ftp::WaitRules rules {.cancelled = [this] { return m_control.Cancelled(); }};
  platform::Failure ended = call(rules);
  if (m_ftp->End() == ftp::WaitEnd::Cancelled) throw CancelExit {};
  return ended;
}

// The session with the request's server; each log-in attempt makes its
// client anew.
void RestoreRun::ftpSession() {
  if (m_ftp) return;
  // The password goes as it was handed over: in clear.
  m_ftp = std::make_unique<ftp::FtpSession>(
      ftp::FtpSession::Peer {.host = m_req.FtpHost,
                             .port = m_req.FtpPort,
                             .user = m_req.FtpUser,
                             .password = m_req.FtpUser.empty() ? std::string() : m_req.FtpPassword,
                             .passive = m_req.FtpPassive,
                             .answerLimit = std::chrono::seconds(60)});
  m_ftp->SetProgress([this](std::int64_t bytes) {
    if (m_downloading && m_ftp && m_ftp->HasClient()) m_sink.DownloadProgress(bytes, m_ftp->AnnouncedSize());
  });
  m_ftp->SetNotifier([this](const std::string& text) { log("FTP: " + text); });
}

// Connects and logs in on a new client, at most the watchdog's number of
// attempts, each on a new connection and each given up by the watchdog
// (which shows its count). The log-in counts only on the client's success
// result. A refused log-in is not retried. Either way of giving up holds
// for every file after this one.
RestoreRun::WhyNot RestoreRun::ftpConnect() {
  // What the last attempt met, for the reason's failure when all gave up.
  platform::Failure lastAttempt;
  const ftp::ConnectSteps steps {
      .attempts = m_connectAttempts,
      .wait = {.tick = m_watchdogTick,
               .watchdogTicks = m_watchdogTicks,
               .onTick = [this](int tick) { status("FTP: Connecting... (" + std::to_string(tick) + ")"); },
               .cancelled = [this] { return m_control.Cancelled(); },
               .idleEnds = false},
      .beforeAttempt =
          [this] {
            checkCancel();
            pump();
            m_downloading = false;
            m_ftp->Renew();
          },
      .notStarted =
          [this, &lastAttempt](const AppError& e) {
            lastAttempt = {.code = e.number, .what = e.description, .path = {}, .err = e.sysErr};
            log("FTP: Connection Failed. " + std::to_string(e.number) + " " + e.description);
          },
      .attemptFailed =
          [this, &lastAttempt](bool expired) {
            m_ftp->Abandon();
            lastAttempt =
                expired ? platform::Failure {ftp::FtpSession::kErrNoAnswer, "no answer", {}} : m_ftp->Failed();
            log("FTP: Connection Failed. " + (expired ? std::string("0 no answer") : ftpErrorText()));
            m_ftp->Drop();
          },
  };
  ftpSession();
  switch (m_ftp->LogIn(steps)) {
    case ftp::ConnectEnd::Connected: status("FTP: Connected to " + m_req.FtpHost); return {};
    case ftp::ConnectEnd::Cancelled: throw CancelExit {};
    case ftp::ConnectEnd::Refused:
      m_ftpGaveUp = {"the FTP log-in to " + m_req.FtpHost + " was refused (" + ftpErrorText() + ")", m_ftp->Failed()};
      log("FTP: Log-in refused. " + ftpErrorText());
      ftpQuit();
      return m_ftpGaveUp;
    case ftp::ConnectEnd::GaveUp: break;
  }
  status("FTP: Connection failed.");
  m_ftpGaveUp = {"could not connect to " + m_req.FtpHost, std::move(lastAttempt)};
  return m_ftpGaveUp;
}

// Ends the session politely when it is still open, then drops the client.
void RestoreRun::ftpQuit() {
  using namespace std::chrono_literals;
  if (!m_ftp) return;
  m_ftp->Quit(2000ms, [this] { return m_control.Cancelled(); });
  m_ftp.reset();
}

// One file on its own connection. It counts as fetched only on the
// client's success result; whatever arrived otherwise is deleted.
RestoreRun::WhyNot RestoreRun::ftpFetch(const std::string& remote, const std::string& work) {
  if (m_ftpGaveUp.failed()) return m_ftpGaveUp;
  modGeneral::MakePath(work);
  if (WhyNot refused = ftpConnect(); refused.failed()) return refused;
  WhyNot why;
  status("FTP: Downloading file...");
  log("Restoring File: " + remote + " > " + work);
  m_downloading = true;
  const platform::Failure fetched =
      ftpWait([&](const ftp::WaitRules& rules) { return m_ftp->Retr(remote, work, rules); });
  m_downloading = false;
  // A server that left the download unanswered has silenced the session.
  if (fetched.failed() && m_ftp->Silent())
    why = {"could not be downloaded (no answer from " + m_req.FtpHost + ")", fetched};
  else if (fetched.failed()) why = {"could not be downloaded (" + ftpErrorText() + ")", fetched};
  else if (!isRegularFile(work, false)) why.reason = "could not be downloaded";
  if (why.failed()) log("Download Failed: " + remote + " " + why.reason);
  ftpQuit();
  if (why.failed()) fo::RemoveFile(work);
  checkCancel();
  return why;
}

void RestoreRun::singleArchive(const std::string& source) {
  checkCancel();
  // An enciphered archive is deciphered as the unzip reads it, so no plain
  // copy of it is ever written; on a local or LAN folder either is read
  // where it lies, from a server it is downloaded first.
  const bool enciphered = m_req.Encryption == cipherBlowfish;
  std::string work;  // a copy of the archive in the working folder, if any
  std::string archive = source;
  if (remote()) {
    work = m_work + "/archive/" + modGeneral::Basename(source);
    if (WhyNot why = ftpFetch(source, work); why.failed()) {
      failAll("the archive " + source + " " + why.reason, source, why.met);
      return;
    }
    archive = work;
  } else if (!isRegularFile(source, true)) {
    failAll("the archive " + source + " not found in the version (" + source + ")", source);
    return;
  }
  checkCancel();
  std::unique_ptr<modHEX::DecipheringReader> plain;
  if (enciphered) {
    platform::Failure failure;
    plain = openDeciphered(archive, failure);
    if (!plain) {
      if (!work.empty()) fo::RemoveFile(work);
      failAll("the archive " + source + " could not be deciphered (" + failure.what + ")", source, failure);
      return;
    }
  }
  // Each listed file is unpacked straight beside its target, under a
  // working name in the target's folder, in one pass over the archive:
  // nothing of the archive's plaintext is written in the program folder, and
  // each target is replaced by a rename in its own folder.
  std::map<std::string, archive::EntryPlace> places;  // entry -> its folder and working name
  std::map<std::string, NotRestored> whyNot;          // entry -> reason it did not come out, and the failure behind it
  for (const Entry& e : m_entries) {
    if (e.folder || places.count(e.rest)) continue;
    const std::string folder = modGeneral::Basedir(e.target);
    if (WhyNot why = makeFolder(folder); why.failed()) {
      whyNot[e.rest] = {e.rest, std::move(why.reason), std::move(why.met)};
      continue;
    }
    sweep(folder);
    places[e.rest] = {folder, modGeneral::Basename(besideName(e.target))};
  }
  // The listed empty folders take their mode and time from the archive's
  // folder entries where the version's list has none: those hold no data,
  // and only they are unpacked in the working folder, in the same pass.
  const bool folderEntries = std::any_of(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.folder; });
  status("Status: Unzipping Files...");
  pump();
  log("Unzipping Files");
  if (!places.empty() || folderEntries) {
    clsUnzip unzip;
    UnzipReasons reasons(unzip);
    unzip.ZipFile(archive);
    if (plain) unzip.Reader(&plain->Archive());
    unzip.UnzipFolder(m_work + "/files");
    unzip.UseFolderNames(folderEntries);
    unzip.OwnArchive(true);
    // A Cancel is seen by the unpacking itself, which stops at once; what
    // it left is never placed.
    unzip.StopWanted = [this] { return stopWanted(); };
    unzip.Hold(&m_control.Pause());
    unzip.PlaceEntry([&places](const std::string& entry) {
      const auto it = places.find(entry);
      return it == places.end() ? archive::EntryPlace {} : it->second;
    });
    unzip.Unzip();
    if (unzip.LastStatus() != 0)
      log("Unzip status " + std::to_string(unzip.LastStatus()) + ": " + reasons.General().value_or(""));
    checkCancel();
    for (const auto& [entry, place] : places)
      if (!isRegularFile(platform::JoinPath(place.folder, place.name), false))
        whyNot[entry] = {entry, reasons.For(entry), reasons.Met(entry, unzip.LastStatus(), archive)};
  }
  status("Status: Finished Extracting " + modGeneral::Basename(enciphered ? withoutSuffix(archive, 3) : archive));
  plain.reset();
  if (!work.empty()) fo::RemoveFile(work);

  std::set<std::string> taken;  // entries placed or tried once
  for (const Entry& e : m_entries) {
    if (e.folder) continue;
    checkCancel();
    status(std::string("[Restoring Files]") + kCrLf + e.path);
    pump();
    if (const auto it = whyNot.find(e.rest); it != whyNot.end()) {
      listFailure(e.path, it->second.reason, it->second.failure);
      continue;
    }
    const archive::EntryPlace& at = places[e.rest];
    const std::string working = platform::JoinPath(at.folder, at.name);
    if (!taken.insert(e.rest).second && !isRegularFile(working, false)) {
      // Listed twice: the first one took it.
      listFailure(e.path, "not in the archive");
      continue;
    }
    place(working, e.target, e.path, "Copying File: ");
    pump();
  }
  placeFolders(folderEntries ? m_work + "/files" : std::string());
}

void RestoreRun::fileByFile() {
  const bool zipped = m_req.Compression == compressArchivePerFile;
  const bool enciphered = m_req.Encryption == cipherBlowfish;
  const bool plainCopy = !zipped && !enciphered;
  const std::string suffix = std::string(zipped ? ".zip" : "") + (enciphered ? ".bf" : "");
  // Plain copies from a folder are written on worker threads, some files
  // ahead of the one being placed; this thread places them in list order.
  struct Ahead {
    std::shared_ptr<CopyCrew::Batch> batch;
    std::vector<const Entry*> entries;
  };
  std::deque<Ahead> ahead;
  Ahead filling;
  std::unique_ptr<CopyCrew> crew;
  const int threads = archive::ZipThreads();
  if (plainCopy && !remote() && threads > 1 && m_entries.size() > 8) {
    try {
      crew = std::make_unique<CopyCrew>(threads, m_control.Pause());
    } catch (const std::system_error&) {
      // No thread to be had: each file is copied here.
    }
  }
  constexpr size_t kBatch = 16;
  const size_t batchesAhead = 2 * static_cast<size_t>(threads);
  const auto handOver = [&] {
    if (filling.entries.empty()) return;
    crew->Post(filling.batch);
    ahead.push_back(std::move(filling));
    filling = {};
  };
  const auto placeFront = [&] {
    Ahead a = std::move(ahead.front());
    ahead.pop_front();
    crew->Wait(*a.batch, [this] { pump(); });
    for (size_t k = 0; k < a.entries.size(); ++k) {
      checkCancel();
      const Entry& e = *a.entries[k];
      const CopyCrew::Copy& c = a.batch->copies[k];
      if (c.err != 0) {
        const platform::Failure met = c.sourceSide ? fo::SourceError(c.err, c.from) : fo::TargetError(c.err, c.to);
        listFailure(e.path, (c.sourceSide ? "could not be fetched (" : "could not be written (") + met.what + ")", met);
        continue;
      }
      status(std::string("[Restoring Files]") + kCrLf + e.path);
      pump();
      place(c.to, e.target, e.path, "Copying File: ");
    }
  };
  std::size_t number = 0;
  for (const Entry& e : m_entries) {
    if (e.folder) continue;
    checkCancel();
    status(std::string("[Restoring Files]") + kCrLf + e.path);
    pump();
    checkCancel();
    const std::string source =
        remote() ? remotePath(e.rest + suffix) : platform::JoinPath(m_req.VersionFolder, e.rest + suffix);
    // Deciphered and unpacked data is written only beside the target.
    if (!makeParents(e.target, e.path)) continue;
    sweep(modGeneral::Basedir(e.target));
    // The stored copy is read where it lies in a folder; from a server it
    // is downloaded into a folder of its own for each file, not its path
    // (the working folder must not make a path too long that its target is
    // not), and goes once it has been read. From then on both take one way,
    // but for the mode and time: a copy in a folder keeps those the backup
    // read with its bytes, a downloaded one takes those the list records.
    std::string stored = source;
    const bool downloaded = remote();
    std::optional<std::int64_t> storedLength;  // the copy in the version's folder, as found
    if (downloaded) {
      stored = m_work + "/" + std::to_string(++number) + "/" + modGeneral::Basename(e.rest) + suffix;
      if (WhyNot why = ftpFetch(source, stored); why.failed()) {
        listFailure(e.path, std::move(why));
        continue;
      }
    } else if (struct stat st {}; fo::Stat(source, st, true) != 0 || !S_ISREG(st.st_mode)) {
      listFailure(e.path, "not found in the version (" + source + ")");
      continue;
    } else {
      storedLength = st.st_size;
    }
    const auto dropStored = [&] {
      if (downloaded) fo::RemoveFile(stored);
    };
    if (std::string why = lengthMismatch(m_listed, e.path, stored, storedLength); !why.empty()) {
      log("Fetched File Differs: " + source + " " + why);
      dropStored();
      listFailure(e.path, why);
      continue;
    }
    std::string working;
    WhyNot why;
    if (crew) {
      working = besideName(e.target);
      log("Restoring File: " + source + " > " + working);
      if (!filling.batch) filling.batch = std::make_shared<CopyCrew::Batch>();
      filling.batch->copies.push_back({stored, working, std::nullopt});
      filling.entries.push_back(&e);
      if (filling.entries.size() >= kBatch) handOver();
      if (ahead.size() >= batchesAhead) placeFront();
      continue;
    }
    if (plainCopy) {
      working = besideName(e.target);
      // A download has said where it went already.
      if (!downloaded) log("Restoring File: " + source + " > " + working);
      bool sourceSide = false;
      if (const int err =
              copyStored(stored, working, downloaded ? listedStamp(m_listed, e.path) : std::nullopt, sourceSide)) {
        why.met = sourceSide ? fo::SourceError(err, stored) : fo::TargetError(err, working);
        why.reason = (sourceSide ? "could not be fetched (" : "could not be written (") + why.met.what + ")";
      }
    } else if (!zipped) {
      working = besideName(e.target);
      why = decipher(stored, working, downloaded);
      if (!why.failed() && downloaded) why = stampFromList(working, e.path);
    } else {
      working = stored;
      why = unpackOne(working, modGeneral::Basename(e.rest), e.target, downloaded);
    }
    dropStored();
    if (why.failed()) {
      listFailure(e.path, std::move(why));
      continue;
    }
    status(std::string("[Restoring Files]") + kCrLf + (zipped ? e.target : e.path));
    pump();
    place(working, e.target, e.path, zipped ? "Final Copy: " : "Copying File: ");
  }
  if (crew) handOver();
  while (!ahead.empty()) placeFront();
  crew.reset();
  // Plain copies in a folder keep each empty folder as a folder.
  placeFolders(!remote() && !zipped ? m_req.VersionFolder : std::string());
}

// A deciphered plain copy takes the mode and time the version's list
// records; where it records none, it keeps what the cipher gave it.
RestoreRun::WhyNot RestoreRun::stampFromList(const std::string& working, const std::string& listed) {
  const std::optional<Stamp> stamp = listedStamp(m_listed, listed);
  if (!stamp) return {};
  const struct timespec times[2] = {stamp->mtime, stamp->mtime};
  if (::chmod(working.c_str(), stamp->mode) != 0 || ::utimensat(AT_FDCWD, working.c_str(), times, 0) != 0) {
    platform::Failure met = fo::TargetError(errno, working);
    return {"could not be written (" + met.what + ")", std::move(met)};
  }
  return {};
}

void RestoreRun::placeFolders(const std::string& storedRoot) {
  const std::map<std::string, modGeneral::ListedFile>& recorded = m_listed;
  for (const Entry& e : m_entries) {
    if (!e.folder) continue;
    checkCancel();
    status(std::string("[Restoring Files]") + kCrLf + e.path);
    pump();
    // The mode and time the version's list records, else those of the
    // version's own copy.
    std::optional<std::pair<mode_t, struct timespec>> stamp;
    struct stat st {};
    if (const auto it = recorded.find(e.path); it != recorded.end() && it->second.IsFolder() && it->second.mode >= 0)
      stamp.emplace(static_cast<mode_t>(it->second.mode), timespec {static_cast<time_t>(it->second.mtime), 0});
    else if (!storedRoot.empty() && fo::Stat(platform::JoinPath(storedRoot, e.rest), st, false) == 0 && S_ISDIR(st.st_mode))
      stamp.emplace(st.st_mode & 07777, st.st_mtim);
    if (fo::Stat(e.target, st, false) == 0) {
      // A folder there already stays as it is, with all it holds.
      if (S_ISDIR(st.st_mode)) log("Folder Exists: " + e.target);
      else listFailure(e.path, "could not be written (something other than a folder is in the way)");
      continue;
    }
    if (!makeParents(e.target, e.path)) continue;
    log("Making Folder: " + e.target);
    if (platform::Failure fe = fo::MakeOneFolder(e.target); fe.failed()) {
      listFailure(e.path, "could not create the folder " + e.target + " (" + fe.what + ")", fe);
      continue;
    }
    if (!stamp) continue;
    const struct timespec times[2] = {stamp->second, stamp->second};
    int err = ::chmod(e.target.c_str(), stamp->first) == 0 ? 0 : errno;
    if (err == 0 && ::utimensat(AT_FDCWD, e.target.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
    if (err != 0)
      listFailure(e.path, std::string("was made without its mode and time (") + std::strerror(err) + ")",
                  fo::TargetError(err, e.target));
  }
}

std::unique_ptr<modHEX::DecipheringReader> RestoreRun::openDeciphered(const std::string& archive,
                                                                      platform::Failure& failure) {
  status("Status: Decrypting File");
  pump();
  log("Decrypting File");
  return modHEX::DecipheringReader::Open(archive, m_req.ArchivePassword, failure);
}

// Deciphers the stored copy into `out`, a working name beside the target.
RestoreRun::WhyNot RestoreRun::decipher(const std::string& stored, const std::string& out, bool ownCopy) {
  status("Status: Decrypting File");
  pump();
  log("Decrypting File");
  WhyNot why;
  try {
    platform::Failure f = modHEX::DecipherFile(stored, out, m_req.ArchivePassword, [this] {
      pump();
      if (m_control.Cancelled()) throw CancelExit {};
    });
    if (f.failed()) why = {"could not be deciphered (" + f.what + ")", std::move(f)};
  } catch (const std::system_error& e) {
    // No thread for the cipher's reading and writing: the file's reason,
    // with the system's number behind it.
    const std::error_category& kind = e.code().category();
    why = {std::string("could not be deciphered (") + e.what() + ")",
           {.code = 0,
            .what = e.what(),
            .path = stored,
            .err = kind == std::generic_category() || kind == std::system_category() ? e.code().value() : 0}};
  } catch (const CancelExit&) {
    if (ownCopy) fo::RemoveFile(stored);
    throw;
  }
  if (why.failed()) return why;
  checkCancel();
  return {};
}

// A one-file archive of packing mode 2: it must hold exactly the expected
// file, which is unpacked beside its target under a working name; an
// enciphered one is deciphered as it is read, so its plaintext is written
// nowhere else. On success `archive` names the unpacked file.
RestoreRun::WhyNot RestoreRun::unpackOne(std::string& archive, const std::string& expected, const std::string& target,
                                         bool ownCopy) {
  std::unique_ptr<modHEX::DecipheringReader> plain;
  platform::Failure met;  // the failure behind `why`, where one was met
  if (m_req.Encryption == cipherBlowfish) {
    plain = openDeciphered(archive, met);
    if (!plain) return {"could not be deciphered (" + met.what + ")", std::move(met)};
  }
  // One pass: the unzip checks that the archive holds this one file and
  // nothing else before it writes it, beside its target under a working
  // name (nothing else: no extraction folder).
  clsUnzip unzip;
  UnzipReasons reasons(unzip);
  unzip.ZipFile(archive);
  if (plain) unzip.Reader(&plain->Archive());
  unzip.OwnArchive(true);
  unzip.SoleEntry(expected);
  unzip.UseFolderNames(false);
  const std::string working = besideName(target);
  const archive::EntryPlace at {modGeneral::Basedir(working), modGeneral::Basename(working)};
  unzip.PlaceEntry([&at](const std::string&) { return at; });
  unzip.StopWanted = [this] { return stopWanted(); };
  unzip.Hold(&m_control.Pause());
  status("Status: Unzipping Files...");
  pump();
  log("Unzipping File");
  unzip.Unzip();
  status("Status: Finished Extracting " + modGeneral::Basename(archive));
  if (m_control.Cancelled()) {
    // The working folder and the working names go at the cancel exit.
    plain.reset();
    if (ownCopy) fo::RemoveFile(archive);
    checkCancel();
  }
  std::string why;
  if (unzip.LastStatus() == archive::uzstatus::NoMatch) {
    why = "could not be unpacked (the archive does not hold exactly this file)";
  } else if (unzip.LastStatus() != 0) {
    // The one file's own message, else the archive's.
    why = reasons.ForSole();
    met = reasons.MetSole(unzip.LastStatus(), archive);
    if (why == "not in the archive") why = "could not be unpacked (status " + std::to_string(unzip.LastStatus()) + ")";
    log("Unzip status " + std::to_string(unzip.LastStatus()) + ": " + why);
  } else if (!isRegularFile(working, false)) {
    why = "could not be unpacked";
  }
  plain.reset();
  if (why.empty()) archive = working;
  return {std::move(why), std::move(met)};
}

void RestoreRun::place(const std::string& working, const std::string& target, const std::string& listed,
                       const std::string& logPrefix) {
  struct stat st {};
  if (fo::Stat(target, st, true) == 0) {
    if (!S_ISREG(st.st_mode)) {
      fo::RemoveFile(working);
      listFailure(listed, "could not be written (something other than a file is in the way)");
      return;
    }
    overwrite(working, target, listed);
    return;
  }
  if (!makeParents(target, listed)) {
    fo::RemoveFile(working);
    return;
  }
  log(logPrefix + working + " > " + target);
  move(working, target, listed, false);
}

void RestoreRun::overwrite(const std::string& working, const std::string& target, const std::string& listed) {
  if (m_replaceAnswer == kReplaceNoToAll) {
    ++m_kept;
    fo::RemoveFile(working);
    return;
  }
  if (m_replaceAnswer == kReplaceYesToAll) {
    move(working, target, listed, true);
    return;
  }
  OverwriteQuestion q {platform::ShownText(target), sizeText(target), sizeText(working), dateText(target),
                       dateText(working)};
  int answer = m_prompt.ask(q);
  checkCancel();
  switch (answer) {
    case kReplaceCancel:
      m_replaceAnswer = kReplaceCancel;
      m_stoppedAt = listed;
      fo::RemoveFile(working);
      log("========Replace File Cancel Button Pressed by User==========");
      throw StopPlacing {};
    case kReplaceYes:
    case kReplaceYesToAll:
      m_replaceAnswer = answer == kReplaceYesToAll ? kReplaceYesToAll : kReplaceNone;
      log("Copying File: " + working + " > " + target);
      move(working, target, listed, true);
      return;
    case kReplaceNoToAll:
      m_replaceAnswer = kReplaceNoToAll;
      ++m_kept;
      log("Skipping File (NoToAll): " + target);
      fo::RemoveFile(working);
      return;
    default:
      m_replaceAnswer = kReplaceNone;
      ++m_kept;
      log("Skipping File (User): " + target);
      fo::RemoveFile(working);
      return;
  }
}

// Renames the working copy over the target; across file systems the copy
// goes to a temporary beside the target first. Either way the old target is
// replaced whole or not at all, and the working copy goes only after success.
bool RestoreRun::move(const std::string& working, const std::string& target, const std::string& listed,
                      bool replacing) {
  // Unpacking does not flush; what replaces the user's file must be on disk
  // before the rename, or a power cut could leave it empty. Where no file
  // is replaced nothing can be lost that way, and a flush per file would
  // cost many times the unpacking.
  int e = replacing ? fo::SyncFile(working) : 0;
  if (e == 0) e = fo::Rename(working, target);
  if (e == 0) {
    ++m_restored;
    m_beside.erase(working);
    return true;
  }
  if (e == EXDEV) {
    // A Cancel stops a long copy too; the old target then stays as it was.
    platform::Failure fe = fo::CopyFileReplacing(working, target, [this] {
      platform::DoEvents();
      return !m_control.Cancelled();
    });
    checkCancel();
    if (!fe.failed()) {
      ++m_restored;
      fo::RemoveFile(working);
      return true;
    }
    // The working copy stays until the working folder goes as a whole.
    listFailure(listed, "could not be written (" + fe.what + ")", fe);
    return false;
  }
  const platform::Failure met = fo::TargetError(e, target);
  listFailure(listed, "could not be written (" + met.what + ")", met);
  return false;
}

bool RestoreRun::makeParents(const std::string& target, const std::string& listed) {
  if (WhyNot why = makeFolder(modGeneral::Basedir(target)); why.failed()) {
    listFailure(listed, std::move(why));
    return false;
  }
  return true;
}

// Each folder is looked at once a run: one this run made or found is not
// asked about again, so many files of one folder cost no more than one.
RestoreRun::WhyNot RestoreRun::makeFolder(const std::string& path) {
  if (m_folders.count(path)) return {};
  auto parts = platform::SplitRoot(path);
  if (!parts) return {"could not be written (bad folder)", {.what = "bad folder", .path = path, .target = true}};
  std::string folder = parts->root;
  size_t start = 0;
  while (start <= parts->rest.size() && !parts->rest.empty()) {
    size_t slash = parts->rest.find('/', start);
    if (slash == std::string::npos) slash = parts->rest.size();
    folder = platform::JoinPath(folder, parts->rest.substr(start, slash - start));
    start = slash + 1;
    if (m_folders.count(folder)) continue;
    if (!fo::FolderExists(folder)) {
      if (platform::Failure e = fo::MakeOneFolder(folder); e.failed())
        return {"could not create the folder " + folder + " (" + e.what + ")", std::move(e)};
      m_made.push_back(folder);
    }
    m_folders.insert(folder);
  }
  m_folders.insert(path);
  return {};
}

std::string RestoreRun::besideName(const std::string& target) {
  std::string name =
      platform::JoinPath(modGeneral::Basedir(target), kBesidePrefix + m_token + "-" + std::to_string(++m_besideCount));
  m_beside.insert(name);
  return name;
}

// Working names an earlier restore left in the folder when it was stopped
// (a kill, a power cut) go before this one writes there: they hold the
// user's own data and are the program's to remove where they carry this
// program folder's mark, and only this run's have its token.
void RestoreRun::sweep(const std::string& folder) {
  if (!m_swept.insert(folder).second) return;
  std::vector<fo::Entry> entries;
  if (fo::ListFolder(folder, entries) != 0) return;
  const std::string ours = kBesidePrefix + m_token + "-";
  // Only names that carry this program folder's mark are its own: another
  // program folder's restore, or a name from before names carried a mark,
  // is left as it is.
  const std::string mark = modGeneral::ProgramMark();
  if (mark.empty()) return;
  const std::string marked = kBesidePrefix + mark + "-";
  for (const fo::Entry& e : entries) {
    // Deciphering writes "." + the working name + "." first, then renames
    // (unpacking writes the working name itself).
    std::string_view name = e.name;
    if (name.rfind("..", 0) == 0) name.remove_prefix(1);
    if (name.rfind(marked, 0) != 0 || name.rfind(ours, 0) == 0) continue;
    if (e.isFolder || e.isLink) continue;
    fo::RemoveFile(platform::JoinPath(folder, e.name));
  }
}

void RestoreRun::dropBeside() {
  for (const std::string& path : m_beside) ::unlink(path.c_str());
  m_beside.clear();
  // Folders made for files that did not come back go again; a folder that
  // holds anything stays.
  for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) ::rmdir(it->c_str());
  m_made.clear();
}

void RestoreRun::failAll(const std::string& reason, const std::string& what, const platform::Failure& met) {
  if (m_entries.empty()) {
    listFailure(what, reason, met);
    return;
  }
  for (const Entry& e : m_entries) listFailure(e.path, reason, met);
}

// Cancel at the overwrite question: the file asked about and every file
// after it stay as they were.
void RestoreRun::listStopped() {
  auto at = std::find_if(m_entries.begin(), m_entries.end(), [this](const Entry& e) { return e.path == m_stoppedAt; });
  for (; at != m_entries.end(); ++at) listFailure(at->path, "not restored (the restore was cancelled)");
}

// What a restore that left files as they were at the user's word says: it
// did what was asked, but not everything in the list came back.
std::string RestoreRun::doneWithKept() const {
  return "Done: " + std::to_string(m_restored) + (m_restored == 1 ? " file" : " files") + " restored, " +
         std::to_string(m_kept) + (m_kept == 1 ? " kept as it was" : " kept as they were");
}

void RestoreRun::finish() {
  m_ftp.reset();
  removeWorkFolder();
  const bool cancelled = m_replaceAnswer == kReplaceCancel;
  const bool ok = m_failures.empty() && !cancelled;
  const std::string head = !ok          ? (cancelled ? "Restore cancelled." : "Restore incomplete.")
                           : m_kept > 0 ? doneWithKept()
                                        : "The restore was completed successfully.";
  if (ok && m_kept > 0) {
    status(head);
    log(head);
  } else if (ok) {
    status("Done!");
  } else {
    std::string text = head + kCrLf + "The following files could not be restored:";
    for (const NotRestored& f : m_failures) text += kCrLf + f.path + ": " + f.reason;
    status(text);
    log(head);
    log("The following files could not be restored:");
    for (const NotRestored& f : m_failures) log(f.path + ": " + f.reason);
  }
  log("================Restore Complete==============");
  m_end = End::Finished;
  m_sink.ShowOutcome(ok, head);
  m_sink.FirstCountdownStep();
  m_sink.EnableClose();
}

void RestoreRun::cancelExit() {
  m_ftp.reset();
  removeWorkFolder();
  m_end = End::Cancelled;
  status("Cancelled");
  m_sink.ShowOutcome(false, "Cancelled");
}

void RestoreRun::failExit(const std::string& what) {
  const std::string text = "Failed: " + (what.empty() ? std::string("an unexpected error stopped the restore") : what);
  m_ftp.reset();
  removeWorkFolder();
  m_end = End::Failed;
  try {
    status(text);
    log(text);
    log("================Restore Complete==============");
    m_sink.ShowOutcome(false, text);
    m_sink.EnableClose();
  } catch (const std::exception&) {
    // The window or the log failed as well: the ending stays Failed for the
    // caller, which keeps the window open.
  }
}

void RestoreRun::removeWorkFolder() {
  dropBeside();
  if (m_work.empty()) return;
  fo::RemoveTree(m_work);
  m_work.clear();
}

void RestoreRun::listFailure(const std::string& path, const std::string& reason, platform::Failure met) {
  m_failures.push_back({path, reason, std::move(met)});
}

void RestoreRun::listFailure(const std::string& path, WhyNot why) {
  m_failures.push_back({path, std::move(why.reason), std::move(why.met)});
}

void RestoreRun::checkCancel() {
  if (m_control.Cancelled()) throw CancelExit {};
}

void RestoreRun::log(const std::string& text) { runview::LogLine(m_sink, text); }

void RestoreRun::status(const std::string& text) { runview::ShowStatusLine(m_sink, m_status, text); }

// Every pump is a pause point: held by Pause, the restore waits here, with
// the window and its timers alive, until Resume or Cancel (which the
// caller's next check takes as its exit). While it waits, it holds the run's
// pause gate, which keeps the unpacking's worker threads from starting
// another file, so nothing new appears until the user goes on.
// The window's events are taken at most once a millisecond: between small
// files, taking them at every call cost as much as the files.
void RestoreRun::pump() {
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastPump >= std::chrono::milliseconds(1)) {
    m_lastPump = now;
    platform::DoEvents();
  }
  if (!m_sink.Paused() || m_control.Cancelled()) return;
  {
    platform::PauseGate::Holding hold(m_control.Pause());
    log("Restore paused");
    while (m_sink.Paused() && !m_control.Cancelled())
      platform::pumpUntil([this] { return !m_sink.Paused() || m_control.Cancelled(); }, std::chrono::milliseconds(500));
  }
  if (!m_control.Cancelled()) log("Restore resumed");
}

// Asked by the unpacking before each entry and while it waits: a pause point
// like any pump, and whether the user has cancelled.
bool RestoreRun::stopWanted() {
  if (m_sink.Paused()) pump();
  return m_control.Cancelled();
}

}  // namespace restore
