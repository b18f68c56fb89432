// The mail speaks SMTP as the standard asks, against scripted servers and
// aiosmtpd: EHLO first and HELO where EHLO is unknown, SIZE= where SIZE is
// offered (and a mail too large refused before it goes), 8-bit text only
// with BODY=8BITMIME, otherwise quoted-printable; and the attachments are
// streamed, so a large one neither fills the memory nor holds the window's
// thread.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/random_bytes.h"
#include "mail_support.h"
#include "mail/MailText.h"
#include "mail/SmtpWorker.h"
#include "mail/modUUEncode.h"
#include "platform/Checkpoint.h"

using namespace mailtest;

namespace {

constexpr std::size_t kTargetBytes = 4000;

// The lines of a message's data, without their CR LF, dots unstuffed.
std::vector<std::string> DataLines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos <= data.size()) {
    std::size_t end = data.find("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    if (line.rfind("..", 0) == 0) line.erase(0, 1);
    lines.push_back(line);
    pos = end + 2;
  }
  return lines;
}

int HexDigit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// The body of quoted-printable lines as it was before the encoding.
std::string QuotedPrintableDecoded(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    bool soft = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') {
        out += line[i];
      } else if (i + 1 == line.size()) {
        soft = true;
      } else {
        out += static_cast<char>(HexDigit(line[i + 1]) * 16 + HexDigit(line[i + 2]));
        i += 2;
      }
    }
    if (!soft) out += "\r\n";
  }
  return out;
}

// One mail to the scripted server: what it heard, and the message's
// header and body apart.
struct Heard {
  std::vector<std::string> lines;
  std::string head;
  std::vector<std::string> body;
};

Heard SendTo(Script& server, Dispatch& d, const std::vector<std::string>& files, const std::string& body) {
  d.SendBackup(files, "dest@receiver.test", "Backup", body);
  Heard h;
  PumpUntil([&] { return !(h.lines = server.Lines()).empty() && h.lines.back() == "<closed>"; });
  const std::string data = server.Data();
  const auto split = data.find("\r\n\r\n");
  h.head = data.substr(0, split == std::string::npos ? data.size() : split + 2);
  if (split != std::string::npos) h.body = DataLines(data.substr(split + 4));
  return h;
}

std::string LineStarting(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& l : lines)
    if (l.rfind(start, 0) == 0) return l;
  return {};
}

