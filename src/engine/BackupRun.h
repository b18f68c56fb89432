#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/WorkerPool.h"
#include "engine/Destination.h"
#include "engine/RunState.h"
#include "engine/RunStatusSink.h"
#include "foundation/BackupItem.h"
#include "foundation/VersionLines.h"
#include "platform/Clock.h"
#include "platform/RunControl.h"

class clsdirsearch;

// One backup run of a set, from the file list to the records. The run is
// handed its own copy of the set (record, set text, lists) when it starts and
// delivers and records by that copy, with no window. Its records go into the
// set's file by name, merged into the file as it is then (an edit saved
// meanwhile stays). What it shows goes to a status sink, it
// keeps the windows alive through the event pump, and it stops at its next
// check once its control (Control()) is cancelled. The run window only
// drives it: its Cancel and Pause act on that control.
//
// Everything the run works with is a member here, never the window's: its
// lists, its archive and the run folder (a fresh mkdtemp folder under tmp/,
// 0700, removed at both ends). A run ends either through its finish or
// through its one cancel exit, which every stop request and every failure
// that ends the run leads to; both record the outcome, reload the set, end
// the run's state (RunState::End, then Finish) and take the first step of
// the window's closing countdown.
//
// The destinations deliver themselves (engine/Destination.h): the run walks
// them, gives each its copy of the set and its files, and records the
// outcome and the reason each answers.
namespace engine {

class MailDispatch;

class BackupRun : private DeliveryRun {
 public:
  // The mail dispatch is not owned; null means the program's SMTP dispatch,
  // with this run's status line.
  explicit BackupRun(RunStatusSink& sink, MailDispatch* mail = nullptr);
  ~BackupRun() override;
  BackupRun(const BackupRun&) = delete;
  BackupRun& operator=(const BackupRun&) = delete;

  // The whole run of `set`, which the run copies: nothing the window loads
  // or saves while it works reaches the run. Never throws; a second call
  // while one is on the stack does nothing.
  void RunBackup(const SetState& set);
  bool Running() const { return m_running; }

  // The run's phase, counts, destination and outcome; the window and the
  // shell listen to it; its destinations write to it.
  RunState& State() override { return m_state; }
  const RunState& State() const { return m_state; }
  // The run's Cancel and Pause: the window acts on it, and what the run
  // calls is handed it.
  platform::RunControl& Control() override { return m_control; }
  // What each archive the run packs is handed: the run's gate, its point
  // (Pause holds the packing there, Cancel stops it) and the run's packing
  // threads, held for the run's length.
  modZip::ZipRun Packing() override;
  // An arming whose run will never begin (its window closed first) ends
  // here, as the run itself would have.
  void NotBegun() { m_state.Finish(); }

  // Size in bytes of the file last prepared for an upload or a mail
  // attachment: the whole the upload progress text counts against; 0 at
  // each run's start.
  std::int64_t UploadWhole() const { return m_uploadWhole; }
  void SetUploadWhole(std::int64_t bytes) override { m_uploadWhole = bytes; }
  // What the last folder or FTP delivery stored, in bytes; 0 at each run's
  // start. The version line records it in KB.
  std::int64_t StoredSize() const override { return m_storedSize; }

  // What the last run left, for the window and for tests.
  bool RunOK() const { return m_runOK; }
  const std::string& StatusText() const { return m_status; }
  const std::string& CopyErrors() const { return m_copyErrors; }
  // The run folder while a run works in it; "" otherwise.
  const std::string& RunFolder() const { return m_runFolder; }
  const std::string& TimeStampFolder() const { return m_timeStampFolder; }

  // The upload progress text for a byte count: the percentage of
  // UploadWhole(), or the byte count when there is no size to compare with.
  std::string UploadProgressText(std::int64_t bytesTransferred) const;

  // How long the run's FTP deliveries wait (the program's own unless set;
  // tests shorten them).
  const FtpDeadlines& Deadlines() const override { return m_deadlines; }
  void SetDeadlines(const FtpDeadlines& deadlines) { m_deadlines = deadlines; }

 private:
  // The run's one way out before its finish, with the failure it ends on (no
  // failure for a Cancel: the run then names the destination in progress).
  struct CancelExit {
    platform::Failure failure;
  };

  void resetWorkingValues();
  void startRun();
  void checkValues();
  void makeRunFolder();
  void removeRunFolder();
  void gatherFiles();
  void keepList();
  void checkBeforePacking();
  void packSingleArchive();
  void makeTimeStampName();
  std::vector<std::string> ownFolders() const;
  void noteUnreadable(const std::string& path, const std::string& reason);
  std::string unreadableSummary() const;
  void destinationLoop();
  // `last`: every destination of the run has been tried; only then does the
  // set's status take the outcome.
  void recordOutcome(int position, const Delivery& delivery, bool last);
  // The line the destination in use made once, if it made one.
  std::string madeLine() const { return m_destination ? m_destination->MadeLine() : std::string(); }
  // False when the set file could not be written.
  bool saveSet(const std::string& runStatus);
  void recordVersionList();
  bool versionListFiles(std::vector<modGeneral::ListedFile>& files);
  std::string PendingVersionList() override;
  void updateRow(const std::string& runStatus, const std::string& dur, bool red = false);
  void finish();
  // The message table's text of `key` in the window's language (its
  // English where the language lacks it), and the failed run's heading.
  std::string message(const char* key) const;
  std::string failedHeading(const std::string& reason) const;
  void cancelExit(const platform::Failure& given);
  void notePackingMisses(const std::string& messages);

