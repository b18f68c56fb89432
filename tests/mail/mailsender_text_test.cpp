// The mail sender's encodings, checks and body layout.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/testenv.h"
#include "mail/MailText.h"

namespace {

using namespace mailtext;

// Each chunk n holds n bytes built from i*131 + n*17 masked to a byte, so all 300 lengths and all
// three padding cases meet varied values. Python's encodebytes output, with its newlines turned
// into CR LF, is the reference. Both sides are compared as hex, so the breaks inside one encoding
// cannot split the reference's lines.
TEST(MailSenderText, Base64MatchesPythonForEveryLengthUpTo300) {
  const std::string dir = testenv::MakeScratchFolder("b64");
  std::string all;
  for (int n = 1; n <= 300; ++n)
    for (int i = 0; i < n; ++i) all += static_cast<char>((i * 131 + n * 17) & 0xFF);
  testenv::WriteFile(dir + "/in", all);
  std::string out;
  ASSERT_EQ(
      testenv::Run(
          "/usr/bin/python3 -c 'import base64,sys\n"
          "d=open(sys.argv[1],\"rb\").read(); p=0\n"
          "for n in range(1,301):\n"
          "  sys.stdout.write(base64.encodebytes(d[p:p+n]).replace(b\"\\n\",b\"\\r\\n\").hex()+\"\\n\"); p+=n\n' " +
              testenv::Quote(dir + "/in"),
          &out),
      0);
  // pos walks the input one chunk at a time and line walks Python's output one hex line at a time,
  // in the order the script read the chunks.
  std::size_t pos = 0, line = 0;
  for (int n = 1; n <= 300; ++n) {
    std::string chunk = all.substr(pos, static_cast<std::size_t>(n));
    pos += static_cast<std::size_t>(n);
    const std::size_t eol = out.find('\n', line);
    ASSERT_NE(eol, std::string::npos);
    const std::string expectHex = out.substr(line, eol - line);
    line = eol + 1;
    const std::string got = Base64EncodeBytes(chunk);
    std::string gotHex;
    // Lowercase hex, as Python's bytes.hex() writes it.
    for (unsigned char c : got) {
      static const char* digits = "0123456789abcdef";
      gotHex += digits[c >> 4];
      gotHex += digits[c & 15];
    }
    ASSERT_EQ(gotHex, expectHex) << "length " << n;
    // chunk is passed as a modifiable string, and the test holds that the encoder leaves it padded
    // to whole three-byte groups, e.g. a 4-byte chunk grows to 6.
    EXPECT_EQ(chunk.size() % 3, 0u) << "the caller's bytes are padded";
  }
  std::string empty;
  // The two entry points differ on empty input: the byte form still ends with a line break, while
  // the string form gives nothing.
  EXPECT_EQ(Base64EncodeBytes(empty), "\r\n");
  EXPECT_EQ(Base64EncodeString(""), "");
}

// A character outside the alphabet, a space or a line break included, empties the whole result
// instead of being skipped.
TEST(MailSenderText, DecodingQuirks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"YWJj", "abc"},     {"YWI=", "ab"},
      {"YQ==", "a"},       {"QQ", std::string("A\0\0", 3)},  // missing characters count as zero values
      {"YWJj\r\n", ""},                                      // callers remove line breaks first
      {"YW Jj", ""},       {"YW*j", ""},
      {"=AAAYWJj", "abc"},  // "=" ends its group; the next starts four on
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64String(c.in), c.out) << c.in;
}

// The first character is 32 plus the byte count, with a count of 0 written as a backquote. So 45
// bytes give 'M' (77) and 60 characters after it, 61 in all, and more than 45 bytes give an empty
// line.
TEST(MailSenderText, UULines) {
  EXPECT_EQ(UUEncodeLine(""), "`");
  EXPECT_EQ(UUEncodeLine(std::string(64, 'x')), "");
  const std::string full = UUEncodeLine(std::string(45, 'x'));
  EXPECT_EQ(full.size(), 61u);
  EXPECT_EQ(full[0], 'M');
  EXPECT_EQ(UUEncodeLine("a"), "!80==");
  EXPECT_EQ(UUEncodeLine("ab"), "\"86(=");
  // Zero-valued six-bit groups also come out as the backquote, so three NULs give '#' (35) and
  // four backquotes.
  EXPECT_EQ(UUEncodeLine(std::string(3, '\0')), "#````");
}

