// UU-encoded attachment blocks, decoded by Python's uu module, strict
// binascii and GNU uudecode for the bytes.
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/random_bytes.h"
#include "common/testenv.h"
#include "foundation/ErrorIn.h"
#include "mail/modUUEncode.h"
#include "platform/FileOps.h"

namespace {

using testdata::RandomBytes;

// What three decoders make of a block: Python's uu module, binascii line by
// line (strict about the padding bits) and GNU uudecode. A decoder that
// refuses the block gives "<refused>".
struct Decoded {
  std::string uu, strict, gnu;
};

Decoded DecodeAll(const std::string& folder, const std::string& block) {
  const std::string in = folder + "/block.uu";
  testenv::WriteFile(in, block);
  Decoded d;
  auto run = [&](const std::string& cmd, const std::string& out) {
    ::unlink(out.c_str());
    return testenv::Run(cmd) == 0 && testenv::Exists(out) ? testenv::ReadFile(out) : std::string("<refused>");
  };
  d.uu =
      run("/usr/bin/python3 -W ignore::DeprecationWarning -c "
          "'import sys, uu; uu.decode(sys.argv[1], sys.argv[2], quiet=True)' " +
              testenv::Quote(in) + " " + testenv::Quote(folder + "/uu.bin"),
          folder + "/uu.bin");
  d.strict =
      run("/usr/bin/python3 -c 'import sys, binascii\n"
          "lines = open(sys.argv[1], \"rb\").read().split(b\"\\r\\n\")[1:]\n"
          "data = b\"\".join(binascii.a2b_uu(l) for l in lines if l and l != b\"end\")\n"
          "open(sys.argv[2], \"wb\").write(data)' " +
              testenv::Quote(in) + " " + testenv::Quote(folder + "/strict.bin") + " 2>/dev/null",
          folder + "/strict.bin");
  d.gnu = run("uudecode -o " + testenv::Quote(folder + "/gnu.bin") + " " + testenv::Quote(in) + " 2>/dev/null",
              folder + "/gnu.bin");
  return d;
}

std::vector<std::string> Lines(const std::string& block) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < block.size()) {
    const auto end = block.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF";
    if (end == std::string::npos) break;
    lines.push_back(block.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TEST(UUEncodeFile, BlocksDecodeToTheSameBytesWithTheClassicLayout) {
  const std::string folder = testenv::MakeScratchFolder("uu");
  const std::size_t sizes[] = {0, 1, 2, 3, 14, 44, 45, 46, 59, 90, 1000, 100 * 1024, 65536 + 45 * 1456};
  for (std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string data = RandomBytes(size, static_cast<unsigned>(size) + 7);
    const std::string path = folder + "/f" + std::to_string(size) + ".bin";
    testenv::WriteFile(path, data);
    const std::string block = modUUEncode::UUEncodeFile(path);
    const auto lines = Lines(block);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "begin 664 f" + std::to_string(size) + ".bin");
    EXPECT_EQ(lines[lines.size() - 2], "`");
    EXPECT_EQ(lines.back(), "end");
    // Data lines only for bytes: one zero-count line closes the block.
    ASSERT_EQ(lines.size(), (size + 44) / 45 + 3);
    for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
      const std::string& l = lines[i];
      const std::size_t n = i + 3 < lines.size() || size % 45 == 0 ? 45 : size % 45;
      ASSERT_EQ(l[0], static_cast<char>(n + 32)) << "line " << i;
      ASSERT_EQ(l.size(), 1 + (n + 2) / 3 * 4) << "line " << i;
      for (char c : l) ASSERT_TRUE(c >= 33 && c <= 96) << "line " << i << " holds " << int(c);
    }
    const Decoded d = DecodeAll(folder, block);
    EXPECT_EQ(d.uu, data);
    EXPECT_EQ(d.strict, data);
    EXPECT_EQ(d.gnu, data);
  }
}

TEST(UUEncodeFile, LastLinesPadWithZeroBytesAndCountTheRealBytes) {
  const std::string folder = testenv::MakeScratchFolder("uupad");
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      // One byte, then two zero bytes: "!" counts one byte.
      {"A", {"begin 664 x", "!00``", "`", "end"}},
      // 14 bytes: the line begins with "." (the dialogue doubles it).
      {std::string(14, '\0'), {"begin 664 x", "." + std::string(20, '`'), "`", "end"}},
      // An empty file: the closing line alone, as GNU uuencode writes it.
      {"", {"begin 664 x", "`", "end"}},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "/x";
    testenv::WriteFile(path, c.data);
    EXPECT_EQ(Lines(modUUEncode::UUEncodeFile(path)), c.lines);
  }
}

TEST(UUEncodeFile, NamesTheFileByItsBaseNameAndShowsItsStatus) {
  const std::string folder = testenv::MakeScratchFolder("uuname");
  testenv::WriteFile(folder + "/report 2026.zip", "zip");
  std::vector<std::string> shown;
  const std::string block =
      modUUEncode::UUEncodeFile(folder + "/report 2026.zip", [&](const std::string& s) { shown.push_back(s); });
  EXPECT_EQ(block.substr(0, block.find("\r\n")), "begin 664 report 2026.zip");
  EXPECT_EQ(shown, std::vector<std::string> {"Encoding Attachments... please wait"});
  EXPECT_EQ(modUUEncode::AttachmentName("x/y/report 2026.zip"), "report 2026.zip");
  EXPECT_EQ(modUUEncode::AttachmentName("plain.txt"), "plain.txt");
}

// A file that cannot be read comes back as a failure that names it, with the
// number of a file being read and the errno; the block holds nothing. The
// raising form raises the same number.
TEST(UUEncodeFile, AFileThatCannotBeReadFailsWithItsPathAndReason) {
  const std::string folder = testenv::MakeScratchFolder("uumissing");
  testenv::WriteFile(folder + "/locked.zip", "held back");
  struct Case {
    std::string path;
    int injected;  // a read fault set on the path, or 0
    std::int32_t code;
    int err;
  } cases[] = {
      {folder + "/missing.zip", 0, 53, ENOENT},
      {folder, 0, 75, EISDIR},
      {folder + "/locked.zip", EACCES, 70, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.injected) platform::fileops::InjectFault("read", c.path, c.injected);
    std::string block = "left from before";
    const platform::Failure f = modUUEncode::EncodeFile(c.path, block);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.path, c.path);
    EXPECT_EQ(f.err, c.err);
    EXPECT_FALSE(f.target);
    EXPECT_EQ(block, "");
    try {
      modUUEncode::UUEncodeFile(c.path);
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.number, c.code);
      EXPECT_EQ(e.sysErr, c.err);
    }
    platform::fileops::ClearFaults();
  }
}

}  // namespace
