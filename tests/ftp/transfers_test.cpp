// Uploads, downloads and listings over passive and active data connections,
// against both real servers: byte-exact round trips, resuming, refusals and
// stalls.
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "common/patience.h"
#include "common/random_bytes.h"
#include "ftp_support.h"

using namespace ftptest;

namespace {

using testdata::RandomBytes;

void RecordProgress(Session& s, std::vector<std::int64_t>& progress) {
  QObject::connect(s.client.get(), &clsFtpClient::OnDataTransferProgress, s.client.get(),
                   [&progress](qint64 n) { progress.push_back(n); });
}

template <class Server>
void RoundTrips(Server& server) {
  const std::string work = testenv::MakeScratchFolder("transfer");
  const std::string data = RandomBytes(3 << 20, 11);
  testenv::WriteFile(work + "/up.bin", data);
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    Session s;
    server.Setup(*s.client);
    s.client->SetPassiveMode(passive);
    s.client->SetSendBufferLenght(8192);
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
    const std::string remote =
        (s.client->CurrentDirectory() == "/" ? "" : s.client->CurrentDirectory()) + (passive ? "/p.bin" : "/a.bin");
    std::vector<std::int64_t> progress;
    RecordProgress(s, progress);
    ASSERT_EQ(
        s.Run(
            "OnUploadFile", [&](clsFtpClient& c) { c.UploadFile(work + "/up.bin", remote, 0); }, testenv::Patience(2)),
        0)
        << s.AllText();
    EXPECT_TRUE(testenv::ReadFile(server.root() + (passive ? "/p.bin" : "/a.bin")) == data) << "upload changed bytes";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), static_cast<std::int64_t>(data.size()));
    const std::string local = work + (passive ? "/p.down" : "/a.down");
    ASSERT_EQ(
        s.Run(
            "OnDownloadFile", [&](clsFtpClient& c) { c.DownloadFile(remote, local, true); }, testenv::Patience(2)),
        0)
        << s.AllText();
    EXPECT_TRUE(testenv::ReadFile(local) == data) << "download changed bytes";
    ASSERT_EQ(s.Run(
                  "OnEnumFiles", [](clsFtpClient& c) { c.EnumFiles(); }, testenv::Patience()),
              0)
        << s.AllText();
    ASSERT_NE(s.client->CurrentDirectoryFiles(), nullptr);
    bool listed = false;
    for (const auto& f : *s.client->CurrentDirectoryFiles())
      if (f.Filename == (passive ? "p.bin" : "a.bin")) listed = f.FileSize == static_cast<std::int64_t>(data.size());
    EXPECT_TRUE(listed) << s.client->CurrentDirectoryListing();
    EXPECT_FALSE(s.firedInCall);
  }
}

}  // namespace

TEST(FtpTransfers, RoundTripsOnPyftpdlib) {
  PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  RoundTrips(server);
}

TEST(FtpTransfers, RoundTripsOnVsftpd) {
  Vsftpd server;
  FTP_PEER_OR_SKIP(server);
  RoundTrips(server);
}

TEST(FtpTransfers, DownloadResumesALocalPrefixUnlessOverwritten) {
  PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  const std::string data = RandomBytes(3 << 20, 5);
  testenv::WriteFile(server.root() + "/f.bin", data);
  const std::string work = testenv::MakeScratchFolder("resume");
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "resume");
    Session s;
    server.Setup(*s.client);
    s.client->SetPassiveMode(true);
    ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
    const std::string local = work + "/f" + (overwrite ? "1" : "0");
    // A right prefix to resume from, or a wrong one that must be replaced.
    testenv::WriteFile(local, overwrite ? std::string(1 << 20, 'z') : data.substr(0, 1 << 20));
    ASSERT_EQ(s.Run(
                  "OnDownloadFile", [&](clsFtpClient& c) { c.DownloadFile("/f.bin", local, overwrite); },
                  testenv::Patience(2)),
              0)
        << s.AllText();
    EXPECT_EQ(s.SentCommand("REST"), !overwrite);
    EXPECT_EQ(s.SentCommand("REST 1048576"), !overwrite);
    EXPECT_TRUE(testenv::ReadFile(local) == data);
  }
}