// The flag wraps the text in quotes and escapes quote and backslash with a backslash. A byte such
// as 0xE9, or DEL, turns the text into ISO-8859-1 base64 words.
TEST(MailSenderText, HeaderWords) {
  EXPECT_EQ(EncodeHeaderText("Plain subject", false), "Plain subject");
  EXPECT_EQ(EncodeHeaderText("A \"B\" \\ C", true), "\"A \\\"B\\\" \\\\ C\"");
  std::string subject(99, 's');
  subject[50] = static_cast<char>(0xE9);
  const std::string words = EncodeHeaderText(subject, false);
  // There is one line before any break, and each CR LF tab folds one more. So 99 characters fill
  // three folded words, with the first fold 73 characters in.
  int lines = 1;
  for (std::size_t at = words.find("\r\n\t"); at != std::string::npos; at = words.find("\r\n\t", at + 1)) ++lines;
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(words.substr(0, 15), "=?ISO-8859-1?B?");
  EXPECT_EQ(words.find("\r\n\t"), 73u);
  EXPECT_NE(EncodeHeaderText(std::string("a\x7F"), false), std::string("a\x7F"));
}

// IsIPAddress takes first octets up to 239 and refuses 240, and every address it takes also passes
// as a domain. An email address may have an empty local part or an IP address after the @, but any
// space, control byte, angle bracket or second @ fails it.
TEST(MailSenderText, AddressAndDomainChecks) {
  struct Case {
    const char* text;
    bool ip, domain, address;
  } cases[] = {
      {"10.0.0.1", true, true, false},
      {"239.255.255.255", true, true, false},
      {"240.0.0.1", false, false, false},
      {"10.0.256.1", false, false, false},
      {"10.0.1", false, false, false},
      {"mail.example.com", false, true, false},
      {"Mail.Example.COM", false, true, false},
      {"mail.example.com.", false, true, false},
      {"localhost", false, false, false},
      {"host.om", false, true, false},
      // Any top-level domain of the right shape, new ones included.
      {"builds.dev", false, true, false},
      {"shop.app", false, true, false},
      {"studio.photography", false, true, false},
      {"xn--e1afmkfd.xn--p1ai", false, true, false},
      {"host.", false, false, false},
      {"a.b", false, false, false},
      {"host.c0m", false, false, false},
      {"exa_mple.com", false, false, false},
      {"-host.com", false, false, false},
      {"host-.com", false, false, false},
      {"a..com", false, false, false},
      {"", false, false, false},
      {"user@example.com", false, false, true},
      {"user@builds.dev", false, false, true},
      {"@example.com", false, false, true},
      {"a@b@example.com", false, false, false},
      {"user@localhost", false, false, false},
      {"user@10.0.0.1", false, false, true},
      {"us er@example.com", false, false, false},
      {"user@example.com\r\nRCPT TO:<x@y.com>", false, false, false},
      {"user@example.com>", false, false, false},
      {"a@b.example> NOTIFY=SUCCESS", false, false, false},
      {"a@b.example\x01", false, false, false},
      {"<user@example.com", false, false, false},
      {"user\t@example.com", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIPAddress(c.text), c.ip);
    EXPECT_EQ(IsValidDomain(c.text), c.domain);
    EXPECT_EQ(IsValidEmailAddress(c.text), c.address);
  }
  // A NUL inside the address needs the explicit length of 15, which a const char* case could not
  // carry.
  EXPECT_FALSE(IsValidEmailAddress(std::string("a\0b@example.com", 15)));
  const std::string label(60, 'a');
  // Four 60-character labels, four dots and "com" make 247 characters; a fifth label makes 308.
  EXPECT_TRUE(IsValidDomain(label + "." + label + "." + label + "." + label + ".com")) << "247 characters";
  EXPECT_FALSE(IsValidDomain(label + "." + label + "." + label + "." + label + "." + label + ".com"))
      << "over 253 characters";
  EXPECT_FALSE(IsValidDomain(std::string(64, 'a') + ".com")) << "a label over 63 characters";
}

