// The mail sender's properties, stored settings, estimate and name services.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "foundation/modRegistry.h"
#include "mailsender_support.h"
#include "platform/Clock.h"
#include "platform/NameService.h"

namespace {

const char kNoFile[] = "The file you tried to attach does not exist";

// Counts entries equal to the whole text, so this is true only when the error was recorded exactly
// once; a message recorded twice reads as absent, which is how the tests show that repeating a bad
// assignment does not add a second copy.
bool HasError(const clsMailSender& s, const std::string& text) {
  const auto& e = s.Errors();
  return std::count(e.begin(), e.end(), text) == 1;
}

// Lets this process's group open ICMP datagram sockets for one scope: where
// net.ipv4.ping_group_range leaves the group out (Debian's default "1 0"
// leaves out every group, root's too), it is widened to take it in and put
// back afterwards. Only root may change it. An flock on the setting keeps two
// test processes from putting it back under each other's ping.
class PingGroupRange {
 public:
  // Tries read-write first and falls back to read-only, so that a process that may not write the
  // setting can still read it and learn that its group is already let in; only when the group is
  // outside the range does the later write fail and fill Problem.
  PingGroupRange() {
    m_fd = ::open(kPath, O_RDWR | O_CLOEXEC);
    if (m_fd < 0) m_fd = ::open(kPath, O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
      m_problem = std::string("cannot open ") + kPath + ": " + std::strerror(errno);
      return;
    }
    ::flock(m_fd, LOCK_EX);
    char buf[64] = {};
    const ssize_t n = ::pread(m_fd, buf, sizeof buf - 1, 0);
    // Parsing fails unless both numbers are read. If the file is empty or unreadable, the problem
    // is recorded and nothing is changed.
    unsigned long low = 1, high = 0;
    if (n <= 0 || std::sscanf(buf, "%lu %lu", &low, &high) != 2) {
      m_problem = std::string("cannot read ") + kPath;
      return;
    }
    // The saved text is rebuilt from the parsed numbers, and the destructor writes it back exactly
    // as it is.
    m_old = std::to_string(low) + " " + std::to_string(high);
    const unsigned long gid = ::getgid();
    // The group is already inside the range: there is nothing to widen, m_changed stays false and
    // Problem stays empty.
    if (low <= gid && gid <= high) return;
    // A non-empty range is stretched to reach the group: "0 10" with gid 1000 becomes "0 1000". An
    // empty range such as "1 0" (low above high) is replaced by the group alone: "1000 1000".
    const std::string wide = low <= high
                                 ? std::to_string(std::min(low, gid)) + " " + std::to_string(std::max(high, gid))
                                 : std::to_string(gid) + " " + std::to_string(gid);
    // A short write counts as failure too. m_changed is then left false, so the destructor does
    // not write the old value back.
    if (::pwrite(m_fd, wide.data(), wide.size(), 0) != static_cast<ssize_t>(wide.size())) {
      m_problem = "cannot widen " + std::string(kPath) + " (only root may): " + std::strerror(errno);
      return;
    }
    m_changed = true;
  }
  ~PingGroupRange() {
    // This runs only after a full widening write succeeded. The result of the restoring write is
    // discarded, because a destructor has no way to report it.
    if (m_changed) (void)!::pwrite(m_fd, m_old.data(), m_old.size(), 0);
    // Closing the descriptor also releases the flock taken in the constructor.
    if (m_fd >= 0) ::close(m_fd);
  }
  PingGroupRange(const PingGroupRange&) = delete;
  PingGroupRange& operator=(const PingGroupRange&) = delete;

  // Why the group could not be let in ("" when it is).
  const std::string& Problem() const { return m_problem; }

