// The archive cipher's .bf layout: keyed images, files of the first unkeyed
// transform, wrong and empty passwords, and agreement with clsBlowfish.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/BfImage.h"
#include "cipher/bf_test_support.h"
#include "cipher/clsBlowfish.h"
#include "common/fs_helpers.h"
#include "common/testenv.h"
#include "cipher/modHEX.h"

namespace {

using bftest::Bytes;
using bftest::FixedHeader;
using bftest::Raised;
using bftest::Text;

// One source file for the reference script: its name in the scratch folder, its contents, and two
// 32-bit values that go on the command line as decimal numbers after the file's two paths.
struct UnkeyedFile {
  std::string name;
  std::string data;
  std::uint32_t first;
  std::uint32_t second;
};

// Writes the unkeyed .bf of each file with the stdlib reference script, in
// one run of it; returns their paths in order.
std::vector<std::string> writeUnkeyed(const std::string& dir, const std::vector<UnkeyedFile>& files) {
  // A single command names every file, so the interpreter starts once for the whole list; each
  // path is quoted so that the shell passes it through as one argument.
  std::string cmd = "/usr/bin/python3 " + testenv::Quote(QUILLON_SOURCE_DIR "/tests/cipher/unkeyed_bf.py");
  std::vector<std::string> bfs;
  for (const UnkeyedFile& f : files) {
    const std::string src = dir + "/" + f.name;
    // The .bf path is the source path plus ".bf". It is recorded in the same order as the files,
    // so callers can pair the results with files by index.
    bfs.push_back(src + ".bf");
    testenv::WriteFile(src, f.data);
    cmd += " " + testenv::Quote(src) + " " + testenv::Quote(bfs.back()) + " " + std::to_string(f.first) + " " +
           std::to_string(f.second);
  }
  // EXPECT, not ASSERT, because gtest's ASSERT macros only work in a function returning void. A
  // failed run is still reported, and the later reads of the missing images fail too.
  EXPECT_EQ(testenv::Run(cmd), 0) << cmd;
  return bfs;
}

// Single-file form: wraps the arguments in a one-element list and returns its only path.
std::string writeUnkeyed(const std::string& dir, const std::string& name, const std::string& data, std::uint32_t first,
                         std::uint32_t second) {
  return writeUnkeyed(dir, {{name, data, first, second}})[0];
}

// Three plaintext bytes still make a 16-byte image. The script's output must match these bytes
// exactly, and they must decipher to "abc" under every password, the empty one included.
TEST(HexUnkeyed, TheThreeBytesAbc) {
  const std::vector<std::uint8_t> stored = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                                            0x25, 0x51, 0x41, 0x11, 0x8b, 0x77, 0x66, 0x55};
  const std::string dir = testenv::MakeScratchFolder("abc");
  EXPECT_EQ(Bytes(testenv::ReadFile(writeUnkeyed(dir, "abc", "abc", 0x11223344u, 0x55667788u))), stored);
  for (const char* password : {"", "x", "secret"}) {
    std::vector<std::uint8_t> bytes = stored;
    modHEX::DecryptByte(bytes, password);
    EXPECT_EQ(Text(bytes), "abc") << password;
  }
}

TEST(HexUnkeyed, OldFilesRestoreWithAnyPassword) {
  const std::string dir = testenv::MakeScratchFolder("unkeyed");
  std::vector<std::size_t> sizes;
  // Every size from 0 to 64 puts each padding remainder into several block counts; the
  // million-byte file crosses many read buffers.
  for (std::size_t n = 0; n <= 64; ++n) sizes.push_back(n);
  sizes.push_back(1000 * 1000);
  std::vector<UnkeyedFile> files;
  // Each size gets its own pattern seed and its own pair of values, so that no two images share
  // the same fixed fields.
  for (std::size_t n : sizes)
    files.push_back({std::string("f").append(std::to_string(n)), bftest::Pattern(n, static_cast<std::uint32_t>(n) + 1),
                     static_cast<std::uint32_t>(n * 7919), 0x7FFFFFFFu - static_cast<std::uint32_t>(n)});
  const std::vector<std::string> bfs = writeUnkeyed(dir, files);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t n = sizes[i];
    const std::string& data = files[i].data;
    const std::string& bf = bfs[i];
    // The script's layout must give the same length as ImageSize before any deciphering is tried;
    // for example, 5 bytes give 24.
    ASSERT_EQ(testenv::ReadFile(bf).size(), bfimage::ImageSize(n));
    for (const char* password : {"", "x", "secret"}) {
      const std::string out = dir + "/out";
      // Every round writes the same out path, so each DecryptFile replaces the previous restore.
      modHEX::DecryptFile(bf, out, password);
      ASSERT_EQ(testenv::ReadFile(out), data) << n << " bytes, password '" << password << "'";
    }
  }
}

