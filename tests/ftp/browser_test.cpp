// The remote folder browser against pyftpdlib, offscreen: listing, moving
// between folders, making a folder and writing the choice back.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "foundation/AppState.h"
#include "common/patience.h"
#include "ftpview/FtpDestinationBox.h"
#include "ftp/FtpSession.h"
#include "ftpview/frmFTPBrowse.h"
#include "ftp_support.h"
#include "platform/MsgBox.h"
#include "platform/ServiceMode.h"

using namespace ftptest;

namespace {

// Each getter returns a plain field that the fixture and tests set directly, and setFolder writes
// into f, so box.f is where a test reads back the folder the browser chose; pas starts at -1 and
// no test changes it.
struct Box : FtpDestinationBox {
  std::string h, p, u, pw, f;
  std::int16_t pas = -1;
  std::string host() const override { return h; }
  std::string port() const override { return p; }
  std::string user() const override { return u; }
  std::string password() const override { return pw; }
  std::string folder() const override { return f; }
  std::int16_t FTPPassive() const override { return pas; }
  void setFolder(const std::string& folder) override { f = folder; }
};

class Browser : public testing::Test {
 protected:
  // Returns before building anything when the server did not start, leaving each test's
  // FTP_PEER_OR_SKIP to skip it. The log-in folder gets two folders (sub, zeta) and three files
  // (a.txt, b.bin, big.iso), the five rows the first test counts on; deeper sits one level down.
  void SetUp() override {
    if (!server.ok()) return;
    const std::string r = server.root();
    for (const char* d : {"/sub", "/sub/deeper", "/zeta"}) ::mkdir((r + d).c_str(), 0700);
    testenv::WriteFile(r + "/a.txt", "a");
    testenv::WriteFile(r + "/b.bin", "b");
    int fd = ::open((r + "/big.iso").c_str(), O_WRONLY | O_CREAT, 0600);
    // Extends big.iso to 3221225472 bytes (3 × 1024³) without writing any data. That is above
    // 2147483647, the largest signed 32-bit value, so the size column must carry it in a wider
    // type to show "3 221 225 472".
    ASSERT_EQ(::ftruncate(fd, std::int64_t {3221225472}), 0);
    ::close(fd);
    // Points the box at the local server with a fixed user and the server's own password; each
    // test may change box.f or box.pw before opening a browser.
    box.h = "127.0.0.1";
    box.p = std::to_string(server.port());
    box.u = "quillon";
    box.pw = server.password();
  }
  // Opens the browser and waits for its first listing (or its failure).
  std::unique_ptr<frmFTPBrowse> Open(bool quietErrors = false) {
    // The window is loaded and shown before Settle, because Settle waits for rows that only appear
    // once the form has started its log-in and listing.
    auto w = std::make_unique<frmFTPBrowse>(&box);
    w->SetQuietErrors(quietErrors);
    platform::Forms::Load(*w);
    w->show();
    Settle(*w);
    return w;
  }
  static void Settle(frmFTPBrowse& w) {
    // Waits for both a non-empty list and an idle session. The pumpUntil result is not checked, so
    // a listing that never comes costs the full patience and the test's own checks then fail.
    platform::pumpUntil([&] { return w.ListView1->topLevelItemCount() > 0 && !w.Session()->Busy(); },
                        testenv::Patience());
    // Delivers events queued by the last reply before the caller reads the widgets.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  // Reads the rows in display order as the name column plus the picture code kept under
  // Qt::UserRole, which is what the tests compare against the frmFTPBrowse pic constants.
  static std::vector<std::pair<std::string, int>> Rows(frmFTPBrowse& w) {
    std::vector<std::pair<std::string, int>> out;
    for (int i = 0; i < w.ListView1->topLevelItemCount(); ++i) {
      auto* row = w.ListView1->topLevelItem(i);
      out.emplace_back(row->text(0).toStdString(), row->data(0, Qt::UserRole).toInt());
    }
    return out;
  }
  // Double-clicks the first row whose name matches exactly and waits for the new listing; a
  // missing name records a failure but lets the test go on.
  static void Open(frmFTPBrowse& w, const std::string& name) {
    for (int i = 0; i < w.ListView1->topLevelItemCount(); ++i)
      if (w.ListView1->topLevelItem(i)->text(0).toStdString() == name) {
        w.ListView1->setCurrentItem(w.ListView1->topLevelItem(i));
        w.ListView1_DblClick();
        Settle(w);
        return;
      }
    ADD_FAILURE() << "no row " << name;
  }
  // Only moves the current row, with no settling. With no match the current row stays as it was;
  // with duplicate names the last match wins, because the loop does not stop.
  static void Select(frmFTPBrowse& w, const std::string& name) {
    for (int i = 0; i < w.ListView1->topLevelItemCount(); ++i)
      if (w.ListView1->topLevelItem(i)->text(0).toStdString() == name)
        w.ListView1->setCurrentItem(w.ListView1->topLevelItem(i));
  }
  PyFtpd server;
  Box box;
};

}  // namespace

// The log-in folder is the root, which holds only sub and zeta as folders, so rows 0 and 1 must be
// those and rows 2 onward the three files.
TEST_F(Browser, ListsFoldersFirstAndMovesBetweenThem) {
  FTP_PEER_OR_SKIP(server);
  auto w = Open();
  auto rows = Rows(*w);
  ASSERT_GE(rows.size(), 5u);
  // Folders first, then files; no row to go up from the log-in folder.
  EXPECT_EQ(rows[0].second, frmFTPBrowse::picFolder);
  EXPECT_EQ(rows[1].second, frmFTPBrowse::picFolder);
  for (size_t i = 2; i < rows.size(); ++i) EXPECT_NE(rows[i].second, frmFTPBrowse::picFolder);
  // The picture follows the extension: .txt gets the text-file picture, .bin the plain one.
  for (const auto& [name, picture] : rows) {
    if (name == "a.txt") {
      EXPECT_EQ(picture, frmFTPBrowse::picTextFile);
    }
    if (name == "b.bin") {
      EXPECT_EQ(picture, frmFTPBrowse::picFile);
    }
    EXPECT_NE(picture, frmFTPBrowse::picParent);
  }
  // Column 1 is the size, grouped in threes with spaces: 3221225472 shows as "3 221 225 472".
  bool bigShown = false;
  for (int i = 0; i < w->ListView1->topLevelItemCount(); ++i)
    if (w->ListView1->topLevelItem(i)->text(0) == "big.iso")
      bigShown = w->ListView1->topLevelItem(i)->text(1) == "3 221 225 472";
  EXPECT_TRUE(bigShown);

  // Inside sub the parent row comes first, then its one folder; deeper's own content is not
  // listed.
  Open(*w, "sub");
  EXPECT_EQ(Rows(*w), (std::vector<std::pair<std::string, int>> {{"Go to parent directory", frmFTPBrowse::picParent},
                                                                 {"deeper", frmFTPBrowse::picFolder}}));
  Open(*w, "Go to parent directory");
  // Back at the root, the listing has the same number of rows as the first one.
  EXPECT_EQ(Rows(*w).size(), rows.size());
  // Ok on a folder row writes the current folder and the row's name.
  Select(*w, "zeta");
  // With "/" as the current folder and zeta selected, the written folder is "/zeta", with no
  // doubled slash.
  w->cmdSelect_Click();
  EXPECT_EQ(box.f, "/zeta");
}

TEST_F(Browser, StartsInTheBoxFolderAndOkOnAFileWritesTheCurrentFolder) {
  FTP_PEER_OR_SKIP(server);
  // Setting the box folder before Open makes the browser start there; c.txt is added after SetUp,
  // so it is the only file in that folder.
  box.f = "/sub/deeper";
  testenv::WriteFile(server.root() + "/sub/deeper/c.txt", "c");
  auto w = Open();
  EXPECT_EQ(Rows(*w), (std::vector<std::pair<std::string, int>> {{"Go to parent directory", frmFTPBrowse::picParent},
                                                                 {"c.txt", frmFTPBrowse::picTextFile}}));
  Select(*w, "c.txt");
  w->cmdSelect_Click();
  // With a file row selected, Ok writes the folder being shown, not the file's path.
  EXPECT_EQ(box.f, "/sub/deeper");
}

TEST_F(Browser, CancelAndFailedLogInLeaveTheBoxAlone) {
  FTP_PEER_OR_SKIP(server);
  // A folder that is there, so the browser opens on a listing.
  ::mkdir((server.root() + "/keep").c_str(), 0700);
  box.f = "/keep";
  {
    // The inner scope destroys this browser before the second one logs in.
    auto w = Open();
    w->cmdCancel_Click();
    EXPECT_EQ(box.f, "/keep");
    EXPECT_EQ(w->result(), QDialog::Rejected);
  }
  // This browser is not opened through Open, because Settle waits for rows that a refused log-in
  // never produces; the test waits for the status-bar text instead.
  box.pw = "wrong";
  auto w = std::make_unique<frmFTPBrowse>(&box);
  platform::Forms::Load(*w);
  platform::pumpUntil([&] { return w->stBar->currentMessage().startsWith("Log-in failed"); }, testenv::Patience());
  EXPECT_EQ(w->stBar->currentMessage().toStdString(), "Log-in failed: 530 Not logged in.");
  // Ok after the 530 refusal must leave the folder set before the test.
  w->cmdSelect_Click();
  EXPECT_EQ(box.f, "/keep") << "Ok after a failed log-in writes nothing";
}

TEST_F(Browser, NewFolderIsMadeAndBadNamesAreRefused) {
  FTP_PEER_OR_SKIP(server);
  auto w = Open();
  // Answers the new-folder dialog once it is up, looking for it at each
  // tick while the browser waits in it.
  std::string text;
  bool create = false;
  // The new-folder dialog keeps cmdMKDIR_Click from returning, so a 10 ms timer finds and answers
  // it from inside that wait. The timer stops itself once it finds the dialog, so a timer still
  // running afterwards means the dialog never showed.
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<frmFTPNewFolder*>(top);
      if (!dialog || !dialog->isVisible()) continue;
      poll.stop();
      dialog->txtFolderName->setText(QString::fromStdString(text));
      if (create) {
        dialog->cmdCreate_Click();
        if (dialog->isVisible()) dialog->cmdCancel_Click();  // refused: give up
      } else {
        dialog->close();  // the frame's close
      }
      return;
    }
  });
  // text and create are set before the timer starts, because the timer's handler reads them. The
  // final stop keeps a timer that never found a dialog from firing into the next call.
  auto makeFolder = [&](const std::string& name, bool createIt) {
    text = name;
    create = createIt;
    poll.start();
    w->cmdMKDIR_Click();
    EXPECT_FALSE(poll.isActive()) << "the new-folder dialog never opened";
    poll.stop();
  };
  makeFolder("new one", true);
  EXPECT_TRUE(testenv::Exists(server.root() + "/new one"));
  // Slash, tab, empty and CR-LF names. Each queues an OK answer so a message box raised by the
  // refusal is answered rather than left waiting.
  for (const std::string bad : {"a/b", "x\ty", "", "c\r\nd"}) {
    SCOPED_TRACE(bad);
    platform::msgbox_test::QueueAnswer(platform::vbOK);
    makeFolder(bad, true);
  }
  makeFolder("made by frame close", false);
  EXPECT_FALSE(testenv::Exists(server.root() + "/made by frame close"));
  // "/c" checks that "c\r\nd" was not cut at the line break and made as "c".
  EXPECT_FALSE(testenv::Exists(server.root() + "/c"));
  EXPECT_FALSE(testenv::Exists(server.root() + "/x\ty"));
  EXPECT_TRUE(frmFTPNewFolder::ValidateFolderName("new one"));
  // The DEL character is refused as well.
  EXPECT_FALSE(frmFTPNewFolder::ValidateFolderName(std::string("a\x7f")));
}

