#pragma once

#include <cstdint>
#include <string>

#include <QIcon>

#include "platform/Clock.h"

// What the file system says about one file or folder, read when FullPathName
// is set. Paths are taken literally ("*" and "?" are legal in names) and
// links are followed. A path that names nothing sets fileExists False and
// leaves every other member as it was: use a fresh object per path when a
// miss must not show the previous file's data.
//
// Attribute bits: 0x1 read-only (no owner write permission), 0x2 hidden (a
// name starting with "."), 0x10 folder, 0x20 archive (a regular file).
// Linux has no short names: they equal the long ones. Times are local, whole
// seconds; the creation time is the birth time where the file system keeps
// one, else the modification time.
class CFileInfo {
 public:
  static constexpr std::int32_t kReadOnly = 0x1;
  static constexpr std::int32_t kHidden = 0x2;
  static constexpr std::int32_t kSystem = 0x4;
  static constexpr std::int32_t kDirectory = 0x10;
  static constexpr std::int32_t kArchive = 0x20;
  static constexpr std::int32_t kTemporary = 0x100;
  static constexpr std::int32_t kCompressed = 0x800;

  CFileInfo() = default;

  // Makes the path absolute (lexically: "a/../b" is "b") and reads the entry.
  // An empty path changes nothing.
  void FullPathName(const std::string& newVal);
  const std::string& FullPathName() const { return m_FullPathName; }
  const std::string& Filename() const { return m_Filename; }
  const std::string& FilePath() const { return m_FilePath; }  // ends in "/"
  const std::string& FileExtension() const { return m_FileExtension; }
  const std::string& ShortPathName() const { return m_ShortPathName; }
  const std::string& ShortName() const { return m_ShortName; }
  const std::string& ShortPath() const { return m_ShortPath; }
  const std::string& DisplayName() const { return m_DisplayName; }
  // Looked up (by the name) when first asked after the entry was read.
  const std::string& TypeName() const;
  bool fileExists() const { return m_fileExists; }
  bool PathExists() const { return m_PathExists; }

  // The size in two 32-bit halves; the low half of 2 GB and more reads
  // negative. FullFileSize puts the halves back together.
  std::int32_t FileSize() const { return m_FileSize; }
  std::int32_t FileSizeHigh() const { return m_FileSizeHigh; }
  std::int64_t FullFileSize() const;
  // The space the file takes on disk (allocated blocks), in the same halves.
  std::int32_t CompressedFileSize() const { return m_CompressedFileSize; }
  std::int32_t CompressedFileSizeHigh() const { return m_CompressedFileSizeHigh; }

  // Setting a time changes it on disk and reads the entry again. Linux
  // cannot set a creation time: that setter changes nothing.
  const platform::DateTime& CreationTime() const { return m_CreationTime; }
  void CreationTime(const platform::DateTime& newVal);
  const platform::DateTime& LastAccessTime() const { return m_LastAccessTime; }
  void LastAccessTime(const platform::DateTime& newVal);
  const platform::DateTime& ModifyTime() const { return m_ModifyTime; }
  void ModifyTime(const platform::DateTime& newVal);

  // Only the read-only bit can be changed: it clears every write permission,
  // and clearing it gives the owner write permission back.
  std::int32_t Attributes() const { return m_Attributes; }
  void Attributes(std::int32_t newVal);
  bool attrReadOnly() const { return m_Attributes & kReadOnly; }
  void attrReadOnly(bool value) { setBit(kReadOnly, value); }
  bool attrHidden() const { return m_Attributes & kHidden; }
  void attrHidden(bool value) { setBit(kHidden, value); }
  bool attrSystem() const { return m_Attributes & kSystem; }
  void attrSystem(bool value) { setBit(kSystem, value); }
  bool attrArchive() const { return m_Attributes & kArchive; }
  void attrArchive(bool value) { setBit(kArchive, value); }
  bool attrTemporary() const { return m_Attributes & kTemporary; }
  void attrTemporary(bool) {}
  bool attrCompressed() const { return m_Attributes & kCompressed; }
  void attrCompressed(bool) {}

  // The desktop's icon of the entry, looked up when first asked after the
  // entry was read; null before the first hit.
  const QIcon& hIcon() const;

  // Reads everything again for FullPathName.
  void Refresh();

  // "yyyy-mm-dd hh:mm:ss".
  std::string FormatFileDate(const platform::DateTime& dt) const;
  // A size in bytes as kilobytes: "1.0 KB" below 1024 bytes, one decimal below
  // 100 KB, then whole kilobytes with thousands separators ("1,235 KB");
  // empty from 10,000,000 KB on.
  std::string FormatFileSize(double Size) const;

 private:
  void setBit(std::int32_t bit, bool value);
  bool SetAttr(std::int32_t NewAttr);
  bool SetTime(const platform::DateTime& NewTime, std::int32_t WhichTime);
  std::string ProperCasePath(const std::string& PathIn) const;

  std::string m_FullPathName;
  std::string m_Filename;
  std::string m_FilePath;
  std::string m_FileExtension;
  std::string m_ShortPathName;
  std::string m_ShortName;
  std::string m_ShortPath;
  std::string m_DisplayName;
  // The type text and the icon need the desktop's databases, which a run
  // reading sizes and dates has no use for: they are looked up on demand,
  // for the entry as the last hit read it.
  mutable std::string m_TypeName;
  mutable bool m_typeRead = true;
  mutable bool m_iconRead = true;
  std::string m_kindPath;
  bool m_kindFolder = false;
  bool m_fileExists = false;
  bool m_PathExists = false;
  std::int32_t m_FileSize = 0;
  std::int32_t m_FileSizeHigh = 0;
  std::int32_t m_CompressedFileSize = 0;
  std::int32_t m_CompressedFileSizeHigh = 0;
  platform::DateTime m_CreationTime;
  platform::DateTime m_LastAccessTime;
  platform::DateTime m_ModifyTime;
  std::int32_t m_Attributes = 0;
  mutable QIcon m_hIcon;
};