// 8-bit text (a body and an attachment's name) under each greeting a
// server may answer: it goes as 8-bit only where 8BITMIME is offered and
// asked for, else quoted-printable; either way it reads back whole.
TEST(SmtpStandard, EightBitTextGoesAsEightBitOnlyWhereTheServerTakesIt) {
  const std::string folder = testenv::MakeScratchFolder("eight");
  const std::string name =
      "Gr\xC3\xBC\xC3\x9F"
      "e.bin";
  const std::string bytes = RandomBytes(5000, 7);
  testenv::WriteFile(folder + "/" + name, bytes);
  testenv::WriteFile(folder + "/plain.bin", bytes);
  const std::string body =
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln, = und ein Punkt:";
  struct Case {
    const char* scenario;
    bool eightBit;         // the text holds 8-bit bytes
    std::string hello;     // the greetings the server heard
    std::string mailFrom;  // the parameters of MAIL FROM
    std::string transfer;  // the message's transfer encoding
  } cases[] = {
      {"helo-only", true, "EHLO|HELO", "", "quoted-printable"},
      {"ehlo-plain", true, "EHLO", "", "quoted-printable"},
      {"ehlo-8bitmime", true, "EHLO", " BODY=8BITMIME", "8bit"},
      {"ehlo-8bitmime", false, "EHLO", "", "7bit"},
      {"helo-only", false, "EHLO|HELO", "", "7bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + (c.eightBit ? " 8-bit" : " ASCII"));
    Script server(c.scenario);
    Dispatch d(server.port());
    const std::string file = folder + "/" + (c.eightBit ? name : std::string("plain.bin"));
    const Heard h = SendTo(server, d, {file}, c.eightBit ? body : std::string("Hello"));
    ASSERT_TRUE(d.dispatcher.MailSent) << d.dispatcher.LastFailure.what;
    std::string hello;
    for (const std::string& l : h.lines)
      if (l.rfind("EHLO ", 0) == 0 || l.rfind("HELO ", 0) == 0) hello += (hello.empty() ? "" : "|") + l.substr(0, 4);
    EXPECT_EQ(hello, c.hello);
    EXPECT_EQ(LineStarting(h.lines, "MAIL FROM:"), "MAIL FROM:<backup@sender.test>" + c.mailFrom);
    EXPECT_NE(h.head.find("\r\nContent-Transfer-Encoding: " + c.transfer + "\r\n"), std::string::npos) << h.head;
    for (const std::string& l : h.body) {
      if (c.transfer == "8bit") break;
      EXPECT_LE(l.size(), c.transfer == "7bit" ? 998u : 76u);
      EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](char ch) { return static_cast<unsigned char>(ch) < 128; })) << l;
    }
    const std::string text = c.transfer == "quoted-printable" ? QuotedPrintableDecoded(h.body) : [&] {
      std::string joined;
      for (const std::string& l : h.body) joined += l + "\r\n";
      return joined;
    }();
    EXPECT_EQ(text.rfind((c.eightBit ? body : std::string("Hello")) + "\r\n\r\n", 0), 0u) << text.substr(0, 100);
    std::string block;
    ASSERT_FALSE(modUUEncode::EncodeFile(file, block).failed());
    EXPECT_NE(text.find("\r\n" + block + "\r\n"), std::string::npos) << "the attachment reads back whole";
    EXPECT_EQ(h.lines.back(), "<closed>");
    EXPECT_EQ(h.lines[h.lines.size() - 2], "QUIT");
  }
}

// SIZE= tells the server the message's exact size, and a mail larger than
// the server takes is refused before it goes, with QUIT.
TEST(SmtpStandard, TheSizeOfferedIsToldAndKept) {
  const std::string folder = testenv::MakeScratchFolder("size");
  testenv::WriteFile(folder + "/a.bin", RandomBytes(5000, 8));
  {
    SCOPED_TRACE("room enough");
    Script server("size-100000");
    Dispatch d(server.port());
    const Heard h = SendTo(server, d, {folder + "/a.bin"}, "");
    ASSERT_TRUE(d.dispatcher.MailSent) << d.dispatcher.LastFailure.what;
    EXPECT_EQ(LineStarting(h.lines, "MAIL FROM:"),
              "MAIL FROM:<backup@sender.test> SIZE=" + std::to_string(server.Data().size() + 2))
        << "the data and the CR LF of its last line";
  }
  {
    SCOPED_TRACE("too large");
    Script server("size-100");
    Dispatch d(server.port());
    const Heard h = SendTo(server, d, {folder + "/a.bin"}, "");
    EXPECT_TRUE(d.dispatcher.MailDone);
    EXPECT_FALSE(d.dispatcher.MailSent);
    EXPECT_NE(d.dispatcher.LastFailure.what.find("bytes is larger than the 100 bytes 127.0.0.1 accepts"),
              std::string::npos)
        << d.dispatcher.LastFailure.what;
    EXPECT_EQ(LineStarting(h.lines, "MAIL FROM:"), "") << "refused before the mail begins";
    ASSERT_GE(h.lines.size(), 3u);
    EXPECT_EQ(h.lines[h.lines.size() - 2], "QUIT");
  }
}

