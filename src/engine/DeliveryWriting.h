#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Destination.h"
#include "storage/VersionWriter.h"

namespace engine {

// What a delivery lends its storage writer, from the run it delivers for:
// its log, status, pump and Cancel, its set and the set's records, its FTP
// deadlines and the window's FTP notices. A delivery that counts an upload
// or replaces a folder's copies adds its own.
class DeliveryWriting : public storage::WritingRun {
 public:
  explicit DeliveryWriting(DeliveryRun& run) : m_run(run) {}

  void Log(const std::string& text) override { m_run.Log(text); }
  void Status(const std::string& text) override { m_run.Status(text); }
  void Pump() override { m_run.Pump(); }
  bool Cancelled() const override { return m_run.Control().Cancelled(); }
  void CheckCancel() override { m_run.CheckCancel(); }
  void Stop() override { m_run.Stop({}); }
  void NoteCopyError(const std::string& text) override { m_run.NoteCopyError(text); }
  void NoteInStatus(const std::string& text) override { m_run.NoteInStatus(text); }
  std::string Translation(const std::string& key) const override { return m_run.Sink().Translation(key); }
  std::chrono::system_clock::time_point StartedAt() const override { return m_run.Files().startedAt; }
  const BackupItem& Item() const override { return m_run.Set().CurrentItem; }
  const std::vector<std::string>& VersionLines() const override { return m_run.Set().globalVersions; }

  bool IsVersionName(const std::string& name) const override;
  bool RecordVersion(const std::string& line) override;
  platform::Failure DropLine(const std::string& line) override;

  const FtpDeadlines& Deadlines() const override { return m_run.Deadlines(); }
  void ServerError(std::int32_t code, const std::string& text) override { m_run.Sink().ShowFtpError(code, text); }
  void ServerNotice(const std::string& text) override { m_run.Sink().ShowFtpNotice(text); }
  void Connecting(bool on) override { m_run.Sink().FtpConnecting(on); }
  bool Paused() override { return m_run.Sink().Paused(); }
  void UploadBegins(std::int64_t total) override { m_run.State().SetUpload(0, total); }

 protected:
  DeliveryRun& m_run;
};

}  // namespace engine
