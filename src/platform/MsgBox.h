#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QRect>

class QAction;
class QDialog;
class QMenu;
class QMessageBox;
class QPoint;
class QWidget;

// Message boxes, input boxes and the folder picker, with the platform's
// button and answer numbers. In service mode nothing is shown and the default
// button's answer returns. Tests switch on test mode and queue the answers;
// every box is recorded, and a box with no queued answer is reported to the
// test hook (it fails the test) instead of blocking.
namespace platform {

// Buttons (low nibble), icons and default button, as the platform numbers them.
enum : int {
  vbOKOnly = 0,
  vbOKCancel = 1,
  vbAbortRetryIgnore = 2,
  vbYesNoCancel = 3,
  vbYesNo = 4,
  vbRetryCancel = 5,
  vbCritical = 16,
  vbQuestion = 32,
  vbExclamation = 48,
  vbInformation = 64,
  vbDefaultButton1 = 0,
  vbDefaultButton2 = 256,
  vbDefaultButton3 = 512,
};

// Answers.
enum : int { vbOK = 1, vbCancel = 2, vbAbort = 3, vbRetry = 4, vbIgnore = 5, vbYes = 6, vbNo = 7 };

// An empty title stands for ProgramBoxTitle().
int MsgBox(const std::string& prompt, int buttons = vbOKOnly, const std::string& title = "");
// Asks without waiting: the box opens modal to `window` alone and this
// returns at once, so the window's timers and the work they drive go on;
// `answered` gets the answer of the button the user leaves it by (its close
// button gives Cancel, else the default). A box the program takes away
// unanswered (DismissQuestion) answers nothing. In service mode nothing is
// shown and null returns. In test mode the box opens too and is recorded;
// the next queued answer, if any, clicks its button at the next turn of the
// event loop.
QMessageBox* AskLater(QWidget* window, const std::string& prompt, int buttons, std::function<void(int)> answered,
                      const std::string& title = "");
// Takes a box of AskLater away without an answer; null does nothing.
void DismissQuestion(QMessageBox* box);

// The title of the program's own boxes: the product name and its version.
std::string ProgramBoxTitle();

// The typed text, or nullopt when cancelled.
std::optional<std::string> InputBox(const std::string& prompt, const std::string& title = "",
                                    const std::string& defaultText = "");

// The folder picker. The chosen folder, or nullopt when cancelled.
std::optional<std::string> PickFolder(const std::string& title, const std::string& startFolder = "");

// The file picker for opening a file; filter as "Zip Files (*.zip)". The
// chosen file, or nullopt when cancelled.
std::optional<std::string> PickFile(const std::string& title, const std::string& filter);

// The file dialog with multiple selection: the chosen files (full paths), or
// nullopt when cancelled.
std::optional<std::vector<std::string>> pickFiles(const std::string& title, const std::string& filter = "");

// Shows a window modally and returns its result (QDialog::Accepted or
// Rejected). In test mode the next queued action gets the dialog instead: it
// fills it and presses OK or Cancel.
int ShowModal(QDialog& dialog);

// Pops a menu up at a global position and returns the item chosen, or null.
// The chosen item has fired (triggered) once already, as a click fires it.
// In test mode the next queued choice names the item by its objectName.
QAction* PopupMenu(QMenu& menu, const QPoint& globalPos);

// The answer the default button gives for these buttons.
int DefaultAnswer(int buttons);

// The window a box opens over, when no window of the program is active (a
// box the program asks by itself while the user works elsewhere): the main
// window names itself. A box opens over the modal window in front, else over
// the window the user is in (the one that asked), else over this one.
void SetMsgBoxParent(QWidget* parent);

namespace msgbox_test {

struct Record {
  std::string kind;  // "msgbox", "ask", "input", "folder", "file", "files", "modal", "menu"
  std::string prompt;
  std::string title;
  int buttons = 0;
  int answer = 0;
  // The window a message box opened over (its objectName), and where the
  // box lay as it opened.
  std::string owner;
  QRect frame;
};

void Enable(bool on);
bool Enabled();
void QueueAnswer(int answer);
void QueueInput(std::optional<std::string> text);
void QueueFolder(std::optional<std::string> folder);
void QueueFile(std::optional<std::string> file);
void QueueFiles(std::optional<std::vector<std::string>> files);
// An action for the next modal window; it must close the dialog (accept or reject).
void QueueModal(std::function<void(QDialog&)> action);
// The objectName of the menu item to choose next; nullopt closes the menu.
void QueueMenuChoice(std::optional<std::string> objectName);
const std::vector<Record>& Records();
size_t PendingAnswers();
void Reset();
// Called with a description when a box finds no queued answer.
void SetUnexpectedHook(std::function<void(const std::string&)> hook);

}  // namespace msgbox_test
}  // namespace platform
