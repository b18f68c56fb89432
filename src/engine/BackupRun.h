#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/BackupItem.h"
#include "platform/Clock.h"
#include "runview/RunStatus.h"

class clsdirsearch;
class clsFtpClient;
struct DestinationInfo;

// One backup run of the loaded set, from the file list to the records. The
// run takes its own copy of the loaded set (record, set text, lists) when it
// starts and delivers, records and saves by that copy, with no window: what it shows goes to a status sink, it
// keeps the windows alive through the event pump, and it stops at its next
// check once App().CancelFlag is set. The run window only drives it.
//
// Everything the run works with is a member here, never the window's: its
// lists, its archive and the run folder (a fresh mkdtemp folder under tmp/,
// 0700, removed at both ends). A run ends either through its finish or
// through its one cancel exit, which every stop request and every failure
// that ends the run leads to; both record the outcome, reload the set, set
// RunFinished and take the first step of the window's closing countdown.
namespace engine {

class MailDispatch;

// What a backup run shows beyond what every run shows (the status, Close,
// the first countdown step at both ends, the logged lines). The run window
// implements it; tests record it.
class RunStatusSink : public runview::StatusSink {
 public:
  virtual void ShowLabel(const std::string& /*text*/) {}  // lblLabel
  virtual void SetStatusColour(int /*rgb*/) {}            // lblStatus's text colour
  virtual void ClearList() {}                             // List1
  // How the run ended, with the reason of a failure, at both ends.
  virtual void ShowOutcome(bool /*ok*/, const std::string& /*text*/) {}
  // The run's counts: files handled of the files listed, and their bytes.
  virtual void ShowCounts(std::size_t /*filesDone*/, std::size_t /*files*/, std::int64_t /*bytesDone*/,
                          std::int64_t /*bytes*/) {}
  // An upload's bytes so far of its total; 0 done marks the upload's start.
  virtual void ShowUploadSpeed(std::int64_t /*bytesDone*/, std::int64_t /*bytesTotal*/) {}
  // An FTP server's refusal, or a connection that failed, with its number.
  virtual void ShowFtpError(std::int32_t /*code*/, const std::string& /*text*/) {}
  // An FTP connection attempt begins (true) or has ended (false).
  virtual void FtpConnecting(bool /*on*/) {}
  // The mail step's end: sent, or not with the reason.
  virtual void MailFinished(bool /*sent*/, const std::string& /*reason*/) {}
};

class BackupRun {
 public:
  // The mail dispatch is not owned; null means the program's SMTP dispatch,
  // with this run's status line.
  explicit BackupRun(RunStatusSink& sink, MailDispatch* mail = nullptr);
  ~BackupRun();
  BackupRun(const BackupRun&) = delete;
  BackupRun& operator=(const BackupRun&) = delete;

  // The whole run. Never throws; a second call while one is on the stack
  // does nothing.
  void RunBackup();
  bool Running() const { return m_running; }

  // Size in bytes of the file last prepared for an upload or a mail
  // attachment; 0 at each run's start. The version line records it in KB.
  std::int64_t lngFileSize = 0;

  // What the last run left, for the window and for tests.
  bool RunOK() const { return m_runOK; }
  const std::string& StatusText() const { return m_status; }
  const std::string& CopyErrors() const { return m_copyErrors; }
  // The run folder while a run works in it; "" otherwise.
  const std::string& RunFolder() const { return m_runFolder; }
  const std::string& TimeStampFolder() const { return m_timeStampFolder; }

  // The upload progress text for a byte count: the percentage of
  // lngFileSize, or the byte count when there is no size to compare with.
  std::string UploadProgressText(std::int64_t bytesTransferred) const;

  // The FTP connection watchdog: an attempt is given up after `ticks` ticks
  // of `tick` without a log-in (31 of 1 s unless set; tests shorten it).
  static void SetFtpWatchdog(int ticks, std::chrono::milliseconds tick);

 private:
  struct CancelExit {};
  enum class Regime { SkipOnFailure, EndTheRun };
  struct FailedFile {
    std::int32_t number = 0;
    std::string description;
    std::string path;
    std::string cause = {};  // the system's word for a failure at the destination
  };
  struct Outcome {
    int type = 0;
    bool ok = false;
  };

