// Mail exchanger look-ups against dnsmasq and a responder that sends
// hostile or damaged replies.
#include <gtest/gtest.h>

#include "foundation/ErrorIn.h"
#include "mailsender_support.h"

namespace {

using sendertest::Dnsmasq;
using sendertest::DnsResponder;
using sendertest::UseResolvConf;

// Runs a look-up that should fail and returns the thrown AppError's description after checking its
// number and source; it returns an empty string when nothing was thrown, so a test expecting a
// message also fails when the query succeeds.
std::string QueryError(modMXQuery::Resolver& resolver, const std::string& domain) {
  try {
    resolver.MXQueryDomain(domain);
  } catch (const AppError& e) {
    EXPECT_EQ(e.number, 20000);
    EXPECT_EQ(e.source, "MXQuery");
    return e.description;
  }
  return "";
}

// dnsmasq holds two exchangers for example.test, at preferences 10 and 20; the best host is the
// one with the lowest preference, and the records come back in ascending order.
TEST(MailSenderMX, DnsmasqGivesTheBestExchangerAndSortedRecords) {
  Dnsmasq dns;
  ASSERT_TRUE(dns.UseAndWait());
  modMXQuery::Resolver mx(dns.options());
  EXPECT_EQ(mx.MXQueryDomain("example.test"), "mx10.example.test");
  ASSERT_EQ(mx.MXRecordCount, 2);
  EXPECT_EQ(mx.MXRecords[0].Host, "mx10.example.test");
  EXPECT_EQ(mx.MXRecords[0].Preference, 10);
  EXPECT_EQ(mx.MXRecords[1].Host, "mx20.example.test");
  EXPECT_EQ(mx.MXRecords[1].Preference, 20);
  // An empty domain is the local one, from the search line.
  EXPECT_EQ(mx.MXQueryDomain(""), "mx10.example.test");
}

TEST(MailSenderMX, ParentDomainsAreTriedDownToTheRootDomainOnly) {
  Dnsmasq dns;
  ASSERT_TRUE(dns.UseAndWait());
  modMXQuery::Resolver mx(dns.options());
  EXPECT_EQ(mx.MXQueryDomain("a.b.example.test"), "mx10.example.test");
  EXPECT_EQ(mx.QueryDomain, "example.test");
  // Outside the root domain there is no retry.
  EXPECT_EQ(mx.MXQueryDomain("a.other.test"), "");
  EXPECT_EQ(mx.QueryDomain, "a.other.test");
}

TEST(MailSenderMX, TheMailSenderAsksThroughItsMXQuery) {
  Dnsmasq dns;
  ASSERT_TRUE(dns.UseAndWait());
  clsMailSender sender;
  sender.UseResolver(dns.options());
  sendertest::Recorder rec(sender);
  // The spaces around the domain are trimmed before the question is sent, as the status text
  // shows.
  EXPECT_EQ(sender.MXQuery("  example.test "), "mx10.example.test");
  EXPECT_TRUE(rec.Saw("Performing MX Query, Domain: example.test"));
}

TEST(MailSenderMX, ResolverFileGivesServersAndDomain) {
  modMXQuery::Resolver mx(UseResolvConf(
      "# comment\nnameserver 127.0.0.1\nnameserver ::1\nnameserver 127.0.0.2\n"
      "domain first.test\nsearch x.test y.test\n"));
  // Only IPv4 nameserver lines are kept, so ::1 is skipped and the count is 2. The first search
  // domain, x.test, becomes both LocalDomain and RootDomain, ahead of the domain line.
  mx.GetDNSInfo();
  EXPECT_EQ(mx.DnsServers, (std::vector<std::string> {"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(mx.DnsServerCount, 2);
  EXPECT_EQ(mx.LocalDomain, "x.test");
  EXPECT_EQ(mx.RootDomain, "x.test");
}

TEST(MailSenderMX, DiscoveryFailuresReachTheCallerAsStatus) {
  struct Case {
    const char* resolv;
    const char* status;
  } cases[] = {
      {"search x.test\n", "No DNS entries found, MX Query cannot contine."},
      {"nameserver 127.0.0.1\nsearch a.bc\n", "No Valid Domain Specified"},
  };
  // A file without a nameserver line and a search domain judged unfit each end the query before
  // anything is sent. The reason reaches the Recorder as a status, and MXQuery returns an empty
  // string rather than throwing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolv);
    clsMailSender sender;
    sender.UseResolver(UseResolvConf(c.resolv, peers::FreePort()));
    sendertest::Recorder rec(sender);
    EXPECT_EQ(sender.MXQuery(""), "");
    EXPECT_TRUE(rec.Saw("Performing MX Query"));
    EXPECT_TRUE(rec.Saw(c.status)) << rec.All();
  }
}

// A reply with the wrong ID, or one sent from another port, is ignored: the right reply that
// follows it is still used. When only such replies come, or when the response bit is clear, the
// query ends with the receive error.
TEST(MailSenderMX, OnlyTheAnswerOfTheServerAskedCounts) {
  struct Case {
    const char* mode;
    const char* best;  // empty: the query fails
  } cases[] = {
      {"wrong-id-then-right", "mx10.example.test"},
      {"other-port-then-right", "mx10.example.test"},
      {"wrong-id-only", ""},
      {"other-port-only", ""},
      {"qr-clear", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    DnsResponder peer(c.mode);
    modMXQuery::Resolver mx(
        UseResolvConf("nameserver 127.0.0.1\nsearch example.test\n", peer.port(), std::chrono::milliseconds(600)));
    if (*c.best) {
      EXPECT_EQ(mx.MXQueryDomain("example.test"), c.best);
    } else {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(QueryError(mx, "example.test"), "Problem receiving MX query");
      // With a 600 ms wait per attempt, the whole failure must come in well under 5 seconds.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
  }
}

// Each mode damages the reply in a different way: pointer loops, forward pointers, chains of
// pointers, an answer count above the answers present, and a data length past the end. Every one
// must yield no host, the receive error and a record count of zero.
TEST(MailSenderMX, DamagedRepliesGiveNothingAndNoCrash) {
  for (const char* mode :
       {"pointer-loop", "forward-pointer", "pointer-chain", "count-two-one-answer", "rdlength-past-end"}) {
    SCOPED_TRACE(mode);
    DnsResponder peer(mode);
    clsMailSender sender;
    sender.UseResolver(UseResolvConf("nameserver 127.0.0.1\nsearch example.test\n", peer.port()));
    sendertest::Recorder rec(sender);
    EXPECT_EQ(sender.MXQuery("example.test"), "");
    EXPECT_TRUE(rec.Saw("Problem receiving MX query")) << rec.All();
    EXPECT_EQ(sender.MXResolver().MXRecordCount, 0);
  }
}

TEST(MailSenderMX, CompressedNamesAreReadAndEqualPreferencesKeepTheirOrder) {
  DnsResponder peer("compressed-equal");
  modMXQuery::Resolver mx(UseResolvConf("nameserver 127.0.0.1\nsearch example.test\n", peer.port()));
  // c has the lowest preference, while a and b share a preference and keep the order they had in
  // the reply.
  EXPECT_EQ(mx.MXQueryDomain("example.test"), "c.example.test");
  ASSERT_EQ(mx.MXRecordCount, 3);
  EXPECT_EQ(mx.MXRecords[1].Host, "a.example.test");
  EXPECT_EQ(mx.MXRecords[2].Host, "b.example.test");
}

TEST(MailSenderMX, AnAnswerThatIsNotMXStopsTheReading) {
  DnsResponder peer("cname-first");
  modMXQuery::Resolver mx(UseResolvConf("nameserver 127.0.0.1\nsearch example.test\n", peer.port()));
  EXPECT_EQ(mx.MXQueryDomain("example.test"), "");
  EXPECT_EQ(mx.MXRecordCount, 0);
}

// A reply for "example.test" with one MX answer per (preference, host).
std::string MXReply(const std::vector<std::pair<unsigned, std::string>>& answers) {
  // Encodes a 16-bit value big-endian, so 0x8180 becomes the bytes 0x81 and 0x80.
  auto word = [](unsigned v) { return std::string {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
  const std::string question = dnsreply::EncodeDNSName("example.test") + std::string(1, '\0');
  // The header gives ID 1, response flags 0x8180, one question and one answer per entry, with no
  // authority or additional records; type 15 (MX) and class 1 follow the question name.
  std::string r = word(1) + word(0x8180) + word(1) + word(static_cast<unsigned>(answers.size())) + word(0) + word(0);
  r += question + word(15) + word(1);
  for (const auto& [preference, host] : answers) {
    const std::string name = dnsreply::EncodeDNSName(host) + std::string(1, '\0');
    // 0xC00C points to offset 12, where the question name starts after the 12-byte header. The TTL
    // words give 60, and the data length is the 2-byte preference plus the encoded name.
    r += word(0xC00C) + word(15) + word(1) + word(0) + word(60) + word(static_cast<unsigned>(2 + name.size()));
    r += word(preference) + name;
  }
  return r;
}

TEST(MailSenderMX, PreferencesAreUnsignedAndUnfitNamesAreLeftOut) {
  std::vector<dnsreply::MXRecord> records;
  // The hosts containing CR LF or a space are left out. The two that remain are sorted, and 65535
  // comes last because it is read as unsigned.
  ASSERT_EQ(dnsreply::ParseMXAnswers(MXReply({{65535, "last.example.test"},
                                              {10, "bad\r\nname.example.test"},
                                              {20, "two words.example.test"},
                                              {10, "first.example.test"}}),
                                     records),
            dnsreply::ParseResult::Ok);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Host, "first.example.test");
  EXPECT_EQ(records[0].Preference, 10);
  EXPECT_EQ(records[1].Host, "last.example.test");
  EXPECT_EQ(records[1].Preference, 65535);
}

TEST(MailSenderMX, NameEncodingAndSortEdges) {
  // The labels are length-prefixed with no closing zero byte, which is why MXReply appends one. A
  // trailing dot adds an empty label, so "a.bc." gives 6 bytes.
  EXPECT_EQ(dnsreply::EncodeDNSName("mail.example.test"), std::string("\4mail\7example\4test"));
  EXPECT_EQ(dnsreply::EncodeDNSName("a.bc."), std::string("\1a\2bc\0", 6));
  // Preferences are unsigned: 65535 is the least preferred.
  std::vector<dnsreply::MXRecord> r = {{"a", 30}, {"b", 10}, {"c", 30}, {"d", 65535}, {"e", 10}};
  // Ascending by preference, with ties in input order: b and e (10), then a and c (30), then d
  // (65535).
  dnsreply::SortMXRecords(r, false);
  std::string order;
  for (const auto& x : r) order += x.Host;
  EXPECT_EQ(order, "beacd");
  // The string is cut at the first NUL, and here the space before it goes too; a string without a
  // NUL keeps its spaces.
  EXPECT_EQ(modMXQuery::TrimAtNull(std::string("abc \0def", 8)), "abc");
  EXPECT_EQ(modMXQuery::TrimAtNull(std::string("\0x", 2)), "");
  EXPECT_EQ(modMXQuery::TrimAtNull(" plain "), " plain ");
}

}  // namespace