TEST(FtpTransfers, UploadStartsBeyondFourGiBBoundaries) {
  PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  const std::string work = testenv::MakeScratchFolder("sparse");
  const std::int64_t size = std::int64_t {3} << 30;
  const std::int64_t start = size - 10;
  // Local: 3 GiB, sparse but for its last 10 bytes; remote: the same length
  // of nothing. The upload sends only those 10 bytes.
  for (const std::string& path : {work + "/big", server.root() + "/big"}) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    if (path == work + "/big") {
      ASSERT_EQ(::pwrite(fd, "0123456789", 10, start), 10);
    }
    ::close(fd);
  }
  Session s;
  server.Setup(*s.client);
  s.client->SetPassiveMode(true);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
  std::vector<std::int64_t> progress;
  RecordProgress(s, progress);
  ASSERT_EQ(
      s.Run(
          "OnUploadFile", [&](clsFtpClient& c) { c.UploadFile(work + "/big", "/big", start); }, testenv::Patience(2)),
      0)
      << s.AllText();
  EXPECT_TRUE(s.SentCommand("REST 3221225462"));
  EXPECT_EQ(progress, std::vector<std::int64_t>({size}));
  int fd = ::open((server.root() + "/big").c_str(), O_RDONLY);
  char tail[11] = {};
  EXPECT_EQ(::pread(fd, tail, 10, start), 10);
  ::close(fd);
  EXPECT_STREQ(tail, "0123456789");
  struct stat st {};
  ::stat((server.root() + "/big").c_str(), &st);
  EXPECT_EQ(st.st_size, size);
}

// Chunk sizes, lengths and start positions that fall across the reads of the
// local file; a local file cut short while it goes fails the upload.
TEST(FtpTransfers, UploadsAtOddSizesAndALocalFileCutShort) {
  PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  const std::string work = testenv::MakeScratchFolder("oddsizes");
  struct Case {
    const char* name;
    std::int32_t chunk;
    size_t size;
    size_t start;  // the remote file holds this much already (REST)
  } cases[] = {
      {"default chunks, odd length", 1460, 700001, 0},
      {"smallest chunks from an odd start", 512, 300007, 123457},
      {"one byte", 8192, 1, 0},
      {"an empty file", 8192, 0, 0},
      // Larger than several of the data connection's writes: still one
      // event per chunk, each chunk where it belongs.
      {"several writes, whole chunks", 8192, 3 * (1 << 20) + 8192 * 5 + 12345, 0},
      {"several writes from an odd start", 4000, 5 * (1 << 20) + 1, 1234567},
  };
  Session s;
  server.Setup(*s.client);
  s.client->SetPassiveMode(true);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
  std::vector<std::int64_t> progress;
  RecordProgress(s, progress);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "odd" + std::to_string(n++);
    const std::string data = RandomBytes(c.size, 7 + n);
    testenv::WriteFile(work + "/" + name, data);
    if (c.start > 0) testenv::WriteFile(server.root() + "/" + name, data.substr(0, c.start));
    s.client->SetSendBufferLenght(c.chunk);
    progress.clear();
    ASSERT_EQ(
        s.Run(
            "OnUploadFile",
            [&](clsFtpClient& cl) { cl.UploadFile(work + "/" + name, "/" + name, static_cast<std::int64_t>(c.start)); },
            testenv::Patience(2)),
        0)
        << s.AllText();
    EXPECT_TRUE(testenv::ReadFile(server.root() + "/" + name) == data) << "upload changed bytes";
    // One progress event per chunk sent, counting the part already there;
    // the last is the whole file.
    std::vector<std::int64_t> expected;
    for (size_t at = c.start; at < c.size;) {
      at = std::min(c.size, at + static_cast<size_t>(c.chunk));
      expected.push_back(static_cast<std::int64_t>(at));
    }
    EXPECT_EQ(progress, expected);
  }
  // Emptied after its first part went: the upload fails as a change of
  // its file, it is not a short file reported stored.
  const std::string cut = work + "/cut";
  testenv::WriteFile(cut, RandomBytes(3 << 20, 3));
  s.client->SetSendBufferLenght(8192);
  QObject::connect(s.client.get(), &clsFtpClient::OnDataTransferProgress, s.client.get(), [&](qint64) {
    if (progress.size() == 1) ::truncate(cut.c_str(), 0);  // after the first progress event
  });
  progress.clear();
  EXPECT_EQ(s.Run(
                "OnUploadFile", [&](clsFtpClient& c) { c.UploadFile(cut, "/cut", 0); }, testenv::Patience(2)),
            1)
      << s.AllText();
  EXPECT_EQ(s.client->LastFtpError().Number, 75);
  EXPECT_NE(s.client->LastFtpError().Description.find("changed while it was read"), std::string::npos)
      << s.client->LastFtpError().Description;
  EXPECT_TRUE(s.client->UploadSourceChanged());
}

