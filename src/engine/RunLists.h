#pragma once

#include <cstdio>
#include <string>

// The run's list files: one path per line, each ended by CR LF, paths kept
// byte for byte. Readers also take LF-only line ends.
namespace engine {

// A line ending in "/" names an empty folder the version keeps (no file
// name ends so); every other line names a file.
inline bool IsFolderLine(const std::string& line) { return line.size() > 1 && line.back() == '/'; }

class ListWriter {
 public:
  // Opens (creates or empties) the file; check Failed() after.
  explicit ListWriter(std::string path);
  ~ListWriter();
  ListWriter(const ListWriter&) = delete;
  ListWriter& operator=(const ListWriter&) = delete;

  void Line(const std::string& text);
  // Flushes and closes; false when any write failed.
  bool Close();
  bool Failed() const { return m_error != 0; }
  int Error() const { return m_error; }  // the errno of the first failure
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  std::FILE* m_file = nullptr;
  int m_error = 0;
};

class ListReader {
 public:
  explicit ListReader(const std::string& path);
  ~ListReader();
  ListReader(const ListReader&) = delete;
  ListReader& operator=(const ListReader&) = delete;

  bool Failed() const { return m_file == nullptr; }
  // The errno the opening met; 0 when it opened.
  int Error() const { return m_err; }
  // The next line without its line end; false at the end.
  bool Next(std::string& line);

 private:
  std::FILE* m_file = nullptr;
  char* m_buffer = nullptr;
  size_t m_capacity = 0;
  int m_err = 0;
};

// Copies the list file `from` over `to` through a temporary beside `to`
// that is renamed over it only when complete. 0 or the errno.
int ReplaceListFile(const std::string& from, const std::string& to);

}  // namespace engine
