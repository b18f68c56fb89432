#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/VersionReader.h"

namespace storage {

// A version in a local or network folder: its stored files are read where
// they lie.
class FolderVersionReader final : public VersionReader {
 public:
  // `folder`: the version's folder as its line names it.
  FolderVersionReader(std::string folder, ReadingRun& run);

  std::vector<std::string> Described() const override { return {"Backup Folder: " + m_line}; }
  void Announce() override;
  ReadFailure Reachable() const override;
  std::string Where() const override { return m_folder ? *m_folder : m_line; }
  std::string PathOf(const std::string& name) const override;
  std::string ReadInPlace() const override { return m_folder ? *m_folder : std::string(); }
  ReadFailure List(std::vector<StoredEntry>& entries) override;
  ReadFailure Fetch(const std::string& name, const Landing& landing, Fetched& got) override;
  bool Locate(const std::string& name, Fetched& got) override;

 private:
  int locate(const std::string& name, Fetched& got);

  std::string m_line;                   // as the line names it
  std::optional<std::string> m_folder;  // in one spelling; none when not absolute
  ReadingRun& m_run;
  // The version's folders its files were fetched from lately, held open.
  platform::fileops::FolderCache m_opened;
};

// The look Fetch makes at a stored copy read where it lies (in `folder`,
// where open, by its last name): a regular file, never a link, and its
// length. It touches nothing of a reader, so a worker thread may make it.
ReadFailure LookAtStored(const std::string& source, const platform::fileops::OpenFolder* folder,
                         std::int64_t& length);

}  // namespace storage