TEST_F(Browser, ParentRoutineColumnsAndPathShown) {
  FTP_PEER_OR_SKIP(server);
  box.f = "/sub/deeper";
  auto w = Open();
  // The path label shows the box folder the browser started in.
  EXPECT_EQ(w->lblFTPFolder->text().toStdString(), "/sub/deeper");
  // The size column is half the name column's width, the third column is at least that, and the
  // name column takes more than a third of the view.
  const int name = w->ListView1->header()->sectionSize(0);
  EXPECT_EQ(w->ListView1->header()->sectionSize(1), name / 2);
  EXPECT_GE(w->ListView1->header()->sectionSize(2), name / 2);
  EXPECT_GT(name, w->ListView1->viewport()->width() / 3);

  w->GoToParentFolder();
  Settle(*w);
  EXPECT_EQ(w->Session()->Directory(), "/sub");
  EXPECT_EQ(w->lblFTPFolder->text().toStdString(), "/sub");
  w->GoToParentFolder();
  Settle(*w);
  w->GoToParentFolder();  // the root stays the root
  Settle(*w);
  EXPECT_EQ(w->Session()->Directory(), "/");

  // Every case drops the part after the last slash and gives "/" when nothing is left: "/a"
  // becomes "", so "/"; "//x/y" becomes "//x".
  for (const auto& [folder, parent] : std::vector<std::pair<std::string, std::string>> {
           {"/a/b", "/a"}, {"/a", "/"}, {"/", "/"}, {"", "/"}, {"C:/dir", "C:"}, {"//x/y", "//x"}, {"a/b", "a"}})
    EXPECT_EQ(frmFTPBrowse::ParentOf(folder), parent) << folder;
}

