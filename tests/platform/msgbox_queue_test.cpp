/*
 * Tests the hooks that stand in for a user at modal windows, pop-up menus, file pickers and
 * questions that do not wait. Answers queued through msgbox_test are taken one per call by
 * ShowModal, PopupMenu, pickFiles and AskLater, and each call is recorded by its kind. A call with
 * no answer queued is passed to the unexpected hook and returns the cancel result instead of
 * blocking.
 */
#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

#include "platform/MsgBox.h"
#include "platform/ServiceMode.h"

namespace mt = platform::msgbox_test;

// Each queued answer serves exactly one call. It may accept or reject the dialog, pick a menu item
// by its object name or pick none, or give a file list or a cancelled pick.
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

  // A path with a blank comes back as one entry, unsplit.
  mt::QueueFiles(std::vector<std::string> {"/a b/x.txt", "/y"});
  EXPECT_EQ(platform::pickFiles("Pick"), (std::vector<std::string> {"/a b/x.txt", "/y"}));
  mt::QueueFiles(std::nullopt);
  EXPECT_EQ(platform::pickFiles("Pick"), std::nullopt);

  std::vector<std::string> kinds;
  for (const auto& r : mt::Records()) kinds.push_back(r.kind);
  // Every call is recorded in order, cancelled ones too. A modal's prompt is the dialog's object
  // name, and no queued answer is left over.
  EXPECT_EQ(kinds, (std::vector<std::string> {"modal", "modal", "menu", "menu", "files", "files"}));
  EXPECT_EQ(mt::Records()[0].prompt, "frmSample");
  EXPECT_EQ(mt::PendingAnswers(), 0u);
}

// No answers are queued here, so each of the three calls goes to the recording hook. The calls
// return the reject, no-choice and no-files results at once.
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
  // Puts back a hook that fails the test on any dialog that has no queued answer.
  mt::SetUnexpectedHook([](const std::string& what) { ADD_FAILURE() << "unexpected dialog: " << what; });
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(chosen, nullptr);
  EXPECT_EQ(files, std::nullopt);
  // Each report names the kind of dialog, then its object name or quoted title.
  EXPECT_EQ(reported, (std::vector<std::string> {"modal window frmSample", "menu mnuSample", "file dialog \"Pick\""}));
}

// A question that does not wait: the call returns with the box open; a
// queued answer clicks its button at the next turn of the event loop, the
// user's click (here the test's) answers once, a box taken away answers
// nothing, and in service mode nothing is shown.
TEST(MsgBoxQueues, AQuestionThatDoesNotWaitAnswersLater) {
  QWidget window;
  std::vector<int> answers;
  const auto record = [&](int a) { answers.push_back(a); };
  // vbDefaultButton2 makes No, the second button of Yes/No, the default, as the check below
  // confirms.
  const int yesNo = platform::vbYesNo | platform::vbQuestion | platform::vbDefaultButton2;

  // AskLater returns with the box visible and window-modal; the queued Yes is applied only once
  // events are processed.
  mt::QueueAnswer(platform::vbYes);
  QPointer<QMessageBox> box = platform::AskLater(&window, "Go on?", yesNo, record);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
  EXPECT_TRUE(answers.empty()) << "nothing answered before the event loop turns";
  QCoreApplication::processEvents();
  EXPECT_EQ(answers, std::vector<int> {platform::vbYes});

  // Nothing is queued this time, so processing events leaves the box open until the test clicks
  // it.
  box = platform::AskLater(&window, "Go on?", yesNo, record);
  ASSERT_NE(box, nullptr);
  QCoreApplication::processEvents();
  EXPECT_TRUE(box->isVisible()) << "no queued answer: the box stays";
  box->button(QMessageBox::No)->click();
  EXPECT_EQ(answers, (std::vector<int> {platform::vbYes, platform::vbNo}));

  // DismissQuestion schedules the box for deletion; flushing DeferredDelete destroys it, so the
  // QPointer becomes null and no answer is added.
  box = platform::AskLater(&window, "Go on?", yesNo, record);
  platform::DismissQuestion(box);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(box, nullptr);
  EXPECT_EQ(answers.size(), 2u);

  // In service mode AskLater shows nothing and returns nullptr; the flag is cleared at once so
  // later code shows boxes again.
  platform::ServiceMode = true;
  EXPECT_EQ(platform::AskLater(&window, "Go on?", yesNo, record), nullptr);
  platform::ServiceMode = false;
  EXPECT_EQ(answers.size(), 2u);
  std::vector<std::string> kinds;
  for (const auto& r : mt::Records()) kinds.push_back(r.kind);
  // Four AskLater calls but three records: the call made in service mode adds none.
  EXPECT_EQ(kinds, (std::vector<std::string>(3, "ask")));
}
