/*
 * Fills a CFileInfo from one statx call on its absolute path. It splits sizes into 32-bit halves
 * and maps the mode bits and a leading dot to attribute flags. Setting FullPathName normalises the
 * path and calls Refresh. The time and attribute setters change the file on disk and then call
 * Refresh, so the members follow the file. Refresh does not look up the type text or the icon: it
 * stores the path and the folder flag and clears two flags, and the first TypeName or hIcon call
 * then looks the value up and caches it.
 */
#include "foundation/CFileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <system_error>

#include <QMimeDatabase>
#include <QString>

#include "foundation/ErrorIn.h"
#include "foundation/FileIcon.h"

namespace {

// These reinterpret the bits rather than convert the value: 3,000,000,000 bytes gives a low half
// of -1,294,967,296 and a high half of 0.
std::int32_t lowHalf(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
std::int32_t highHalf(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32)); }

// A missing owner write bit alone makes the entry read-only, whatever group or others may do. The
// system, temporary and compressed bits are never set here.
std::int32_t attributesOf(const struct statx& sx, const std::string& name) {
  std::int32_t a = 0;
  if (!(sx.stx_mode & S_IWUSR)) a |= CFileInfo::kReadOnly;
  if (!name.empty() && name[0] == '.') a |= CFileInfo::kHidden;
  if (S_ISDIR(sx.stx_mode)) a |= CFileInfo::kDirectory;
  if (S_ISREG(sx.stx_mode)) a |= CFileInfo::kArchive;
  return a;
}

// Nanoseconds are dropped, so every time read here is whole seconds.
platform::DateTime localTime(const struct statx_timestamp& ts) {
  return platform::FromTimeT(static_cast<std::time_t>(ts.tv_sec));
}

// The type text a file manager would show, judged by the name only: reading
// the content could block on a FIFO and costs a read per source file.
std::string typeNameOf(const std::string& path, const std::string& extension) {
  static const QMimeDatabase db;
  const QMimeType type = db.mimeTypeForFile(QString::fromUtf8(path), QMimeDatabase::MatchExtension);
  if (type.isValid() && !type.isDefault()) {
    std::string comment = type.comment().trimmed().toUtf8().toStdString();
    if (!comment.empty()) return comment;
  }
  // With no usable type comment, extension "tar" gives "TAR File", and no extension gives "File"
  // after trimming.
  return QString::fromUtf8(extension).toUpper().append(QStringLiteral(" File")).trimmed().toUtf8().toStdString();
}

// With 1234567 there are 7 digits, so the lead group is 1 digit, and ",234" and ",567" follow.
std::string withThousands(long long n) {
  std::string digits = std::to_string(n);
  std::string out;
  const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits, 0, lead);
  for (std::size_t i = lead; i < digits.size(); i += 3) {
    out += ',';
    out.append(digits, i, 3);
  }
  return out;
}

}  // namespace

// The low half goes through uint32 so a negative value does not sign-extend over the high bits:
// low -1,294,967,296 with high 0 gives 3,000,000,000.
std::int64_t CFileInfo::FullFileSize() const {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(m_FileSizeHigh)) << 32) |
                                   static_cast<std::uint32_t>(m_FileSize));
}

void CFileInfo::FullPathName(const std::string& newVal) {
  guarded(
      "CFileInfo.FullPathName(newVal)", [&] { return Args {newVal}; },
      [&] {
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::absolute(newVal, ec);
        // An empty path, or a failure of absolute(), leaves every member as it was, the old path
        // included.
        if (ec || newVal.empty()) return;
        m_FullPathName = full.lexically_normal().string();
        Refresh();
      });
}

