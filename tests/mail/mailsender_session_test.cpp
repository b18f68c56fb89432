// Sending with the mail sender class to aiosmtpd and to scripted servers on
// 127.0.0.1.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "common/patience.h"
#include "common/random_bytes.h"
#include "mail/MailText.h"
#include "mailsender_support.h"
#include "platform/Clock.h"

namespace {

using sendertest::Recorder;

// Turns pairs of hex digits back into bytes; for example, "4142" becomes "AB". A trailing odd
// digit is ignored, and std::stoi throws on a pair that is not hex.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A JSON value that is not a string gives an empty string.
std::string S(const QJsonValue& v) { return v.toString().toStdString(); }

// A peer that logs what it receives; events are read back from its log.
class LoggingPeer {
 public:
  // m_log is declared before m_peer, so it is already built when Args passes it to the peer;
  // swapping the two fields would hand the peer an empty log path.
  LoggingPeer(const std::string& script, std::vector<std::string> args)
      : m_log(testenv::MakeScratchFolder("peer") + "/log"), m_peer(Args(script, m_log, std::move(args))) {}
  int port() const { return m_peer.port(); }
  // Gives "" until the peer has written its log file.
  std::string Raw() const { return testenv::Exists(m_log) ? testenv::ReadFile(m_log) : std::string(); }
  // The peer is another process: the last line we sent before closing may
  // reach its log a moment after our side is done. Waits (at most the tests'
  // patience) for the log to hold `expected`, and gives what it holds then.
  std::string RawOnceItHolds(const std::string& expected) const {
    // Returns the last read even when it never matched, so a failing EXPECT shows what the log
    // actually held.
    std::string raw;
    testenv::PollUntil(
        [&] {
          raw = Raw();
          return raw == expected;
        },
        testenv::Patience(), std::chrono::milliseconds(5));
    return raw;
  }
  // Each line of the log is one JSON object. A line that does not parse gives an empty object,
  // whose event never matches, so it is skipped. A log that cannot be opened gives no events.
  std::vector<QJsonObject> Events(const char* kind) const {
    std::vector<QJsonObject> out;
    QFile f(QString::fromStdString(m_log));
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
      if (line.isEmpty()) continue;
      const QJsonObject o = QJsonDocument::fromJson(line).object();
      if (o.value("event").toString() == kind) out.push_back(o);
    }
    return out;
  }

 private:
  static std::vector<std::string> Args(const std::string& script, const std::string& log,
                                       std::vector<std::string> rest) {
    // The peer's command line is the script path, then the log path, then any extra arguments.
    std::vector<std::string> a {mailtest::PeerScript(script), log};
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
  }
  std::string m_log;
  sendertest::Peer m_peer;
};

struct Sink : LoggingPeer {
  explicit Sink(std::vector<std::string> args = {}) : LoggingPeer("mailsender_sink.py", std::move(args)) {}
};
struct Script : LoggingPeer {
  explicit Script(const std::string& scenario) : LoggingPeer("mailsender_script.py", {scenario}) {}
};

// A sender for 127.0.0.1:port with a valid envelope and short waits.
void Prepare(clsMailSender& s, int port) {
  // One connect attempt and short time-outs keep a failing case from waiting long.
  s.setSMTPHost("127.0.0.1");
  s.setSMTPPort(port);
  s.setConnectTimeout(5);
  s.setMessageTimeout(10);
  s.setConnectRetry(1);
  s.setFrom("sender@example.com");
  s.setRecipient("to@example.com");
  s.setSubject("Test");
  s.setMessage("Hello");
}

std::string MakeFile(const std::string& name, const std::string& data) {
  // The file takes the exact name it is given, because that base name is what the attachment's
  // name is compared with.
  const std::string path = testenv::MakeScratchFolder("att") + "/" + name;
  testenv::WriteFile(path, data);
  return path;
}

using testdata::RandomBytes;

