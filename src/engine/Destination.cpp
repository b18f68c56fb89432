#include "engine/Destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "archive/WorkerPool.h"
#include "archive/WorkerThreads.h"
#include "archive/ZipLib.h"
#include "cipher/BfImage.h"
#include "cipher/modHEX.h"
#include "engine/FolderDestination.h"
#include "engine/FtpDestination.h"
#include "engine/MailDestination.h"
#include "engine/RunLists.h"
#include "engine/clsZipFiles.h"
#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "platform/FileCopy.h"
#include "platform/Checkpoint.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/PauseGate.h"
#include "platform/ScratchFile.h"
#include "platform/SourceStamp.h"
#include "platform/TextUtil.h"

namespace engine {
namespace fo = platform::fileops;
using namespace platform::fileops;

namespace {

constexpr const char* kCrLf = "\r\n";

// Packing and the cipher write under these short names and rename to the
// delivered name after: their own temporaries lengthen the name they write,
// which may already be as long as the file system allows.
constexpr const char* kPackingName = "packing.zip";
constexpr const char* kEncipheringName = "enciphering.bf";

// What reading the source meets now: no failure when it can be read, else
// the failure of opening it (its errno and path) or of a source that is no
// regular file. Tells a file that vanished or turned unreadable during the
// run from a failure of the packing or the cipher in the run's own folder.
platform::Failure sourceProbe(const std::string& source) {
  int e = fo::InjectedFault("open", source);
  if (e == 0) {
    // Non-blocking: a FIFO put in the file's place must not hang the run.
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fo::SourceError(errno, source);
    struct stat st {};
    if (::fstat(fd, &st) != 0) e = errno;
    ::close(fd);
    if (e == 0 && !S_ISREG(st.st_mode)) return {kErrFileNotFound, "File not found", source};
  }
  return e ? fo::SourceError(e, source) : platform::Failure {};
}

// The system's word for a probe's failure, "" when the source can be read.
std::string unreadableWord(const platform::Failure& probe) {
  if (!probe.failed()) return {};
  return probe.err ? fo::SourceWords(probe.err) : fo::kNotRegularAnyMore;
}

// Why the source cannot be read now, or "" when it can. The failure behind
// it goes to `met` only where nothing holds one yet: a failure the packing
// or the cipher met first is the cause, the probe after it only its echo.
std::string whySourceUnreadable(const std::string& source, platform::Failure& met) {
  platform::Failure probe = sourceProbe(source);
  std::string word = unreadableWord(probe);
  if (!met.failed() && probe.failed()) met = std::move(probe);
  return word;
}

}  // namespace

std::unique_ptr<Destination> MakeDestination(DeliveryRun& run, int number) {
  if (number < 1 || number > kMaxDestinations) return nullptr;
  // The delivery is the backup's own work, one class per kind; all else a
  // kind does is its storage::Storage's.
  switch (run.Set().CurrentItem.Destinations[static_cast<size_t>(number)].Type) {
    case destFolder: return std::make_unique<FolderDestination>(run, number);
    case destFtp: return std::make_unique<FtpDestination>(run, number);
    case destEmail: return std::make_unique<MailDestination>(run, number);
    default: return nullptr;
  }
}

std::string UploadProgressText(std::int64_t bytesTransferred, std::int64_t fileSize) {
  if (fileSize != 0) {
    double percent = std::nearbyint(static_cast<double>(bytesTransferred) * 100.0 / static_cast<double>(fileSize));
    if (percent >= -32768 && percent <= 32767) return std::to_string(static_cast<int>(percent)) + "% Uploaded.";
  }
  return std::to_string(bytesTransferred) + " Bytes Uploaded";
}

std::string Destination::VersionLine(const BackupItem& /*item*/, const platform::DateTime& /*runStart*/) const {
  return {};
}

const DestinationInfo& Destination::info() const {
  return m_run.Set().CurrentItem.Destinations[static_cast<size_t>(m_number)];
}

void Destination::recordFailure(FailedFile f) {
  f.path = platform::ShownText(f.path);
  // "Error 61 Disk full", or a server's reply as it sent it ("550 ...").
  const std::string text = platform::Failure {f.number, f.description, {}}.Numbered();
  // The log keeps the system's word too: the number alone says less.
  m_run.Log("Could not copy: " + text + " File: " + f.path + (f.cause.empty() ? "" : " (" + f.cause + ")"));
  m_run.NoteCopyError(text + kCrLf + m_run.Sink().Text("MSG_COPY_ERROR_FILE") + f.path + kCrLf + kCrLf);
  m_failures.push_back(std::move(f));
}

std::string Destination::failureSummary(std::size_t failed, std::size_t total, const std::string& where) const {
  const FailedFile& first = m_failures.front();
  // A destination that takes nothing more (read-only, full) is named with
  // the cause; the file says where it stopped.
  if (!first.cause.empty() && !where.empty())
    return std::to_string(failed) + " of " + std::to_string(total) + " files could not be copied to " + where + ": " +
           first.cause + " (first: " + first.path + ")";
  const std::string numbered = platform::Failure {first.number, first.description, {}}.Numbered();
  if (!first.written.empty())
    return std::to_string(failed) + " of " + std::to_string(total) + " files could not be copied (first: " +
           numbered + " in " + platform::ShownText(fo::FolderOf(first.written)) + ", writing the working copy of " +
           first.path + ")";
  return std::to_string(failed) + " of " + std::to_string(total) + " files could not be copied (first: " + numbered +
         " File: " + first.path + ")";
}

platform::Failure Destination::filesFailure(std::string summary) const {
  return m_failures.front().Whole(std::move(summary));
}

void Destination::startCounts(std::size_t files, std::int64_t bytes) {
  m_filesDone = 0;
  m_files = files;
  m_bytesDone = 0;
  m_bytes = std::max<std::int64_t>(0, bytes);
  m_run.State().SetCounts({0, m_files, 0, m_bytes});
}

void Destination::countFile(std::int64_t bytes) {
  ++m_filesDone;
  m_bytesDone += std::max<std::int64_t>(0, bytes);
  m_run.State().SetCounts({m_filesDone, m_files, m_bytesDone, m_bytes});
}

void Destination::countFile(const std::string& source) { countFile(FileLength(source)); }

void Destination::countPart(std::int64_t bytes) {
  m_run.State().SetCounts({m_filesDone, m_files, m_bytesDone + std::max<std::int64_t>(0, bytes), m_bytes});
}

namespace {

// The numbered errors of a packing worker that failed by throwing, as the
// error report numbers them.
constexpr std::int32_t kErrOutOfMemory = 7;
constexpr std::int32_t kErrProgramFault = 51;

// What a packing worker met when it threw (not the run's stop): no memory,
// or a fault of the program with its own words.
FailedFile WorkerFailure(std::exception_ptr thrown, const std::string& source) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return {kErrOutOfMemory, "Out of memory", source};
  } catch (const std::exception& e) {
    return {kErrProgramFault, e.what(), source};
  } catch (...) {
    return {kErrProgramFault, "Internal error", source};
  }
}

