#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/Destination.h"
#include "ftp/FtpSession.h"
#include "storage/FtpVersionRemoval.h"
#include "storage/VersionProof.h"

namespace engine {

// The server's proof and removal names, which the clean-up of a delivery
// shares with the rotation.
using storage::CollapseSlashes;
using storage::FtpRemovalName;
using storage::FtpVersionRemover;
using storage::VersionWrote;
using storage::WhatVersionWrote;

// An FTP destination: one session per upload, each file stored under a
// temporary name and renamed over the old copy (counted only once the final
// name holds it), every refusal a failure. A destination that cannot be
// reached or logged in to, or leaves a command unanswered, fails as a whole;
// one dead server never ends the run.
class FtpDestination : public Destination {
 public:
  using Destination::Destination;
  ~FtpDestination() override;

  Delivery Deliver() override;
  std::string VersionLine(const BackupItem& item, const platform::DateTime& runStart) const override;

 private:
  // The delivery's stages (FtpDestination.cpp).
  void openSession(const DestinationInfo& d);
  bool reachable(bool sessionFailed) const;
  platform::Failure deliverArchive(const DestinationInfo& d, const std::vector<std::string>& stampChain,
                                   bool& sessionFailed);
  platform::Failure deliverFiles(const DestinationInfo& d, const std::vector<std::string>& stampChain,
                                 bool& sessionFailed);
  Stored storeFile(const DestinationInfo& d, const PreparedFile& f, const std::vector<std::string>& stampChain,
                   std::int64_t& stored, FailedFile& failure, bool& sessionFailed);
  // An empty folder of the list: made on the server for plain copies, its
  // archive uploaded into its parent with one archive per file.
  void deliverFolder(const DestinationInfo& d, const std::string& source, const std::vector<std::string>& stampChain,
                     const std::string& work, std::int64_t& stored, bool& sessionFailed);
  void setAsideOldRecords();

  // The upload (FtpUpload.cpp).
  bool connect(const DestinationInfo& d);
  bool uploadOne(const DestinationInfo& d, const std::string& local, const std::vector<std::string>& chain,
                 const std::string& name, const std::string& reportPath, FailedFile& failure, bool& sessionFailed);
  // A failed upload or folder that met a silent server: the destination
  // fails as a whole (sessionFailed).
  void endIfSilent(const FailedFile& failure, bool& sessionFailed);
  bool storeOne(const DestinationInfo& d, const std::string& local, const std::vector<std::string>& chain,
                const std::string& name, const std::string& reportPath, FailedFile& failure, bool& sessionFailed);
  bool enterChain(const DestinationInfo& d, const std::vector<std::string>& chain, const std::string& reportPath,
                  FailedFile& failure, bool& sessionFailed);
  bool makeFolder(const DestinationInfo& d, const std::vector<std::string>& chain, const std::string& reportPath,
                  FailedFile& failure, bool& sessionFailed);
  bool landed(const std::string& temporary, const std::string& name, std::int64_t size);
  void quit();
  std::int64_t remoteSize(const std::string& name);
  void sweep(const std::string& folder);
  bool listAll();
  bool reenter(const DestinationInfo& d, const std::vector<std::string>& chain);
  std::string unlanded(const std::string& temporary, const std::string& name);
  void noteStored();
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
  bool enterTop(const DestinationInfo& d, std::string& top);
  bool openVersion(const DestinationInfo& d, const std::string& version);
  bool ownVersion(const DestinationInfo& d, const std::string& top, const std::string& version);
  void sweepWorking(const std::string& top);
  bool removeTree(const std::string& path, int depth);
  bool finishVersion(const DestinationInfo& d, const std::string& version);
  void removeWork(const DestinationInfo& d);
  void releaseWork();

  std::unique_ptr<ftp::FtpSession> m_session;
  std::string m_noAnswer;            // why a method of this session got no answer
  bool m_silent = false;             // a method of this upload got no answer
  platform::Failure m_sessionFailure;  // why the last session could not be opened, whole
  std::set<std::string> m_swept;     // remote folders cleared of leftovers
  const clsFtpFiles* m_listing = nullptr;  // the entries of the last listAll that succeeded
  std::int64_t m_uploadedSize = -1;  // the server's length of the last upload
  std::int64_t m_uploadTotal = 0;    // the length of the file being uploaded
  std::int64_t m_countsFor = 0;      // the bytes its upload counts for (its source's)
  // The working folder this delivery fills below the destination's folder
  // ("" without time stamps: the files then go straight into it), the
  // lock that keeps another program on this program folder from sweeping
  // it meanwhile, and the set's own version of the same time stamp that
  // it replaces (its line and what it wrote), if one stood.
  std::string m_work;
  int m_workLock = -1;
  std::string m_workLockPath;
  std::string m_ownLine;
  VersionWrote m_ownWrote;
  // A clean-up after a Cancel: its commands are not cancelled themselves.
  bool m_ignoreCancel = false;
};

}  // namespace engine