TEST(MailSenderSession, MimeMessageWithCopiesAndAttachmentsArrivesWhole) {
  Sink sink;
  clsMailSender s;
  Recorder rec(s);
  Prepare(s, sink.port());
  s.setRecipient("to1@example.com; to2@example.com");
  s.setRecipientDisplayName("First To");
  s.setCcRecipient("cc@example.com");
  s.setBccRecipient("hidden@example.com");
  std::string text;
  for (int i = 0; i < 16; ++i)
    text += "line " + std::to_string(i) + " of the text attachment ..........................\n";
  // Fixes the text at exactly 1024 bytes, so the part read back can be compared byte for byte.
  text.resize(1024);
  const std::string bin = RandomBytes(30000, 7);
  s.setAttachment(MakeFile("notes.txt", text) + ";" + MakeFile("data.bin", bin));
  s.send();
  EXPECT_EQ(rec.successes, 1);
  EXPECT_TRUE(rec.failures.empty()) << rec.All();
  const auto messages = sink.Events("message");
  ASSERT_EQ(messages.size(), 1u);
  const QJsonObject m = messages[0];
  EXPECT_EQ(S(m["mail_from"]), "sender@example.com");
  const QJsonArray rcpt = m["rcpt_tos"].toArray();
  // The envelope carries four recipients: the two To addresses, the Cc address and the Bcc
  // address, with the Bcc one last.
  ASSERT_EQ(rcpt.size(), 4);
  EXPECT_EQ(S(rcpt[3]), "hidden@example.com");
  const QJsonObject h = m["headers"].toObject();
  EXPECT_NE(S(h["To"]).find("\"First To\" <to1@example.com>"), std::string::npos);
  EXPECT_NE(S(h["To"]).find("to2@example.com"), std::string::npos);
  EXPECT_NE(S(h["Cc"]).find("cc@example.com"), std::string::npos);
  // A Bcc address goes only into the envelope; it must not appear in any header, nor anywhere in
  // the header text.
  EXPECT_FALSE(h.contains("Bcc"));
  EXPECT_EQ(S(m["header_text"]).find("hidden"), std::string::npos);
  EXPECT_EQ(S(m["content_type"]), "multipart/mixed");
  const QJsonArray parts = m["parts"].toArray();
  // The first part is the message text, followed by one part for each attachment, in the order
  // they were listed.
  ASSERT_EQ(parts.size(), 3);
  EXPECT_EQ(S(parts[1].toObject()["type"]), "text/plain");
  EXPECT_EQ(S(parts[1].toObject()["filename"]), "notes.txt");
  EXPECT_EQ(FromHex(S(parts[1].toObject()["data"])), text);
  EXPECT_EQ(S(parts[2].toObject()["type"]), "application/octet-stream");
  EXPECT_EQ(FromHex(S(parts[2].toObject()["data"])), bin);
  EXPECT_EQ(sink.Events("quit").size(), 1u);
  ASSERT_FALSE(rec.progress.empty());
  // Progress ends at 100, and every reported value stays within 0 to 100.
  EXPECT_EQ(rec.progress.back(), 100);
  for (int p : rec.progress) EXPECT_TRUE(p >= 0 && p <= 100);
}

