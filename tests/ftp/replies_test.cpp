// Taking whole replies from a control connection's buffer, however the
// server's bytes are cut into blocks.
#include <random>

#include <gtest/gtest.h>

#include "ftp/FtpReplies.h"

using ftp::FtpReply;
using ftp::FtpReplyReader;

namespace {

// Feeds the blocks one by one, taking every whole reply after each.
std::vector<FtpReply> Feed(const std::vector<std::string>& blocks, size_t* rest = nullptr) {
  FtpReplyReader reader;
  std::vector<FtpReply> out;
  for (const auto& b : blocks) {
    reader.Append(b);
    FtpReply r;
    while (reader.Take(r)) out.push_back(r);
  }
  if (rest) *rest = reader.Pending();
  return out;
}

// The stream cut into pieces of `size` bytes.
std::vector<std::string> Pieces(const std::string& stream, size_t size) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < stream.size(); at += size) pieces.push_back(stream.substr(at, size));
  return pieces;
}

}  // namespace

TEST(FtpReplies, TableOfBlocks) {
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    std::vector<int> codes;
    std::vector<std::string> texts;
    std::string continuation;  // of the last reply
  } cases[] = {
      {"code split after two digits", {"22", "0 ready\r\n"}, {220}, {"220 ready"}, ""},
      {"two replies in one block", {"150 opening\r\n226 done\r\n"}, {150, 226}, {"150 opening", "226 done"}, ""},
      {"inner line with another code",
       {"250-x\r\n226 inner\r\n250 ok\r\n"},
       {250},
       {"250-x\r\n226 inner\r\n250 ok"},
       "x\r\n"},
      {"closing line with an empty text", {"220-Welcome\r\n220 \r\n"}, {220}, {"220-Welcome\r\n220 "}, "Welcome\r\n"},
      {"bare LF line ends", {"230-a\n230-b\n230 in\n"}, {230}, {"230-a\n230-b\n230 in"}, "a\r\nb\r\n"},
      {"a lone line end", {"\n", "200 ok\r\n"}, {200}, {"200 ok"}, ""},
      {"CR and LF in separate blocks", {"200 ok\r", "\n"}, {200}, {"200 ok"}, ""},
      {"junk before a reply", {"hello there\r\n\r\n12\r\n331 pw\r\n"}, {331}, {"331 pw"}, ""},
      {"a code alone on its line", {"200\r\n"}, {200}, {"200"}, ""},
      {"unfinished multi-line reply", {"250-part\r\n250-more\r\n"}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto replies = Feed(c.blocks);
    ASSERT_EQ(replies.size(), c.codes.size());
    for (size_t i = 0; i < replies.size(); ++i) {
      EXPECT_EQ(replies[i].code, c.codes[i]);
      EXPECT_EQ(replies[i].text, c.texts[i]);
    }
    if (!replies.empty()) {
      EXPECT_EQ(replies.back().continuation, c.continuation);
    }
  }
  size_t rest = 0;
  Feed({"250-" + std::string(1 << 20, 'y')}, &rest);
  EXPECT_GT(rest, size_t {1} << 20) << "an unfinished reply is kept whole for the caller to limit";
}

// Streams fed whole and in 1-, 2- and 7-byte pieces give the same replies
// and leave the same unfinished rest.
TEST(FtpReplies, PieceSizesGiveTheSameReplies) {
  const std::string streams[] = {
      "220-Welcome\r\n220-to the server\r\n220 ready\r\n331 pw\r\n230 in\r\n",
      "junk\r\n\n150 opening\n226-done\n 226 not yet\n226 done\n250-open",
      "200\r\n221 bye\r\r\n421-a\r\n421-b\r\n",
  };
  for (const std::string& stream : streams) {
    SCOPED_TRACE(stream);
    size_t wholeRest = 0;
    const std::vector<FtpReply> whole = Feed({stream}, &wholeRest);
    ASSERT_FALSE(whole.empty());
    for (size_t size : {1, 2, 7}) {
      SCOPED_TRACE(size);
      size_t rest = 0;
      const std::vector<FtpReply> got = Feed(Pieces(stream, size), &rest);
      ASSERT_EQ(got.size(), whole.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].code, whole[i].code);
        EXPECT_EQ(got[i].text, whole[i].text);
        EXPECT_EQ(got[i].continuation, whole[i].continuation);
      }
      EXPECT_EQ(rest, wholeRest);
    }
  }
}