void CFileInfo::Refresh() {
  guarded("CFileInfo.Refresh", NoArgs, [&] {
    struct statx sx {};
    // Links are followed because no AT_SYMLINK_NOFOLLOW flag is passed. On failure only
    // m_fileExists changes, so the other members keep the previous entry's data.
    if (::statx(AT_FDCWD, m_FullPathName.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
      m_fileExists = false;
      return;
    }
    m_fileExists = true;
    // PathExists is set here and is never cleared, not even by a later miss.
    m_PathExists = true;
    m_FileSize = lowHalf(sx.stx_size);
    m_FileSizeHigh = highHalf(sx.stx_size);

    // The name is the last component; a folder given with a final "/" is
    // still named by the component before it.
    std::string path = m_FullPathName;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The trailing-slash loop stops at size 1 so that "/" survives. "/data/photos/" becomes
    // "/data/photos" and is named "photos".
    const auto slash = path.rfind('/');
    m_Filename = slash == std::string::npos ? path : path.substr(slash + 1);

    m_Attributes = attributesOf(sx, m_Filename);
    // stx_mask lacks STATX_BTIME where the file system keeps no birth time; the modification time
    // is used in its place.
    m_CreationTime = localTime((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime);
    m_LastAccessTime = localTime(sx.stx_atime);
    m_ModifyTime = localTime(sx.stx_mtime);

    if (slash != std::string::npos) {
      // ProperCasePath drops the final slash and this line adds it back: "/data/" comes back as
      // "/data" and is stored as "/data/".
      m_FilePath = ProperCasePath(path.substr(0, slash + 1));
      if (m_FilePath.empty() || m_FilePath.back() != '/') m_FilePath += '/';
    }
    // The path is rebuilt from its parts, so a folder given with a final "/" no longer has one
    // here.
    m_FullPathName = m_FilePath + m_Filename;

    const auto dot = m_Filename.rfind('.');
    // The extension is whatever follows the last dot: "a.tar.gz" gives "gz", and ".bashrc" gives
    // "bashrc".
    m_FileExtension = dot == std::string::npos ? std::string() : m_Filename.substr(dot + 1);

    m_ShortName = m_Filename;
    m_ShortPathName = m_FullPathName;
    m_ShortPath = m_ShortPathName.substr(0, m_ShortPathName.size() - m_ShortName.size());

    // stx_blocks counts 512-byte units whatever the file system's block size, so a sparse file can
    // show less than its size.
    const std::uint64_t onDisk = static_cast<std::uint64_t>(sx.stx_blocks) * 512u;
    m_CompressedFileSize = lowHalf(onDisk);
    m_CompressedFileSizeHigh = highHalf(onDisk);

    m_DisplayName = m_Filename;
    m_kindPath = m_FullPathName;
    m_kindFolder = S_ISDIR(sx.stx_mode);
    // Clearing both flags makes the next TypeName or hIcon call look up again, for this entry.
    m_typeRead = false;
    m_iconRead = false;
  });
}

const std::string& CFileInfo::TypeName() const {
  if (!m_typeRead) {
    m_TypeName = typeNameOf(m_kindPath, m_FileExtension);
    m_typeRead = true;
  }
  return m_TypeName;
}

const QIcon& CFileInfo::hIcon() const {
  if (!m_iconRead) {
    m_hIcon = FileIconOf(m_kindPath, m_kindFolder);
    m_iconRead = true;
  }
  return m_hIcon;
}

// Linux names keep the case they were written in, so the folder's stored
// form is the path itself, provided it is a folder at all.
std::string CFileInfo::ProperCasePath(const std::string& PathIn) const {
  std::string path = PathIn;
  if (path == "/") return path;
  if (!path.empty() && path.back() == '/') path.pop_back();
  // A name with no slash is returned as it is, without asking the disk.
  if (path.find('/') == std::string::npos) return path;
  std::error_code ec;
  // A path that is not a folder, or that cannot be checked, gives an empty string.
  return std::filesystem::is_directory(path, ec) ? path : std::string();
}

void CFileInfo::CreationTime(const platform::DateTime& newVal) {
  guarded(
      "CFileInfo.CreationTime(newVal)", [&] { return Args {newVal}; },
      [&] {
        // SetTime rejects 0, so this setter neither changes the file nor refreshes.
        if (SetTime(newVal, 0)) Refresh();
      });
}

void CFileInfo::LastAccessTime(const platform::DateTime& newVal) {
  guarded(
      "CFileInfo.LastAccessTime(newVal)", [&] { return Args {newVal}; },
      [&] {
        if (SetTime(newVal, 1)) Refresh();
      });
}

void CFileInfo::ModifyTime(const platform::DateTime& newVal) {
  guarded(
      "CFileInfo.ModifyTime(newVal)", [&] { return Args {newVal}; },
      [&] {
        if (SetTime(newVal, 2)) Refresh();
      });
}

void CFileInfo::Attributes(std::int32_t newVal) {
  guarded(
      "CFileInfo.Attributes(newVal)", [&] { return Args {newVal}; },
      [&] {
        // SetAttr acts only on the read-only bit, and Refresh then reads the real bits back.
        // Asking for hidden or system therefore leaves them as the file system shows them.
        if (newVal == m_Attributes) return;
        if (SetAttr(newVal)) Refresh();
      });
}

void CFileInfo::setBit(std::int32_t bit, bool value) {
  Attributes(value ? (m_Attributes | bit) : (m_Attributes & ~bit));
}

bool CFileInfo::SetAttr(std::int32_t NewAttr) {
  if (!m_fileExists) return false;
  struct stat st {};
  if (::stat(m_FullPathName.c_str(), &st) != 0) return false;
  // The special bits are kept. Read-only removes all three write bits (0664 becomes 0444), and
  // clearing it restores only the owner's (0444 becomes 0644).
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = (NewAttr & kReadOnly) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  // An unchanged mode still counts as success, so the caller refreshes anyway.
  if (wanted == mode) return true;
  return ::chmod(m_FullPathName.c_str(), wanted) == 0;
}

bool CFileInfo::SetTime(const platform::DateTime& NewTime, std::int32_t WhichTime) {
  if (!m_fileExists) return false;
  if (WhichTime != 1 && WhichTime != 2) return false;  // 0: Linux keeps no settable creation time
  // Index 0 is the access time and index 1 the modification time; UTIME_OMIT leaves the slot that
  // is not being set untouched.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = times[0];
  struct timespec& target = times[WhichTime == 1 ? 0 : 1];
  target.tv_sec = platform::ToTimeT(NewTime);
  target.tv_nsec = 0;
  return ::utimensat(AT_FDCWD, m_FullPathName.c_str(), times, 0) == 0;
}

std::string CFileInfo::FormatFileDate(const platform::DateTime& dt) const {
  return platform::FormatDate(dt) + " " + platform::FormatTime(dt);
}

std::string CFileInfo::FormatFileSize(double Size) const {
  std::string result;
  guarded(
      "CFileInfo.FormatFileSize(Size)", [&] { return Args {Size}; },
      [&] {
        // Anything below 1024 bytes, zero included, reads "1.0 KB".
        if (Size < 1024) {
          result = "1.0 KB";
          return;
        }
        const double kb = Size / 1024;
        if (kb < 100) {
          // std::round goes half away from zero, as the display does.
          const auto tenths = static_cast<long long>(std::round(kb * 10));
          result = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " KB";
        } else if (kb < 10000000) {
          // 1,264,640 bytes is 1235 KB and reads "1,235 KB". From 10,000,000 KB on, neither branch
          // runs and the result stays empty.
          result = withThousands(std::llround(kb)) + " KB";
        }
      });
  return result;
}