  void resetWorkingValues();
  void startRun();
  void checkValues();
  void makeRunFolder();
  void removeRunFolder();
  void gatherFiles();
  void filterAndKeepList();
  void checkBeforePacking();
  void packSingleArchive();
  void makeTimeStampName();
  std::vector<std::string> ownFolders() const;
  void noteUnreadable(const std::string& path, const std::string& reason);
  std::string unreadableSummary() const;
  void destinationLoop();
  void deliverToFolder();
  void removeStaleDeliveries(const std::string& destination);
  bool makeDeliveryFolder(const std::string& destination);
  bool dropLinesOf(const std::string& folder);
  void restoreDroppedLines();
  bool completeDelivery(const std::string& root);
  void removeDeliveryFolder();
  void deliverFileByFile(const std::string& targetRoot);
  // Copies the archive into root; a failure names it under shownRoot, where
  // it would lie once the delivery takes its name.
  bool deliverSingleArchive(const std::string& root, const std::string& shownRoot);
  void deliverByMail(int destination);
  void deliverByFtp();
  bool ftpConnect(const DestinationInfo& d);
  bool ftpUploadOne(const DestinationInfo& d, const std::string& local, const std::vector<std::string>& chain,
                    const std::string& name, const std::string& reportPath, FailedFile& failure, bool& sessionFailed);
  void ftpQuit();
  int ftpWait(const std::string& command);
  std::int64_t ftpRemoteSize(const std::string& name);
  void ftpSweep(const std::string& folder);
  bool ftpReenter(const DestinationInfo& d, const std::vector<std::string>& chain);
  template <class Call>
  int ftpRun(const std::string& command, Call call);
  std::string ftpErrorText() const;
  void recordOutcome(int position);
  void saveSet(const std::string& runStatus);
  void recordVersionList();
  void recordFailureValues(const std::string& runStatus, const std::string& dur);
  void updateRow(const std::string& runStatus, const std::string& dur);
  void finish();
  void cancelExit();

  // Packs and enciphers one source for delivery; returns the path to
  // deliver (the source itself when nothing is done to it) and sets `name`
  // to the delivered name. Fills `failure` and returns "" when it fails.
  std::string prepareFile(const std::string& source, const std::string& workFolder, std::string& name,
                          FailedFile& failure, bool forUpload);
  void removePrepared(const std::string& workFolder);
  void recordFailure(FailedFile f);
  std::string failureSummary(std::size_t failed, std::size_t total, const std::string& where = "") const;
  void notePackingMisses(const std::string& messages);

  [[noreturn]] void fail(const std::string& reason);
  void checkCancel();
  void log(const std::string& text);
  void status(const std::string& text);
  void pump();
  std::string duration() const;
  std::string destinationText(int position, bool cancelled) const;
  int typeOfDestination(int number) const;
  bool namesEachDestination() const;
  std::string destinationLabel(int position) const;
  std::string failedDestinations() const;
  static std::string outcomeText(const std::string& reason);
  void addListed(class ListWriter& list, const std::string& path);
  void startCounts();
  void countFile(const std::string& source);
  void noteFtpError();

  RunStatusSink& m_sink;
  MailDispatch* m_mail;
  std::unique_ptr<MailDispatch> m_ownMail;
  std::unique_ptr<clsdirsearch> m_search;

  SetState m_set;  // the run's own copy of the loaded set
  bool m_running = false;
  Regime m_regime = Regime::SkipOnFailure;
  platform::DateTime m_runStart;
  std::string m_runFolder;
  std::string m_list1;
  std::string m_list2;
  std::string m_finalList;
  std::string m_archivedFileList;
  std::string m_archivePath;
  std::string m_timeStampFolder;
  std::chrono::system_clock::time_point m_startedAt;  // wall time, for leftovers older than the run
  std::string m_delivery;        // the working folder a fresh version is delivered into
  std::string m_beforeDrop;      // the set text before lines of a reused folder were dropped
  std::vector<std::string> m_versionsBeforeDrop;
  std::string m_copyErrors;
  std::string m_status;
  std::string m_lastFailure;  // the text of the last destination that failed
  bool m_runOK = true;
  bool m_destinationOK = false;
  int m_position = 0;
  std::size_t m_listCount = 0;
  std::int64_t m_listBytes = 0;   // of the listed files, as the list was made
  std::size_t m_filesDone = 0;    // of the destination in progress
  std::int64_t m_bytesDone = 0;
  std::vector<FailedFile> m_prefailed;   // paths no destination of the run can receive
  std::vector<FailedFile> m_unreadable;  // folders and files the run could not read
  std::vector<FailedFile> m_failures;    // of the destination in progress
  // Of the destination in progress: each listed file's length as stored
  // there, file by file; the version's list records it.
  std::map<std::string, std::int64_t> m_storedSizes;
  std::int64_t m_uploadedSize = -1;      // the server's length of the last upload
  std::vector<Outcome> m_outcomes;       // per loop position, from 1
  std::vector<std::string> m_failedDestinations;  // "Destination n (kind): reason", in delivery order
  std::shared_ptr<clsFtpClient> m_ftpClient;  // of the FTP destination in progress
  int m_ftpResult = -1;                       // result of the FTP method awaited
  std::string m_ftpNoAnswer;                  // why the last FTP method got no answer
  std::set<std::string> m_ftpSwept;           // remote folders cleared of leftovers this run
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
