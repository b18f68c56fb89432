#include "engine/Destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include <algorithm>

#include "cipher/BfImage.h"
#include "cipher/modHEX.h"
#include "engine/FolderDestination.h"
#include "engine/FtpDestination.h"
#include "engine/MailDestination.h"
#include "engine/RunLists.h"
#include "engine/clsZipFiles.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/ScratchFile.h"
#include "platform/TextUtil.h"

namespace engine {
namespace fo = platform::fileops;
using namespace platform::fileops;

namespace {

constexpr const char* kCrLf = "\r\n";

// Packing and the cipher write under these short names and rename to the
// delivered name after: their own temporaries lengthen the name they write,
// which may already be as long as the file system allows.
constexpr const char* kPackingName = "packing.zip";
constexpr const char* kEncipheringName = "enciphering.bf";

// Why the source cannot be read now, or "" when it can: tells a file that
// vanished or turned unreadable during the run from a failure of the
// packing or the cipher in the run's own folder.
std::string whySourceUnreadable(const std::string& source) {
  int e = fo::InjectedFault("open", source);
  if (e == 0) {
    // Non-blocking: a FIFO put in the file's place must not hang the run.
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) e = errno;
    ::close(fd);
    if (e == 0 && !S_ISREG(st.st_mode)) return "not a regular file";
  }
  return e ? std::strerror(e) : std::string();
}

}  // namespace

std::unique_ptr<Destination> MakeDestination(DeliveryRun& run, int number) {
  if (number < 1 || number > kMaxDestinations) return nullptr;
  switch (run.Set().CurrentItem.Destinations[static_cast<size_t>(number)].Type) {
    case destFolder: return std::make_unique<FolderDestination>(run, number);
    case destFtp: return std::make_unique<FtpDestination>(run, number);
    case destEmail: return std::make_unique<MailDestination>(run, number);
    default: return nullptr;
  }
}

std::string UploadProgressText(std::int64_t bytesTransferred, std::int64_t fileSize) {
  if (fileSize != 0) {
    double percent = std::nearbyint(static_cast<double>(bytesTransferred) * 100.0 / static_cast<double>(fileSize));
    if (percent >= -32768 && percent <= 32767) return std::to_string(static_cast<int>(percent)) + "% Uploaded.";
  }
  return std::to_string(bytesTransferred) + " Bytes Uploaded";
}

std::string Destination::VersionLine(const BackupItem& /*item*/, const platform::DateTime& /*runStart*/) const {
  return {};
}

const DestinationInfo& Destination::info() const {
  return m_run.Set().CurrentItem.Destinations[static_cast<size_t>(m_number)];
}

FailedFile FailedFile::From(const platform::Failure& f, std::string shown) {
  return {f.code, f.what, std::move(shown), f.target && f.err ? std::strerror(f.err) : std::string()};
}

void Destination::recordFailure(FailedFile f) {
  f.path = platform::ShownText(f.path);
  const std::string text = "Error " + std::to_string(f.number) + " " + f.description;
  // The log keeps the system's word too: the number alone says less.
  m_run.Log("Could not copy: " + text + " File: " + f.path + (f.cause.empty() ? "" : " (" + f.cause + ")"));
  m_run.NoteCopyError(text + kCrLf + "File: " + f.path + kCrLf + kCrLf);
  m_failures.push_back(std::move(f));
}

std::string Destination::failureSummary(std::size_t failed, std::size_t total, const std::string& where) const {
  const FailedFile& first = m_failures.front();
  // A destination that takes nothing more (read-only, full) is named with
  // the cause; the file says where it stopped.
  if (!first.cause.empty() && !where.empty())
    return std::to_string(failed) + " of " + std::to_string(total) + " files could not be copied to " + where + ": " +
           first.cause + " (first: " + first.path + ")";
  return std::to_string(failed) + " of " + std::to_string(total) + " files could not be copied (first: Error " +
         std::to_string(first.number) + " " + first.description + " File: " + first.path + ")";
}

void Destination::startCounts(std::size_t files, std::int64_t bytes) {
  m_filesDone = 0;
  m_files = files;
  m_bytesDone = 0;
  m_bytes = std::max<std::int64_t>(0, bytes);
  m_run.State().SetCounts({0, m_files, 0, m_bytes});
}