TEST(MailSenderSession, AttachmentNamesReadBackWhateverTheyHold) {
  struct Case {
    std::string name;
  } cases[] = {{"Sauvegarde B\xC3\xBCro.zip"}, {"\xE5\xA4\x87\xE4\xBB\xBD.zip"}, {"say \"hi\".txt"}, {"plain.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    clsMailSender s;
    Recorder rec(s);
    Prepare(s, sink.port());
    s.setAttachment(MakeFile(c.name, "data"));
    s.send();
    ASSERT_EQ(rec.successes, 1) << rec.All();
    const auto messages = sink.Events("message");
    ASSERT_EQ(messages.size(), 1u);
    const QJsonArray parts = messages[0]["parts"].toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(S(parts[1].toObject()["filename"]), c.name);
    EXPECT_EQ(FromHex(S(parts[1].toObject()["data"])), "data");
  }
}

TEST(MailSenderSession, LogInWithAuthLogin) {
  struct Case {
    const char* password;
    bool ok;
  } cases[] = {{"s3cret", true}, {"wrong-one", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    // The sink accepts only user/s3cret. The --prompts flag makes it ask with the prompts the
    // login expects, so both the right and the wrong password are sent and logged.
    Sink sink({"--auth", "user", "s3cret", "--prompts"});
    clsMailSender s;
    Recorder rec(s);
    Prepare(s, sink.port());
    s.setUseAuthentication(true);
    s.setUsername("user");
    s.setPassword(c.password);
    s.send();
    const auto auth = sink.Events("auth");
    ASSERT_EQ(auth.size(), 1u);
    // The sink logs the login in hex, as received, so decoding it shows exactly what the sender
    // sent.
    EXPECT_EQ(FromHex(S(auth[0]["login"])), "user");
    EXPECT_EQ(FromHex(S(auth[0]["password"])), c.password);
    EXPECT_EQ(rec.successes, c.ok ? 1 : 0);
    EXPECT_EQ(rec.failures.size(), c.ok ? 0u : 1u) << rec.All();
    if (!c.ok) {
      EXPECT_EQ(rec.failures[0].substr(0, 3), "535");
      // The failure value keeps the reply code, the explanation and the host.
      EXPECT_EQ(s.LastFailure().code, 535);
      EXPECT_EQ(s.LastFailure().what, rec.failures[0]);
      EXPECT_EQ(s.LastFailure().path, "127.0.0.1");
    } else {
      EXPECT_FALSE(s.LastFailure().failed()) << s.LastFailure().what;
    }
    EXPECT_EQ(rec.Saw("Host Login OK!"), c.ok);
    const std::string seen = rec.All();
    // Status text must hold neither the password nor the start of its Base64 form; the first 8
    // Base64 characters encode the password's first 6 bytes.
    EXPECT_EQ(seen.find(c.password), std::string::npos);
    EXPECT_EQ(seen.find(mailtext::Base64EncodeString(c.password).substr(0, 8)), std::string::npos);
  }
}

TEST(MailSenderSession, UnknownPromptsGetAStarAndNoCredentials) {
  // Without --prompts, the sink's login prompts are not the expected ones, so the sender sends no
  // credentials. The send fails once and no message is delivered.
  Sink sink({"--auth", "user", "s3cret"});
  clsMailSender s;
  Recorder rec(s);
  Prepare(s, sink.port());
  s.setUseAuthentication(true);
  s.setUsername("user");
  s.setPassword("s3cret");
  s.send();
  EXPECT_TRUE(sink.Events("auth").empty());
  EXPECT_EQ(rec.successes, 0);
  EXPECT_EQ(rec.failures.size(), 1u) << rec.All();
  EXPECT_TRUE(sink.Events("message").empty());
}

TEST(MailSenderSession, ConnectSendsTwoMessagesOverOneConnection) {
  Sink sink;
  clsMailSender s;
  Recorder rec(s);
  Prepare(s, sink.port());
  // Connect opens one session that both sends reuse; QUIT is sent only when Disconnect is called.
  ASSERT_TRUE(s.Connect());
  s.setSubject("first");
  s.send();
  s.setSubject("second");
  s.send();
  EXPECT_TRUE(sink.Events("quit").empty());
  s.Disconnect();
  EXPECT_EQ(rec.successes, 2);
  EXPECT_EQ(sink.Events("connect").size(), 1u);
  const auto messages = sink.Events("message");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(S(messages[1]["headers"].toObject()["Subject"]), "second");
  // QUIT reaches the peer's log after Disconnect returns, so the test waits for it.
  mailtest::PumpUntil([&] { return !sink.Events("quit").empty(); });
  EXPECT_EQ(sink.Events("quit").size(), 1u);
}

TEST(MailSenderSession, PicturesNamedInsideTagsBecomeRelatedParts) {
  struct Case {
    const char* body;
    const char* type;
    bool embedded;
  } cases[] = {
      {"<html><body><p>Logo:</p><img src=\"C:\\x\\logo.gif\"></body></html>", "multipart/related", true},
      {"<html><body><p>See logo.gif for the logo</p></body></html>", "multipart/mixed", false},
  };
  const std::string gif = "GIF89a" + RandomBytes(200, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Sink sink;
    clsMailSender s;
    Recorder rec(s);
    Prepare(s, sink.port());
    s.setAsHTML(true);
    s.setMessage(c.body);
    s.setAttachment(MakeFile("logo.gif", gif));
    s.send();
    ASSERT_EQ(rec.successes, 1) << rec.All();
    const QJsonObject m = sink.Events("message").at(0);
    EXPECT_EQ(S(m["content_type"]), c.type);
    const QJsonArray parts = m["parts"].toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(S(parts[0].toObject()["type"]), "text/html");
    const std::string body = S(m["body"]);
    EXPECT_EQ(body.find("src=\"cid:logo.gif\"") != std::string::npos, c.embedded) << body;
    EXPECT_EQ(S(parts[1].toObject()["cid"]), c.embedded ? "<logo.gif>" : "");
    EXPECT_EQ(FromHex(S(parts[1].toObject()["data"])), gif);
    EXPECT_EQ(rec.Saw("Sending Embedded File, logo.gif..."), c.embedded);
  }
}

TEST(MailSenderSession, UUBlocksInsideAPlainMessage) {
  Sink sink;
  clsMailSender s;
  Recorder rec(s);
  Prepare(s, sink.port());
  // Encode type 1 puts UU blocks inside a plain message. The test expects no MIME-Version header,
  // and no X-Priority header even though a priority is set.
  s.setEncodeType(1);
  s.setPriority(1);
  const std::string data = RandomBytes(100, 11);
  s.setAttachment(MakeFile("small.bin", data));
  s.send();
  ASSERT_EQ(rec.successes, 1) << rec.All();
  const QJsonObject m = sink.Events("message").at(0);
  const QJsonArray uu = m["uu"].toArray();
  ASSERT_EQ(uu.size(), 1);
  const QJsonArray lines = uu[0].toObject()["lines"].toArray();
  // 100 bytes make lines of 45, 45 and 10 bytes. With the begin line, the "`" line and the end
  // line, that gives 6 lines. A full line is 1 length character plus 60 encoded characters, which
  // is 61.
  ASSERT_EQ(lines.size(), 6);
  EXPECT_EQ(S(lines[0]), "begin 600 small.bin");
  EXPECT_EQ(S(lines[1]).size(), 61u);
  EXPECT_EQ(S(lines[3]).substr(S(lines[3]).size() - 2), "==");
  EXPECT_EQ(S(lines[4]), "`");
  EXPECT_EQ(S(lines[5]), "end");
  EXPECT_EQ(FromHex(S(uu[0].toObject()["data"])), data);
  EXPECT_EQ(FromHex(S(uu[0].toObject()["gnu"])), data) << "GNU uudecode reads the block";
  EXPECT_FALSE(m["headers"].toObject().contains("MIME-Version"));
  EXPECT_FALSE(m["headers"].toObject().contains("X-Priority"));
}

TEST(MailSenderSession, LineBreaksAndDotsOfTheBodySurviveTheTrip) {
  Sink sink;
  clsMailSender s;
  Recorder rec(s);
  Prepare(s, sink.port());
  const std::string longLine(2500, 'y');
  // Lines holding only "." or starting with "." must arrive as written, even though a lone dot
  // ends the DATA section. The 2500-character line is cut into 998 + 998 + 504 characters, keeping
  // each line within the 998-character limit.
  s.setMessage("first\n.\n.x\n" + longLine + "\nlast");
  s.send();
  ASSERT_EQ(rec.successes, 1) << rec.All();
  const QJsonObject m = sink.Events("message").at(0);
  const std::string expected = "first\r\n.\r\n.x\r\n" + std::string(998, 'y') + "\r\n" + std::string(998, 'y') +
                               "\r\n" + std::string(504, 'y') + "\r\nlast\r\n";
  EXPECT_EQ(S(m["body"]), expected);
  const std::string raw = FromHex(S(m["raw"]));
  // Every CR on the wire must be followed by LF, and every LF preceded by CR, so no bare line-end
  // characters reach the server.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      ASSERT_TRUE(i + 1 < raw.size() && raw[i + 1] == '\n') << "bare CR at " << i;
    }
    if (raw[i] == '\n') {
      ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
    }
  }
}

