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


namespace engine {

// An FTP destination: one session per upload, each file stored under a
// temporary name and renamed over the old copy (counted only once the final
// name holds it), every refusal a failure. A destination that cannot be
// reached or logged in to, or leaves a command unanswered, fails as a whole;
// one dead server never ends the run.
class FtpDestination : public Destination {
 public:
  using Destination::Destination;
  ~FtpDestination() override;

  DestinationType Type() const override { return destFtp; }
  Delivery Deliver() override;
  std::string VersionLine(const BackupItem& item, const platform::DateTime& runStart) const override;

  // The connection watchdog: an attempt is given up after `ticks` ticks of
  // `tick` without a log-in (31 of 1 s unless set).
  static void SetWatchdog(int ticks, std::chrono::milliseconds tick);

  // How long one command may go without an answer (60 s unless set).
  static void SetAnswerLimit(std::chrono::seconds limit);

 private:
  bool connect(const DestinationInfo& d);
  bool uploadOne(const DestinationInfo& d, const std::string& local, const std::vector<std::string>& chain,
                 const std::string& name, const std::string& reportPath, FailedFile& failure, bool& sessionFailed);
  bool storeOne(const DestinationInfo& d, const std::string& local, const std::vector<std::string>& chain,
                const std::string& name, const std::string& reportPath, FailedFile& failure, bool& sessionFailed);
  // An empty folder of the list: made on the server for plain copies, its
  // archive uploaded into its parent with one archive per file.
  void deliverFolder(const DestinationInfo& d, const std::string& source, const std::vector<std::string>& stampChain,
                     const std::string& work, std::int64_t& stored, bool& sessionFailed);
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
  void removeFailedVersion(const DestinationInfo& d, const std::vector<std::string>& stampChain);
  int run(const std::string& command, const std::function<void(clsFtpClient&)>& call);
  bool open() const;
  clsFtpClient& client() const;
  std::string errorText() const;
  // The file `reportPath` failed as the session's last method tells, or as
  // the silence of the server when it left the method unanswered.
  FailedFile sessionFailure(const std::string& reportPath, const std::string& prefix = "") const;
  void noteError();

  std::unique_ptr<ftp::FtpSession> m_session;
  std::string m_noAnswer;            // why a method of this session got no answer
  bool m_silent = false;             // a method of this upload got no answer
  std::string m_sessionFailure;      // why the last session could not be opened
  std::set<std::string> m_swept;     // remote folders cleared of leftovers
  std::int64_t m_uploadedSize = -1;  // the server's length of the last upload
  std::int64_t m_uploadTotal = 0;    // the length of the file being uploaded
  std::int64_t m_countsFor = 0;      // the bytes its upload counts for (its source's)
  // What this delivery made, below the destination's folder: the folders
  // its MKD made and the files it stored, for removing a failed version.
  struct Uploaded {
    std::string folder, name;
    std::int64_t size;
  };
  std::set<std::string> m_made;
  std::vector<Uploaded> m_uploaded;
};

}  // namespace engine
