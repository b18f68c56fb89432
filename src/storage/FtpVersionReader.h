#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/Storage.h"
#include "storage/VersionReader.h"

namespace ftp {
class FtpSession;
struct WaitRules;
}

namespace storage {

// A version on an FTP server: listed folder by folder on one log-in, each
// file downloaded on a log-in of its own. A refused log-in, or a server
// that could not be reached within the watchdog's attempts, holds for
// everything the reader is asked after it.
class FtpVersionReader final : public VersionReader {
 public:
  // `place` as FtpStorage::Place gives it, `folder` the version's folder on
  // the server as its line names it.
  FtpVersionReader(VersionPlace place, std::string folder, const ReachRules& rules, ReadingRun& run);
  ~FtpVersionReader() override;

  std::vector<std::string> Described() const override;
  void Announce() override;
  ReadFailure Reachable() const override;
  std::string Where() const override { return m_place.host + ":" + m_folder; }
  std::string PathOf(const std::string& name) const override;
  std::string ReadInPlace() const override { return {}; }
  ReadFailure List(std::vector<StoredEntry>& entries) override;
  ReadFailure Fetch(const std::string& name, const Landing& landing, Fetched& got) override;
  void Close() override;

 private:
  void session();
  ReadFailure connect();
  // Runs one of the session's typed calls with the reader's wait: a Cancel
  // takes the run's exit; otherwise how the call ended.
  platform::Failure wait(const std::function<platform::Failure(const ftp::WaitRules&)>& call);
  std::string errorText() const;

  VersionPlace m_place;
  std::string m_folder;
  ReachRules m_rules;
  ReadingRun& m_run;
  std::unique_ptr<ftp::FtpSession> m_ftp;
  bool m_downloading = false;
  // Set once the server refused the log-in or could not be reached.
  ReadFailure m_gaveUp;
};

}  // namespace storage