// SIZE= is the size of the message as it goes, in each transfer encoding:
// 7-bit, 8-bit, and quoted-printable (8-bit text to a server without
// 8BITMIME, or a body line too long to go as it is), which grows with the
// bytes it meets. The body reads back as typed, a line of 1,500 characters
// (ending in a blank) whole, and no line of the message is over 998 bytes.
TEST(SmtpStandard, TheSizeToldIsTheMessageAsItGoesInEveryEncoding) {
  const std::string folder = testenv::MakeScratchFolder("encodings");
  const std::string eightBitName =
      "Gr\xC3\xBC\xC3\x9F"
      "e.bin";
  const std::string bytes = RandomBytes(20000, 9);
  testenv::WriteFile(folder + "/plain.bin", bytes);
  testenv::WriteFile(folder + "/" + eightBitName, bytes);
  std::string longLine;
  for (int i = 0; longLine.size() < 1499; ++i) longLine += "w" + std::to_string(i) + (i % 7 ? " " : "=");
  longLine.resize(1499);
  longLine += ' ';
  const std::string eightBit = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, = und ein Punkt:\r\n.";
  struct Case {
    const char* what;
    std::vector<std::string> server;  // the sink's options
    std::string body;                  // as typed, CR LF
    std::string file;
    std::string transfer;
    bool bodyEightBit;  // BODY=8BITMIME told
  } cases[] = {
      {"7-bit", {}, "Hello\r\nplain", "plain.bin", "7bit", false},
      {"8-bit", {}, eightBit, eightBitName, "8bit", true},
      {"8-bit to a server without 8BITMIME", {"--no-8bitmime"}, eightBit, eightBitName, "quoted-printable", false},
      {"a long line", {}, longLine + "\r\nnext", "plain.bin", "quoted-printable", false},
      {"a long 8-bit line", {}, eightBit + longLine + "\r\nnext", eightBitName, "quoted-printable", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sink sink(c.server);
    Dispatch d(sink.port());
    d.SendBackup({folder + "/" + c.file}, "dest@receiver.test", "Backup", c.body);
    ASSERT_TRUE(d.dispatcher.MailSent) << d.dispatcher.LastFailure.what;
    ASSERT_TRUE(PumpUntil([&] { return sink.Has(1); }));
    const QJsonObject m = sink.Message(1);
    const QJsonArray options = m["mail_options"].toArray();
    EXPECT_TRUE(options.contains(QString("SIZE=%1").arg(m["size"].toInteger())))
        << "the size told: " << QJsonDocument(options).toJson().toStdString() << " the size sent: " << m["size"].toInteger();
    EXPECT_EQ(options.contains("BODY=8BITMIME"), c.bodyEightBit);
    EXPECT_EQ(S(m["headers"].toObject()["Content-Transfer-Encoding"]), c.transfer);
    EXPECT_TRUE(m["defects"].toArray().isEmpty()) << QJsonDocument(m["defects"].toArray()).toJson().toStdString();
    const std::string content = S(m["content"]);
    EXPECT_EQ(content.rfind(c.body + "\r\n\r\nThis is an automatic mailing", 0), 0u) << content.substr(0, 1600);
    const std::string raw = S(m["raw"]);
    std::size_t longest = 0;
    for (std::size_t pos = 0, end; (end = raw.find("\r\n", pos)) != std::string::npos; pos = end + 2)
      longest = std::max(longest, end - pos);
    EXPECT_LE(longest, c.transfer == "quoted-printable" ? 76u : 998u);
    EXPECT_EQ(sink.Attachment(1, 0), bytes);
  }
}

// Bytes of a large file, made fast: a different pseudo-random stream for
// each mebibyte.
void WriteLargeFile(const std::string& path, std::size_t mebibytes) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t m = 0; m < mebibytes; ++m) {
    for (std::size_t i = 0; i < chunk.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&chunk[i], &x, 8);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0)
      return false;
  }
  return !fa && !fb;
}

// Holds the mail's worker after its `at`-th block of attachment data until
// `released` holds (at most the tests' patience): what the window's thread
// does meanwhile happens while the mail is under way, however fast the
// machine sends. Made before the dispatcher, so it outlives its workers. The mail's size and speed are the benchmark's
// (bench/mail_dispatch); a few blocks show the behaviour here.
class HoldAtRead {
 public:
  HoldAtRead(int at, std::function<bool()> released) {
    platform::SetCheckpointHook([this, at, released = std::move(released)](const char* step) {
      if (std::strcmp(step, "mail-read") != 0 || ++m_reads != at) return;
      testenv::PollUntil(released);
    });
  }
  ~HoldAtRead() { platform::SetCheckpointHook({}); }
  HoldAtRead(const HoldAtRead&) = delete;
  HoldAtRead& operator=(const HoldAtRead&) = delete;

