// The mail's rules of the shared reply reader (FTP's are in
// tests/ftp/replies_test.cpp): whole replies however the bytes are cut, and
// work linear in what arrives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ReplyReader.h"

using platform::Reply;
using platform::ReplyLines;
using platform::ReplyReader;

namespace {

// Each reply as its owner hands it on: the text with its line end.
std::vector<std::string> Feed(ReplyLines lines, const std::string& stream, size_t piece, size_t* rest = nullptr) {
  ReplyReader reader(lines);
  std::vector<std::string> out;
  for (size_t at = 0; at < stream.size(); at += piece) {
    reader.Append(std::string_view(stream).substr(at, piece));
    Reply r;
    while (reader.Take(r)) out.push_back(r.text + r.ending);
  }
  if (rest) *rest = reader.Pending();
  return out;
}

}  // namespace

TEST(ReplyReader, MailRulesTakeWholeRepliesInAnyPieces) {
  struct Case {
    const char* name;
    ReplyLines lines;
    std::string stream;
    std::vector<std::string> replies;
    size_t rest;
  } cases[] = {
      {"EHLO's lines go on while a dash follows the code",
       ReplyLines::DashGoesOn,
       "250-mx hello\r\n250-AUTH LOGIN\r\n250 SIZE\r\n354 go on\r\n",
       {"250-mx hello\r\n250-AUTH LOGIN\r\n250 SIZE\r\n", "354 go on\r\n"},
       0},
      {"any line without the dash closes, code or not",
       ReplyLines::DashGoesOn,
       "250-a\nno code here\n\n250\r\n",
       {"250-a\nno code here\n", "\n", "250\r\n"},
       0},
      {"an unfinished reply is held", ReplyLines::DashGoesOn, "220 hi\r\n250-part\r\n250 ", {"220 hi\r\n"}, 14},
      {"POP3 takes each line alone",
       ReplyLines::EachLine,
       "+OK-ready\r\n-ERR no\n+OK",
       {"+OK-ready\r\n", "-ERR no\n"},
       3},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t {1}, size_t {3}, c.stream.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      size_t rest = 0;
      EXPECT_EQ(Feed(c.lines, c.stream, piece, &rest), c.replies);
      EXPECT_EQ(rest, c.rest);
    }
  }
}

// An SMTP reply that never closes, trickled in 16-byte pieces, is scanned
// once; its owner learns when it passes the bound.
TEST(ReplyReader, EndlessMailReplyIsScannedOnceAndBounded) {
  ReplyReader reader(ReplyLines::DashGoesOn);
  const std::string line = "250-more of the same\r\n";
  std::string stream;
  while (stream.size() <= ReplyReader::kMaxReplyBytes) stream += line;
  Reply r;
  bool tooLongAt = false;
  for (size_t at = 0; at < stream.size(); at += 16) {
    reader.Append(std::string_view(stream).substr(at, 16));
    ASSERT_FALSE(reader.Take(r));
    if (reader.TooLong()) {
      tooLongAt = true;
      EXPECT_GT(at + 16, ReplyReader::kMaxReplyBytes);
      break;
    }
  }
  EXPECT_TRUE(tooLongAt);
  EXPECT_EQ(reader.BytesScanned(), reader.Pending());
  EXPECT_EQ(ReplyReader::MaxReplyText(), "1 MiB");
}
