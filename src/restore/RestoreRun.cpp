#include "restore/RestoreRun.h"
#include "restore/VersionRows.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "archive/WorkerThreads.h"
#include "cipher/modHEX.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/SetFile.h"
#include "foundation/StatusLog.h"
#include "foundation/VersionLines.h"
#include "foundation/modLanguages.h"
#include "platform/DoEvents.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/PathParts.h"
#include "platform/ProgramFolder.h"
#include "platform/PumpUntil.h"
#include "platform/TextUtil.h"
#include "restore/OverwritePrompt.h"
#include "restore/RestoreParts.h"
#include "storage/Storage.h"

// The restore's flow: the request checked, the list read, and the version's
// files taken through the stages (fetch: RestoreFetch.cpp; decode:
// RestoreDecode.cpp; place: RestorePlace.cpp) to the run's outcome.
namespace restore {
namespace fo = platform::fileops;
namespace {

// "/" + the rest of an absolute path without "..", in one spelling; nullopt
// for anything else.
std::optional<std::string> absoluteFolder(const std::string& path) {
  auto parts = platform::SplitRoot(path);
  if (!parts || !parts->absolute()) return std::nullopt;
  return "/" + parts->rest;
}

std::string withoutSuffix(const std::string& s, size_t n) { return s.substr(0, s.size() >= n ? s.size() - n : 0); }

// What the version's list records of each path (its length, and a file's
// or an empty folder's mode and time), read once a restore. A list that
// cannot be read, or records nothing, gives nothing to check or to set.
ListedFiles recordedFiles(const std::string& list) {
  ListedFiles files;
  if (list.empty()) return files;
  modGeneral::CheckedList checked = modGeneral::ReadCheckedList(list);
  if (!checked.refused.empty()) modGeneral::LogEvent("Restore of " + list + ": " + checked.refused);
  for (const modGeneral::ListedFile& f : checked.files)
    if (f.size >= 0 || f.mode >= 0) files[f.path] = f;
  return files;
}

}  // namespace

bool stages::isRegularFile(const std::string& path, bool followLinks) {
  struct stat st {};
  return fo::Stat(path, st, followLinks) == 0 && S_ISREG(st.st_mode);
}

std::string stages::lengthMismatch(const ListedFiles& recorded, const std::string& listed,
                           const std::string& fetched, std::optional<std::int64_t> known) {
  const std::int64_t recordedLength = listedLength(recorded, listed);
  if (recordedLength < 0) return {};
  const std::int64_t length = known ? *known : fo::FileLength(fetched);
  if (length == recordedLength) return {};
  return "is not as the backup stored it (fetched " + std::to_string(length) + " bytes; the version's list records " +
         std::to_string(recordedLength) + ")";
}

std::int64_t stages::listedLength(const ListedFiles& recorded, const std::string& listed) {
  const auto it = recorded.find(listed);
  return it == recorded.end() || it->second.size < 0 ? -1 : it->second.size;
}

std::optional<Stamp> stages::listedStamp(const ListedFiles& recorded,
                                 const std::string& listed) {
  const auto it = recorded.find(listed);
  if (it == recorded.end() || it->second.mode < 0 || it->second.IsFolder()) return std::nullopt;
  return Stamp {static_cast<mode_t>(it->second.mode) & 0777, {static_cast<time_t>(it->second.mtime), 0}};
}

platform::Failure stages::systemFailure(const std::system_error& e, const std::string& path) {
  const std::error_category& kind = e.code().category();
  return {.code = 0,
          .what = e.what(),
          .path = path,
          .err = kind == std::generic_category() || kind == std::system_category() ? e.code().value() : 0};
}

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
  m_reader = makeReader();
  m_end = End::None;
  m_status.clear();
  m_entries.clear();
  m_failures.clear();
  m_cause = {};
  m_endFailure = {};
  m_replaceAnswer = kReplaceNone;
  m_stoppedAt.clear();
  m_restored = 0;
  m_kept = 0;
  m_token = stages::besideToken();
  m_besideCount = 0;
  m_beside.clear();
  m_swept.clear();
  m_made.clear();
  m_folders.clear();
  m_targetFolders.Clear();
  m_listed.clear();
  // Nothing may escape into the timer tick that started the run. A failure
  // nobody foresaw (out of memory, a fault of the program) ends the restore
  // as failed, never as a cancel the user did not ask for, and reaches its
  // outcome whole: its words, and its number and errno where it has them.
  try {
    run();
  } catch (const AppError& e) {
    failExit({.code = e.number, .what = e.description, .path = {}, .err = e.sysErr});
  } catch (const std::system_error& e) {
    failExit(stages::systemFailure(e));
  } catch (const std::exception& e) {
    failExit({.code = 0, .what = e.what(), .path = {}});
  } catch (...) {
    failExit({});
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
      // Picked before a change of its folder began, or by hand: its folder
      // may hold another run's files, or none.
      if (const std::string why = VersionUnderChange(m_req.Version); !why.empty()) {
        failAll("the version cannot be restored now: " + why, m_req.Version.folder);
        throw Fatal {};
      }
      m_listed = recordedFiles(m_req.FileList);
      if (m_reader) fromVersion();
      else failAll("the version's destination keeps no versions", m_req.Version.folder);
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
  // The log names the version's kind by its number.
  log("Type: " + std::to_string(storage::KindOfLine(m_req.Version)));
  log("Compression: " + std::to_string(m_req.Compression));
  log("Encryption: " + std::to_string(m_req.Encryption));
  if (m_reader)
    for (const std::string& line : m_reader->Described()) log(line);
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

// The version's files by its packing mode, as its reader gives them.
void RestoreRun::fromVersion() {
  m_reader->Announce();
  if (WhyNot unreachable = m_reader->Reachable(); unreachable.failed()) {
    failAll(unreachable.reason, m_reader->Where(), unreachable.met);
    return;
  }
  if (m_req.Compression == compressOneArchive) {
    const std::string name = m_req.ArchiveName;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      failAll("not a valid archive name: " + name, m_reader->Where());
      return;
    }
    singleArchive(name + (m_req.Encryption == cipherBlowfish ? ".bf" : ""));
  } else if (m_req.Compression == compressNone || m_req.Compression == compressArchivePerFile) {
    fileByFile();
  } else {
    failAll("unknown packing code " + std::to_string(m_req.Compression), m_reader->Where());
  }
}

void RestoreRun::SetFtpWatchdog(int ticks, std::chrono::milliseconds tick, int attempts) {
  m_reach.watchdogTicks = ticks;
  m_reach.watchdogTick = tick;
  m_reach.connectAttempts = attempts;
}

void RestoreRun::singleArchive(const std::string& name) {
  checkCancel();
  // An enciphered archive is deciphered as the unzip reads it, so no plain
  // copy of it is ever written; either is read where it lies, or
  // downloaded first.
  const bool enciphered = m_req.Encryption == cipherBlowfish;
  const std::string source = m_reader->PathOf(name);
  storage::Fetched got;
  if (WhyNot why = m_reader->Fetch(
          name, [&] { return m_work + "/archive/" + modGeneral::Basename(source); }, got);
      why.failed()) {
    // A log-in refused or a server given up on is no fault of the archive.
    const std::size_t listed = m_failures.size();
    failAll(why.lasting ? why.reason : "the archive " + source + " " + why.reason, source, why.met);
    if (!why.lasting) markNotFound(listed);
    return;
  }
  const std::string archive = got.path;
  const std::string work = got.downloaded ? got.path : std::string();  // the run's own copy, if any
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
  Unpacked unpacked = unpackArchive(archive, plain.get());
  status("Status: Finished Extracting " + modGeneral::Basename(enciphered ? withoutSuffix(archive, 3) : archive));
  plain.reset();
  if (!work.empty()) fo::RemoveFile(work);
  placeUnpacked(unpacked);
}

// Packing modes 0 and 2: each listed file fetched, decoded beside its
// target and placed, in list order. Plain copies from a folder are written
// on worker threads, some files ahead of the one being placed; this thread
// places them in list order.
void RestoreRun::fileByFile() {
  const bool zipped = m_req.Compression == compressArchivePerFile;
  const bool enciphered = m_req.Encryption == cipherBlowfish;
  const std::string suffix = std::string(zipped ? ".zip" : "") + (enciphered ? ".bf" : "");
  std::unique_ptr<CopiesAhead<const Entry*>> ahead;
  const int threads = archive::ZipThreads();
  // Only copies read where they lie are copied side by side.
  const std::string inPlace = m_reader->ReadInPlace();
  if (!zipped && !enciphered && !inPlace.empty() && threads > 1 && m_entries.size() > 8) {
    try {
      ahead = std::make_unique<CopiesAhead<const Entry*>>(threads, m_control.Pause());
    } catch (const std::system_error&) {
      // No thread to be had: each file is copied here.
    }
  }
  std::size_t number = 0;  // the downloads so far, each in a folder of its own
  for (const Entry& e : m_entries) {
    if (e.folder) continue;
    // Once the version cannot be read any more, the files left are only
    // listed: nothing is made for them.
    if (m_cause.failed()) {
      listUnderCause(e.path, m_cause);
      continue;
    }
    checkCancel();
    status(std::string("[Restoring Files]") + stages::kCrLf + e.path);
    pump();
    checkCancel();
    const std::string source = m_reader->PathOf(e.rest + suffix);
    // Deciphered and unpacked data is written only beside the target.
    if (!makeParents(e.target, e.path)) continue;
    sweep(modGeneral::Basedir(e.target));
    int refused = 0;
    const fo::FolderRef into = targetFolder(e.target, refused);
    if (refused != 0) {
      const platform::Failure met = fo::TargetError(refused, modGeneral::Basedir(e.target));
      listFailure(e.path, "could not be written (" + met.what + ")", met);
      continue;
    }
    // A copy the crew makes is looked at on its thread, not here.
    if (storage::Fetched at; ahead && m_reader->Locate(e.rest + suffix, at)) {
      const std::string working = besideName(e.target);
      log("Restoring File: " + source + " > " + working);
      ahead->Add(at.path, working, &e, std::move(at.folder), into, true, stages::listedLength(m_listed, e.path));
      if (ahead->Due()) placeCopies(ahead->Next([this] { pump(); }));
      continue;
    }
    const std::optional<Stored> stored = fetchStored(e, e.rest + suffix, number);
    if (!stored) continue;
    std::string working;
    WhyNot why = decodeOne(e, *stored, source, working, into);
    if (stored->downloaded) fo::RemoveFile(stored->path);
    if (why.failed()) {
      listFailure(e.path, std::move(why));
      continue;
    }
    status(std::string("[Restoring Files]") + stages::kCrLf + (zipped ? e.target : e.path));
    pump();
    place(working, e.target, e.path, zipped ? "Final Copy: " : "Copying File: ", into);
  }
  if (ahead) {
    ahead->HandOver();
    while (ahead->Pending()) placeCopies(ahead->Next([this] { pump(); }));
    ahead.reset();
  }
  // Plain copies in a folder keep each empty folder as a folder.
  placeFolders(!zipped ? inPlace : std::string());
}

void RestoreRun::failAll(const std::string& reason, const std::string& what, const platform::Failure& met) {
  if (m_entries.empty()) {
    listFailure(what, reason, met);
    return;
  }
  for (const Entry& e : m_entries) listUnderCause(e.path, {reason, met});
}

// What a restore that left files as they were at the user's word says: it
// did what was asked, but not everything in the list came back.
std::string RestoreRun::doneWithKept() const {
  return "Done: " + std::to_string(m_restored) + (m_restored == 1 ? " file" : " files") + " restored, " +
         std::to_string(m_kept) + (m_kept == 1 ? " kept as it was" : " kept as they were");
}

std::string RestoreRun::message(const char* key) const {
  std::string text = m_sink.Translation(key);
  return text.empty() ? modLanguages::BuiltInMessage(key) : text;
}

void RestoreRun::finish() {
  m_reader.reset();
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
    // The cause first, once; then the files whose stored copies were not
    // found, then the others, each with its own reason where it has one.
    std::vector<std::string> lines;
    if (m_cause.failed()) lines.push_back(modLanguages::UpperFirst(m_cause.reason));
    for (const bool notFound : {true, false}) {
      bool headed = false;
      for (const NotRestored& f : m_failures) {
        if (f.notFound != notFound) continue;
        if (!headed)
          lines.push_back(notFound ? "The following files could not be restored (file not found error):"
                                   : "The following files could not be restored:");
        headed = true;
        lines.push_back(f.ofCause ? f.path : f.path + ": " + f.reason);
      }
    }
    std::string text = head;
    for (const std::string& line : lines) text += stages::kCrLf + line;
    status(text);
    log(head);
    for (const std::string& line : lines) log(line);
  }
  log("================Restore Complete==============");
  m_end = End::Finished;
  // The heading is the window's, in its language; the log keeps the English.
  const char* key = !ok ? (cancelled ? "MSG_RESTORE_CANCELLED" : "MSG_RESTORE_INCOMPLETE")
                        : m_kept > 0 ? nullptr
                                     : "MSG_RESTORE_DONE";
  m_sink.ShowOutcome(ok, key ? message(key) : head);
  m_sink.FirstCountdownStep();
  m_sink.EnableClose();
}