TEST_F(Browser, ConnectionErrorsCloseOrOfferToReconnect) {
  FTP_PEER_OR_SKIP(server);
  // A lost connection: the message, then the window closes; the box keeps its folder.
  box.f = "/keep";
  ::mkdir((server.root() + "/keep").c_str(), 0700);
  testenv::WriteFile(server.root() + "/keep/k.txt", "k");
  {
    auto w = Open();
    platform::msgbox_test::QueueAnswer(platform::vbOK);
    // 12007 is not a 421 reply, so it gets a critical box, and after OK the window closes as
    // Rejected.
    w->ShowFtpError(12007, "The server name could not be resolved.");
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->result(), QDialog::Rejected);
    EXPECT_EQ(platform::msgbox_test::Records().back().buttons & platform::vbCritical, platform::vbCritical);
    EXPECT_EQ(box.f, "/keep");
  }
  // "421": Yes logs in again and lists anew; Cancel closes.
  auto w = Open();
  platform::msgbox_test::QueueAnswer(platform::vbYes);
  w->ShowFtpError(12003, "421 Timeout.");
  EXPECT_EQ(platform::msgbox_test::Records().back().prompt, "421 Timeout.\nDo you want to reconnect?");
  // The list is emptied as soon as the reconnect starts, before the new log-in has listed
  // anything.
  EXPECT_EQ(w->ListView1->topLevelItemCount(), 0);
  Settle(*w);
  EXPECT_GT(w->ListView1->topLevelItemCount(), 0) << "listed again after the new log-in";
  const size_t shown = platform::msgbox_test::Records().size();
  // Only text starting with 421 asks, so no message box is recorded here.
  w->ShowFtpError(12003, "226 not a closing reply");  // only a 421 asks
  EXPECT_EQ(platform::msgbox_test::Records().size(), shown);
  platform::msgbox_test::QueueAnswer(platform::vbCancel);
  w->ShowFtpError(12003, "421 Bye.");
  EXPECT_FALSE(w->isVisible());
}