 private:
  std::atomic<int> m_reads {0};
};

// An attachment of several blocks to aiosmtpd: the window's thread keeps
// running its timers while the mail goes, and the mail decodes byte for
// byte.
TEST(SmtpStandard, ALargeMailGoesWhileTheWindowsTimersRun) {
  const std::string folder = testenv::MakeScratchFolder("large");
  const std::string file = folder + "/large.bin";
  WriteLargeFile(file, 2);
  // The worker waits, past its first block sent, for the window's ticks.
  std::atomic<int> ticksWhileSending {0};
  const HoldAtRead hold(2, [&] { return ticksWhileSending.load() > 1; });
  Sink sink({"--brief"});
  Dispatch d(sink.port());
  QTimer window;
  QObject::connect(&window, &QTimer::timeout, [&] {
    if (d.dispatcher.BytesSent > 0 && d.dispatcher.BytesSent < d.dispatcher.BytesTotal) ++ticksWhileSending;
  });
  window.start(10);
  d.SendBackup({file});
  window.stop();
  ASSERT_TRUE(d.dispatcher.MailSent) << d.dispatcher.LastFailure.what;
  EXPECT_GT(ticksWhileSending.load(), 1) << "the window's timer ran while the mail went";
  EXPECT_EQ(d.dispatcher.BytesSent, d.dispatcher.BytesTotal);
  ASSERT_TRUE(PumpUntil([&] { return sink.Has(1); }));
  const QJsonObject m = sink.Message(1);
  EXPECT_EQ(m["attachments"].toArray(), QJsonArray {"large.bin"});
  EXPECT_TRUE(m["mail_options"].toArray().contains(QString("SIZE=%1").arg(m["size"].toInteger())))
      << QJsonDocument(m).toJson().toStdString();
  EXPECT_TRUE(SameFiles(sink.dir() + "/1-att-0", file));
}

// Progress reaches the window while the mail goes, and a Cancel there ends
// it at once: the message cut off is never delivered, and the next mail
// goes as the first.
TEST(SmtpStandard, ACancelWhileTheMailGoesDeliversNothing) {
  const std::string folder = testenv::MakeScratchFolder("cancel");
  const std::string file = folder + "/large.bin";
  WriteLargeFile(file, 2);
  testenv::WriteFile(folder + "/small.bin", "small");
  // The worker waits, past its first block sent, until the dispatcher has
  // taken the Cancel (and told the worker to stop). The hold outlives the
  // dispatcher, which joins the stopped worker.
  std::atomic<bool> taken {false};
  const HoldAtRead hold(2, [&] { return taken.load(); });
  Sink sink({"--brief"});
  Dispatch d(sink.port());
  std::int64_t seen = 0;
  QTimer window;
  QObject::connect(&window, &QTimer::timeout, [&] {
    if (d.run.Cancelled()) {
      if (!d.dispatcher.AttemptUnderWay()) taken = true;
    } else if (d.dispatcher.BytesSent > 0 && d.dispatcher.BytesSent < d.dispatcher.BytesTotal) {
      seen = d.dispatcher.BytesSent;
      d.run.Cancel();
    }
  });
  window.start(5);
  d.SendBackup({file});
  ASSERT_TRUE(PumpUntil([&] { return taken.load(); }));
  window.stop();
  EXPECT_GT(seen, 0) << "progress came while the mail went";
  EXPECT_TRUE(d.run.Cancelled());
  EXPECT_FALSE(d.dispatcher.MailSent);
  d.run.Clear();
  d.SendBackup({folder + "/small.bin"});
  ASSERT_TRUE(d.dispatcher.MailSent) << d.dispatcher.LastFailure.what;
  ASSERT_TRUE(PumpUntil([&] { return sink.Has(1); }));
  EXPECT_EQ(sink.Message(1)["attachments"].toArray(), QJsonArray {"small.bin"});
}