void Destination::countFile(std::int64_t bytes) {
  ++m_filesDone;
  m_bytesDone += std::max<std::int64_t>(0, bytes);
  m_run.State().SetCounts({m_filesDone, m_files, m_bytesDone, m_bytes});
}

void Destination::countFile(const std::string& source) { countFile(FileLength(source)); }

void Destination::countPart(std::int64_t bytes) {
  m_run.State().SetCounts({m_filesDone, m_files, m_bytesDone + std::max<std::int64_t>(0, bytes), m_bytes});
}

std::string Destination::prepareFile(const std::string& source, const std::string& workFolder, std::string& name,
                                     FailedFile& failure, bool forUpload) {
  const BackupItem& item = m_run.Set().CurrentItem;
  std::string delivered = source;
  if (item.Compression != compressArchivePerFile && item.ProtectData != cipherBlowfish) return delivered;
  // A name as long as the file system allows has no room for what packing
  // and the cipher add: that one file cannot be stored, the others can.
  const std::string added = std::string(item.Compression == compressArchivePerFile ? ".zip" : "") +
                            (item.ProtectData == cipherBlowfish ? ".bf" : "");
  if (name.size() + added.size() > NAME_MAX) {
    failure = {
        kErrBadFileName, "Bad file name or number", source, {}, "the name is too long once " + added + " is added"};
    return {};
  }
  if (workFolder != m_workFolder) {
    if (int e = fo::MakeFolder(workFolder, 0700); e != 0 && e != EEXIST) {
      failure = {kErrPathFileAccess, "Path/File access error", source};
      return {};
    }
    m_workFolder = workFolder;
  }
  const bool cipher = item.ProtectData == cipherBlowfish;
  const std::string packing = JoinPath(workFolder, kPackingName);
  fo::ScratchFile plainZip;  // a packed file waiting for the cipher; never named
  if (item.Compression == compressArchivePerFile) {
    // An empty folder is packed as an archive holding its folder entry.
    const bool folder = IsFolderLine(source);
    struct stat st {};
    const int statErr = fo::Stat(source, st, true);
    if (folder && (statErr != 0 || !S_ISDIR(st.st_mode))) {
      failure = {kErrFileNotFound, "File not found", source, {}, statErr ? std::strerror(statErr) : "not a folder"};
      return {};
    }
    if (!folder && (statErr != 0 || !S_ISREG(st.st_mode))) {
      const std::string why = whySourceUnreadable(source);
      failure = {kErrFileNotFound, "File not found", source, {}, why.empty() ? "not a regular file" : why};
      return {};
    }
    const std::string zipPath = JoinPath(workFolder, name + ".zip");
    clsZipFiles zip;
    zip.UpdatingZip(false);
    if (cipher) {
      // The plain archive is the file's content: it lives only in an unnamed
      // file until the cipher has read it, so a kill leaves none of it.
      if (int e = plainZip.Open(workFolder)) {
        failure = {kErrPathFileAccess, "Path/File access error", source, std::strerror(e)};
        return {};
      }
      zip.ZipFileName(zipPath);
      zip.ZipFileDescriptor(plainZip.Descriptor());
    } else {
      m_prepared.push_back(packing);
      m_prepared.push_back(zipPath);
      zip.ZipFileName(packing);
    }
    m_run.Log((forUpload ? "Compressing " : "Zipping ") + source);
    zip.AddFile(source);
    if (std::int32_t r = zip.MakeZipFile(); r != 0) {
      failure = {r, "Could not zip the file", source, {}, folder ? std::string() : whySourceUnreadable(source)};
      return {};
    }
    if (int e = cipher ? 0 : fo::Rename(packing, zipPath)) {
      failure = {kErrPathFileAccess, "Path/File access error", source, std::strerror(e)};
      return {};
    }
    delivered = zipPath;
    name += ".zip";
  }
  const std::int64_t plainLength = plainZip.Descriptor() >= 0 ? plainZip.Length() : FileLength(delivered);
  if (cipher && plainLength >= static_cast<std::int64_t>(bfimage::kLimit)) {
    failure = {kErrPathFileAccess, "Path/File access error", source, {}, "too large to encipher (2 GiB or more)"};
    return {};
  }
  if (cipher) {
    m_run.Status(forUpload ? std::string("[Encrypting Files]") : std::string("[Encrypting Files]") + kCrLf + source);
    m_run.Pump();
    m_run.Log((forUpload ? "Encrypting " : "Encryting ") + delivered);
    const std::string bf = delivered == source ? JoinPath(workFolder, name + ".bf") : delivered + ".bf";
    const std::string enciphering = JoinPath(workFolder, kEncipheringName);
    m_prepared.push_back(enciphering);
    m_prepared.push_back(bf);
    const modHEX::Pump pump = [this] { m_run.Pump(); };
    const platform::Failure f =
        plainZip.Descriptor() >= 0
            ? modHEX::EncryptDescriptor(plainZip.Descriptor(), enciphering, item.BFPassword, pump)
            : modHEX::EncipherFile(delivered, enciphering, item.BFPassword, pump);
    if (f.failed()) {
      // Shown with the user's path, never the working copy's. A source
      // enciphered as it is and refused to the cipher is the file's own
      // failure, with the system's word for it. Anything else was met on a
      // working file, not at the destination: the log line names that file
      // and the system's word, the outcome the user's path and the number.
      failure = {f.code, f.what, source};
      if (delivered == source && !f.target)
        failure.unreadable = f.err ? std::string(std::strerror(f.err)) : whySourceUnreadable(source);
      else
        m_run.Log("Could not encrypt: " + f.Numbered() +
                  (f.path.empty() ? "" : " File: " + platform::ShownText(f.path)) +
                  (f.err ? " (" + std::string(std::strerror(f.err)) + ")" : ""));
      return {};
    }
    if (int e = fo::Rename(enciphering, bf)) {
      failure = {kErrPathFileAccess, "Path/File access error", source, std::strerror(e)};
      return {};
    }
    delivered = bf;
    name += ".bf";
  }
  if (forUpload) m_run.FileSize() = std::max<std::int64_t>(0, FileLength(delivered));
  return delivered;
}

