/*
 * Writes and reads the run's list files and copies one over another. ListWriter opens its file at
 * construction and keeps the errno of the first failure from the open, any write, the flush or the
 * close. Close reports that failure. ListReader opens at construction and then hands out lines
 * without their ends until the file runs out. ReplaceListFile streams one list into an
 * AtomicWriter and commits only after a complete copy.
 */
#include "engine/RunLists.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

#include "platform/FileOps.h"

namespace engine {
namespace fo = platform::fileops;

ListWriter::ListWriter(std::string path) : m_path(std::move(path)) {
  // When fo::InjectedFault gives a nonzero errno for this path, that errno becomes the failure and
  // no file is opened.
  if (int e = fo::InjectedFault("write", m_path)) {
    m_error = e;
    return;
  }
  // O_NOFOLLOW refuses a symbolic link at the path, O_TRUNC empties an existing list, and a new
  // file gets mode 0600.
  int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    m_error = errno;
    return;
  }
  m_file = ::fdopen(fd, "wb");
  if (!m_file) {
    // No FILE owns the descriptor when fdopen fails, so it is closed here.
    m_error = errno;
    ::close(fd);
  }
}

ListWriter::~ListWriter() {
  if (m_file) std::fclose(m_file);
}

void ListWriter::Line(const std::string& text) {
  if (!m_file || m_error) return;
  // After the first failure every later line is dropped, so Error() keeps that first errno. A
  // write that leaves errno at 0 counts as EIO.
  if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size() || std::fwrite("\r\n", 1, 2, m_file) != 2)
    m_error = errno ? errno : EIO;
}

bool ListWriter::Close() {
  if (m_file) {
    if (std::fflush(m_file) != 0 && !m_error) m_error = errno ? errno : EIO;
    if (std::fclose(m_file) != 0 && !m_error) m_error = errno ? errno : EIO;
    m_file = nullptr;
  }
  return m_error == 0;
}

ListReader::ListReader(const std::string& path) {
  if ((m_err = fo::InjectedFault("read", path)) != 0) return;
  m_file = std::fopen(path.c_str(), "rbe");
  if (!m_file) m_err = errno;
}

ListReader::~ListReader() {
  if (m_file) std::fclose(m_file);
  std::free(m_buffer);
}

bool ListReader::Next(std::string& line) {
  if (!m_file) return false;
  ssize_t n = ::getline(&m_buffer, &m_capacity, m_file);
  if (n < 0) return false;
  size_t len = static_cast<size_t>(n);
  // LF is stripped first and then CR, so "a\r\n" and "a\n" both give "a". A last line with no end
  // is returned as it stands.
  if (len > 0 && m_buffer[len - 1] == '\n') --len;
  if (len > 0 && m_buffer[len - 1] == '\r') --len;
  line.assign(m_buffer, len);
  return true;
}

int ReplaceListFile(const std::string& from, const std::string& to) {
  if (int e = fo::InjectedFault("read", from)) return e;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  fo::AtomicWriter out;
  int e = out.Open(to, 0600);
  std::vector<char> buf(1 << 16);
  // The loop stops at the first read or write error and retries only reads cut short by EINTR.
  while (e == 0) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      e = errno;
      break;
    }
    if (n == 0) break;
    e = out.Write(buf.data(), static_cast<size_t>(n));
  }
  ::close(in);
  // Commit is reached only when every byte was read and written. Otherwise the first errno is
  // returned.
  if (e == 0) e = out.Commit();
  return e;
}

}  // namespace engine