// What the preparing of one file calls back into: on the run's thread its
// log, status and pump; on a worker nothing of the run (the log lines are
// kept and written once the run takes the file back).
struct PrepareSteps {
  std::function<void(const std::string&)> log;
  std::function<void()> beforeCipher;  // shows the enciphering and pumps
  modHEX::Pump pump;
  bool alone = false;  // pack on this thread alone (a worker)
  // The run's pause gate, which the packing's and the cipher's threads wait at.
  const platform::PauseGate* pause = nullptr;
  // What the run hands the packing (on a worker only its gate).
  modZip::ZipRun run;
};

// Whether the name has room for what packing and the cipher add; fills
// `failure` when it has not.
bool nameFits(const std::string& source, const std::string& name, bool zipEach, bool cipher, FailedFile& failure) {
  // A name as long as the file system allows has no room for what packing
  // and the cipher add: that one file cannot be stored, the others can.
  const std::string added = std::string(zipEach ? ".zip" : "") + (cipher ? ".bf" : "");
  if (name.size() + added.size() <= NAME_MAX) return true;
  failure = {
      kErrBadFileName, "Bad file name or number", source, {}, "the name is too long once " + added + " is added"};
  return false;
}

// Packs and enciphers one source in `folder` (made already): the path to
// deliver, `name` its delivered name; "" with `failure` filled when it
// fails. Every file it names goes into `made`. The working copies are not
// flushed: each destination stores them by its own rule.
std::string prepareIn(const std::string& source, const std::string& folder, bool zipEach, bool cipher,
                      const std::string& password, bool forUpload, std::string& name, FailedFile& failure,
                      std::vector<std::string>& made, const PrepareSteps& steps) {
  std::string delivered = source;
  const std::string packing = JoinPath(folder, kPackingName);
  fo::ScratchFile plainZip;  // a packed file waiting for the cipher; never named
  if (zipEach) {
    // An empty folder is packed as an archive holding its folder entry.
    const bool isFolder = IsFolderLine(source);
    struct stat st {};
    const int statErr = fo::Stat(source, st, true);
    const auto statFailure = [&] {
      return statErr ? fo::SourceError(statErr, source)
                     : platform::Failure {kErrFileNotFound, "File not found", source};
    };
    if (isFolder && (statErr != 0 || !S_ISDIR(st.st_mode))) {
      failure = {kErrFileNotFound, "File not found", source, {}, statErr ? std::strerror(statErr) : "not a folder"};
      failure.met = statFailure();
      return {};
    }
    if (!isFolder && (statErr != 0 || !S_ISREG(st.st_mode))) {
      failure = {kErrFileNotFound, "File not found", source};
      const std::string why = whySourceUnreadable(source, failure.met);
      failure.unreadable = why.empty() ? fo::kNotRegularAnyMore : why;
      if (!failure.met.failed()) failure.met = statFailure();
      return {};
    }
    const std::string zipPath = JoinPath(folder, name + ".zip");
    clsZipFiles zip;
    zip.UpdatingZip(false);
    zip.Run(steps.run);
    if (cipher) {
      // The plain archive is the file's content: it lives only in an unnamed
      // file until the cipher has read it, so a kill leaves none of it.
      if (int e = plainZip.Open(folder)) {
        failure = {kErrPathFileAccess, "Path/File access error", source, std::strerror(e)};
        return {};
      }
      zip.ZipFileName(zipPath);
      zip.ZipFileDescriptor(plainZip.Descriptor());
    } else {
      made.push_back(packing);
      made.push_back(zipPath);
      zip.ZipFileName(packing);
    }
    steps.log((forUpload ? "Compressing " : "Zipping ") + source);
    if (steps.alone) zip.AddFileAlone(source);
    else zip.AddFile(source);
    if (std::int32_t r = steps.alone ? zip.MakeZipFileAlone() : zip.MakeZipFile(); r != 0) {
      // A file that changed each time it was packed is the file's own
      // failure, as one that vanished is.
      if (r == archive::zpresult::SourceChanged) {
        failure = FailedFile::From(ChangedWhileRead(source), source);
        return {};
      }
      if (!zip.LastReason().what.empty()) steps.log("Could not zip: " + zip.LastReason().what);
      failure = {r, "Could not zip the file", source};
      // The packing's own failure, where the library told one, came first.
      if (zip.LastReason().failed()) failure.met = zip.LastReason();
      if (!isFolder) failure.unreadable = whySourceUnreadable(source, failure.met);
      return {};
    }
    if (int e = cipher ? 0 : fo::Rename(packing, zipPath)) {
      failure = {kErrPathFileAccess, "Path/File access error", source, std::strerror(e)};
      return {};
    }
    // The working name is gone now: nothing to remove there afterwards.
    if (!cipher) made.erase(std::remove(made.begin(), made.end(), packing), made.end());
    delivered = zipPath;
    name += ".zip";
  }
  const std::int64_t plainLength = plainZip.Descriptor() >= 0 ? plainZip.Length() : FileLength(delivered);
  if (cipher && plainLength >= static_cast<std::int64_t>(bfimage::kLimit)) {
    failure = {kErrPathFileAccess, "Path/File access error", source, {}, "too large to encipher (2 GiB or more)"};
    return {};
  }
  if (cipher) {
    if (steps.beforeCipher) steps.beforeCipher();
    steps.log((forUpload ? "Encrypting " : "Encryting ") + delivered);
    const std::string bf = delivered == source ? JoinPath(folder, name + ".bf") : delivered + ".bf";
    const std::string enciphering = JoinPath(folder, kEncipheringName);
    made.push_back(enciphering);
    made.push_back(bf);
    // A working copy: the destination stores it by its own rule (a folder's
    // copies reach the disk with one flush), so no flush here.
    const platform::Failure f =
        plainZip.Descriptor() >= 0
            ? modHEX::EncryptDescriptor(plainZip.Descriptor(), enciphering, password, steps.pump, false, steps.pause)
            : modHEX::EncipherFile(delivered, enciphering, password, steps.pump, false, steps.pause);
    if (f.failed()) {
      // Shown with the user's path, never the working copy's. A source
      // enciphered as it is and refused to the cipher is the file's own
      // failure, with the system's word for it. Anything else was met on a
      // working file, not at the destination: the log line names that file
      // and the system's word, the outcome the number, the folder written
      // and the user's path.
      failure = {f.code, f.what, source};
      failure.met = f;
      if (delivered == source && !f.target) {
        failure.unreadable = IsChangedWhileRead(f) ? f.what
                             : f.err               ? fo::SourceWords(f.err)
                                                   : whySourceUnreadable(source, failure.met);
      } else {
        // The outcome names the folder the working file was written in.
        if (f.target) failure.written = f.path;
        steps.log("Could not encrypt: " + f.Numbered() +
                  (f.path.empty() ? "" : " File: " + platform::ShownText(f.path)) +
                  (f.err ? " (" + std::string(std::strerror(f.err)) + ")" : ""));
      }
      return {};
    }
    if (int e = fo::Rename(enciphering, bf)) {
      failure = {kErrPathFileAccess, "Path/File access error", source, std::strerror(e)};
      return {};
    }
    delivered = bf;
    name += ".bf";
  }
  return delivered;
}

}  // namespace