// The echo is sent to the value IPToLong gives, so its bytes must be the
// address in wire order; anything that is not a plain dotted address is 0.
TEST(MailSenderText, AddressValuesInNetworkOrder) {
  struct Case {
    const char* text;
    std::array<unsigned char, 4> bytes;
  } cases[] = {
      {"127.0.0.1", {127, 0, 0, 1}},
      {"10.1.2.250", {10, 1, 2, 250}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"192.168.001.010", {192, 168, 1, 10}},
      {"1.2.3.256", {0, 0, 0, 0}},
      {"1.2.3", {0, 0, 0, 0}},
      {"1.2.3.4.5", {0, 0, 0, 0}},
      {"1.2.3.x", {0, 0, 0, 0}},
      {"1..3.4", {0, 0, 0, 0}},
      {"-1.2.3.4", {0, 0, 0, 0}},
      {" 1.2.3.4", {0, 0, 0, 0}},
      {"0001.2.3.4", {1, 2, 3, 4}},
      {"1.2.3.0000000256", {0, 0, 0, 0}},
      {"1.2.3.4444444444", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
  };
  // Leading zeros are read as decimal ("001" is 1). A part above 255, however padded, or one that
  // overflows 32 bits makes the whole value 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::uint32_t value = IPToLong(c.text);
    std::array<unsigned char, 4> bytes {};
    // Copying the value's bytes compares them in memory order, so the check holds on any host byte
    // order.
    std::memcpy(bytes.data(), &value, 4);
    EXPECT_EQ(bytes, c.bytes);
  }
}

// Spaces and tabs at the ends go, as do CR LF pairs and tabs inside an entry. A trailing lone CR
// stays, and entries that end up empty are kept, so the list keeps all six.
TEST(MailSenderText, AddressListCleaning) {
  std::vector<std::string> list = {
      "  a@example.com ", "b@exa\r\nmple.com", "\tc@example.com\t", "d@ex\tample.com\r", "", " \r\n "};
  CleanAddressList(list);
  const std::vector<std::string> want = {"a@example.com", "b@example.com", "c@example.com", "d@example.com\r", "", ""};
  EXPECT_EQ(list, want);
}

// CR alone, LF alone and CR LF all end a line and leave as CR LF. A dot that starts a line is
// doubled, including one that a split puts first. A line over 998 characters breaks after a space
// that falls within the limit.
TEST(MailSenderText, BodyLayout) {
  // With no space to break at, 2500 characters are cut every 998: into 998, 998 and 504.
  const std::string longLine(2500, 'x');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {".", ".."},
      {"a\r\n.\r\n.x", "a\r\n..\r\n..x"},
      {"a\n.\nb", "a\r\n..\r\nb"},  // LF-only breaks: every line is a line
      {"a\r.\rb", "a\r\n..\r\nb"},  // CR-only too
      {"a\r\n\nb\r", "a\r\n\r\nb\r\n"},
      {longLine, std::string(998, 'x') + "\r\n" + std::string(998, 'x') + "\r\n" + std::string(504, 'x')},
      {std::string(990, 'a') + " " + std::string(20, 'b'), std::string(990, 'a') + " \r\n" + std::string(20, 'b')},
      {std::string(998, 'a') + "." + std::string(10, 'b'), std::string(998, 'a') + "\r\n.." + std::string(10, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeBody(c.in), c.out) << c.in.substr(0, 40);
}

// The argument is in minutes, with the opposite sign to the result: -330 gives +0530 and 210 gives
// -0330.
TEST(MailSenderText, TimeZoneTexts) {
  EXPECT_EQ(TimeZoneText(-60), "+0100");
  EXPECT_EQ(TimeZoneText(300), "-0500");
  EXPECT_EQ(TimeZoneText(-330), "+0530");
  EXPECT_EQ(TimeZoneText(0), "+0000");
  EXPECT_EQ(TimeZoneText(210), "-0330");
}

// é, two bytes in UTF-8, becomes the single byte 0xE9; the euro sign has no Latin-1 byte and
// becomes '?'.
TEST(MailSenderText, Latin1OnTheWire) {
  EXPECT_EQ(ToLatin1("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 ?");
  EXPECT_EQ(FromLatin1("caf\xE9"), "caf\xC3\xA9");
}

}  // namespace
