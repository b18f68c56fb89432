// The zip library's calls: each archive planned from the names given, then
// written in rounds, a file that vanished or kept changing left out of the
// next; the entries, the target and the listing each have a file of their own.
#include "archive/ZipLib.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "archive/Packer.h"
#include "archive/WorkerPool.h"
#include "archive/WorkerThreads.h"
#include "archive/ZipEntries.h"
#include "archive/ZipGatherer.h"
#include "archive/ZipPlan.h"
#include "archive/ZipTarget.h"
#include "platform/Checkpoint.h"
#include "platform/DoEvents.h"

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
    opened = OpenOnDescriptor(*target, err);
  } else if (fd >= 0) {
    target = std::make_unique<DescriptorTarget>(fd, zipFileName);
    target->thrown = &thrown;
    opened = OpenOnDescriptor(*target, err);
  } else {
    SettleLibzip();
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
    if (!AddEntry(za.get(), p, update, level, print, failure, thrown, packer, tally)) {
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

  std::vector<Planned> list;
  if (!GatherEntries(std::span<const std::string>(names.Names.data(), static_cast<size_t>(argc)), opt.RootFolder,
                     opt.RecurseFolders != 0, pool, print, list))
    return zpresult::OpenError;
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
