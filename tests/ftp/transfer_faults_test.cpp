// Transfers against a server with injected faults: an aborted transfer is a
// failure whatever order its data close and its 426 come in, and the next
// command gets its own reply; refused renames and rights; a PASV reply that
// names another address.
#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/random_bytes.h"
#include "ftp_support.h"

using namespace ftptest;

namespace {

std::string Bytes(size_t n) { return testdata::RandomBytes(n, 3); }

}  // namespace

TEST(FtpTransferFaults, AbortedTransfersFailAndTheNextCommandGetsItsOwnReply) {
  FaultFtpd server;
  FTP_PEER_OR_SKIP(server);
  const std::string work = testenv::MakeScratchFolder("aborted");
  const std::string data = Bytes(300000);
  testenv::WriteFile(server.root() + "/abort.bin", data);
  testenv::WriteFile(work + "/up.bin", data);
  Session s;
  server.Setup(*s.client);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  struct Case {
    const char* name;
    const char* event;
    std::function<void(clsFtpClient&)> call;
  } cases[] = {
      {"download", "OnDownloadFile", [&](clsFtpClient& c) { c.DownloadFile("/abort.bin", work + "/down", true); }},
      {"upload", "OnUploadFile", [&](clsFtpClient& c) { c.UploadFile(work + "/up.bin", "/abort-up.bin", 0); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(s.Run(k.event, k.call, testenv::Patience()), 1) << s.AllText();
    EXPECT_NE(s.client->LastFtpError().Number, 0);
    EXPECT_EQ(s.Run("OnSetCurrentDirectory", [](clsFtpClient& c) { c.SetCurrentDirectory("/"); }), 0)
        << "the 426 answered the next command";
  }
  const std::string partial = testenv::ReadFile(work + "/down");
  EXPECT_LT(partial.size(), data.size());
  EXPECT_TRUE(data.compare(0, partial.size(), partial) == 0) << "the partial download stays, a prefix to resume from";
}

// A server that sends half a file and confirms it: the download fails,
// naming both lengths; a whole file still counts.
TEST(FtpTransferFaults, ADownloadCountsOnlyAtTheLengthTheServerGave) {
  FaultFtpd server;
  FTP_PEER_OR_SKIP(server);
  const std::string work = testenv::MakeScratchFolder("short");
  const std::string data = Bytes(100000);
  testenv::WriteFile(server.root() + "/short.bin", data);
  testenv::WriteFile(server.root() + "/whole.bin", data);
  Session s;
  server.Setup(*s.client);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  EXPECT_EQ(s.Run("OnDownloadFile", [&](clsFtpClient& c) { c.DownloadFile("/short.bin", work + "/short", true); }), 1)
      << s.AllText();
  EXPECT_EQ(s.client->LastFtpError().Number, 16003);
  EXPECT_EQ(s.client->LastFtpError().Description, "The download ended after 50000 of 100000 bytes.");
  EXPECT_EQ(s.Run("OnDownloadFile", [&](clsFtpClient& c) { c.DownloadFile("/whole.bin", work + "/whole", true); }), 0)
      << s.AllText();
  EXPECT_EQ(testenv::ReadFile(work + "/whole"), data);
}

TEST(FtpTransferFaults, RefusedRenameAndRightsAndARedirectingPasvReply) {
  FaultFtpd server;
  FTP_PEER_OR_SKIP(server);
  const std::string work = testenv::MakeScratchFolder("refusals");
  testenv::WriteFile(work + "/f", "hello");
  testenv::WriteFile(server.root() + "/there.txt", "there");
  {
    Session s;
    server.Setup(*s.client);
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
    EXPECT_EQ(s.Run("OnRenameFile", [](clsFtpClient& c) { c.RenameFile("/there.txt", "/x.txt"); }), 1);
    EXPECT_EQ(s.client->LastFtpError().Number, 16502);
    // The PASV reply names 127.0.0.2; the data goes to 127.0.0.1 all the same.
    EXPECT_EQ(s.Run("OnDownloadFile", [&](clsFtpClient& c) { c.DownloadFile("/there.txt", work + "/got", true); }), 0)
        << s.AllText();
    EXPECT_EQ(testenv::ReadFile(work + "/got"), "there");
  }
  {
    Session s;
    server.Setup(*s.client, "reader");
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
    EXPECT_EQ(s.Run("OnUploadFile", [&](clsFtpClient& c) { c.UploadFile(work + "/f", "/f", 0); }), 1);
    EXPECT_EQ(s.client->LastFtpError().Number, 16550);
    EXPECT_FALSE(testenv::Exists(server.root() + "/f"));
  }
}

TEST(FtpTransferFaults, AnUploadConfirmedBeforeItsDataConnectionClosedCleanlyFails) {
  // Every byte is handed to the system before the server answers; what the
  // server did with them shows only in how its data connection ends.
  const std::string login = R"(["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],)"
                            R"(["send","257 \"/\"\r\n"],["expect","TYPE"],["send","200 ok\r\n"],["expect","PORT"],)"
                            R"(["send","200 ok\r\n"],["expect","STOR"],["send","150 go\r\n"],)";
  struct Case {
    const char* name;
    std::string steps;
    int result;
  } cases[] = {
      {"32 KiB read, confirmed, closed with the rest unread",
       R"(["partial",32768],["sleep",500],["send","226 stored\r\n"],["sleep",100],["drop"])", 1},
      {"confirmed, data connection never closed", R"(["partial",32768],["sleep",500],["send","226 stored\r\n"])", 1},
      {"all read, confirmed, then closed", R"(["hold"],["sleep",500],["send","226 stored\r\n"],["sleep",200],["drop"])",
       0},
  };
  const std::string work = testenv::MakeScratchFolder("early226");
  testenv::WriteFile(work + "/up.bin", Bytes(300000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptPeer server("[[" + login + c.steps + "]]");
    FTP_PEER_OR_SKIP(server);
    Session s;
    server.Setup(*s.client);
    s.client->SetPassiveMode(false);
    s.client->SetCloseLimit(std::chrono::milliseconds(1500));
    s.client->SetSendBufferLenght(8192);
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
    EXPECT_EQ(s.Run(
                  "OnUploadFile", [&](clsFtpClient& c) { c.UploadFile(work + "/up.bin", "/up.bin", 0); },
                  testenv::Patience()),
              c.result)
        << s.AllText();
  }
}

