// Taking whole replies from a control connection's buffer, however the
// server's bytes are cut into blocks.
#include <random>

#include <gtest/gtest.h>

#include "ftp/FtpReplies.h"

using ftp::FtpReply;
using ftp::TakeFtpReply;

namespace {

// Feeds the blocks one by one, taking every whole reply after each.
std::vector<FtpReply> Feed(const std::vector<std::string>& blocks, std::string* rest = nullptr) {
  std::string buffer;
  std::vector<FtpReply> out;
  for (const auto& b : blocks) {
    buffer += b;
    FtpReply r;
    while (TakeFtpReply(buffer, r)) out.push_back(r);
  }
  if (rest) *rest = buffer;
  return out;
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
  std::string rest;
  Feed({"250-" + std::string(1 << 20, 'y')}, &rest);
  EXPECT_GT(rest.size(), size_t {1} << 20) << "an unfinished reply is kept whole for the caller to limit";
}

TEST(FtpReplies, ReplyTexts) {
  EXPECT_EQ(ftp::FtpReplyText(550), "Requested action not taken.");
  EXPECT_EQ(ftp::FtpReplyText(425), "Can 't open data connection.");
  EXPECT_EQ(ftp::FtpReplyText(530), "Not logged in.");
  EXPECT_EQ(ftp::FtpReplyText(534), "");
  EXPECT_EQ(ftp::FtpReplyText(200), "");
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
    std::string rest;
    auto got = Feed(blocks, &rest);
    ASSERT_EQ(got.size(), expected.size()) << "seed " << seed;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].code, expected[i].code) << "seed " << seed;
      ASSERT_EQ(got[i].text, expected[i].text) << "seed " << seed;
      ASSERT_EQ(got[i].continuation, expected[i].continuation) << "seed " << seed;
    }
    ASSERT_EQ(rest, "") << "seed " << seed;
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
      {"227 Entering Passive Mode 127,0,0,1,4,1", -1, 5},
      {"227 ) (127,0,0,1,4,1", -1, 5},
      {"227 (127,0,0,1,4)", -1, 5},
      {"227 (127,0,0,1,4,1,9)", -1, 5},
      {"227 (127,,0,1,4,1)", -1, 13},
      {"227 (127,0,0,1,0004,1)", -1, 13},
      {"227 (127,0,0,1,4,x)", -1, 13},
      {"227 (127,0,0,1,-4,1)", -1, 13},
      {"227 (127,0,0,1,4,1,)", -1, 13},
      {"227 (127,0,0,1,256,1)", -1, 6},
      {"227 (300,0,0,1,4,1)", -1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ftp::PasvPort p = ftp::PasvPortInReply(c.text);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.errorNumber, c.error);
    EXPECT_EQ(p.errorText.empty(), c.error == 0);
  }
}