// A reply that never closes, in small pieces, costs work in proportion to
// its size: every byte is scanned once, and what it said so far is at hand.
TEST(FtpReplies, NeverClosingReplyIsReadInLinearWork) {
  std::string stream = "220-first\r\n";
  while (stream.size() < (size_t {1} << 20)) stream += "220-more of the same\r\n";
  for (size_t size : {1, 7, 4096}) {
    SCOPED_TRACE(size);
    FtpReplyReader reader;
    FtpReply r;
    for (size_t at = 0; at < stream.size(); at += size) {
      reader.Append(std::string_view(stream).substr(at, size));
      ASSERT_FALSE(reader.Take(r));
    }
    EXPECT_EQ(reader.BytesScanned(), stream.size());
    EXPECT_EQ(reader.Pending(), stream.size());
    EXPECT_EQ(reader.PartialContinuation().substr(0, 23), "first\r\nmore of the same");
    // The closing line ends it: one more line scanned, the reply whole.
    reader.Append("220 done\r\n");
    ASSERT_TRUE(reader.Take(r));
    EXPECT_EQ(r.code, 220);
    EXPECT_EQ(reader.BytesScanned(), stream.size() + 10);
    EXPECT_EQ(reader.Pending(), 0u);
    EXPECT_TRUE(reader.PartialContinuation().empty());
  }
  // Many short replies in one block are taken in linear work too.
  FtpReplyReader reader;
  std::string many;
  for (int i = 0; i < 50000; ++i) many += "200 ok\r\n";
  reader.Append(many);
  FtpReply r;
  int taken = 0;
  while (reader.Take(r)) ++taken;
  EXPECT_EQ(taken, 50000);
  EXPECT_EQ(reader.BytesScanned(), many.size());
}

TEST(FtpReplies, ReplyTexts) {
  EXPECT_EQ(ftp::FtpReplyText(550), "Requested action not taken.");
  EXPECT_EQ(ftp::FtpReplyText(425), "Can 't open data connection.");
  EXPECT_EQ(ftp::FtpReplyText(530), "Not logged in.");
  EXPECT_EQ(ftp::FtpReplyText(534), "");
  EXPECT_EQ(ftp::FtpReplyText(200), "");
}

