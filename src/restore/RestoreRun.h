#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/UnzipLib.h"
#include "foundation/VersionLines.h"
#include "platform/Failure.h"
#include "platform/RunControl.h"
#include "restore/PlainCopies.h"
#include "restore/RestoreRequest.h"
#include "runview/RunStatus.h"
#include "storage/VersionReader.h"

class OverwritePrompt;
namespace modHEX {
class DecipheringReader;
}

// One restore of the files listed in the set's RESTORE.lst from one stored
// version, with no window, in three stages for each file: fetch (the stored
// copy as the version's reader gives it, storage/VersionReader.h), decode
// (copied, deciphered or unpacked under a working name beside its target)
// and place (renamed over the target): what it shows goes to a status sink,
// it keeps the windows alive through the event pump, and it stops at its
// next check once the control it is handed (its window's) is cancelled.
// The restore window only drives it.
//
// Everything it writes is its own: a fresh mkdtemp folder under tmp/ (0700)
// that downloads from a server land in, and working names beside the
// targets, where each file is copied, deciphered or unpacked (a stored copy
// in a folder is read where it lies) before it is renamed into place. That
// folder goes whole at the finish and at the cancel exit, with the working
// names not placed; the run deletes nothing else. Pause holds it at its
// next pause point (each pump), its worker threads included. A file that could not be
// fetched, deciphered, unpacked or written is listed with its reason, and a
// restore with any such file does not end as "Done!"; nor does one that kept
// files as they were at the overwrite question ("Done: N files restored, M
// kept as they were"). A Cancel ends it as "Cancelled".
namespace restore {

// What a restore shows beyond what every run shows (the status, Close, the
// first countdown step at the finish, the logged lines).
class RestoreStatusSink : public runview::StatusSink {
 public:
  // Bytes of the running download so far, and its whole length (-1 unknown).
  virtual void DownloadProgress(std::int64_t /*bytes*/, std::int64_t /*total*/) {}
  // The loaded language's text for a message key, "" where it has none (the
  // restore then shows the message's English).
  virtual std::string Translation(const std::string& /*key*/) const { return {}; }
};

// What a version's list records of each path it lists (looked up once or
// twice a file, so hashed: a version of many files costs no more a file).
using ListedFiles = std::unordered_map<std::string, modGeneral::ListedFile>;

// A listed file not restored: its path as listed and the reason as the list
// of failures tells it, with the failure behind it whole (its number, the
// path it was met on, errno and side) where one was met. `ofCause`: it was
// left for the run's cause (RestoreRun::Cause), which the outcome tells once
// above the files it left. `notFound`: its stored copy was not there, or did
// not arrive; the outcome lists these under a heading of their own.
struct NotRestored {
  std::string path;
  std::string reason;
  platform::Failure failure = {};
  bool ofCause = false;
  bool notFound = false;
};

class RestoreRun : private storage::ReadingRun {
 public:
  // `control` (borrowed) is the restore's Cancel and Pause: its owner acts
  // on it, and the restore's worker threads wait at its pause gate.
  RestoreRun(RestoreStatusSink& sink, OverwritePrompt& prompt, platform::RunControl& control);
  ~RestoreRun() override;
  RestoreRun(const RestoreRun&) = delete;
  RestoreRun& operator=(const RestoreRun&) = delete;

  // The whole restore. Never throws; a second call while one is on the
  // stack does nothing.
  void RestoreBackup(const RestoreRequest& request);
  bool Running() const { return m_running; }

  // The server's log-in watchdog (storage::ReachRules): an attempt that has
  // no answer after `ticks` ticks of `tick` is given up; after `attempts`
  // such failures the server counts as unreachable. By default 31 ticks of
  // a second, four attempts.
  void SetFtpWatchdog(int ticks, std::chrono::milliseconds tick, int attempts = 4);

