// Folder methods on both real servers: each result, what it left on disk,
// and the refusals the servers give.
#include <gtest/gtest.h>

#include "ftp_support.h"
#include "common/patience.h"

using namespace ftptest;

namespace {

// The same dialogue against either server, checked on its disk.
void RunFolderMethods(Session& s, const std::string& root) {
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  // The log-in folder differs between the servers. At the root, base is empty, so paths come out
  // as "/made" rather than "//made".
  const std::string base = s.client->CurrentDirectory() == "/" ? "" : s.client->CurrentDirectory();

  EXPECT_EQ(s.Run("OnCreateDirectory", [&](clsFtpClient& c) { c.CreateDirectory(base + "/made"); }), 0);
  EXPECT_TRUE(testenv::Exists(root + "/made"));
  // A second MKD of the same folder is refused with 550, which comes back as error number 16550.
  EXPECT_EQ(s.Run("OnCreateDirectory", [&](clsFtpClient& c) { c.CreateDirectory(base + "/made"); }), 1);
  EXPECT_EQ(s.client->LastFtpError().Number, 16550);

  EXPECT_EQ(s.Run("OnSetCurrentDirectory", [&](clsFtpClient& c) { c.SetCurrentDirectory(base + "/missing"); }), 1);
  EXPECT_EQ(s.client->LastFtpError().Number, 16550);
  EXPECT_EQ(s.Run("OnSetCurrentDirectory", [&](clsFtpClient& c) { c.SetCurrentDirectory(base + "/made"); }), 0);
  EXPECT_EQ(s.Run("OnGetCurrentDirectory", [](clsFtpClient& c) { c.GetCurrentDirectory(); }), 0);
  EXPECT_EQ(s.client->CurrentDirectory(), base + "/made");
  // Moves back to the log-in folder before removing made, so the session no longer sits inside it.
  EXPECT_EQ(s.Run("OnSetCurrentDirectory", [&](clsFtpClient& c) { c.SetCurrentDirectory(base.empty() ? "/" : base); }),
            0);

  EXPECT_EQ(s.Run("OnRemoveDirectory", [&](clsFtpClient& c) { c.RemoveDirectory(base + "/made"); }), 0);
  EXPECT_FALSE(testenv::Exists(root + "/made"));

  // root is the log-in folder's place on the local disk, so a file written there is visible to the
  // server as base + "/old.txt".
  testenv::WriteFile(root + "/old.txt", "x");
  EXPECT_EQ(s.Run("OnRenameFile", [&](clsFtpClient& c) { c.RenameFile(base + "/old.txt", base + "/new.txt"); }), 0);
  EXPECT_TRUE(testenv::Exists(root + "/new.txt"));
  EXPECT_EQ(s.Run("OnDeleteFile", [&](clsFtpClient& c) { c.DeleteFile(base + "/new.txt"); }), 0);
  EXPECT_FALSE(testenv::Exists(root + "/new.txt"));

  EXPECT_EQ(s.Run("OnDeleteFile", [&](clsFtpClient& c) { c.DeleteFile(base + "/nothere"); }), 1);
  EXPECT_EQ(s.client->LastFtpError().Number, 16550);
  EXPECT_EQ(s.client->LastFtpError().Description, "Requested action not taken.");
  EXPECT_EQ(s.client->LastFtpError().Source, "clsFtpClient");

  // Clears the log so SentCommand sees only this rename's commands.
  s.messages.clear();
  EXPECT_EQ(s.Run("OnRenameFile", [&](clsFtpClient& c) { c.RenameFile(base + "/nothere", base + "/x"); }), 1);
  EXPECT_TRUE(s.SentCommand("RNFR"));
  EXPECT_FALSE(s.SentCommand("RNTO")) << "a refused RNFR is not followed by RNTO";

  EXPECT_EQ(s.Run("OnQuitSession", [](clsFtpClient& c) { c.QuitSession(); }), 0);
  // After QUIT the state reaches 1 through the event loop rather than within the call.
  EXPECT_TRUE(platform::pumpUntil([&] { return s.client->FtpSessionState() == 1; }, testenv::Patience()));
  EXPECT_FALSE(s.firedInCall) << "an event fired inside a method call";
}

}  // namespace

TEST(FtpFolders, OnPyftpdlib) {
  PyFtpd server;
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  RunFolderMethods(s, server.root());
}

TEST(FtpFolders, OnVsftpd) {
  Vsftpd server;
  FTP_PEER_OR_SKIP(server);
  Session s;
  server.Setup(*s.client);
  RunFolderMethods(s, server.root());
}

TEST(FtpFolders, VsftpdFolderMessageIsReadOnce) {
  Vsftpd server;
  FTP_PEER_OR_SKIP(server);
  ::mkdir((server.root() + "/greeted").c_str(), 0755);
  testenv::WriteFile(server.root() + "/greeted/.message", "Welcome line one\nline two\n");
  Session s;
  server.Setup(*s.client);
  ASSERT_EQ(s.Run("OnConnect", [](clsFtpClient& c) { c.Connect(); }), 0) << s.AllText();
  // Reads the message once to drop the log-in greeting, so the next read holds only the CWD's
  // text.
  s.client->FtpServerMessage();
  // The CWD path is the server root's local disk path, which this vsftpd setup takes as the FTP
  // path to the folder.
  ASSERT_EQ(s.Run("OnSetCurrentDirectory", [&](clsFtpClient& c) { c.SetCurrentDirectory(server.root() + "/greeted"); }),
            0)
      << s.AllText();
  // The .message lines come back joined by CR-LF, without the final line break.
  EXPECT_EQ(s.client->FtpServerMessage(), "Welcome line one\r\nline two");
  // A read empties the message, so a second read gives nothing.
  EXPECT_EQ(s.client->FtpServerMessage(), "");
}
