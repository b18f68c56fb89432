#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/BackupItem.h"
#include "ftp/FtpSession.h"
#include "storage/VersionProof.h"
#include "storage/VersionWriter.h"

namespace storage {

// An FTP server's writer: one session per upload, each file stored under a
// temporary name, its size checked and renamed over the old copy (put only
// once the final name holds it), every refusal a failure. A version fills a
// working folder of its own below the destination's folder, made under a
// name the program folder's mark proves its own, which takes the version's
// name once whole. Each step on the server is written down in a step
// record first (modGeneral::NewStepRecordPath), locked while the delivery
// runs; what the records of earlier deliveries to the folder name is
// finished or undone first. A server that cannot be reached
// or logged in to, or leaves a command unanswered, is lost as a whole
// (`Lost`); one dead server never ends the run.
class FtpVersionWriter final : public VersionWriter {
 public:
  // The destination `d` and the version folder `version` in its folder
  // ("" the folder itself, which the files then go straight into). `run`
  // is borrowed.
  FtpVersionWriter(const DestinationInfo& d, std::string version, WritingRun& run);
  ~FtpVersionWriter() override;

  // The failure of a writer lost is LostFailure.
  platform::Failure Open() override;
  platform::Failure Put(const PutFile& file, std::int64_t& stored) override;
  platform::Failure PutFolder(const std::vector<std::string>& folders, const std::string& shown) override;
  platform::Failure Commit() override;
  // On a new session; nothing when the run was cancelled.
  void Abandon() override;
  // After a Cancel: what the delivery uploaded goes on a new session whose
  // commands are not cancelled themselves (and logged so).
  void AbandonCancelled();
  std::string WorkingPlace() const override { return m_work; }

  // Before Commit: the line the version is to be recorded by and its file
  // list's text, written down with the rename so that the next run can
  // record a version whose line a kill cut off.
  void SetVersionRecord(std::string line, std::string listText);
  // After Commit: the record of the delivery's steps and its lock, which
  // the delivery keeps until the version's line is saved; `settled` when
  // nothing but the line is left to it (then it may go with the line).
  struct StepRecord {
    std::string path;
    int lock = -1;
    bool settled = false;
  };
  StepRecord TakeStepRecord();
  // Gives up a record kept: it goes when `remove`, else it stays for the
  // next run; its lock goes either way.
  static void ReleaseStepRecord(StepRecord& record, bool remove);

  // Whether the server as a whole failed the last Put or PutFolder (its
  // log-in, its folder, its silence), and why the last session or step of
  // the version failed, whole.
  bool Lost() const { return m_lost; }
  const platform::Failure& LostFailure() const { return m_sessionFailure; }
  // Whether no command of the last session went unanswered.
  bool Answering() const { return m_noAnswer.empty(); }

 private:
  // The upload (FtpVersionWriter.cpp).
  bool connect(const DestinationInfo& d);
  bool uploadOne(const DestinationInfo& d, const std::string& local, const std::vector<std::string>& chain,
                 const std::string& name, const std::string& reportPath, FailedFile& failure);
  // A failed upload or folder that met a silent server: the destination
  // fails as a whole (m_lost).
  void endIfSilent(const FailedFile& failure);
  bool storeOne(const DestinationInfo& d, const std::string& local, const std::vector<std::string>& chain,
                const std::string& name, const std::string& reportPath, FailedFile& failure);
  bool enterChain(const DestinationInfo& d, const std::vector<std::string>& chain, const std::string& reportPath,
                  FailedFile& failure);
  bool makeFolder(const DestinationInfo& d, const std::vector<std::string>& chain, const std::string& reportPath,
                  FailedFile& failure);
  bool landed(const std::string& temporary, const std::string& name, std::int64_t size);
  void quit();
  std::int64_t remoteSize(const std::string& name);
  void sweep(const std::string& folder);
  bool listAll();
  bool reenter(const DestinationInfo& d, const std::vector<std::string>& chain);
  std::string unlanded(const std::string& temporary, const std::string& name);
  void noteStored();
  // The folders below the version's place as the session enters them.
  std::vector<std::string> chainOf(const std::vector<std::string>& folders) const;
  // How the method ended: nothing failed, the server's refusal or the
  // client's failure, or kErrNoAnswer with the reason the session went
  // silent.
  platform::Failure run(const std::string& command, const ftp::FtpCall& call);
  bool open() const;
  std::string errorText() const;
  static std::string errorText(const platform::Failure& f);
  // The file `reportPath` failed as the session's last method tells, or as
  // the silence of the server when it left the method unanswered.
  FailedFile sessionFailure(const std::string& reportPath, const std::string& prefix = "") const;
  // The session's last failure whole at `path`, or the server's silence.
  platform::Failure lastFailure(const std::string& path) const;
  void noteError();

  // The working folder a version fills, and those earlier deliveries left
  // (FtpWorkingFolder.cpp).
  bool ownVersionProved(const DestinationInfo& d, const std::string& top, const std::string& version);
  bool enterTop(const DestinationInfo& d, std::string& top);
  bool openVersion(const DestinationInfo& d, const std::string& version);
  bool ownVersion(const DestinationInfo& d, const std::string& top, const std::string& version);
  // The step record (FtpSteps.cpp).
  struct Steps {
    std::string set, host, port, user, top, work, version, line, aside, own;
    std::vector<std::string> list;  // the rows of the version's file list
    VersionWrote ownWrote;          // what the set's own version set aside wrote
  };
  static std::string StepsText(const Steps& s);
  static bool ParseSteps(const std::string& text, Steps& s);
  bool writeSteps();
  bool settleSteps(const DestinationInfo& d, const std::string& top);
  enum class Settled { Done, Kept, NotOurs };
  Settled settleOne(const DestinationInfo& d, const std::string& top, const Steps& s, std::string& why);
  bool recordLostLine(const DestinationInfo& d, const std::string& top, const Steps& s, std::string& why);
  bool nameBack(const std::string& top, const std::string& aside, const std::string& version, std::string& why);
  void dropSteps();
  void leaveUnrecorded(const std::string& top);
  bool removeTree(const std::string& path, int depth);
  bool finishVersion(const DestinationInfo& d, const std::string& version);
  void removeWork(const DestinationInfo& d);
  void releaseWork();

  WritingRun& m_run;
  const DestinationInfo m_d;
  const std::string m_version;
  std::unique_ptr<ftp::FtpSession> m_session;
  bool m_lost = false;               // the last Put or PutFolder lost the server
  std::string m_noAnswer;            // why a method of this session got no answer
  bool m_silent = false;             // a method of this upload got no answer
  platform::Failure m_sessionFailure;  // why the last session could not be opened, whole
  std::set<std::string> m_swept;     // remote folders cleared of leftovers
  const clsFtpFiles* m_listing = nullptr;  // the entries of the last listAll that succeeded
  std::int64_t m_uploadedSize = -1;  // the server's length of the last upload
  std::int64_t m_uploadTotal = 0;    // the length of the file being uploaded
  // The working folder this delivery fills below the destination's folder
  // ("" without time stamps: the files then go straight into it), the
  // lock that keeps another program on this program folder from sweeping
  // it meanwhile, and the set's own version of the same time stamp that
  // it replaces (its line and what it wrote), if one stood.
  std::string m_work;
  Steps m_steps;
  std::string m_stepPath;
  int m_stepLock = -1;
  std::string m_versionLine;
  std::string m_versionList;
  std::string m_ownLine;
  VersionWrote m_ownWrote;
  // A clean-up after a Cancel: its commands are not cancelled themselves.
  bool m_ignoreCancel = false;
};

}  // namespace storage