TEST(FtpTransfers, RefusalsAndStalls) {
  PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  const std::string work = testenv::MakeScratchFolder("refused");
  Session s;
  server.Setup(*s.client);
  s.client->SetPassiveMode(true);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
  // RETR of a missing file: refused, local file closed and left empty.
  EXPECT_EQ(s.Run("OnDownloadFile", [&](clsFtpClient& c) { c.DownloadFile("/missing", work + "/m", true); }), 1);
  EXPECT_EQ(s.client->LastFtpError().Number, 16550);
  EXPECT_EQ(testenv::ReadFile(work + "/m"), "");
  // A missing local file fails when the data connection is ready.
  EXPECT_EQ(s.Run("OnUploadFile", [&](clsFtpClient& c) { c.UploadFile(work + "/nothere", "/x", 0); }), 1);
  EXPECT_NE(s.client->LastFtpError().Description.find("OpenLocalFileForUpload failed"), std::string::npos);
  // A remote name with a line break: nothing sent.
  s.messages.clear();
  EXPECT_EQ(s.Run("OnUploadFile", [&](clsFtpClient& c) { c.UploadFile(work + "/m", "/a\r\nDELE b", 0); }), 1);
  EXPECT_EQ(s.client->LastFtpError().Number, 5);
  EXPECT_TRUE(s.messages.empty());
  // The session still works.
  EXPECT_EQ(s.Run("OnGetCurrentDirectory", [](clsFtpClient& c) { c.GetCurrentDirectory(); }), 0);
}

TEST(FtpTransfers, StalledDataTimesOutUntilCancelled) {
  // The server accepts LIST and never opens the data connection's end.
  peers::SilentServer data;
  const std::string pasv = "227 Entering Passive Mode (127,0,0,1," + std::to_string(data.port() / 256) + "," +
                           std::to_string(data.port() % 256) + ")";
  ScriptPeer server(R"([[["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],)"
                    R"(["send","257 \"/\"\r\n"],["expect","TYPE"],["send","200 ok\r\n"],["expect","PASV"],)"
                    R"(["send",")" +
                    pasv + R"(\r\n"],["expect","LIST"],["send","150 here\r\n"],["silence"]]])");
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  s.client->SetPassiveMode(true);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
  s.client->SetTimeOutSecond(100ms);
  s.client->SetTimeOut(1);
  s.Call([](clsFtpClient& c) { c.EnumFiles(); });
  ASSERT_TRUE(platform::pumpUntil([&] { return std::count(s.events.begin(), s.events.end(), "OnEnumFiles 2") >= 2; },
                                  testenv::Patience()))
      << s.AllText();
  EXPECT_TRUE(s.client->Busy());
  s.Call([](clsFtpClient& c) { c.CancelAsyncMethod(); });
  EXPECT_TRUE(s.WaitFor("OnEnumFiles 3"));
  EXPECT_FALSE(s.client->Busy());
}

TEST(FtpTransfers, TheLastTransfersLateCloseDoesNotEndTheNext) {
  // The server confirms the upload while its data connection is still open
  // and closes that connection 300 ms later: the upload ends at that close.
  // It then confirms the download before dialling its data connection; the
  // download is done when its own data has arrived.
  ScriptPeer server(
      R"([[["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],)"
      R"(["send","257 \"/\"\r\n"],["expect","TYPE"],["send","200 ok\r\n"],["expect","PORT"],)"
      R"(["send","200 ok\r\n"],["expect","STOR"],["send","150 go\r\n"],["hold"],["sleep",300],)"
      R"(["send","226 stored\r\n"],["sleep",300],["drop"],["expect","TYPE"],["send","200 ok\r\n"],)"
      R"(["expect","SIZE"],["send","213 9\r\n"],["expect","PORT"],["send","200 ok\r\n"],["expect","RETR"],["send","150 here\r\n"],)"
      R"(["sleep",100],["send","226 done\r\n"],["sleep",300],["dial","GOOD DATA","127.0.0.1"]]])");
  FTP_PEER_OR_SKIP(server);
  const std::string work = testenv::MakeScratchFolder("lateclose");
  testenv::WriteFile(work + "/up", "UPLOADED");
  Session s;
  server.Setup(*s.client);
  s.client->SetPassiveMode(false);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
  ASSERT_EQ(s.Run("OnUploadFile", [&](clsFtpClient& c) { c.UploadFile(work + "/up", "/up", 0); }), 0) << s.AllText();
  ASSERT_EQ(s.Run("OnDownloadFile", [&](clsFtpClient& c) { c.DownloadFile("/f", work + "/f", true); }), 0)
      << s.AllText();
  EXPECT_EQ(testenv::ReadFile(work + "/f"), "GOOD DATA");
}