// A server's own words, as a refusal shows them: no codes, no line breaks
// or other control characters, bounded, never cut inside a character.
TEST(FtpReplies, ServersOwnWords) {
  const std::string longWords(400, 'x');
  const std::string accents = std::string(299, 'y') + "\xc3\xa9";
  const struct {
    std::string reply, words;
  } cases[] = {
      {"421 There are too many connections from your internet address.",
       "There are too many connections from your internet address."},
      {"421-Busy.\r\n Try again\tlater.\r\n421 Bye.", "Busy. Try again later. Bye."},
      {"421", ""},
      {"421 ", ""},
      {"421 a\x1b[2Jb\x7f", "a [2Jb"},
      {"421 " + longWords, std::string(ftp::kMaxReplyWords, 'x')},
      {"421 " + accents, std::string(299, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(ftp::ReplyWords(c.reply), c.words) << c.reply;
}

// The sizes SIZE and 150 replies give, as vsftpd, ProFTPD and pyftpdlib
// word them; anything else gives none.
TEST(FtpReplies, SizesInReplies) {
  struct Case {
    const char* text;
    bool parentheses;
    std::int64_t size;
  } cases[] = {
      {"213 100000", false, 100000},
      {"213 0", false, 0},
      {"213 12 ", false, 12},
      {"213 -5", false, -1},
      {"213 12x", false, -1},
      {"213 ", false, -1},
      {"550 /short.bin: No such file", false, -1},
      {"213 99999999999999999999", false, -1},
      {"150 Opening BINARY mode data connection for short.bin (100000 bytes).", true, 100000},
      {"150 Opening BINARY mode data connection for a (1) (7 bytes)", true, 7},
      {"150 File status okay. About to open data connection.", true, -1},
      {"150 Opening data connection (x bytes)", true, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ftp::SizeInReply(c.text, c.parentheses), c.size) << c.text;
}

// Random replies, cut anywhere (also between CR and LF): the same replies
// come out, in order.
TEST(FtpReplies, AnyCutGivesTheSameReplies) {
  for (unsigned seed = 1; seed <= 1000; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto text = [&] {
      std::string t;
      for (int n = pick(0, 12); n > 0; --n) {
        char ch = static_cast<char>(pick(1, 255));
        if (ch == '\r' || ch == '\n') ch = 'x';
        t += ch;
      }
      return t;
    };
    const bool bareLf = pick(0, 3) == 0;
    const std::string eol = bareLf ? "\n" : "\r\n";
    std::vector<FtpReply> expected;
    std::string stream;
    for (int r = pick(1, 5); r > 0; --r) {
      FtpReply reply;
      reply.code = pick(100, 599);
      const std::string code = std::to_string(reply.code);
      std::string raw;
      const int continuations = pick(0, 4);
      if (continuations == 0) {
        raw = code + " " + text();
      } else {
        std::string first = text();
        raw = code + "-" + first + eol;
        reply.continuation = first + "\r\n";
        for (int i = 1; i < continuations; ++i) {
          std::string inner;
          switch (pick(0, 2)) {
            case 0: {  // another code, closing form
              int other = pick(100, 599);
              if (other == reply.code) other = other == 599 ? 100 : other + 1;
              inner = std::to_string(other) + " " + text();
              break;
            }
            case 1: {  // the same code, continuation form
              std::string t = text();
              inner = code + "-" + t;
              reply.continuation += t + "\r\n";
              break;
            }
            default: inner = " " + text();  // plain text, never the closing form
          }
          raw += inner + eol;
        }
        raw += code + " " + text();
      }
      reply.text = raw;
      stream += raw + eol;
      expected.push_back(reply);
    }
    // Cut into 1-6 blocks at random places.
    std::vector<size_t> cuts;
    for (int n = pick(0, 5); n > 0; --n) cuts.push_back(static_cast<size_t>(pick(0, static_cast<int>(stream.size()))));
    if (!bareLf) {
      size_t cr = stream.find('\r');
      if (cr != std::string::npos) cuts.push_back(cr + 1);  // between CR and LF
    }
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::string> blocks;
    size_t at = 0;
    for (size_t c : cuts) {
      blocks.push_back(stream.substr(at, c - at));
      at = c;
    }
    blocks.push_back(stream.substr(at));
    size_t rest = 1;
    auto got = Feed(blocks, &rest);
    ASSERT_EQ(got.size(), expected.size()) << "seed " << seed;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].code, expected[i].code) << "seed " << seed;
      ASSERT_EQ(got[i].text, expected[i].text) << "seed " << seed;
      ASSERT_EQ(got[i].continuation, expected[i].continuation) << "seed " << seed;
    }
    ASSERT_EQ(rest, 0u) << "seed " << seed;
  }
}

// Only the port is read from a 227 reply; the address may say anything.
TEST(FtpReplies, PassivePortsInReplies) {
  struct Case {
    const char* text;
    int port;
    std::int32_t error;
  } cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,4,1)", 1025, 0},
      {"227 =(10, 0, 0, 5, 195 ,80).", 50000, 0},
      {"227 (255,255,255,255,0,21)", 21, 0},
      {"227 (1,2,3,4,5,6) then (7,8,9,10,11,12)", 1286, 0},
      {"227 ( 127,0,0,1,0,1 )", 1, 0},
      {"227 Entering Passive Mode 127,0,0,1,4,1", -1, 5},
      {"227 ) (127,0,0,1,4,1", -1, 5},
      {"227 (127,0,0,1,4)", -1, 5},
      {"227 (127,0,0,1,4,1,9)", -1, 5},
      {"227 (127,0,0,1,0,0)", -1, 5},
      {"227 (127,0,0,1, 0 ,0)", -1, 5},
      {"227 (127,,0,1,4,1)", -1, 13},
      {"227 (127,0,0,1,0004,1)", -1, 13},
      {"227 (127,0,0,1,4,x)", -1, 13},
      {"227 (127,0,0,1,-4,1)", -1, 13},
      {"227 (127,0,0,1,4,1,)", -1, 13},
      {"227 (1 2 7,0,0,1,1 9,5 1)", -1, 13},
      {"227 (127,0,0,1,1 9,51)", -1, 13},
      {"227 (127,0,0,1,19,5\t1)", -1, 13},
      {"227 (127,0,0,1,256,1)", -1, 6},
      {"227 (300,0,0,1,4,1)", -1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ftp::PasvPort p = ftp::PasvPortInReply(c.text);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.errorNumber, c.error);
    EXPECT_EQ(p.errorText.empty(), c.error == 0);
    // The reason reads as words, not as a failed procedure.
    if (c.error != 0) {
      EXPECT_EQ(p.errorText.rfind("The FTP server's reply to PASV", 0), 0u) << p.errorText;
    }
  }
}
