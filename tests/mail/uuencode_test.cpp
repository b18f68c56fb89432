// UU-encoded attachment blocks, decoded by Python's uu module for the bytes.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "common/testenv.h"
#include "foundation/ErrorIn.h"
#include "mail/modUUEncode.h"

namespace {

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Decodes a block with Python's reference decoder into a file and returns
// its bytes.
std::string PythonDecode(const std::string& folder, const std::string& block) {
  const std::string in = folder + "/block.uu";
  const std::string out = folder + "/decoded.bin";
  testenv::WriteFile(in, block);
  const std::string cmd = "/usr/bin/python3 -W ignore::DeprecationWarning -c "
                          "'import sys, uu; uu.decode(sys.argv[1], sys.argv[2], quiet=True)' " +
                          testenv::Quote(in) + " " + testenv::Quote(out);
  EXPECT_EQ(testenv::Run(cmd), 0) << cmd;
  return testenv::ReadFile(out);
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
    ASSERT_EQ(lines.size(), size / 45 + 1 + 3);
    for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
      const std::string& l = lines[i];
      const std::size_t n = i + 3 < lines.size() ? 45 : size % 45;
      ASSERT_EQ(l[0], n == 0 ? '`' : static_cast<char>(n + 32)) << "line " << i;
      ASSERT_EQ(l.size(), 1 + (n + 2) / 3 * 4) << "line " << i;
      for (char c : l) ASSERT_TRUE(c >= 33 && c <= 96) << "line " << i << " holds " << int(c);
    }
    EXPECT_EQ(PythonDecode(folder, block), data);
  }
}

TEST(UUEncodeFile, LastLinesPadWithBlanksAndCountTheRealBytes) {
  const std::string folder = testenv::MakeScratchFolder("uupad");
  struct Case {
    std::string data;
    std::string lastDataLine;
  } cases[] = {
      // One byte, then two padding blanks: "!" counts one byte.
      {"A", "!02`@"},
      // 14 bytes: the line begins with "." (the dialogue doubles it).
      {std::string(14, '\0'), ".```````````````````@"},
      {"", "`"},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "/x";
    testenv::WriteFile(path, c.data);
    const auto lines = Lines(modUUEncode::UUEncodeFile(path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], c.lastDataLine);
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

TEST(UUEncodeFile, AFileThatCannotBeReadRaisesAnError) {
  const std::string folder = testenv::MakeScratchFolder("uumissing");
  for (const std::string& path : {folder + "/missing.zip", folder}) {
    SCOPED_TRACE(path);
    try {
      modUUEncode::UUEncodeFile(path);
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_NE(e.number, 0);
    }
  }
}

}  // namespace
