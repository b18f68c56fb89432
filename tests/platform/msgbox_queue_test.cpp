#include <QAction>
#include <QDialog>
#include <QMenu>
#include <gtest/gtest.h>

#include "platform/MsgBox.h"

namespace mt = platform::msgbox_test;

TEST(MsgBoxQueues, ModalWindowsMenusAndFilePicksTakeTheQueuedAnswers) {
  QDialog dialog;
  dialog.setObjectName("frmSample");
  mt::QueueModal([](QDialog& d) { d.accept(); });
  EXPECT_EQ(platform::ShowModal(dialog), QDialog::Accepted);
  mt::QueueModal([](QDialog& d) { d.reject(); });
  EXPECT_EQ(platform::ShowModal(dialog), QDialog::Rejected);

  QMenu menu;
  QAction* folder = menu.addAction("Folder");
  folder->setObjectName("mnuFolder");
  mt::QueueMenuChoice("mnuFolder");
  EXPECT_EQ(platform::PopupMenu(menu, {}), folder);
  mt::QueueMenuChoice(std::nullopt);
  EXPECT_EQ(platform::PopupMenu(menu, {}), nullptr);

  mt::QueueFiles(std::vector<std::string> {"/a b/x.txt", "/y"});
  EXPECT_EQ(platform::pickFiles("Pick"), (std::vector<std::string> {"/a b/x.txt", "/y"}));
  mt::QueueFiles(std::nullopt);
  EXPECT_EQ(platform::pickFiles("Pick"), std::nullopt);

  std::vector<std::string> kinds;
  for (const auto& r : mt::Records()) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector<std::string> {"modal", "modal", "menu", "menu", "files", "files"}));
  EXPECT_EQ(mt::Records()[0].prompt, "frmSample");
  EXPECT_EQ(mt::PendingAnswers(), 0u);
}

TEST(MsgBoxQueues, AnUnqueuedModalWindowIsReportedAndClosedInsteadOfBlocking) {
  std::vector<std::string> reported;
  mt::SetUnexpectedHook([&](const std::string& what) { reported.push_back(what); });
  QDialog dialog;
  dialog.setObjectName("frmSample");
  const int result = platform::ShowModal(dialog);
  QMenu menu;
  menu.setObjectName("mnuSample");
  const QAction* chosen = platform::PopupMenu(menu, {});
  const auto files = platform::pickFiles("Pick");
  mt::SetUnexpectedHook([](const std::string& what) { ADD_FAILURE() << "unexpected dialog: " << what; });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(chosen, nullptr);
  EXPECT_EQ(files, std::nullopt);
  EXPECT_EQ(reported, (std::vector<std::string> {"modal window frmSample", "menu mnuSample", "file dialog \"Pick\""}));
}
