#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/DeliveryWriting.h"
#include "engine/Destination.h"
#include "storage/FtpVersionWriter.h"

namespace engine {

// An FTP destination: each file put by the version's writer
// (storage/FtpVersionWriter.h), counted only once its final name holds it;
// every refusal a failure. A destination that cannot be reached or logged
// in to, or leaves a command unanswered, fails as a whole; one dead server
// never ends the run.
class FtpDestination : public Destination {
 public:
  using Destination::Destination;
  ~FtpDestination() override;

  Delivery Deliver() override;
  void VersionRecorded() override;
  std::string MadeLine() const override { return m_line; }
  std::string CommittedList() const override { return m_writer && !m_line.empty() ? m_writer->WrittenList() : std::string(); }
  std::string VersionLine(const BackupItem& item, const platform::DateTime& runStart) const override;

 private:
  bool reachable(bool sessionFailed) const;
  platform::Failure deliverArchive(bool& sessionFailed);
  platform::Failure deliverFiles(bool& sessionFailed);
  Stored storeFile(const PreparedFile& f, std::int64_t& stored, FailedFile& failure, bool& sessionFailed);
  // An empty folder of the list: made on the server for plain copies, its
  // archive uploaded into its parent with one archive per file.
  void deliverFolder(const std::string& source, const std::string& work, std::int64_t& stored, bool& sessionFailed);
  // Puts one file; false, with `failure` filled unless the server as a
  // whole was lost (sessionFailed), when it was not put.
  bool put(const std::string& local, const std::vector<std::string>& folders, const std::string& name,
           const std::string& shown, std::int64_t& uploaded, FailedFile& failure, bool& sessionFailed);
  void setAsideOldRecords();

  // What the writer is lent: the run's, and an upload's progress counted
  // in the bytes its file counts for.
  struct Writing final : DeliveryWriting {
    Writing(DeliveryRun& run, FtpDestination& delivery) : DeliveryWriting(run), delivery(delivery) {}
    void Uploaded(std::int64_t bytes, std::int64_t total) override;
    FtpDestination& delivery;
  };

  Writing m_writing {m_run, *this};
  // The version's writer, and its session, for one delivery.
  std::unique_ptr<storage::FtpVersionWriter> m_writer;
  std::int64_t m_countsFor = 0;      // the bytes an upload counts for (its source's)
  // The line of the version this delivery named, made once at its commit.
  std::string m_line;
};

}  // namespace engine
