#include "engine/clsZipFiles.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "engine/modZip.h"
#include "foundation/ErrorIn.h"
#include "archive/ZipLib.h"
#include "platform/Checkpoint.h"

namespace {
const char* const kSeedName = "querty";
// The library's name list has 7001 slots, and the placeholder first name takes one.
const char* const kLimitText = "(The limit for zip files is 7000 compressed files)";
constexpr std::int32_t kNotInListError = static_cast<std::int32_t>(0x800407D2u);
}  // namespace

clsZipFiles::clsZipFiles() {
  m_names.emplace_back(kSeedName);
  m_keys.insert(kSeedName);
}

std::int32_t clsZipFiles::ZipFileCount() const {
  return m_names.empty() ? 0 : static_cast<std::int32_t>(m_names.size()) - 1;
}

void clsZipFiles::AddFile(const std::string& FileName) {
  guarded(
      "clsZipFiles.AddFile(FileName)", [&] { return Args {FileName}; },
      [&] {
        if (m_keys.insert(FileName).second) m_names.push_back(FileName);
      });
}

void clsZipFiles::AddFileAlone(const std::string& FileName) {
  if (m_keys.insert(FileName).second) m_names.push_back(FileName);
}

void clsZipFiles::RemoveFile(const std::string& FileName) {
  guarded(
      "clsZipFiles.RemoveFile(FileName)", [&] { return Args {FileName}; },
      [&] {
        if (m_keys.erase(FileName) == 0) Raise(kNotInListError, "File is not in Zip List", "ZipFileList::RemoveFile");
        m_names.erase(std::find(m_names.begin(), m_names.end(), FileName));
      });
}

std::int32_t clsZipFiles::MakeZipFile() {
  std::int32_t result = 0;
  m_lastReason = {};
  bool done = guarded("clsZipFiles.MakeZipFile()", NoArgs, [&] {
    if (m_names.size() > static_cast<size_t>(archive::ZipNameList::kSlots)) {
      // A failure of this archive, not a stop asked for: the program-wide
      // cancel stays down.
      m_lastReason = {.code = archive::zpresult::BadParams, .what = kLimitText, .path = m_zipFileName};
      result = archive::zpresult::BadParams;
      return;
    }
    // Only the slots in use: a one-file archive needs no 7001 empty names.
    const archive::ZipNameList list {std::vector<std::string>(m_names.begin(), m_names.end())};
    const auto argc = static_cast<std::int32_t>(m_names.size());
    result = modZip::CallZipDll(argc, m_zipFileName, list, 0, m_recurseFolders, m_updatingZip, 0, m_rootDirectory, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, m_printed, m_progress, m_zipFd, m_run);
  });
  // A failure inside never passes for a written archive.
  if (!done) return archive::zpresult::Internal;
  platform::Checkpoint("packed");
  return result;
}

std::int32_t clsZipFiles::MakeZipFileAlone() {
  m_lastReason = {};
  if (m_names.size() > static_cast<size_t>(archive::ZipNameList::kSlots)) {
    m_lastReason = {.code = archive::zpresult::BadParams, .what = kLimitText, .path = m_zipFileName};
    return archive::zpresult::BadParams;
  }
  try {
    const archive::ZipNameList list {std::vector<std::string>(m_names.begin(), m_names.end())};
    archive::ZipCallbacks callbacks;
    callbacks.Password = modZip::ZipPasswordCallback;
    callbacks.Comment = modZip::ZipCommentCallback;
    callbacks.Pause = m_run.pause;
    // Packed alone nothing else hears the archive's messages: its error is
    // kept as the reason, so a failure says why.
    std::string error;
    callbacks.Print = [&error](const char* buffer, unsigned long length) {
      const std::string_view text(buffer, length);
      if (text.rfind("zip error", 0) == 0) error.assign(text.substr(0, text.find_last_not_of("\r\n") + 1));
      return 0;
    };
    archive::ZipOptions options;
    options.RecurseFolders = m_recurseFolders;
    options.Update = m_updatingZip;
    options.RootFolder = m_rootDirectory;
    const std::int32_t r = archive::ZpArchiveAlone(static_cast<std::int32_t>(m_names.size()), m_zipFileName, m_zipFd,
                                                   list, callbacks, options);
    if (r != 0 && !error.empty()) m_lastReason = {.code = r, .what = error, .path = m_zipFileName};
    return r;
  } catch (const std::bad_alloc&) {
    // No memory for the names or the callbacks; any other fault is the
    // packing worker's own, told with its words where the worker is taken back.
    return archive::zpresult::Memory;
  }
}

std::string clsZipFiles::GetLastMessage() const { return m_printed; }