TEST(MailSenderSession, EncodedSubjectDisplayNameAndDate) {
  Sink sink;
  platform::SetNow({2024, 1, 1, 12, 0, 0});
  clsMailSender s;
  Recorder rec(s);
  Prepare(s, sink.port());
  s.setTimeZoneBias(-60);
  // The subject is 98 ASCII bytes plus a two-byte UTF-8 character. The non-ASCII text has to be
  // encoded in the header and must decode back to the same string.
  std::string subject;
  while (subject.size() < 98) subject += "Subject text ";
  subject.resize(98);
  subject += "\xC3\xA9";  // é: 100 characters
  s.setSubject(subject);
  // The display name holds double quotes and a backslash, which have to be escaped in the header
  // and read back unchanged.
  s.setFromDisplayName("A \"B\" \\ C");
  s.send();
  ASSERT_EQ(rec.successes, 1) << rec.All();
  const QJsonObject m = sink.Events("message").at(0);
  EXPECT_EQ(S(m["headers"].toObject()["Subject"]), subject);
  EXPECT_EQ(S(m["from_name"]), "A \"B\" \\ C");
  // A bias of -60 shows up in the parsed date as +01:00.
  EXPECT_EQ(S(m["date"]), "2024-01-01T12:00:00+01:00");
}