std::string Destination::prepareFile(const std::string& source, const std::string& workFolder, std::string& name,
                                     FailedFile& failure, bool forUpload) {
  const BackupItem& item = m_run.Set().CurrentItem;
  const bool zipEach = item.Compression == compressArchivePerFile;
  const bool cipher = item.ProtectData == cipherBlowfish;
  if (!zipEach && !cipher) return source;
  if (!nameFits(source, name, zipEach, cipher, failure)) return {};
  if (workFolder != m_workFolder) {
    if (int e = fo::MakeFolder(workFolder, 0700); e != 0 && e != EEXIST) {
      failure = {kErrPathFileAccess, "Path/File access error", source};
      return {};
    }
    m_workFolder = workFolder;
  }
  PrepareSteps steps;
  steps.log = [this](const std::string& line) { m_run.Log(line); };
  steps.beforeCipher = [&] {
    m_run.Status(forUpload ? std::string("[Encrypting Files]") : std::string("[Encrypting Files]") + kCrLf + source);
    m_run.Pump();
  };
  steps.pump = [this] { m_run.Pump(); };
  steps.pause = &m_run.Control().Pause();
  steps.run = m_run.Packing();
  const std::string delivered =
      prepareIn(source, workFolder, zipEach, cipher, item.BFPassword, forUpload, name, failure, m_prepared, steps);
  if (!delivered.empty() && forUpload) m_run.SetUploadWhole(std::max<std::int64_t>(0, FileLength(delivered)));
  return delivered;
}

