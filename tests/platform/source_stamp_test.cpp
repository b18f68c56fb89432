// The stamp a reader takes of a source file at open, and what it calls a
// change once the file was read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "platform/SourceStamp.h"

namespace {

// What the file looks like after its read, as the reader's fstat would say.
struct After {
  const char* name;
  std::function<void(struct stat&)> change;
  bool unchanged;
};

TEST(SourceStamp, WhatCountsAsAChange) {
  const std::string path = testenv::MakeScratchFolder("stamp") + "/f";
  testenv::WriteFile(path, "twelve bytes");
  struct stat at {};
  ASSERT_EQ(::stat(path.c_str(), &at), 0);
  const platform::SourceStamp stamp = platform::SourceStamp::Of(at);
  const After cases[] = {
      {"as it was", [](struct stat&) {}, true},
      {"removed, its times not moved within the clock's tick", [](struct stat& st) { st.st_nlink = 0; }, false},
      {"grown", [](struct stat& st) { st.st_size += 1; }, false},
      {"written", [](struct stat& st) { st.st_mtim.tv_nsec ^= 1; }, false},
      {"its status changed", [](struct stat& st) { st.st_ctim.tv_nsec ^= 1; }, false},
      {"another file", [](struct stat& st) { st.st_ino += 1; }, false},
  };
  for (const After& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat now = at;
    c.change(now);
    EXPECT_EQ(stamp.Unchanged(now, 12), c.unchanged);
  }
  EXPECT_FALSE(stamp.Unchanged(at, 11)) << "fewer bytes read than its size";
}

// A file removed while it is open reads to its end, whole; the stamp still
// calls it a change.
TEST(SourceStamp, AFileRemovedWhileOpenIsAChange) {
  const std::string path = testenv::MakeScratchFolder("stamp") + "/f";
  testenv::WriteFile(path, "twelve bytes");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  platform::SourceStamp stamp;
  ASSERT_TRUE(platform::SourceStamp::OfDescriptor(fd, stamp));
  ASSERT_EQ(::unlink(path.c_str()), 0);
  char buf[32];
  EXPECT_EQ(::read(fd, buf, sizeof buf), 12);
  EXPECT_FALSE(stamp.UnchangedAt(fd, 12));
  ::close(fd);
}

}  // namespace