TEST(FtpTransferFaults, ListingsAreCappedAndEveryMethodHasAnOverallLimit) {
  // A listing that never ends and one that trickles in: the idle time-out
  // never fires for either.
  const std::string login = R"(["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],)"
                            R"(["send","257 \"/\"\r\n"],["expect","TYPE"],["send","200 ok\r\n"],["expect","PORT"],)"
                            R"(["send","200 ok\r\n"],["expect","LIST"],["send","150 here\r\n"],)";
  const std::string line =
      "-rw-r--r--   1 u g 5 Dec 12 12:47 file-with-a-rather-long-name-to-fill-the-listing.txt\\r\\n";
  struct Case {
    const char* name;
    std::string steps;
    int result;
    int error;
    // The endless listing must meet its byte cap before the method's limit,
    // however slowly a loaded machine streams it.
    std::chrono::milliseconds limit;
    // The idle time-out, in seconds: for the endless listing only a bound
    // that a peer stalled by a loaded machine does not reach; the trickle
    // stays well inside it with every line.
    std::int16_t timeOut;
  } cases[] = {
      {"65 MiB", R"(["stream",")" + line + R"(",)" + std::to_string((65 << 20) / 80) + R"(,0],["send","226 done\r\n"])",
       1, 10040, testenv::Patience(2), static_cast<std::int16_t>(testenv::Patience() / 1s)},
      {"a line every 200 ms", R"(["stream",")" + line + R"(",40,200],["send","226 done\r\n"])", 2, 10060, 1500ms, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptPeer server("[[" + login + c.steps + "]]");
    FTP_PEER_OR_SKIP(server);
    Session s;
    server.Setup(*s.client);
    s.client->SetPassiveMode(false);
    s.client->SetTimeOut(c.timeOut);
    s.client->SetMethodLimit(c.limit);
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
    EXPECT_EQ(s.Run(
                  "OnEnumFiles", [](clsFtpClient& c) { c.EnumFiles(); }, testenv::Patience(3)),
              c.result)
        << s.AllText();
    EXPECT_EQ(s.client->LastFtpError().Number, c.error);
    EXPECT_FALSE(s.client->Busy());
    EXPECT_TRUE(s.client->CurrentDirectoryListing().empty());
  }
}