// A held mail starts no command and sends nothing more: what the server
// has taken stays as it was while the hold lasts, and once let go the mail
// goes whole. A test mail is never held.
TEST(SmtpStandard, AHeldMailSendsNothingUntilItIsLetGo) {
  const std::string folder = testenv::MakeScratchFolder("held");
  const std::string data = RandomBytes(300000, 21);
  testenv::WriteFile(folder + "/held.bin", data);
  Sink sink({"--count"});
  Dispatch d(sink.port());
  d.dispatcher.MailAttachments = {folder + "/held.bin"};
  d.dispatcher.MailDone = false;
  d.dispatcher.PrepareBackupMail("dest@receiver.test", "Held", {});
  d.dispatcher.Follow(&d.run);
  d.dispatcher.SendMail();
  d.run.Pause().Hold();
  ASSERT_TRUE(PumpUntil([&] { return d.dispatcher.WorkerHeld(); })) << "the worker never held";
  // The worker holds after a reply of the server, so the server had taken
  // all that came before the hold by then: its next look counts it whole.
  const std::int64_t look = sink.Looks();
  ASSERT_TRUE(PumpUntil([&] { return sink.Looks() > look + 1; })) << "the server stopped counting";
  const std::int64_t first = sink.Received();
  // Whatever a held worker sent would reach the server in its next few
  // looks; more bytes are the fault, and running out is the pass.
  const std::int64_t later = sink.Looks() + 5;
  ASSERT_TRUE(PumpUntil([&] { return sink.Received() != first || sink.Looks() > later; }));
  EXPECT_EQ(sink.Received(), first) << "the server took more while held";
  EXPECT_FALSE(d.dispatcher.MailDone);
  EXPECT_EQ(d.dispatcher.BytesSent, 0) << "held before the message";
  d.run.Pause().Release();
  d.WaitForEnd();
  ASSERT_TRUE(d.dispatcher.MailSent) << d.dispatcher.LastFailure.what;
  ASSERT_TRUE(PumpUntil([&] { return sink.Has(1); }));
  EXPECT_TRUE(sink.Attachment(1, 0) == data);

  // A test mail belongs to no run: a hold does not reach it.
  d.dispatcher.MailTestMode = true;
  d.dispatcher.MailDone = false;
  d.dispatcher.Follow(&d.run);
  d.dispatcher.SendMail();
  const platform::PauseGate::Holding hold(d.run.Pause());
  d.WaitForEnd();
  EXPECT_TRUE(d.dispatcher.MailSent) << d.dispatcher.LastFailure.what;
}

// Each attachment is read as the mail goes: one that is gone or no file is
// left out, one that changes while it is read is read once more, and one
// that changes again is left out too; the mail goes with the rest, and
// never holds a copy the file never was.
TEST(SmtpStandard, AnAttachmentThatVanishesOrChangesIsLeftOutAlone) {
  const std::string folder = testenv::MakeScratchFolder("change");
  const std::string first = RandomBytes(3000, 11), target = RandomBytes(kTargetBytes, 12);
  struct Case {
    const char* name;
    int changes;  // the reads that find it changed; -1: every one
    std::string left;
    void (*before)(const std::string& path);  // done to the file before the mail goes
  } cases[] = {
      {"grows once", 1, "", [](const std::string&) {}},
      {"grows each time", -1, "changed while it was read", [](const std::string&) {}},
      {"vanishes", 0, "File not found", [](const std::string& path) { std::filesystem::remove(path); }},
      {"becomes a folder", 0, "Path/File access error",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/target.bin";
    std::filesystem::remove_all(path);
    testenv::WriteFile(path, target);
    testenv::WriteFile(folder + "/first.bin", first);
    testenv::WriteFile(folder + "/last.bin", first);
    c.before(path);
    // The target is attached first: the first read of each attempt is its.
    std::atomic<int> reads {0};
    platform::SetCheckpointHook([&](const char* step) {
      if (std::string(step) != "mail-read") return;
      const int n = ++reads;
      if (n <= std::max(c.changes, c.changes < 0 ? 2 : 0)) std::ofstream(path, std::ios::app) << "more";
    });
    Sink sink;
    Dispatch d(sink.port());
    d.SendBackup({path, folder + "/first.bin", folder + "/last.bin"});
    platform::SetCheckpointHook({});
    ASSERT_TRUE(d.dispatcher.MailSent) << d.dispatcher.LastFailure.what;
    ASSERT_TRUE(PumpUntil([&] { return sink.Has(1); }));
    EXPECT_FALSE(sink.Has(2)) << "a message cut off is never delivered";
    const QJsonArray names = sink.Message(1)["attachments"].toArray();
    int at = 0;
    if (c.left.empty()) {
      ASSERT_EQ(names, (QJsonArray {"target.bin", "first.bin", "last.bin"}));
      EXPECT_EQ(sink.Attachment(1, at++), target + "more") << "read once more, whole";
      EXPECT_TRUE(d.dispatcher.LeftOut.empty());
    } else {
      ASSERT_EQ(names, (QJsonArray {"first.bin", "last.bin"}));
      ASSERT_EQ(d.dispatcher.LeftOut.size(), 1u);
      EXPECT_EQ(d.dispatcher.LeftOut[0].path, path);
      EXPECT_EQ(d.dispatcher.LeftOut[0].what, c.left);
      EXPECT_TRUE(
          d.Seen(d.runStatuses, "Left out of the mail: " + path + " (" + d.dispatcher.LeftOut[0].Numbered() + ")"));
    }
    EXPECT_EQ(sink.Attachment(1, at), first);
    EXPECT_EQ(sink.Attachment(1, at + 1), first);
  }
}

}  // namespace