TEST(FtpTransfers, ActiveListenerTakesOnlyTheServer) {
  // Someone on 127.0.0.2 dials the listener first; only the server's own
  // connection from 127.0.0.1 delivers the file.
  ScriptPeer server(R"([[["send","220 hi\r\n"],["expect","USER"],["send","230 in\r\n"],["expect","PWD"],)"
                    R"(["send","257 \"/\"\r\n"],["expect","TYPE"],["send","200 ok\r\n"],["expect","SIZE"],)"
                    R"(["send","502 no\r\n"],["expect","PORT"],)"
                    R"(["send","200 ok\r\n"],["dial","EVIL","127.0.0.2"],["sleep",200],["expect","RETR"],)"
                    R"(["send","150 here\r\n"],["dial","GOOD DATA","127.0.0.1"],["sleep",200],)"
                    R"(["send","226 done\r\n"]]])");
  FTP_PEER_OR_SKIP(server);
  const std::string work = testenv::MakeScratchFolder("intruder");
  Session s;
  server.Setup(*s.client);
  s.client->SetPassiveMode(false);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0);
  ASSERT_EQ(s.Run("OnDownloadFile", [&](clsFtpClient& c) { c.DownloadFile("/f", work + "/f", true); }), 0)
      << s.AllText();
  EXPECT_EQ(testenv::ReadFile(work + "/f"), "GOOD DATA");
  EXPECT_TRUE(s.SentCommand("PORT 127,0,0,1,"));
}

// A held upload sends nothing more, and its hold outlasts the idle time-out
// and the overall limit that would end a silent server's method; let go, the
// same STOR completes byte for byte.
TEST(FtpTransfers, AHeldUploadWaitsPastItsTimeOutsAndGoesOn) {
  PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  const std::string work = testenv::MakeScratchFolder("held");
  const std::string data = RandomBytes(4 << 20, 5);
  testenv::WriteFile(work + "/up.bin", data);
  Session s;
  server.Setup(*s.client);
  s.client->SetPassiveMode(true);
  s.client->SetSendBufferLenght(8192);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  // A second of 250 ms: the time-out and the limit come in 250 ms.
  s.client->SetTimeOutSecond(250ms);
  s.client->SetTimeOut(1);
  s.client->SetMethodLimit(250ms);
  bool held = false;
  // When the client last asked its hold: it asks again every 50 ms while
  // an upload waits on it.
  std::chrono::steady_clock::time_point asked {};
  s.client->SetHold([&] {
    asked = std::chrono::steady_clock::now();
    return held;
  });
  std::vector<std::int64_t> progress;
  RecordProgress(s, progress);
  QObject::connect(s.client.get(), &clsFtpClient::OnDataTransferProgress, s.client.get(),
                   [&](qint64 n) { held = held || n > 0; });
  s.Call([&](clsFtpClient& c) { c.UploadFile(work + "/up.bin", "/up.bin", 0); });
  ASSERT_TRUE(platform::pumpUntil([&] { return held; }, testenv::Patience())) << s.AllText();
  const auto heldFrom = std::chrono::steady_clock::now();

  auto onServer = [&] { return static_cast<std::int64_t>(testenv::ReadFile(server.root() + "/up.bin").size()); };
  // The blocks already on their way land: all the server holds back is
  // what its own write buffer (8 KiB) has not written yet.
  ASSERT_TRUE(platform::pumpUntil([&] { return onServer() + 8192 >= progress.back(); }, testenv::Patience()))
      << onServer() << " of " << progress.back();
  const size_t reported = progress.size();
  // The hold outlasts the 250 ms time-out and limit: the client has come
  // back to its hold well after both came due, and is still held.
  ASSERT_TRUE(platform::pumpUntil([&] { return asked > heldFrom + 750ms; }, testenv::Patience()));
  const std::int64_t last = onServer();
  EXPECT_EQ(progress.size(), reported) << "nothing more reported while held";
  EXPECT_LT(last, static_cast<std::int64_t>(data.size()));
  // Nothing sent beyond what was reported. The server's file may lag what
  // it was sent by what its own write buffer (8 KiB) still holds.
  EXPECT_LE(last, progress.back());
  EXPECT_GE(last + 8192, progress.back()) << "reported far beyond what the server got";
  EXPECT_FALSE(s.Has("OnUploadFile 2")) << "the hold is not a silent server";
  EXPECT_TRUE(s.client->Busy());

  // Let go, the rest of the upload runs with whole seconds again.
  s.client->SetTimeOutSecond(1s);
  s.client->SetMethodLimit(1s);
  held = false;
  s.client->SetHold({});
  ASSERT_TRUE(s.WaitFor("OnUploadFile 0", testenv::Patience(2))) << s.AllText();
  EXPECT_TRUE(testenv::ReadFile(server.root() + "/up.bin") == data) << "the upload changed bytes";
  EXPECT_EQ(server.Count("STOR"), 1);
}