TEST(MailSenderSession, LineBreaksInAnyFieldStopTheSendBeforeConnecting) {
  struct Case {
    const char* property;
    std::function<void(clsMailSender&)> set;
  } cases[] = {
      {"from", [](clsMailSender& s) { s.setFrom("a@example.com\r\nRCPT TO: <x@example.com>"); }},
      {"FromDisplayName", [](clsMailSender& s) { s.setFromDisplayName("Name\r\nBcc: x@example.com"); }},
      {"ReplyToAddress", [](clsMailSender& s) { s.setReplyToAddress("r@example.com\nX: y"); }},
      {"Subject", [](clsMailSender& s) { s.setSubject("Hi\r\nBcc: x@example.com"); }},
      {"ContentBase", [](clsMailSender& s) { s.setContentBase("example.com/\r\nX: y"); }},
      {"Username", [](clsMailSender& s) { s.setUsername("u\r\nRSET"); }},
      {"Password", [](clsMailSender& s) { s.setPassword("p\rRSET"); }},
      {"Recipient", [](clsMailSender& s) { s.setRecipient("a@example.com\rRSET"); }},
      {"CcRecipient", [](clsMailSender& s) { s.setCcRecipient("c@example.com>x"); }},
      {"BccRecipient", [](clsMailSender& s) { s.setBccRecipient("b@exa mple.com"); }},
      {"RecipientDisplayName", [](clsMailSender& s) { s.setRecipientDisplayName(std::string("N\0x", 3)); }},
      {"CcDisplayName",
       [](clsMailSender& s) {
         s.setCcRecipient("c@example.com");
         s.setCcDisplayName("N\nX: y");
       }},
      {"Attachment", [](clsMailSender& s) { s.setAttachment(MakeFile("bad\nname.txt", "x")); }},
  };
  // One sink serves every case. An empty list of connect events at the end shows that no case
  // reached the network.
  Sink sink;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    clsMailSender s;
    Recorder rec(s);
    Prepare(s, sink.port());
    // Address checking is turned off, so that the invalid-characters check is the one that rejects
    // each field and names it in the failure.
    s.setEmailAddressValidation(0);
    c.set(s);
    s.send();
    ASSERT_EQ(rec.failures.size(), 1u) << rec.All();
    EXPECT_NE(rec.failures[0].find(std::string("Invalid characters in ") + c.property), std::string::npos)
        << rec.failures[0];
    EXPECT_EQ(rec.successes, 0);
  }
  EXPECT_TRUE(sink.Events("connect").empty());
}

TEST(MailSenderSession, RepliesSplitByTheNetworkAreJoined) {
  // The scripted server splits its replies across network writes. The sender has to join the
  // pieces into whole replies before it can log in and send.
  Script peer("ehlo-split");
  clsMailSender s;
  Recorder rec(s);
  Prepare(s, peer.port());
  s.setUseAuthentication(true);
  s.setUsername("u");
  s.setPassword("p");
  s.send();
  EXPECT_EQ(rec.successes, 1) << rec.All();
  EXPECT_TRUE(rec.failures.empty()) << rec.All();
  EXPECT_NE(peer.Raw().find("AUTH LOGIN\r\n"), std::string::npos);
}

TEST(MailSenderSession, PromptsOutsideTheirLogInGetNothing) {
  // In "unasked-334" the server prompts when no login is under way; in "ok-after-ehlo" login is on
  // but the server's replies do not lead to it. In both cases no password, Base64 password start,
  // USER or PASS may reach the server.
  for (const char* scenario : {"unasked-334", "ok-after-ehlo"}) {
    SCOPED_TRACE(scenario);
    Script peer(scenario);
    clsMailSender s;
    Recorder rec(s);
    Prepare(s, peer.port());
    s.setUseAuthentication(std::string(scenario) == "ok-after-ehlo");
    s.setUsername("u");
    s.setPassword("pw-secret");
    s.send();
    EXPECT_EQ(rec.failures.size(), 1u) << rec.All();
    EXPECT_EQ(rec.successes, 0);
    const std::string raw = peer.Raw();
    EXPECT_EQ(raw.find("pw-secret"), std::string::npos);
    EXPECT_EQ(raw.find(mailtext::Base64EncodeString("pw-secret").substr(0, 8)), std::string::npos);
    EXPECT_EQ(raw.find("USER"), std::string::npos);
    EXPECT_EQ(raw.find("PASS"), std::string::npos);
  }
}

