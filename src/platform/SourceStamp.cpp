#include "platform/SourceStamp.h"

namespace platform {

namespace {
bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
}  // namespace

SourceStamp SourceStamp::Of(const struct stat& st) {
  SourceStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

bool SourceStamp::OfDescriptor(int fd, SourceStamp& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  out = Of(st);
  return true;
}

bool SourceStamp::Unchanged(const struct stat& now, std::uint64_t bytesRead) const {
  // A file removed while it was read keeps its bytes for the reader, and its
  // status-change time may not move within the clock's coarse tick: that it
  // has no name left is what tells.
  return now.st_nlink > 0 && now.st_dev == dev && now.st_ino == ino && now.st_size == size && SameTime(now.st_mtim, mtime) &&
         SameTime(now.st_ctim, ctime) && size >= 0 && bytesRead == static_cast<std::uint64_t>(size);
}

bool SourceStamp::UnchangedAt(int fd, std::uint64_t bytesRead) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return Unchanged(st, bytesRead);
}

namespace fileops {
namespace {
constexpr const char* kChangedText = "changed while it was read";
}  // namespace

Failure ChangedWhileRead(std::string path) {
  return {kErrPathFileAccess, kChangedText, std::move(path)};
}

bool IsChangedWhileRead(const Failure& f) {
  return f.code == kErrPathFileAccess && !f.target && f.err == 0 && f.what == kChangedText;
}
}  // namespace fileops

}  // namespace platform
