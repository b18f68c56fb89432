#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/BackupItem.h"
#include "ftp/FtpSession.h"
#include "storage/Journal.h"
#include "storage/SettleRule.h"
#include "storage/VersionProof.h"
#include "storage/VersionWriter.h"

namespace storage {

// Whether `name` is one an upload of this program folder gives a file for a
// while (its temporary, or an old copy waiting for its replacement).
bool IsUploadWorkingName(const std::string& name);

// An FTP server's writer: one session per upload, each file stored under a
// temporary name, its size checked and renamed over the old copy (put only
// once the final name holds it), every refusal a failure. A version fills a
// working folder of its own below the destination's folder, made under a
// name the program folder's mark proves its own, which takes the version's
// name once whole. Each step on the server is named in the delivery's
// journal record first (storage/Journal.h), and the next delivery to the
// same place does only what the step a record names allows. A server that
// cannot be reached
// or logged in to, or leaves a command unanswered, is lost as a whole
// (`Lost`); one dead server never ends the run.
class FtpVersionWriter final : public VersionWriter, private SettleFace {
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
  std::string WrittenList() const override { return m_versionList; }

  // Before Commit: the line the version is to be recorded by (made once:
  // the same bytes go into the set) and its file list's text, kept with
  // the record before the rename into place.
  void SetVersionRecord(std::string line, std::string listText);
  void WillWrite(WorkingNames names) override { m_names = std::move(names); }
  // After the set is saved with the new line: the set's own version set
  // aside goes by its proof and the record ends. "" or what the user must
  // be told (the version set aside stays, and its record).
  std::string LineSaved();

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
  // The journal's records (FtpSteps.cpp).
  JournalPlace placeOf(const DestinationInfo& d, const std::string& top) const;
  bool settleRecords(const DestinationInfo& d, const std::string& top);
  enum class Settled { Done, Kept };
  // What the step `j` names allows (the one rule, SettleRule.h), as the
  // listing of `top` shows it now; on the session, in `top`.
  Settled settle(Journal& j, const DestinationInfo& d, const std::string& top, std::string& why);
  bool recordLostLine(const Journal& j, const DestinationInfo& d, const std::string& top, std::string& why);
  bool holdsEveryFile(const std::string& folder, const VersionWrote& wrote, std::string& why);
  bool relist(const std::string& top, std::string& why);
  std::string said(const char* key, const TextFields& fields) const;
  // The face the settle rule sees: names in m_top, by its listing, read
  // again after each step.
  Entry At(const std::string& name) override;
  std::string Rename(const std::string& from, const std::string& to) override;
  std::string Proves(const std::string& name, const std::string& line, const VersionWrote& wrote) override;
  std::string RemoveByProof(const std::string& name, const std::string& line, const VersionWrote& wrote) override;
  std::string RemoveWork(const Journal& journal) override;
  std::string RecordNewLine(const Journal& journal) override;
  std::string FinishMoves(const Journal& journal) override;
  const std::vector<std::string>& Lines() const override;
  bool RecordLine(const std::string& line) override;
  RemovalSettled SettleRemoval(const Journal& journal) override;
  void Log(const std::string& text) override;
  std::string relisted();
  void namePending(const std::string& said);
  void leaveUnrecorded(const std::string& top);
  bool emptyWork(const std::string& path, const std::string& rel, const WorkingNames* names, int depth,
                 std::vector<std::string>& stays);
  bool finishVersion(const DestinationInfo& d, const std::string& version);
  void stampWork(const std::string& top);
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
  std::unique_ptr<Journal> m_journal;
  // Version names a record kept unsettled holds, and what was said of it;
  // the working folders records name, and what names them.
  std::map<std::string, std::string> m_held;
  std::map<std::string, std::string> m_recordedWork;
  std::string m_top;  // the destination's folder as the server names it
  std::string m_versionLine;
  std::string m_versionList;
  std::string m_ownLine;
  VersionWrote m_ownWrote;
  // What this delivery may upload into its working folder, and what it put.
  WorkingNames m_names;
  // A clean-up after a Cancel: its commands are not cancelled themselves.
  bool m_ignoreCancel = false;
};

}  // namespace storage
