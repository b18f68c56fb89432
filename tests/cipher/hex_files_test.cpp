// The archive cipher over files: streaming against the in-memory form, the
// temporary-and-rename replacement, refusals, and a source that changes
// while it is read.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/BfImage.h"
#include "cipher/PieceRelay.h"
#include "cipher/bf_test_support.h"
#include "common/file_size_limit.h"
#include "common/fs_helpers.h"
#include "common/testenv.h"
#include "common/threads.h"
#include "cipher/modHEX.h"
#include "platform/FileOps.h"

namespace {

using bftest::Bytes;
using bftest::FixedHeader;
using bftest::Raised;
using bftest::Text;

// Sizes whose images end just before, on and just after the 64 KiB pump
// step and the 1 MiB read buffer; one size a case, so CTest runs them side
// by side.
class HexStreaming : public testing::TestWithParam<std::size_t> {};

constexpr std::size_t kKiB64 = 65536, kMiB = 1048576;

TEST_P(HexStreaming, FileFormMatchesTheByteForm) {
  const std::string dir = testenv::MakeScratchFolder("stream");
  FixedHeader fixed(0x7FFFFFFFu, 0);
  const std::size_t n = GetParam();
  const std::string data = bftest::Pattern(n, static_cast<std::uint32_t>(n));
  testenv::WriteFile(dir + "/src", data);
  std::vector<std::uint8_t> bytes = Bytes(data);
  modHEX::EncryptByte(bytes, "stream");
  modHEX::EncryptFile(dir + "/src", dir + "/src.bf", "stream");
  ASSERT_EQ(testenv::ReadFile(dir + "/src.bf"), Text(bytes)) << n;
  modHEX::DecryptFile(dir + "/src.bf", dir + "/back", "stream");
  ASSERT_EQ(testenv::ReadFile(dir + "/back"), data) << n;
  modHEX::DecryptByte(bytes, "stream");
  ASSERT_EQ(Text(bytes), data) << n;
}

INSTANTIATE_TEST_SUITE_P(, HexStreaming,
                         testing::Values(kKiB64 - 20, kKiB64 - 12, kKiB64 - 11, kMiB - 20, kMiB - 13, kMiB - 12,
                                         kMiB - 11, kMiB - 5, kMiB + 4, 2 * kMiB - 12, 2 * kMiB + 1, 3 * kMiB + 333),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return "bytes" + std::to_string(info.param);
                         });

TEST(HexFiles, SourceMayBeTheDestination) {
  const std::string dir = testenv::MakeScratchFolder("same");
  const std::string data = bftest::Pattern(1500000, 9);
  testenv::WriteFile(dir + "/f", data);
  modHEX::EncryptFile(dir + "/f", dir + "/f", "same");
  EXPECT_EQ(testenv::ReadFile(dir + "/f").size(), bfimage::ImageSize(data.size()));
  modHEX::DecryptFile(dir + "/f", dir + "/f", "same");
  EXPECT_EQ(testenv::ReadFile(dir + "/f"), data);
  EXPECT_EQ(testfs::NamesIn(dir), std::vector<std::string> {"f"});
}