storage::WorkingNames Destination::deliveryNames() const {
  storage::WorkingNames names;
  const BackupItem& item = m_run.Set().CurrentItem;
  const RunFiles& files = m_run.Files();
  if (item.Compression == compressOneArchive) {
    if (!files.archivePath.empty()) names.AddFile(modGeneral::Basename(files.archivePath));
    return names;
  }
  modGeneral::VersionLine how;
  how.compression = std::to_string(item.Compression);
  how.cipher = std::to_string(item.ProtectData);
  ListReader list(files.list);
  std::string source;
  while (list.Next(source)) names.AddSource(how, source);
  return names;
}

void Destination::removePrepared(const std::string& workFolder) {
  fo::RemoveTree(workFolder);
  m_prepared.clear();
  if (workFolder == m_workFolder) m_workFolder.clear();
}

void Destination::dropPrepared() {
  for (const std::string& path : m_prepared) ::unlink(path.c_str());
  m_prepared.clear();
}

void Destination::noteFailure(const FailedFile& f) {
  if (f.unreadable.empty()) recordFailure(f);
  else m_run.NoteUnreadable(f.path, f.unreadable);
}

// One file packed (and enciphered) on a worker, in a working folder of its
// own, and taken back on the run's thread in list order. The worker writes
// the fields below `done` only until it sets `done` under the crew's lock;
// the run's thread reads them only after it has seen `done` there.
struct AheadJob {
  std::string source;
  std::string folder;  // its own working folder, made already, or "" to borrow one
  bool cipher = false;
  std::string password;
  bool forUpload = false;
  std::int64_t charge = 0;  // what it counts against the bytes held
  int slot = -1;            // the working folder it borrows, or -1 for one of its own (or none)
  bool unprepared = false;  // no working folder could be had: the run's thread prepares it
  std::string placeInto;    // a folder to move the packed file into, or ""
  std::string name;         // the delivered name once done
  std::string delivered;    // "" when it failed
  std::int64_t placedLength = -1;  // moved into placeInto, of this length
  FailedFile failure;
  std::vector<std::string> made;  // every file it named
  std::vector<std::string> log;   // the log lines, for the run's thread to write
  bool done = false;
};