  [[noreturn]] void fail(const std::string& reason);
  [[noreturn]] void fail(const platform::Failure& failure);
  void checkCancel();
  void log(const std::string& text);
  void status(const std::string& text);
  void pump();
  void holdWhilePaused();
  std::string duration() const;
  std::string destinationText(int position, bool cancelled) const;
  int typeOfDestination(int number) const;
  bool namesEachDestination() const;
  std::string destinationLabel(int position) const;
  std::string failedDestinations() const;
  std::string resultItem(int position, const std::string& result) const;
  platform::Failure eachDestinationFailure() const;
  void addListed(class ListWriter& list, const class ExcludeFilter& filter, const std::string& path);

  // What the destinations get of the run.
  SetState& Set() override { return m_set; }
  RunStatusSink& Sink() override { return m_sink; }
  const RunFiles& Files() const override { return m_files; }
  MailDispatch& Mail() override { return *m_mail; }
  void SetStoredSize(std::int64_t bytes) override { m_storedSize = bytes; }
  void Log(const std::string& text) override { log(text); }
  void Status(const std::string& text) override { status(text); }
  void Pump() override { pump(); }
  void CheckCancel() override { checkCancel(); }
  [[noreturn]] void Stop(const platform::Failure& failure) override { throw CancelExit {failure}; }
  void NoteCopyError(const std::string& text) override { m_copyErrors += text; }
  void NoteInStatus(const std::string& text) override { m_statusNotes.push_back(text); }
  platform::Failure SaveRecords() override;
  void NoteUnreadable(const std::string& path, const std::string& reason) override;

  RunStatusSink& m_sink;
  platform::RunControl m_control;
  std::unique_ptr<archive::RunPool> m_pool;  // while RunBackup runs
  FtpDeadlines m_deadlines;
  RunState m_state;
  MailDispatch* m_mail;
  std::unique_ptr<MailDispatch> m_ownMail;
  std::unique_ptr<clsdirsearch> m_search;

  SetState m_set;           // the run's own copy of its set
  std::string m_savedText;  // m_set.ProjectData as it was last put into the set file
  bool m_running = false;
  platform::DateTime m_runStart;
  std::string m_runFolder;
  std::string m_list1;
  std::string m_finalList;
  std::string m_archivedFileList;
  std::string m_archivePath;
  std::string m_timeStampFolder;
  std::chrono::system_clock::time_point m_startedAt;  // wall time, for leftovers older than the run
  std::chrono::steady_clock::time_point m_lastPump {};  // the window's events last taken
  std::string m_copyErrors;
  std::vector<std::string> m_statusNotes;  // said after a success in the set's status
  std::string m_status;
  // The run's failure as it stands: the failure met whole (its number,
  // path, errno and side), told by the reason the user reads; none while
  // the run succeeds.
  platform::Failure m_failure;
  std::string m_recordedStatus;  // the outcome the set's status took, once every destination was tried
  bool m_runOK = true;
  int m_position = 0;
  std::size_t m_listCount = 0;
  std::int64_t m_listBytes = 0;                   // of the listed files, as the list was made
  std::int64_t m_uploadWhole = 0;                 // see UploadWhole()
  std::int64_t m_storedSize = 0;                  // see StoredSize()
  std::vector<FailedFile> m_unreadable;           // folders and files the run could not read
  // Each destination that failed, in delivery order: its failure whole,
  // told as "Destination n (kind): reason".
  std::vector<platform::Failure> m_failedDestinations;
  std::vector<std::pair<int, std::string>> m_results;  // each destination tried: "Success", "FAILURE", "CANCELLED"
  RunFiles m_files;                               // what the destinations get, made before the first
  std::unique_ptr<Destination> m_destination;     // the destination in progress; it keeps its
                                                  // file list's stored sizes until recorded
};

// Removes the working folders a killed backup, restore or process left in
// tmp/ (they may hold plain copies of enciphered archives and deciphered
// data): entries named as the program names them ("run-", "restore-",
// "proc-" and six letters or digits), that are folders of this user and not
// links, never this process's own, nothing outside tmp/. Call only with the
// instance lock held and no run in progress. Logs each folder removed or
// left; returns how many were removed.
int RemoveLeftoverRunFolders();

}  // namespace engine