TEST(MailSenderSession, EveryStuckSessionEndsWithOneFailure) {
  const std::string timeout = "Timeout occurred: The SMTP Host did not respond to the request\r\n";
  struct Case {
    const char* scenario;  // empty: a port nothing listens on
    int messageTimeout;
    bool auth;
    std::string failure;  // empty: any text
  } cases[] = {
      {"no-greeting", 10, false, timeout},
      {"silent-after-data", 1, false, timeout},
      {"normal", 0, false, timeout},
      {"", 10, false, ""},
      {"silent-after-auth", 10, true, "Host Login Failed!\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::unique_ptr<Script> peer;
    if (*c.scenario) peer = std::make_unique<Script>(c.scenario);
    clsMailSender s;
    // Every wait here runs to its time-out: seconds of 250 ms.
    s.SetSecondLength(std::chrono::milliseconds(250));
    Recorder rec(s);
    // With no scenario, there is no server and the sender connects to a port where nothing
    // listens.
    Prepare(s, peer ? peer->port() : peers::FreePort());
    s.setConnectTimeout(1);
    s.setMessageTimeout(c.messageTimeout);
    s.setUseAuthentication(c.auth);
    s.setUsername("u");
    s.setPassword("p");
    s.send();
    EXPECT_EQ(rec.successes, 0);
    ASSERT_EQ(rec.failures.size(), 1u) << rec.All();
    if (!c.failure.empty()) {
      EXPECT_EQ(rec.failures[0], c.failure);
    } else {
      EXPECT_FALSE(rec.failures[0].empty());
    }
  }
}

// Each command takes only its own reply: a greeting, a goodbye or a
// forwarding code after the data accepts nothing. A server that hangs up,
// or sends a reply without end, ends the send at once, long before the
// message time-out.
TEST(MailSenderSession, OnlyTheStepsOwnReplyCountsAndAHangUpEndsTheSend) {
  struct Case {
    const char* scenario;
    std::string failure;
  } cases[] = {{"dot-220", "220 not what was asked\r\n\r\n"},
               {"dot-221", "221 not what was asked\r\n\r\n"},
               {"dot-251", "251 not what was asked\r\n\r\n"},
               {"close-after-mail", "The connection was closed by the host\r\n"},
               {"endless-reply", "The host's reply is longer than 1 MiB\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Script peer(c.scenario);
    clsMailSender s;
    Recorder rec(s);
    Prepare(s, peer.port());
    // The time-out is set high, so a send that waited for it instead of ending at once would take
    // minutes.
    s.setMessageTimeout(120);
    s.send();
    EXPECT_EQ(rec.successes, 0);
    ASSERT_EQ(rec.failures.size(), 1u) << rec.All();
    EXPECT_EQ(rec.failures[0], c.failure);
  }
}

TEST(MailSenderSession, Pop3LogInComesFirst) {
  struct Case {
    const char* scenario;
    bool smtp;
    bool popStatus;
  } cases[] = {{"pop3-ok", true, true}, {"pop3-err", false, false}, {"pop3-silent", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Script pop(c.scenario);
    Sink sink;
    clsMailSender s;
    Recorder rec(s);
    Prepare(s, sink.port());
    s.setConnectTimeout(1);
    s.setUsePopAuthentication(true);
    s.setPOP3Host("127.0.0.1");
    // Points the POP3 login at the scripted server's port instead of the usual one.
    s.setPop3PortForTests(pop.port());
    s.setUsername("u");
    s.setPassword("p");
    s.send();
    EXPECT_EQ(rec.successes, c.smtp ? 1 : 0) << rec.All();
    EXPECT_EQ(rec.failures.size(), c.smtp ? 0u : 1u) << rec.All();
    EXPECT_EQ(sink.Events("connect").size(), c.smtp ? 1u : 0u);
    EXPECT_EQ(rec.Saw("POP3 Authentication Successful..."), c.popStatus);
    if (std::string(c.scenario) == "pop3-ok") {
      // After a good login the server sees USER, PASS and QUIT. After an "-ERR" to USER, it sees
      // only USER and QUIT, so the password is never sent.
      EXPECT_EQ(pop.RawOnceItHolds("USER u\r\nPASS p\r\nQUIT\r\n"), "USER u\r\nPASS p\r\nQUIT\r\n");
    }
    if (std::string(c.scenario) == "pop3-err") {
      EXPECT_EQ(pop.RawOnceItHolds("USER u\r\nQUIT\r\n"), "USER u\r\nQUIT\r\n");
    }
    if (!c.smtp) {
      EXPECT_NE(rec.failures[0].find("-ERR no such mailbox"), std::string::npos);
    }
  }
}

}  // namespace