  // What the last restore left.
  enum class End { None, Finished, Cancelled, Failed };
  End Ending() const { return m_end; }
  const std::vector<NotRestored>& Failures() const { return m_failures; }
  // What left every file after it unrestored (a version that cannot be
  // read, a log-in the server refused), where something did: the outcome
  // tells it once, first, and lists the files it left below it.
  const std::string& Cause() const { return m_cause.reason; }
  // What ended the last restore as Failed, whole: its words (the status
  // shows them after "Failed: "), and its number, path and errno where it
  // carried them. None for any other ending.
  const platform::Failure& EndFailure() const { return m_endFailure; }
  const std::string& StatusText() const { return m_status; }
  // The working folder while a restore works in it; "" otherwise.
  const std::string& WorkFolder() const { return m_work; }

  // The names of the files a version holds, as the backup listed them: the
  // version's own list, or for a version without one, the archive's
  // directory (an enciphered archive deciphered as it is read, in memory),
  // the version folder, or the server's listing of it. "" or the reason none
  // could be read. Never throws; does nothing while a restore runs.
  std::string VersionFiles(const RestoreRequest& request, std::vector<std::string>& names);
  // The failure behind the reason the last VersionFiles gave (its number,
  // the path it was met on, errno), where one was met; none otherwise.
  const platform::Failure& VersionFailure() const { return m_versionFailure; }

  // The path of a set's restore list: data/<set name>RESTORE.lst.
  static std::string RestoreListPath(const std::string& setName);

 private:
  struct CancelExit {};
  struct StopPlacing {};
  // A setup step that leaves nothing to restore; the run goes to its finish.
  struct Fatal {};
  // How a step for one file ended: the reason the list of failures gives
  // ("" when the step went well) and the failure behind it whole, where one
  // was met.
  using WhyNot = storage::ReadFailure;
  struct Entry {
    std::string path;     // as listed
    std::string rest;     // the path without its leading "/" (and a folder's final "/")
    std::string target;   // where the file goes
    bool folder = false;  // an empty folder of the version (listed with a final "/")
  };

  void run();
  void header();
  void makeWorkFolder();
  void readList();
  void fromVersion();
  void singleArchive(const std::string& name);
  void fileByFile();

  // ---- fetch (RestoreFetch.cpp) ----
  // The reader of the request's version; null for a line of a kind that
  // keeps none.
  std::unique_ptr<storage::VersionReader> makeReader();
  // A fetched stored copy of one listed file: where it lies, and whether it
  // is the run's own download (which goes once it has been read).
  struct Stored {
    std::string path;
    bool downloaded = false;
    platform::fileops::FolderRef folder;  // the folder it lies in, where held open
  };
  std::optional<Stored> fetchStored(const Entry& e, const std::string& name, std::size_t& number);
  // What the version's reader reports through, and its pause point and
  // Cancel: the run's own.
  void Log(const std::string& text) override { log(text); }
  void Status(const std::string& text) override { status(text); }
  void Pump() override { pump(); }
  bool Cancelled() const override { return m_control.Cancelled(); }
  void CheckCancel() override { checkCancel(); }
  void Progress(std::int64_t bytes, std::int64_t total) override { m_sink.DownloadProgress(bytes, total); }

  // ---- decode (RestoreDecode.cpp) ----
  // What one pass over a version's archive left: each listed file's folder
  // and working name, the reason each one did not come out, and whether
  // the listed empty folders were unpacked with it.
  struct Unpacked {
    std::map<std::string, archive::EntryPlace> places;
    std::map<std::string, NotRestored> whyNot;
    bool folderEntries = false;
  };
  Unpacked unpackArchive(const std::string& archive, const modHEX::DecipheringReader* plain);
  // `into`: the target's folder, where held open.
  WhyNot decodeOne(const Entry& e, const Stored& stored, const std::string& source, std::string& working,
                   const platform::fileops::FolderRef& into);