// The password now protects the file: the keyed image differs from the
// unkeyed one, and neither a wrong nor an empty password reads it.
TEST(HexKeyed, WrongOrEmptyPasswordReadsNothing) {
  const std::string dir = testenv::MakeScratchFolder("wrong");
  const std::string data = bftest::Pattern(5000, 2);
  testenv::WriteFile(dir + "/src", data);
  modHEX::EncryptFile(dir + "/src", dir + "/src.bf", "secret");
  testenv::WriteFile(dir + "/existing", "older restore");

  // "Secret" differs from the key only in case. Both it and the empty password must end in the
  // size-descriptor error, with no output and no change to the array.
  for (const char* password : {"Secret", ""}) {
    bftest::ExpectSizeDescriptorError(Raised([&] { modHEX::DecryptFile(dir + "/src.bf", dir + "/out", password); }));
    EXPECT_FALSE(testenv::Exists(dir + "/out"));
    bftest::ExpectSizeDescriptorError(
        Raised([&] { modHEX::DecryptFile(dir + "/src.bf", dir + "/existing", password); }));
    EXPECT_EQ(testenv::ReadFile(dir + "/existing"), "older restore");
    std::vector<std::uint8_t> bytes = Bytes(testenv::ReadFile(dir + "/src.bf"));
    const auto before = bytes;
    bftest::ExpectSizeDescriptorError(Raised([&] { modHEX::DecryptByte(bytes, password); }));
    EXPECT_EQ(bytes, before);
  }
  // Only the three files set up above remain, so the refusals left no temporaries behind.
  EXPECT_EQ(testfs::NamesIn(dir), (std::vector<std::string> {"existing", "src", "src.bf"}));
  modHEX::DecryptFile(dir + "/src.bf", dir + "/out", "secret");
  EXPECT_EQ(testenv::ReadFile(dir + "/out"), data);
}

TEST(HexKeyed, EmptyPasswordIsRefusedForEnciphering) {
  const std::string dir = testenv::MakeScratchFolder("nopass");
  testenv::WriteFile(dir + "/src", "data");
  testenv::WriteFile(dir + "/src.bf", "old");
  // Shared by the file and array forms so that all of them must give the same number and text.
  auto expectRefused = [](const AppError& e) {
    EXPECT_EQ(e.number, bfimage::kObjectError);
    EXPECT_EQ(e.description, "No password is set for enciphering");
  };
  expectRefused(Raised([&] { modHEX::EncryptFile(dir + "/src", dir + "/src.bf", ""); }));
  // The source is missing here, yet the password refusal still comes first, so the password is
  // checked before the source is opened.
  expectRefused(Raised([&] { modHEX::EncryptFile(dir + "/missing", dir + "/new.bf", ""); }));
  std::vector<std::uint8_t> bytes = Bytes("data");
  expectRefused(Raised([&] { modHEX::EncryptByte(bytes, ""); }));
  // The value form reports the same refusal and leaves the array as it was.
  const platform::Failure f = modHEX::EncipherBytes(bytes, "");
  EXPECT_EQ(f.code, bfimage::kObjectError);
  EXPECT_EQ(f.what, "No password is set for enciphering");
  EXPECT_EQ(Text(bytes), "data");
  EXPECT_EQ(testenv::ReadFile(dir + "/src.bf"), "old");
  EXPECT_EQ(testfs::NamesIn(dir), (std::vector<std::string> {"src", "src.bf"}));
}

// One block core, two users: with the same key and header values the archive
// cipher and clsBlowfish write the same bytes and read each other's files.
TEST(HexKeyed, SameImagesAsClsBlowfish) {
  const std::string dir = testenv::MakeScratchFolder("cls");
  const std::string data = bftest::Pattern(150001, 5);
  testenv::WriteFile(dir + "/src", data);
  {
    // Both images are made while fixed is alive, so their header values are equal and the two
    // files can be compared byte for byte.
    FixedHeader fixed(123, 456);
    modHEX::EncryptFile(dir + "/src", dir + "/archive.bf", "shared key");
    clsBlowfish bf;
    bf.EncryptFile(dir + "/src", dir + "/class.bf", "shared key");
  }
  EXPECT_EQ(testenv::ReadFile(dir + "/archive.bf"), testenv::ReadFile(dir + "/class.bf"));

  modHEX::EncryptFile(dir + "/src", dir + "/archive.bf", "shared key");
  clsBlowfish bf;
  bf.DecryptFile(dir + "/archive.bf", dir + "/by-class", "shared key");
  EXPECT_EQ(testenv::ReadFile(dir + "/by-class"), data);
  // The only key bf was given is "shared key" from the DecryptFile call above. This empty-password
  // call must still write a file that modHEX reads with that key.
  bf.EncryptFile(dir + "/src", dir + "/class.bf", "");
  modHEX::DecryptFile(dir + "/class.bf", dir + "/by-archive", "shared key");
  EXPECT_EQ(testenv::ReadFile(dir + "/by-archive"), data);
}

}  // namespace