namespace {

// The greeting names what a server that wants a qualified name takes: the
// host name where it holds a dot, else the connection's own address as a
// literal; EHLO and HELO alike.
TEST(SmtpStandard, TheGreetingNamesAQualifiedHostOrTheAddress) {
  struct Case {
    const char* scenario;
    const char* host;
    std::vector<std::string> hello;  // the greetings the server heard
  } cases[] = {
      {"qualified-only", "vm", {"EHLO [127.0.0.1]"}},
      {"qualified-only", "backup.example.org", {"EHLO backup.example.org"}},
      {"helo-only", "vm", {"EHLO [127.0.0.1]", "HELO [127.0.0.1]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.host);
    Script server(c.scenario);
    mail::SmtpJob job;
    job.server = "127.0.0.1";
    job.port = server.port();
    job.helloName = c.host;
    job.from = "backup@sender.test";
    job.to = "dest@receiver.test";
    job.head = "Subject: greeting\r\n";
    job.text = "Hello\r\n";
    std::atomic<bool> accepted {false}, ended {false};
    {
      mail::SmtpWorker worker(job, [&](mail::SmtpEvent e) {
        if (e.kind == mail::SmtpEvent::Kind::Accepted) accepted = true;
        if (e.kind == mail::SmtpEvent::Kind::Ended) ended = true;
      });
      ASSERT_TRUE(PumpUntil([&] { return ended.load(); }));
    }
    EXPECT_TRUE(accepted);
    std::vector<std::string> hello;
    for (const std::string& l : server.Lines())
      if (l.rfind("EHLO ", 0) == 0 || l.rfind("HELO ", 0) == 0) hello.push_back(l);
    EXPECT_EQ(hello, c.hello);
  }

  // An IPv6 connection's literal is tagged; an IPv4 one seen through an
  // IPv6 socket is IPv4; with no address the name goes as it is.
  sockaddr_in6 v6 {};
  v6.sin6_family = AF_INET6;
  ASSERT_EQ(::inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr), 1);
  const auto* any = reinterpret_cast<const sockaddr*>(&v6);
  EXPECT_EQ(mailtext::GreetingName("vm", any, sizeof v6), "[IPv6:2001:db8::1]");
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:192.0.2.7", &v6.sin6_addr), 1);
  EXPECT_EQ(mailtext::GreetingName("vm", any, sizeof v6), "[192.0.2.7]");
  EXPECT_EQ(mailtext::GreetingName("vm.example.org", any, sizeof v6), "vm.example.org");
  EXPECT_EQ(mailtext::GreetingName("vm", nullptr, 0), "vm");
}

}  // namespace