// The files ahead of the one being stored, prepared on the run's pool: at
// most `limit` posted and not taken back, and no more than kHeldBytes of
// their sources (one at least). Destroyed, it stops and waits for what is
// under way and removes everything prepared and never taken back.
//
// A job with no folder of its own borrows a numbered working folder below
// `slotRoot` when a worker starts it, and gives it back as soon as it is
// empty again: at once when the worker moved the packed file into place,
// else once the run's thread has stored the file and removed what was left
// (GiveBack). So only as many folders are made as jobs hold files at once,
// however far ahead the jobs are posted.
class Destination::PrepareAhead {
 public:
  // Files up to this size are packed on a worker alone; a larger one is
  // packed on the run's thread, its blocks deflated side by side.
  static constexpr std::int64_t kAloneLimit = 8 * 1024 * 1024;
  static constexpr std::int64_t kHeldBytes = 64 * 1024 * 1024;
  // Jobs posted ahead for each thread: enough that the workers rarely stand
  // waiting for the one file the run's thread waits for in list order.
  static constexpr std::size_t kPerThread = 8;

  // The workers wait at `pause`, the run's gate (borrowed for the crew's life).
  PrepareAhead(archive::WorkerPool& pool, std::size_t limit, std::string slotRoot, const platform::PauseGate& pause)
      : m_pool(pool), m_shared(std::make_shared<Shared>()), m_limit(limit) {
    m_shared->slotRoot = std::move(slotRoot);
    m_shared->pause = &pause;
  }
  ~PrepareAhead() {
    m_shared->stop = true;
    {
      std::unique_lock<std::mutex> lock(m_shared->mutex);
      m_shared->ended.wait(lock, [&] { return m_shared->running == 0; });
    }
    for (const auto& job : m_held)
      for (const std::string& path : job->made) ::unlink(path.c_str());
  }
  PrepareAhead(const PrepareAhead&) = delete;
  PrepareAhead& operator=(const PrepareAhead&) = delete;

  std::size_t Limit() const { return m_limit; }
  bool Room(std::int64_t bytes) const {
    return m_held.empty() || (m_held.size() < m_limit && m_heldBytes + bytes <= kHeldBytes);
  }

  void Post(const std::shared_ptr<AheadJob>& job) {
    {
      std::lock_guard<std::mutex> lock(m_shared->mutex);
      ++m_shared->running;
    }
    m_held.push_back(job);
    m_heldBytes += job->charge;
    m_pool.Post([shared = m_shared, job] {
      if (!job->folder.empty() || borrowFolder(*shared, *job)) prepare(*shared, *job);
      else job->unprepared = true;
      std::lock_guard<std::mutex> lock(shared->mutex);
      // Nothing left in the folder: the next job may have it.
      if (job->slot >= 0 && job->made.empty()) {
        shared->freeSlots.push_back(job->slot);
        job->slot = -1;
      }
      job->done = true;
      --shared->running;
      shared->ended.notify_all();
    });
  }