// Without a user to answer, a "421" reconnects and a lost connection just
// closes the window: no box is left waiting.
TEST_F(Browser, QuietConnectionErrorsAskNothing) {
  FTP_PEER_OR_SKIP(server);
  // The first pass turns on only quiet errors, the second only service mode, so either one alone
  // must suppress every box.
  for (const bool serviceMode : {false, true}) {
    SCOPED_TRACE(serviceMode ? "service mode" : "quiet errors");
    platform::ServiceMode = serviceMode;
    auto w = Open(!serviceMode);
    ASSERT_GT(w->ListView1->topLevelItemCount(), 0);
    const size_t shown = platform::msgbox_test::Records().size();
    w->ShowFtpError(12003, "421 Timeout.");
    EXPECT_EQ(w->ListView1->topLevelItemCount(), 0);
    Settle(*w);
    EXPECT_GT(w->ListView1->topLevelItemCount(), 0) << "listed again after the new log-in";
    EXPECT_TRUE(w->isVisible());
    w->ShowFtpError(12002, "The request has timed out.");
    EXPECT_FALSE(w->isVisible());
    // Neither the 421 reconnect nor the closing error added a message-box record.
    EXPECT_EQ(platform::msgbox_test::Records().size(), shown);
  }
}

TEST(NewFolderBox, SelectsOnFocusAndTrimsOnLeaving) {
  frmFTPNewFolder dialog;
  platform::Forms::Load(dialog);
  dialog.show();
  // Leaving the field trims the spaces around the name. The selection on entry may come a turn of
  // the event loop later, hence the wait.
  dialog.txtFolderName->setText("  name  ");
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(dialog.txtFolderName, &out);
  EXPECT_EQ(dialog.txtFolderName->text().toStdString(), "name");
  QFocusEvent in(QEvent::FocusIn);
  QApplication::sendEvent(dialog.txtFolderName, &in);
  platform::pumpUntil([&] { return dialog.txtFolderName->hasSelectedText(); }, testenv::Patience());
  EXPECT_EQ(dialog.txtFolderName->selectedText().toStdString(), "name");
}