void Destination::removePrepared(const std::string& workFolder) {
  fo::RemoveTree(workFolder);
  m_prepared.clear();
  if (workFolder == m_workFolder) m_workFolder.clear();
}

void Destination::dropPrepared() {
  for (const std::string& path : m_prepared) ::unlink(path.c_str());
  m_prepared.clear();
}

void Destination::noteFailure(const FailedFile& f) {
  if (f.unreadable.empty()) recordFailure(f);
  else m_run.NoteUnreadable(f.path, f.unreadable);
}

std::string Destination::deliverEachFile(const EachFile& how, const StoreFile& store) {
  ListReader list(m_run.Files().list);
  if (list.Failed()) return "Cannot read the file list: " + m_run.Files().list;
  if (how.keepPrepared) fo::MakeFolder(how.workFolder, 0700);
  std::string source;
  std::size_t number = 0;
  while (list.Next(source)) {
    // Between files nothing is open: the run's pause point.
    m_run.Pump();
    m_run.CheckCancel();
    if (source.empty() || source == " ") continue;
    if (IsFolderLine(source)) {
      if (how.folder && !how.folder(source)) break;
      continue;
    }
    const std::string work = how.keepPrepared ? how.workFolder + "/" + std::to_string(++number) : how.workFolder;
    std::string name = modGeneral::Basename(source);
    FailedFile failure;
    const std::string delivered = prepareFile(source, work, name, failure, how.forUpload);
    m_run.CheckCancel();
    Stored stored = Stored::No;
    if (!delivered.empty()) stored = store({source, delivered, name}, failure);
    if (!how.keepPrepared) dropPrepared();
    m_run.CheckCancel();
    if (stored == Stored::EndWalk) break;
    if (stored != Stored::Later) fileEnded(source, delivered == source, stored, std::move(failure));
    m_run.Pump();
  }
  return {};
}

void Destination::fileEnded(const std::string& source, bool storedAsIs, Stored stored, FailedFile failure) {
  if (stored == Stored::No) {
    // A source stored as it is, gone or unreadable now, failed for that:
    // it is missing from the version, not a fault of this destination.
    if (failure.unreadable.empty() && failure.cause.empty() && storedAsIs)
      failure.unreadable = whySourceUnreadable(source);
    noteFailure(failure);
  }
  countFile(source);
}

}  // namespace engine