  // Waits up to `wait` for the job to end; true when it has.
  bool Wait(const AheadJob& job, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    return m_shared->ended.wait_for(lock, wait, [&] { return job.done; });
  }

  // The job, ended, is the caller's now, with the files it made (and the
  // folder it borrowed, when it left files there).
  void Take(const std::shared_ptr<AheadJob>& job) {
    m_held.erase(std::find(m_held.begin(), m_held.end(), job));
    m_heldBytes -= job->charge;
  }

  // A borrowed folder the caller has emptied.
  void GiveBack(int slot) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->freeSlots.push_back(slot);
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;  // posted and not ended
    std::atomic<bool> stop {false};
    const platform::PauseGate* pause = nullptr;
    std::string slotRoot;
    std::vector<int> freeSlots;  // made, empty and not lent
    int slotsMade = 0;
  };
  struct Stopped {};

  // Lends the job an empty working folder, making one when none is free.
  static bool borrowFolder(Shared& shared, AheadJob& job) {
    int slot = -1;
    bool fresh = false;
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      if (!shared.freeSlots.empty()) {
        slot = shared.freeSlots.back();
        shared.freeSlots.pop_back();
      } else {
        slot = shared.slotsMade++;
        fresh = true;
      }
    }
    const std::string folder = shared.slotRoot + "/" + std::to_string(slot);
    if (fresh) {
      // A number whose folder could not be made is never lent again.
      if (int e = fo::MakeFolder(shared.slotRoot, 0700); e != 0 && e != EEXIST) return false;
      if (int e = fo::MakeFolder(folder, 0700); e != 0 && e != EEXIST) return false;
    }
    job.slot = slot;
    job.folder = folder;
    return true;
  }

  static void prepare(Shared& shared, AheadJob& job) {
    shared.pause->Pass([&shared] { return shared.stop.load(); });
    if (shared.stop) {
      job.failure = {kErrInterrupted, "User interrupt occurred", job.source};
      return;
    }
    PrepareSteps steps;
    steps.log = [&job](const std::string& line) { job.log.push_back(line); };
    // The cipher waits out a pause and stops at its next 64 KiB once the
    // walk has ended.
    steps.pump = [&shared] {
      shared.pause->Pass([&shared] { return shared.stop.load(); });
      if (shared.stop) throw Stopped {};
    };
    steps.alone = true;
    steps.pause = shared.pause;
    steps.run.pause = shared.pause;
    try {
      job.delivered = prepareIn(job.source, job.folder, true, job.cipher, job.password, job.forUpload, job.name,
                                job.failure, job.made, steps);
    } catch (const Stopped&) {
      job.delivered.clear();
      job.failure = {kErrInterrupted, "User interrupt occurred", job.source};
    } catch (...) {
      // The file's own failure, told as it is: only the run's stop is an
      // interrupt.
      job.delivered.clear();
      job.failure = WorkerFailure(std::current_exception(), job.source);
    }
    if (!job.delivered.empty() && !job.placeInto.empty() && !shared.stop) place(job);
  }

  // Moves the packed file where the destination said, when it can; when
  // it cannot, the run's thread stores the file as it would have.
  static void place(AheadJob& job) {
    struct stat st {};
    if (fo::Stat(job.delivered, st, false) != 0 ||
        MoveReplacing(job.delivered, platform::JoinPath(job.placeInto, job.name)) != 0)
      return;
    job.made.erase(std::remove(job.made.begin(), job.made.end(), job.delivered), job.made.end());
    job.placedLength = static_cast<std::int64_t>(st.st_size);
  }

  archive::WorkerPool& m_pool;
  std::shared_ptr<Shared> m_shared;
  const std::size_t m_limit;
  std::vector<std::shared_ptr<AheadJob>> m_held;  // posted, not taken back
  std::int64_t m_heldBytes = 0;
};

// The run's list as the walk reads it: a few lines ahead of the file being
// stored, and with a crew, each line a worker can pack posted to it in list
// order while it has room.
class Destination::ListAhead {
 public:
  struct Line {
    std::string source;
    std::string work;  // the file's working folder when it has one of its own
    bool eligible = false;
    std::int64_t size = -1;  // once looked at: a line waiting for room is not looked at again
    std::shared_ptr<AheadJob> job;
  };