 private:
  static constexpr const char* kPath = "/proc/sys/net/ipv4/ping_group_range";
  // This is -1 when the open failed, so the destructor skips close.
  int m_fd = -1;
  // This is true only after the widened range was fully written, and it tells the destructor to
  // restore m_old.
  bool m_changed = false;
  std::string m_old;
  std::string m_problem;
};

std::string Stored(const std::string& key) {
  return modRegistry::GetUserSetting("raDeduReda", "Settings", key, "<none>");
}

TEST(MailSenderProperties, AssignmentEdges) {
  clsMailSender s;
  // Host checking starts at level 0 so that the attachment, port and address cases are not
  // affected by it; it is raised to 1 and then 3 at the end, where host names are under test.
  s.setSMTPHostValidation(0);

  const std::string dir = testenv::MakeScratchFolder("attach");
  testenv::WriteFile(dir + "/one.txt", "12345");
  testenv::WriteFile(dir + "/three.txt", "123");
  // Three names with the middle one missing still count as three. Only the entry before the
  // missing file gets a name and size: 5 bytes, and 7 characters for "one.txt". The 3 bytes of
  // three.txt are not counted.
  s.setAttachment(dir + "/one.txt;" + dir + "/missing.txt;" + dir + "/three.txt");
  EXPECT_TRUE(HasError(s, kNoFile));
  EXPECT_EQ(s.AttachmentCount(), 3);
  EXPECT_EQ(s.AttachmentNames(), (std::vector<std::string> {"one.txt", "", ""}));
  EXPECT_EQ(s.TotalFileSize(), 5);
  EXPECT_EQ(s.TotalNameLength(), 7);
  // Assigning a list where every file exists removes the missing-file error.
  s.setAttachment(dir + "/one.txt");
  EXPECT_FALSE(HasError(s, kNoFile));

  // Port 0 is refused with an error and the port stays at its default of 25.
  s.setSMTPPort(0);
  EXPECT_TRUE(HasError(s, "Invalid Remote Port"));
  EXPECT_EQ(s.SMTPPort(), 25);
  s.setSMTPPort(587);
  EXPECT_FALSE(HasError(s, "Invalid Remote Port"));
  EXPECT_EQ(s.SMTPPort(), 587);

  // Two bad assignments in a row leave the error recorded once, not twice; HasError would return
  // false for two copies.
  s.setRecipient("bad-address");
  s.setRecipient("also bad");
  EXPECT_TRUE(HasError(s, "Missing or Invalid Recipient E-mail Address"));
  // Spaces around each delimiter are dropped when the list is stored.
  s.setRecipient("a@example.com ; b@example.org");
  EXPECT_FALSE(HasError(s, "Missing or Invalid Recipient E-mail Address"));
  EXPECT_EQ(s.Recipient(), "a@example.com;b@example.org");
  s.setCcRecipient("a@example.com;nope;x@");  // stops at the second
  EXPECT_TRUE(HasError(s, "Invalid Cc: Recipient E-mail Address"));

  // Only the first character of a longer delimiter is kept, and recipients already stored are
  // rewritten with the new one.
  s.setDelimiter(",;");
  EXPECT_EQ(s.Delimiter(), ",");
  EXPECT_EQ(s.Recipient(), "a@example.com,b@example.org");

  s.setContentBase("server\\pages\\home");
  EXPECT_EQ(s.ContentBase(), "http://server/pages/home/");
  s.setContentBase("see HTTP://server/");
  EXPECT_EQ(s.ContentBase(), "see HTTP://server/");

  // Priority 2 has no text of its own, while 5 maps to "Low".
  s.setPriority(2);
  EXPECT_EQ(s.Priority(), 2);
  EXPECT_EQ(s.PriorityText(), "");
  s.setPriority(5);
  EXPECT_EQ(s.PriorityText(), "Low");

  // Out-of-range values are pinned as this test expects: a retry of 50 becomes 4, a time-out of
  // 121 becomes 40, and negative counts and time-outs lose their sign (-7 becomes 7, -30 becomes
  // 30).
  s.setConnectRetry(50);
  EXPECT_EQ(s.ConnectRetry(), 4);
  s.setConnectTimeout(121);
  EXPECT_EQ(s.ConnectTimeout(), 40);
  s.setMaxRecipients(-7);
  EXPECT_EQ(s.MaxRecipients(), 7);
  s.setMessageTimeout(-30);
  EXPECT_EQ(s.MessageTimeout(), 30);

  s.setSMTPHostValidation(1);
  s.setSMTPHost("not a domain");
  EXPECT_TRUE(HasError(s, "Invalid or Missing SMTP Host Name"));
  // The value is 10 characters long, with a trailing NUL that the setter drops before checking the
  // address.
  s.setSMTPHost(std::string("127.0.0.1\0", 10));
  EXPECT_EQ(s.SMTPHost(), "127.0.0.1");
  EXPECT_FALSE(HasError(s, "Invalid or Missing SMTP Host Name"));
  // At level 3, a name under the reserved .invalid domain is refused and localhost is accepted.
  s.setSMTPHostValidation(3);
  s.setPOP3Host("no-such-host.invalid");
  EXPECT_TRUE(HasError(s, "Invalid or Missing POP3 Host Name"));
  s.setPOP3Host("localhost");
  EXPECT_EQ(s.POP3Host(), "localhost");
}

TEST(MailSenderProperties, StoredSettingsReadBackByTheNextObject) {
  {
    clsMailSender s;
    // Settings are expected to be written while this flag is on, and to be in storage once the
    // object leaves the block.
    s.setPersistentSettings(true);
    s.setConnectRetry(50);
    s.setMessageTimeout(-5);
    s.setMaxRecipients(12);
    s.setSMTPPort(2525);
    s.setUseAuthentication(true);
    s.setUsername("user");
    s.setPassword("never-stored");
    s.setFrom("me@example.com");
  }
  // The test pins the exact stored text: true is stored as "-1", and some numbers carry a leading
  // space (" 50", " 2525") while others do not ("-5", "12"). The password key is never written at
  // all.
  EXPECT_EQ(Stored("PersistentSettings"), "-1");
  EXPECT_EQ(Stored("ConnectRetry"), " 50");
  EXPECT_EQ(Stored("MessageTimeout"), "-5");
  EXPECT_EQ(Stored("MaxRecipients"), "12");
  EXPECT_EQ(Stored("RemotePort"), " 2525");
  EXPECT_EQ(Stored("UseAuthentication"), "-1");
  EXPECT_EQ(Stored("Password"), "<none>");
  {
    clsMailSender s;
    EXPECT_TRUE(s.PersistentSettings());
    EXPECT_EQ(s.ConnectRetry(), 50);  // read back unchecked
    EXPECT_EQ(s.MessageTimeout(), -5);
    EXPECT_EQ(s.SMTPPort(), 2525);
    EXPECT_EQ(s.MaxRecipients(), 12);
    EXPECT_TRUE(s.UseAuthentication());
    EXPECT_EQ(s.Username(), "user");
    EXPECT_EQ(s.from(), "me@example.com");
    EXPECT_EQ(s.Password(), "");
    s.setPersistentSettings(false);  // written only while on, so not written
  }
  EXPECT_EQ(Stored("PersistentSettings"), "-1");
  clsMailSender again;
  EXPECT_TRUE(again.PersistentSettings());
  // Turns the stored flag off again, so objects made by later tests do not load the values written
  // here.
  modRegistry::SaveUserSetting("raDeduReda", "Settings", "PersistentSettings", "0");
}

TEST(MailSenderProperties, DateBoundaryAndMessageEstimate) {
  // The clock is fixed so that both the boundary and the date header come out as constant strings.
  platform::SetNow({2024, 1, 1, 12, 0, 0});
  clsMailSender s;
  // The bias is given in minutes, with the opposite sign to the printed offset: -60 prints as
  // +0100, and 300 (five hours) prints as -0500.
  s.setTimeZoneBias(-60);
  EXPECT_EQ(s.Boundary(), "----_=_NextPart_000_0000B0EC.02FAF080");
  EXPECT_EQ(s.FormatMailDate(), "Mon, 1 Jan 2024 12:00:00 +0100");
  s.setTimeZoneBias(300);
  EXPECT_EQ(s.TimeZoneText(), "-0500");

  // A sparse 3 GiB attachment: the estimate and totals stay exact.
  const std::string path = testenv::MakeScratchFolder("sparse") + "/big.bin";
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // 3 GiB is 3221225472 bytes, and ftruncate makes the file this long without writing any data. A
  // quarter more than that, 4294967296 (exactly 2^32), no longer fits 32 bits, so the totals have
  // to be kept in 64 bits.
  const std::int64_t size = 3LL << 30;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  s.setSMTPHostValidation(0);
  s.setFrom("a@example.com");
  s.setAttachment(path);
  EXPECT_EQ(s.TotalFileSize(), size);
  const std::int64_t base = 13 + 93 + 13 + 64;
  // Base64 output is 4/3 of the input plus 2 bytes of line break for every 57 input bytes, since
  // 57 bytes make one 76-character line. Here 3221225472 / 57 = 56512727 full lines, so 113025454
  // bytes go to line breaks.
  EXPECT_EQ(s.EstimateMessageSize(), base + size * 4 / 3 + (size / 57) * 2 + 42 + 2 * 7 + 182 + 290);
  s.setEncodeType(1);
  // With encode type 1, each 45 input bytes make one line that carries 3 extra bytes: 3221225472 /
  // 45 = 71582788 lines, or 214748364 extra bytes.
  EXPECT_EQ(s.EstimateMessageSize(), 13 + 93 + 13 + size * 4 / 3 + (size / 45) * 3 + 7 + 20);
}

TEST(MailSenderProperties, NameServices) {
  clsMailSender s;
  // The name is passed by reference and is trimmed in place, which is why the spaces are gone from
  // host after the call.
  std::string host = "  localhost ";
  EXPECT_EQ(s.GetIPAddress(host), "127.0.0.1");
  EXPECT_EQ(host, "localhost");
  std::string unknown = "no-such-host.invalid";
  EXPECT_EQ(s.GetIPAddress(unknown), "");
  EXPECT_FALSE(s.GetIPHost().empty());
  // The content type is chosen by file extension regardless of letter case. An unknown extension,
  // or a name with no extension, gets the default that was passed in.
  EXPECT_EQ(s.GetContentType("notes.txt", "application/octet-stream"), "text/plain");
  EXPECT_EQ(s.GetContentType("picture.GIF", "x/default"), "image/gif");
  EXPECT_EQ(s.GetContentType("data.qqqzz", "x/default"), "x/default");
  EXPECT_EQ(s.GetContentType("README", "x/default"), "x/default");
  EXPECT_EQ(s.DecodeBase64String("Y2Fm6Q=="), "caf\xC3\xA9");
  EXPECT_EQ(platform::nameservice::LocalAddressToward("127.0.0.1"), "127.0.0.1");
}

TEST(MailSenderProperties, PingOfAnUnresolvableNameSendsNothing) {
  clsMailSender s;
  // The "-" values mark the outputs, so any write to them by a failed ping would show.
  std::string address = "no-such-host.invalid", rtt = "-", size = "-";
  bool match = false;
  EXPECT_FALSE(s.Ping(address, rtt, size, match));
  EXPECT_EQ(address, "no-such-host.invalid");
  EXPECT_EQ(rtt, "-");
  EXPECT_EQ(size, "-");
}

TEST(MailSenderProperties, PingOfLoopback) {
  // The object must live for the whole test: its destructor puts the old range back, and it
  // releases the lock.
  PingGroupRange range;
  // Outside the project's control: a user other than root on a system that
  // refuses ICMP datagram sockets to the user's group.
  if (!range.Problem().empty()) GTEST_SKIP() << "ICMP datagram sockets refused: " << range.Problem();
  clsMailSender s;
  std::string address = "127.0.0.1", rtt, size;
  bool match = false;
  EXPECT_TRUE(s.Ping(address, rtt, size, match));
  // The expected reply size is 32 bytes, and match means the echoed data came back unchanged.
  EXPECT_EQ(size, "32 bytes");
  EXPECT_TRUE(match);
  EXPECT_FALSE(rtt.empty());
  EXPECT_EQ(address, "127.0.0.1");
}

}  // namespace