// The .bf file carries its source's mode and time, whatever the umask, and
// deciphering gives them back: a private file stays private.
TEST(HexFiles, TheImageCarriesTheSourcesModeAndTime) {
  struct Case {
    mode_t mode;
    time_t mtime;
  } cases[] = {
      {0600, 1700000001},  // an odd second
      {0750, 157766400},   // 1975
      {0444, 4431067201},  // 2110
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.mtime));
    const std::string dir = testenv::MakeScratchFolder("mode");
    testenv::WriteFile(dir + "/src", "x");
    ASSERT_EQ(::chmod((dir + "/src").c_str(), c.mode), 0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {c.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/src").c_str(), times, 0), 0);
    const mode_t old = ::umask(077);
    modHEX::EncryptFile(dir + "/src", dir + "/src.bf", "mode");
    modHEX::DecryptFile(dir + "/src.bf", dir + "/back", "mode");
    ::umask(old);
    for (const char* name : {"/src.bf", "/back"}) {
      struct stat st {};
      ASSERT_EQ(::stat((dir + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode) << name;
      EXPECT_EQ(st.st_mtime, c.mtime) << name;
    }
    EXPECT_EQ(testenv::ReadFile(dir + "/back"), "x");
  }
}

// Whatever fails on the way, the old destination stays byte for byte and no
// temporary is left beside it.
TEST(HexFiles, FailuresKeepTheOldDestination) {
  struct Case {
    const char* name;
    bool encipher;
    const char* faultOp;  // injected file fault, or nullptr
    bool pumpThrows;
  };
  const Case cases[] = {
      {"write fault, enciphering", true, "write", false},    {"rename fault, enciphering", true, "rename", false},
      {"pump throws, enciphering", true, nullptr, true},     {"write fault, deciphering", false, "write", false},
      {"rename fault, deciphering", false, "rename", false}, {"pump throws, deciphering", false, nullptr, true},
  };
  for (const auto& c : cases) {
    const std::string dir = testenv::MakeScratchFolder("fail");
    const std::string data = bftest::Pattern(300000, 4);
    testenv::WriteFile(dir + "/src", data);
    modHEX::EncryptFile(dir + "/src", dir + "/src.bf", "pw");
    const std::string from = dir + (c.encipher ? "/src" : "/src.bf");
    const std::string to = dir + "/dest";
    testenv::WriteFile(to, "the old destination");
    if (c.faultOp) platform::fileops::InjectFault(c.faultOp, to, EIO);
    int pumps = 0;
    modHEX::Pump pump = [&] {
      if (c.pumpThrows && ++pumps == 2) throw std::runtime_error("stopped");
    };
    bool failed = false;
    try {
      if (c.encipher) modHEX::EncryptFile(from, to, "pw", pump);
      else modHEX::DecryptFile(from, to, "pw", pump);
    } catch (const AppError& e) {
      failed = true;
      EXPECT_EQ(e.number, 75) << c.name;
    } catch (const std::runtime_error&) {
      failed = c.pumpThrows;
    }
    platform::fileops::ClearFaults();
    EXPECT_TRUE(failed) << c.name;
    EXPECT_EQ(testenv::ReadFile(to), "the old destination") << c.name;
    EXPECT_EQ(testfs::NamesIn(dir), (std::vector<std::string> {"dest", "src", "src.bf"})) << c.name;
  }
}

// The failure value names the file it was met on, the side and the errno:
// the source for what was read, the destination for what was written; the
// old destination stays either way.
TEST(HexFiles, FailuresNameTheFileTheyWereMetOn) {
  const std::string dir = testenv::MakeScratchFolder("named");
  testenv::WriteFile(dir + "/src", bftest::Pattern(200000, 9));
  modHEX::EncryptFile(dir + "/src", dir + "/src.bf", "pw");
  const std::string dest = dir + "/dest";
  struct Case {
    const char* name;
    bool encipher;
    std::string from;
    const char* key;
    const char* faultOp;  // injected on the failing path, or nullptr
    int fault;
    std::int32_t code;
    std::string path;  // the failure's
    int err;
    bool target;
  } cases[] = {
      {"source read refused", true, dir + "/src", "pw", "read", EACCES, 70, dir + "/src", EACCES, false},
      {"image read refused", false, dir + "/src.bf", "pw", "read", EIO, 75, dir + "/src.bf", EIO, false},
      {"source missing", true, dir + "/none", "pw", nullptr, 0, 53, dir + "/none", ENOENT, false},
      {".bf written to a full disk", true, dir + "/src", "pw", "write", ENOSPC, 61, dest, ENOSPC, true},
      {"plaintext written to a full disk", false, dir + "/src.bf", "pw", "write", ENOSPC, 61, dest, ENOSPC, true},
      {"rename refused", false, dir + "/src.bf", "pw", "rename", EPERM, 70, dest, EPERM, true},
      {"no password", true, dir + "/src", "", nullptr, 0, bfimage::kObjectError, dir + "/src", 0, false},
      {"wrong password", false, dir + "/src.bf", "other", nullptr, 0, bfimage::kObjectError, dir + "/src.bf", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::WriteFile(dest, "the old destination");
    if (c.faultOp) platform::fileops::InjectFault(c.faultOp, c.path, c.fault);
    const platform::Failure f =
        c.encipher ? modHEX::EncipherFile(c.from, dest, c.key) : modHEX::DecipherFile(c.from, dest, c.key);
    platform::fileops::ClearFaults();
    EXPECT_EQ(f.code, c.code) << f.what;
    EXPECT_EQ(f.path, c.path);
    EXPECT_EQ(f.err, c.err);
    EXPECT_EQ(f.target, c.target);
    EXPECT_EQ(testenv::ReadFile(dest), "the old destination");
    EXPECT_EQ(testfs::NamesIn(dir), (std::vector<std::string> {"dest", "src", "src.bf"}));
  }
}

TEST(HexFiles, EmptySourceMakesASixteenByteFile) {
  const std::string dir = testenv::MakeScratchFolder("empty");
  testenv::WriteFile(dir + "/empty", "");
  modHEX::EncryptFile(dir + "/empty", dir + "/empty.bf", "pw");
  EXPECT_EQ(testenv::ReadFile(dir + "/empty.bf").size(), 16u);
  testenv::WriteFile(dir + "/back", "stale");
  modHEX::DecryptFile(dir + "/empty.bf", dir + "/back", "pw");
  EXPECT_EQ(testenv::ReadFile(dir + "/back"), "");
}

TEST(HexFiles, MissingSourceIsFileNotFound) {
  const std::string dir = testenv::MakeScratchFolder("missing");
  testenv::WriteFile(dir + "/stale.bf", "stale");
  for (bool encipher : {true, false}) {
    AppError e = Raised([&] {
      if (encipher) modHEX::EncryptFile(dir + "/nothing", dir + "/stale.bf", "pw");
      else modHEX::DecryptFile(dir + "/nothing", dir + "/stale.bf", "pw");
    });
    EXPECT_EQ(e.number, 53);
    EXPECT_EQ(e.description, "File not found");
    EXPECT_EQ(testenv::ReadFile(dir + "/stale.bf"), "stale");
  }
  EXPECT_EQ(testfs::NamesIn(dir), std::vector<std::string> {"stale.bf"});
}

TEST(HexFiles, SourcesOfTwoGibibytesAreRefused) {
  const std::string dir = testenv::MakeScratchFolder("large");
  const std::string big = dir + "/big";
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 1LL << 31), 0);  // sparse: no disk space used
  ::close(fd);
  testenv::WriteFile(dir + "/big.bf", "old");
  int pumps = 0;
  AppError e = Raised([&] { modHEX::EncryptFile(big, dir + "/big.bf", "pw", [&] { ++pumps; }); });
  EXPECT_EQ(e.number, bfimage::kObjectError);
  EXPECT_EQ(e.description, "File too large to encipher (2 GiB or more)");
  EXPECT_EQ(pumps, 0);
  EXPECT_EQ(testenv::ReadFile(dir + "/big.bf"), "old");
  EXPECT_EQ(testfs::NamesIn(dir), (std::vector<std::string> {"big", "big.bf"}));
}

// N is the size at open: bytes added while reading are not taken, and a
// source that ends sooner is an error that writes nothing.
TEST(HexFiles, SourceChangingWhileRead) {
  const std::string dir = testenv::MakeScratchFolder("changing");
  const std::string data = bftest::Pattern(3 * 1048576, 6);
  testenv::WriteFile(dir + "/src", data);

  // Changed once: read once more, as it is then.
  int pumps = 0;
  modHEX::EncryptFile(dir + "/src", dir + "/grown.bf", "pw", [&] {
    if (++pumps == 1) platform::fileops::Append(dir + "/src", "appended while reading");
  });
  modHEX::DecryptFile(dir + "/grown.bf", dir + "/grown", "pw");
  EXPECT_EQ(testenv::ReadFile(dir + "/grown"), data + "appended while reading");

  testenv::WriteFile(dir + "/src", data);
  pumps = 0;
  modHEX::EncryptFile(dir + "/src", dir + "/cut.bf", "pw", [&] {
    if (++pumps == 1) {
      ASSERT_EQ(::truncate((dir + "/src").c_str(), 1048576), 0);
    }
  });
  modHEX::DecryptFile(dir + "/cut.bf", dir + "/cut", "pw");
  EXPECT_EQ(testenv::ReadFile(dir + "/cut"), data.substr(0, 1048576));

  // Changed again while read again: it fails, the old file stays.
  for (bool grow : {true, false}) {
    SCOPED_TRACE(grow ? "growing" : "shrinking");
    testenv::WriteFile(dir + "/src", data);
    testenv::WriteFile(dir + "/short.bf", "old");
    AppError e = Raised([&] {
      modHEX::EncryptFile(dir + "/src", dir + "/short.bf", "pw", [&] {
        if (grow) platform::fileops::Append(dir + "/src", "more");
        else ASSERT_EQ(::truncate((dir + "/src").c_str(), testenv::ReadFile(dir + "/src").size() - 1), 0);
      });
    });
    EXPECT_EQ(e.number, 75);
    EXPECT_NE(e.description.find("changed while it was read"), std::string::npos) << e.description;
    EXPECT_EQ(testenv::ReadFile(dir + "/short.bf"), "old");
  }
  EXPECT_EQ(testfs::NamesIn(dir),
            (std::vector<std::string> {"cut", "cut.bf", "grown", "grown.bf", "short.bf", "src"}));
}

// The pump runs every 64 KiB; a second transform started from it works and
// leaves the one in progress undisturbed.
TEST(HexFiles, TransformStartedFromThePump) {
  const std::string dir = testenv::MakeScratchFolder("nested");
  const std::string outer = bftest::Pattern(640 * 1024 - 12, 1), inner = bftest::Pattern(100000, 2);
  testenv::WriteFile(dir + "/outer", outer);
  testenv::WriteFile(dir + "/inner", inner);
  int pumps = 0;
  modHEX::Pump pump = [&] {
    if (++pumps != 3) return;
    modHEX::EncryptFile(dir + "/inner", dir + "/inner.bf", "inner key");
    modHEX::DecryptFile(dir + "/inner.bf", dir + "/inner.back", "inner key");
  };
  modHEX::EncryptFile(dir + "/outer", dir + "/outer.bf", "outer key", pump);
  EXPECT_EQ(pumps, 10);
  EXPECT_EQ(testenv::ReadFile(dir + "/inner.back"), inner);
  pumps = 0;
  modHEX::DecryptFile(dir + "/outer.bf", dir + "/outer.back", "outer key", pump);
  EXPECT_EQ(pumps, 10);
  EXPECT_EQ(testenv::ReadFile(dir + "/outer.back"), outer);
}

// Reading and writing run on one reader and one writer thread for the whole
// file, beside the caller's own, and neither outlives the call however it
// ends: done, stopped from the pump, a source that ends sooner, a full disk.
TEST(HexFiles, OneReaderAndOneWriterThatEndWithTheCall) {
  const std::string dir = testenv::MakeScratchFolder("relay");
  FixedHeader fixed;
  // More than three of deciphering's 4 MiB pieces, so that the reader is
  // still at work at the first pump.
  const std::string data = bftest::Pattern(12 * 1048576 + 1, 8);
  testenv::WriteFile(dir + "/plain", data);
  modHEX::EncryptFile(dir + "/plain", dir + "/image", "relay");
  const std::string image = testenv::ReadFile(dir + "/image");
  enum class End { Done, PumpThrows, SourceEndsSooner, DiskFull };
  struct Case {
    const char* name;
    bool encipher;
    End end;
  } cases[] = {
      {"enciphering, done", true, End::Done},
      {"enciphering, pump throws", true, End::PumpThrows},
      {"enciphering, source ends sooner", true, End::SourceEndsSooner},
      {"enciphering, disk full", true, End::DiskFull},
      {"deciphering, done", false, End::Done},
      {"deciphering, pump throws", false, End::PumpThrows},
      {"deciphering, source ends sooner", false, End::SourceEndsSooner},
      {"deciphering, disk full", false, End::DiskFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = dir + "/from", to = dir + "/to";
    testenv::WriteFile(from, c.encipher ? data : image);
    int pumps = 0, atFirstPump = -1, most = 0;
    modHEX::Pump pump = [&] {
      const int running = testthreads::WorkersRunning();
      if (++pumps == 1) atFirstPump = running;
      most = std::max(most, running);
      if (pumps == 1 && c.end == End::SourceEndsSooner) {
        ASSERT_EQ(::truncate(from.c_str(), 1048576), 0);
      }
      if (pumps == 2 && c.end == End::PumpThrows) throw std::runtime_error("stopped");
    };
    int number = 0;
    bool stopped = false;
    try {
      std::optional<testenv::FileSizeLimit> limit;
      if (c.end == End::DiskFull) limit.emplace(2 * 1048576);
      if (c.encipher) modHEX::EncryptFile(from, to, "relay", pump);
      else modHEX::DecryptFile(from, to, "relay", pump);
    } catch (const AppError& e) {
      number = e.number;
    } catch (const std::runtime_error&) {
      stopped = true;
    }
    EXPECT_EQ(atFirstPump, 2);
    EXPECT_EQ(most, 2);
    EXPECT_EQ(testthreads::WorkersRunning(), 0);
    switch (c.end) {
      case End::Done:
        EXPECT_EQ(number, 0);
        EXPECT_TRUE(testenv::ReadFile(to) == (c.encipher ? image : data));
        break;
      case End::PumpThrows: EXPECT_TRUE(stopped); break;
      // A source to encipher is read once more, as it is then.
      case End::SourceEndsSooner: EXPECT_EQ(number, c.encipher ? 0 : 62); break;
      case End::DiskFull: EXPECT_EQ(number, 75); break;
    }
    if (c.end == End::SourceEndsSooner && c.encipher) {
      modHEX::DecryptFile(to, dir + "/back", "relay");
      EXPECT_TRUE(testenv::ReadFile(dir + "/back") == data.substr(0, 1048576));
      platform::fileops::RemoveFile(dir + "/back");
    } else if (c.end != End::Done) {
      EXPECT_EQ(testfs::NamesIn(dir), (std::vector<std::string> {"from", "image", "plain"}));
    }
    platform::fileops::RemoveFile(to);
  }
}

// A writer that fails while the caller has already taken every piece the
// free buffers allow ends the caller's wait for the next piece with the
// writer's failure instead of leaving it waiting for a buffer that is never
// written out: a file failure comes back from Finish, an exception is raised.
TEST(HexFiles, AFailedWriterEndsTheWaitForTheNextPiece) {
  for (bool raises : {false, true}) {
    SCOPED_TRACE(raises ? "writer raises" : "writer fails");
    std::atomic<bool> threeHandedOver {false};
    bfimage::PieceRelay relay(
        8 * 16, 16,
        [](std::uint8_t* data, std::size_t size, std::uint64_t) {
          std::fill(data, data + size, 1);
          return platform::Failure {};
        },
        [&](const std::uint8_t*, std::size_t) {
          while (!threeHandedOver) std::this_thread::yield();
          if (raises) throw std::runtime_error("no memory");
          return platform::fileops::TargetError(ENOSPC, "/full/disk");
        });
    for (int i = 0; i < 3; ++i) {
      auto piece = relay.Take();
      ASSERT_TRUE(piece);
      relay.Pass(piece->data, piece->size);
    }
    threeHandedOver = true;
    auto drain = [&] {
      for (int i = 0; i < 8; ++i) {
        auto piece = relay.Take();
        if (piece) relay.Pass(piece->data, piece->size);
      }
      return relay.Finish();
    };
    if (raises) {
      EXPECT_THROW(drain(), std::runtime_error);
    } else {
      const platform::Failure f = drain();
      EXPECT_EQ(f.code, 61);
      EXPECT_EQ(f.path, "/full/disk");
    }
  }
}

}  // namespace