void RestoreRun::cancelExit() {
  m_reader.reset();
  removeWorkFolder();
  m_end = End::Cancelled;
  status("Cancelled");
  m_sink.ShowOutcome(false, message("MSG_RESTORE_STOPPED"));
}

void RestoreRun::failExit(platform::Failure met) {
  if (met.what.empty()) met.what = "an unexpected error stopped the restore";
  const std::string text = "Failed: " + met.what;
  m_endFailure = std::move(met);
  m_reader.reset();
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
  m_targetFolders.Clear();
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

void RestoreRun::listUnderCause(const std::string& path, const WhyNot& why) {
  if (!m_cause.failed()) m_cause = why;
  m_failures.push_back({path, m_cause.reason, m_cause.met, true});
}

void RestoreRun::markNotFound(std::size_t from) {
  for (std::size_t i = from; i < m_failures.size(); ++i) m_failures[i].notFound = true;
}

void RestoreRun::checkCancel() {
  if (m_control.Cancelled()) throw CancelExit {};
}

void RestoreRun::log(const std::string& text) { runview::LogLine(m_sink, text); }

void RestoreRun::status(const std::string& text) { runview::ShowStatusLine(m_sink, m_status, text); }

// Every pump is a pause point: held by Pause, the restore waits here, with
// the window and its timers alive, until the pause box's OK or Cancel (which the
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