  // ---- place (RestorePlace.cpp) ----
  void placeUnpacked(Unpacked& unpacked);
  void placeCopies(const CopiesAhead<const Entry*>::Done& done);
  WhyNot archiveNames(std::vector<std::string>& names);
  WhyNot storedNames(std::vector<std::string>& names);
  std::string listedName(const std::string& relative) const;
  // An enciphered archive opened to be read through the cipher, with the
  // step shown and logged; null with `failure` filled when it cannot be.
  std::unique_ptr<modHEX::DecipheringReader> openDeciphered(const std::string& archive, platform::Failure& failure);
  // The stored copy is the run's own (downloaded) when ownCopy: a Cancel
  // removes it.
  WhyNot decipher(const std::string& stored, const std::string& out, bool ownCopy);
  WhyNot unpackOne(std::string& archive, const std::string& expected, const std::string& target, bool ownCopy,
                   const platform::fileops::FolderRef& into);
  WhyNot stampFromList(const std::string& working, const std::string& listed);
  // A fresh working name beside the target, removed at the end unless placed.
  std::string besideName(const std::string& target);
  // Removes the working names earlier restores left in the folder.
  void sweep(const std::string& folder);
  void dropBeside();
  // Makes the listed empty folders once the files are in place; storedRoot
  // is where the version's own copies of them lie, if anywhere.
  void placeFolders(const std::string& storedRoot);
  // The folder a target lies in, held open for its files, a link there
  // never followed where the folder is one this run made (`refused` then
  // says so, with no folder); none where it cannot be opened, and the
  // steps then name the file by its whole path, which tells why.
  platform::fileops::FolderRef targetFolder(const std::string& target, int& refused);
  // `folder` (opened where not given) is the one the working name and the
  // target lie in; each is named from it.
  void place(const std::string& working, const std::string& target, const std::string& listed,
             const std::string& logPrefix, platform::fileops::FolderRef folder = {});
  void overwrite(const std::string& working, const std::string& target, const std::string& listed,
                 const platform::fileops::FolderRef& folder);
  bool move(const std::string& working, const std::string& target, const std::string& listed, bool replacing,
            const platform::fileops::FolderRef& folder);
  bool makeParents(const std::string& path, const std::string& listed);
  // Makes the folder and its parents.
  WhyNot makeFolder(const std::string& path);
  void failAll(const std::string& reason, const std::string& archive, const platform::Failure& met = {});
  void listStopped();
  std::string doneWithKept() const;
  void finish();
  // A message table text in the window's language, its English where the
  // language lacks it.
  std::string message(const char* key) const;
  void cancelExit();
  void failExit(platform::Failure met);
  void removeWorkFolder();

  void listFailure(const std::string& path, const std::string& reason, platform::Failure met = {});
  void listFailure(const std::string& path, WhyNot why);
  // Lists `path` as left by the run's cause, which `why` becomes where the
  // run has none yet.
  void listUnderCause(const std::string& path, const WhyNot& why);
  // The failures listed from index `from` on: their stored copies were not found.
  void markNotFound(std::size_t from);
  void checkCancel();
  void log(const std::string& text);
  void status(const std::string& text);
  void pump();
  bool stopWanted();

  RestoreStatusSink& m_sink;
  OverwritePrompt& m_prompt;
  RestoreRequest m_req;
  std::unique_ptr<storage::VersionReader> m_reader;  // the version's, while a restore or listing reads it
  bool m_running = false;
  End m_end = End::None;
  std::string m_status;
  std::string m_work;
  std::vector<Entry> m_entries;
  std::vector<NotRestored> m_failures;
  WhyNot m_cause;                  // told once, above the files it left
  platform::Failure m_endFailure;  // what ended the run as Failed
  platform::Failure m_versionFailure;
  int m_replaceAnswer = 0;
  bool m_renameNoReplace = true;  // until the target's file system refuses it
  std::string m_stoppedAt;  // the file whose question was cancelled
  int m_restored = 0;       // files placed at their targets
  int m_kept = 0;           // targets left as they were at the user's answer
  std::string m_token;      // this run's part of its working names
  int m_besideCount = 0;
  std::set<std::string> m_beside;     // working names beside targets, until the end or placed
  std::set<std::string> m_swept;      // folders cleared of earlier working names
  std::vector<std::string> m_made;    // folders made for targets, outermost first
  std::set<std::string> m_folders;    // folders made or found there, not looked at again
  platform::fileops::FolderCache m_targetFolders;  // targets' folders lately written in, held open
  // What the version's list records of each path, read once a run.
  ListedFiles m_listed;

  platform::RunControl& m_control;
  std::chrono::steady_clock::time_point m_lastPump {};

  storage::ReachRules m_reach;  // the server's log-in watchdog; the passive switch is the request's
};

}  // namespace restore