  // `ahead` (the crew, or null) and `list` outlive this.
  ListAhead(ListReader& list, const EachFile& how, PrepareAhead* ahead, bool zipEach, bool cipher,
            const std::string& password)
      : m_list(list),
        m_how(how),
        m_ahead(ahead),
        m_zipEach(zipEach),
        m_cipher(cipher),
        m_password(password),
        m_readAhead(ahead ? 4 * ahead->Limit() : 1) {}

  // The next line of the list into `line`; false at its end.
  bool Next(Line& line) {
    read();
    if (m_lines.empty()) return false;
    line = std::move(m_lines.front());
    m_lines.pop_front();
    return true;
  }

 private:
  void read() {
    std::string source;
    while (!m_listEnded && m_lines.size() < m_readAhead) {
      if (!m_list.Next(source)) {
        m_listEnded = true;
        break;
      }
      Line l;
      l.source = source;
      const bool file = !source.empty() && source != " " && !IsFolderLine(source);
      if (file && m_how.keepPrepared) l.work = m_how.workFolder + "/" + std::to_string(++m_number);
      FailedFile unused;
      l.eligible = m_ahead && file && nameFits(source, modGeneral::Basename(source), m_zipEach, m_cipher, unused);
      m_lines.push_back(std::move(l));
    }
    if (m_ahead) postWaiting();
  }

  // Posts the lines read that a worker can prepare, in list order, while
  // the crew has room.
  void postWaiting() {
    for (Line& l : m_lines) {
      if (!l.eligible || l.job) continue;
      if (l.size < 0) {
        struct stat st {};
        l.eligible =
            fo::Stat(l.source, st, true) == 0 && S_ISREG(st.st_mode) && st.st_size <= PrepareAhead::kAloneLimit;
        if (!l.eligible) continue;
        l.size = st.st_size;
      }
      if (!m_ahead->Room(l.size)) return;
      auto job = std::make_shared<AheadJob>();
      job->folder = l.work;  // "" borrows one on the worker
      if (m_how.keepPrepared)
        if (int e = fo::MakeFolder(job->folder, 0700); e != 0 && e != EEXIST) return;
      job->source = l.source;
      job->cipher = m_cipher;
      job->password = m_password;
      job->forUpload = m_how.forUpload;
      job->charge = l.size;
      job->name = modGeneral::Basename(l.source);
      if (m_how.placeAhead)
        if (auto into = m_how.placeAhead(l.source)) job->placeInto = *into;
      l.job = job;
      m_ahead->Post(job);
    }
  }

  ListReader& m_list;
  const EachFile& m_how;
  PrepareAhead* m_ahead;
  const bool m_zipEach;
  const bool m_cipher;
  const std::string& m_password;
  const std::size_t m_readAhead;
  std::deque<Line> m_lines;
  bool m_listEnded = false;
  std::size_t m_number = 0;
};

// The crew that packs one archive per file ahead on the run's workers, when
// the run has more than one; null when it packs on its own thread.
std::unique_ptr<Destination::PrepareAhead> Destination::prepareAhead(const EachFile& how) {
  archive::WorkerPool* pool = m_run.Packing().pool;
  if (!pool || archive::ZipThreads() <= 1) return nullptr;
  try {
    pool->Start();
    return std::make_unique<PrepareAhead>(*pool, PrepareAhead::kPerThread * static_cast<std::size_t>(pool->Size()),
                                          how.keepPrepared ? std::string() : how.workFolder, m_run.Control().Pause());
  } catch (const std::system_error& e) {
    m_run.Log(std::string("Packing one file at a time: ") + e.what());
  }
  return nullptr;
}

