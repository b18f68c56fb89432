// The restore's fetch stage: the stored copies as the version's reader
// gives them (storage/VersionReader.h), checked against the version's list.
#include <optional>
#include <string>

#include "foundation/Paths.h"
#include "platform/FileOps.h"
#include "restore/RestoreParts.h"
#include "restore/RestoreRun.h"
#include "storage/Storage.h"

namespace restore {
namespace fo = platform::fileops;

std::unique_ptr<storage::VersionReader> RestoreRun::makeReader() {
  const auto storage = storage::StorageOf(m_req.Version);
  if (!storage) return nullptr;
  storage::ReachRules rules = m_reach;
  rules.passive = m_req.FtpPassive;
  return storage->Reader(m_req.Version, rules, *this);
}

// The stored copy of one listed file of packing mode 0 or 2, fetched: read
// where it lies, or downloaded into a folder of its own for each file, not
// its path (the working folder must not make a path too long that its
// target is not). A copy that is not the length the version's list records
// is no copy of the user's file. None, with the file listed as not
// restored, where it could not be had.
std::optional<RestoreRun::Stored> RestoreRun::fetchStored(const Entry& e, const std::string& name,
                                                         std::size_t& number) {
  const std::string source = m_reader->PathOf(name);
  storage::Fetched got;
  WhyNot why = m_reader->Fetch(
      name, [&] { return m_work + "/" + std::to_string(++number) + "/" + modGeneral::Basename(source); }, got);
  if (why.lasting) {
    listUnderCause(e.path, why);
    return std::nullopt;
  }
  if (why.failed()) {
    const std::size_t listed = m_failures.size();
    listFailure(e.path, std::move(why));
    markNotFound(listed);
    return std::nullopt;
  }
  Stored stored {got.path, got.downloaded, std::move(got.folder)};
  if (std::string differs = stages::lengthMismatch(m_listed, e.path, stored.path, got.length); !differs.empty()) {
    log("Fetched File Differs: " + source + " " + differs);
    if (stored.downloaded) fo::RemoveFile(stored.path);
    listFailure(e.path, differs);
    return std::nullopt;
  }
  return stored;
}

}  // namespace restore