// A brief listing keeps only what a clean-up needs and stops at its entry
// count long before the byte bound; a listing cut off here still takes its
// own reply, so the next command gets its own, or, when the server never
// answers the listing, the listing is what ends without an answer.
TEST(FtpTransferFaults, BriefListingsStopAtTheirEntryCountAndKeepTheirReply) {
  const std::string login = R"(["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],)"
                            R"(["send","257 \"/\"\r\n"],["expect","TYPE"],["send","200 ok\r\n"],["expect","PORT"],)"
                            R"(["send","200 ok\r\n"],["expect","LIST"],["send","150 here\r\n"],)";
  const std::string line = "-rw-r--r--   1 owner group 5 Dec 12 12:47 f\\r\\n";
  auto stream = [&](int lines) { return R"(["stream",")" + line + R"(",)" + std::to_string(lines) + ",0],"; };
  struct Case {
    const char* name;
    std::string steps;
    int result;  // of the listing
    int entries;
    std::int16_t timeOut;
  } cases[] = {
      {"within the count", stream(500) + R"(["send","226 done\r\n"],["expect","CWD"],["send","250 ok\r\n"])", 0, 500,
       5},
      {"past the count, answered late",
       stream(300000) + R"(["sleep",300],["send","426 aborted\r\n"],["expect","CWD"],["send","250 ok\r\n"])", 1, -1,
       10},
      {"past the count, never answered", stream(300000) + R"(["silence"])", 2, -1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptPeer server("[[" + login + c.steps + "]]");
    FTP_PEER_OR_SKIP(server);
    Session s;
    server.Setup(*s.client);
    s.client->SetPassiveMode(false);
    s.client->SetTimeOut(c.timeOut);
    s.client->SetBriefListings(1000);
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
    EXPECT_EQ(s.Run(
                  "OnEnumFiles", [](clsFtpClient& c) { c.EnumFiles(); }, testenv::Patience()),
              c.result)
        << s.AllText();
    EXPECT_TRUE(s.client->CurrentDirectoryListing().empty()) << "the text is not kept";
    if (c.entries < 0) {
      EXPECT_EQ(s.client->LastFtpError().Number, 10040);
      EXPECT_EQ(s.client->CurrentDirectoryFiles(), nullptr);
    } else {
      ASSERT_NE(s.client->CurrentDirectoryFiles(), nullptr);
      EXPECT_EQ(s.client->CurrentDirectoryFiles()->Count(), static_cast<size_t>(c.entries));
      const clsFtpFile& f = s.client->CurrentDirectoryFiles()->Item(1);
      EXPECT_EQ(f.Filename, "f");
      EXPECT_EQ(f.Permissions, "-");
      EXPECT_TRUE(f.Owner.empty() && f.Group.empty());
    }
    if (c.result == 2) continue;
    EXPECT_EQ(s.Run("OnSetCurrentDirectory", [](clsFtpClient& c) { c.SetCurrentDirectory("/d"); }), 0) << s.AllText();
  }
}
