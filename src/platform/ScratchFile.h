#pragma once

#include <cstdint>
#include <string>

// Working data nobody may find after a crash: an archive that is enciphered
// before it is stored, a deciphered archive read once. The file has no name
// at any time a kill could leave it behind, so the kernel frees it with its
// last descriptor.
namespace platform::fileops {

class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // An unnamed file in `folder`, open for reading and writing, mode 0600:
  // O_TMPFILE, or where the file system makes no unnamed files, a mkstemp
  // file removed straight after it is opened. 0 or the errno. "tmpfile"
  // faults on the folder force the second way, "scratch" faults fail it.
  int Open(const std::string& folder);
  int Descriptor() const { return m_fd; }
  // Its size now, or -1.
  std::int64_t Length() const;
  void Close();

 private:
  int m_fd = -1;
};

}  // namespace platform::fileops