platform::Failure Destination::deliverEachFile(const EachFile& how, const StoreFile& store) {
  ListReader list(m_run.Files().list);
  if (list.Failed())
    return {.code = 0,
            .what = "Cannot read the file list: " + m_run.Files().list,
            .path = m_run.Files().list,
            .err = list.Error()};
  if (how.keepPrepared) fo::MakeFolder(how.workFolder, 0700);
  const BackupItem& item = m_run.Set().CurrentItem;
  const bool zipEach = item.Compression == compressArchivePerFile;
  const bool cipher = item.ProtectData == cipherBlowfish;

  // One archive per file is packed ahead on the run's workers when it has
  // more than one. Declared before the lines, which hold its jobs.
  std::unique_ptr<PrepareAhead> ahead = zipEach ? prepareAhead(how) : nullptr;
  // What this walk prepared on its own thread goes whatever ends it; with
  // keepPrepared the caller keeps what was stored.
  struct DropAtEnd {
    Destination& d;
    bool keep;
    ~DropAtEnd() {
      if (!keep) d.dropPrepared();
    }
  } dropAtEnd {*this, how.keepPrepared};

  ListAhead lines(list, how, ahead.get(), zipEach, cipher, item.BFPassword);
  ListAhead::Line line;
  while (lines.Next(line)) {
    const std::string& source = line.source;
    // Between files nothing is open: the run's pause point.
    m_run.Pump();
    m_run.CheckCancel();
    if (source.empty() || source == " ") continue;
    if (IsFolderLine(source)) {
      if (how.folder && !how.folder(source)) break;
      continue;
    }
    const std::string work = how.keepPrepared ? line.work : how.workFolder;
    std::string name = modGeneral::Basename(source);
    FailedFile failure;
    std::string delivered;
    std::int64_t placedLength = -1;
    int borrowed = -1;  // a working folder to give back once emptied
    if (line.job) {
      AheadJob& job = *line.job;
      while (!ahead->Wait(job, std::chrono::milliseconds(20))) {
        m_run.Pump();
        m_run.CheckCancel();
      }
      ahead->Take(line.job);
    }
    // A job that found no working folder is prepared here, as a file never posted.
    if (line.job && !line.job->unprepared) {
      AheadJob& job = *line.job;
      m_prepared.insert(m_prepared.end(), job.made.begin(), job.made.end());
      borrowed = job.slot;
      for (const std::string& text : job.log) m_run.Log(text);
      if (job.cipher && !job.delivered.empty()) {
        m_run.Status(how.forUpload ? std::string("[Encrypting Files]")
                                   : std::string("[Encrypting Files]") + kCrLf + source);
      }
      if (!job.delivered.empty()) platform::Checkpoint("packed");
      delivered = job.delivered;
      placedLength = job.placedLength;
      name = job.name;
      failure = job.failure;
      if (!delivered.empty() && how.forUpload) m_run.SetUploadWhole(std::max<std::int64_t>(0, FileLength(delivered)));
    } else {
      delivered = prepareFile(source, work, name, failure, how.forUpload);
    }
    m_run.CheckCancel();
    Stored stored = Stored::No;
    if (!delivered.empty()) stored = store({source, delivered, name, placedLength}, failure);
    if (!how.keepPrepared) dropPrepared();
    if (borrowed >= 0) ahead->GiveBack(borrowed);
    m_run.CheckCancel();
    if (stored == Stored::EndWalk) break;
    // A file packed ahead was looked at before it was posted.
    if (stored != Stored::Later)
      fileEnded(source, delivered == source, stored, std::move(failure), line.job ? line.size : -1);
    m_run.Pump();
  }
  return {};
}

void Destination::fileEnded(const std::string& source, bool storedAsIs, Stored stored, FailedFile failure,
                            std::int64_t length) {
  if (stored == Stored::No) {
    // A source stored as it is, gone or unreadable now, failed for that:
    // it is missing from the version, not a fault of this destination.
    if (failure.unreadable.empty() && failure.cause.empty() && storedAsIs)
      failure.unreadable = whySourceUnreadable(source, failure.met);
    noteFailure(failure);
  }
  if (length >= 0) countFile(length);
  else countFile(source);
}

void Destination::noteSourceMode(const std::string& source, const std::string& from) {
  struct stat st {};
  if (::stat((from.empty() ? source : from).c_str(), &st) == 0 && S_ISREG(st.st_mode))
    m_storedModes[source] = {static_cast<int>(st.st_mode & 07777), static_cast<std::int64_t>(st.st_mtime)};
}

}  // namespace engine
