/*
 * Shows the platform's message, input, file and menu dialogs, or in test mode answers them from
 * queues held in one function-local TestState. Each public call checks ServiceMode first, then the
 * test flag, and only then opens a real Qt dialog over the window boxOwner picks. Button codes go
 * through buttonsFor both when a box is filled and when its result is turned back into a platform
 * answer, so fillBox, answerOf and DefaultAnswer agree on one button list. Every test-mode call
 * appends a Record, and one that finds its queue empty calls the unexpected hook.
 */
#include "platform/MsgBox.h"

#include <deque>

#include <QAbstractButton>
#include <QApplication>
#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QShowEvent>
#include <QWindow>

#include "platform/QtString.h"
#include "platform/ServiceMode.h"
#include "platform/WindowPlace.h"
#include "platform/versioninfo.h"

namespace platform {
namespace {

// One queue per dialog kind, consumed from the front; each queue is read only by its own dialog,
// so answers queued for one kind never reach another.
struct TestState {
  bool enabled = false;
  std::deque<int> answers;
  std::deque<std::optional<std::string>> inputs;
  std::deque<std::optional<std::string>> folders;
  std::deque<std::optional<std::string>> file;
  std::deque<std::optional<std::vector<std::string>>> files;
  std::deque<std::function<void(QDialog&)>> modals;
  std::deque<std::optional<std::string>> menus;
  std::vector<msgbox_test::Record> records;
  std::function<void(const std::string&)> hook;
};

TestState& test() {
  static TestState s;
  return s;
}

// A QPointer, so a fallback window that is destroyed reads as null and boxOwner skips it.
QPointer<QWidget>& fallbackOwner() {
  static QPointer<QWidget> p;
  return p;
}

// The window that asked: the modal one in front (no other takes input
// then), else the one the user is in, else the one named as the fallback.
QWidget* boxOwner() {
  // A candidate counts only when shown and not minimized, so a box never opens over a hidden or
  // minimized window; with no candidate the box has no parent.
  auto inView = [](const QWidget* w) { return w && w->isVisible() && !w->isMinimized(); };
  if (QWidget* modal = QApplication::activeModalWidget(); inView(modal)) return modal;
  if (QWidget* active = QApplication::activeWindow(); inView(active)) return active;
  if (QWidget* fallback = fallbackOwner(); inView(fallback)) return fallback->window();
  return nullptr;
}

// A message box placed as the program's windows are: over its owner and
// whole on the owner's screen, once it has its size.
class ProgramBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* e) override {
    QMessageBox::showEvent(e);
    // Only a show the program asks for is placed; spontaneous shows from the window system, such
    // as a restore, leave the box where it is.
    if (!e->spontaneous()) PlaceOnOpen(*this);
  }
};

void unexpected(const std::string& what) {
  if (test().hook) test().hook(what);
}

// A test's scripted answer to a dialog that answers a text or none: the
// next of `queue`, or none (as Cancel) with the dialog reported as
// unexpected (`asked`); recorded either way.
template <class Answer>
std::optional<Answer> scripted(std::deque<std::optional<Answer>>& queue, const char* kind, const std::string& asked,
                               const std::string& prompt, const std::string& title) {
  std::optional<Answer> answer;
  if (queue.empty()) {
    unexpected(asked);
  } else {
    answer = std::move(queue.front());
    queue.pop_front();
  }
  // The record says vbOK for any scripted value, even an empty string, and vbCancel for nullopt,
  // whether it came from the queue or from an empty queue.
  test().records.push_back({kind, prompt, title, 0, answer ? vbOK : vbCancel, {}, {}});
  return answer;
}

struct ButtonSpec {
  QMessageBox::StandardButton button;
  int answer;
};

std::vector<ButtonSpec> buttonsFor(int buttons) {
  // Only the low nibble picks the buttons; values 6 to 15 fall to the default case and give a lone
  // OK.
  switch (buttons & 0xF) {
    case vbOKCancel: return {{QMessageBox::Ok, vbOK}, {QMessageBox::Cancel, vbCancel}};
    case vbAbortRetryIgnore:
      return {{QMessageBox::Abort, vbAbort}, {QMessageBox::Retry, vbRetry}, {QMessageBox::Ignore, vbIgnore}};
    case vbYesNoCancel: return {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}, {QMessageBox::Cancel, vbCancel}};
    case vbYesNo: return {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}};
    case vbRetryCancel: return {{QMessageBox::Retry, vbRetry}, {QMessageBox::Cancel, vbCancel}};
    default: return {{QMessageBox::Ok, vbOK}};
  }
}

size_t defaultIndex(int buttons, size_t count) {
  // Button3's bit is tested first, so 768 (both bits) means the third button; an index past the
  // list falls back to the first, e.g. vbYesNo | vbDefaultButton3 gives index 2 with count 2, so
  // Yes.
  size_t i = (buttons & vbDefaultButton3) ? 2 : (buttons & vbDefaultButton2) ? 1 : 0;
  return i < count ? i : 0;
}

// The box as the platform shows one: plain text, the icon and the buttons
// of `buttons`, its default button.
void fillBox(QMessageBox& box, const std::string& prompt, int buttons, const std::string& title) {
  box.setTextFormat(Qt::PlainText);
  box.setText(qs(prompt));
  box.setWindowTitle(qs(title));
  // Bits 16 to 64 pick the icon; a mix that matches no case, such as 80, shows no icon.
  switch (buttons & 0x70) {
    case vbCritical: box.setIcon(QMessageBox::Critical); break;
    case vbQuestion: box.setIcon(QMessageBox::Question); break;
    case vbExclamation: box.setIcon(QMessageBox::Warning); break;
    case vbInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  auto specs = buttonsFor(buttons);
  QMessageBox::StandardButtons mask;
  for (const auto& s : specs) mask |= s.button;
  box.setStandardButtons(mask);
  box.setDefaultButton(specs[defaultIndex(buttons, specs.size())].button);
}

// The answer of the button a box was left by; closed with the window's
// close button: the answer of Cancel, else the default.
int answerOf(int clicked, int buttons) {
  auto specs = buttonsFor(buttons);
  // exec returns the StandardButton clicked, matched here against the same list fillBox set. When
  // nothing matches, as with the close button, vbYesNo has no Cancel and so answers its default:
  // Yes, or No with vbDefaultButton2.
  for (const auto& s : specs)
    if (clicked == s.button) return s.answer;
  for (const auto& s : specs)
    if (s.answer == vbCancel) return vbCancel;
  return DefaultAnswer(buttons);
}

}  // namespace

int DefaultAnswer(int buttons) {
  auto specs = buttonsFor(buttons);
  return specs[defaultIndex(buttons, specs.size())].answer;
}

void SetMsgBoxParent(QWidget* parent) { fallbackOwner() = parent; }

std::string ProgramBoxTitle() {
  return QUILLON_PRODUCT_NAME " " + std::to_string(QUILLON_VERSION_MAJOR) + "." + std::to_string(QUILLON_VERSION_MINOR);
}

int MsgBox(const std::string& prompt, int buttons, const std::string& titleIn) {
  // In service mode nothing is shown or recorded, not even in test mode.
  if (ServiceMode) return DefaultAnswer(buttons);
  // A box without a title of its own carries the program's, never the
  // executable's file name that the toolkit would show.
  const std::string title = titleIn.empty() ? ProgramBoxTitle() : titleIn;
  auto& t = test();
  if (t.enabled) {
    int answer;
    // An empty queue does not block: the hook hears of it and the default answer stands.
    if (t.answers.empty()) {
      unexpected("message box \"" + title + "\": " + prompt);
      answer = DefaultAnswer(buttons);
    } else {
      answer = t.answers.front();
      t.answers.pop_front();
    }
    // Where the box would open: laid out and placed, never mapped.
    ProgramBox box(boxOwner());
    fillBox(box, prompt, buttons, title);
    // WA_DontShowOnScreen lets show() run showEvent and its placing without mapping the box, so
    // the test can record where it would lie.
    box.setAttribute(Qt::WA_DontShowOnScreen);
    box.show();
    // Unmapped, the box has no frame of its own: it takes its owner's, as
    // its placing did.
    const QWidget* owner = box.parentWidget() ? box.parentWidget()->window() : nullptr;
    const QWindow* handle = owner ? owner->windowHandle() : nullptr;
    // The recorded frame is the box's geometry grown by the owner's frame margins, or by none when
    // there is no owner or native window.
    const QRect frame(box.pos(), box.size().grownBy(handle ? handle->frameMargins() : QMargins()));
    t.records.push_back(
        {"msgbox", prompt, title, buttons, answer, owner ? owner->objectName().toStdString() : std::string(), frame});
    box.hide();
    return answer;
  }

  ProgramBox box(boxOwner());
  fillBox(box, prompt, buttons, title);
  return answerOf(box.exec(), buttons);
}

QMessageBox* AskLater(QWidget* window, const std::string& prompt, int buttons, std::function<void(int)> answered,
                      const std::string& titleIn) {
  if (ServiceMode) return nullptr;
  const std::string title = titleIn.empty() ? ProgramBoxTitle() : titleIn;
  auto* box = new ProgramBox(window);
  // The box deletes itself once closed, so the returned pointer is usable only until then.
  box->setAttribute(Qt::WA_DeleteOnClose);
  // With a window, only that window is blocked; with none, the whole application is.
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  fillBox(*box, prompt, buttons, title);
  // Connected with the box as context, so the callback goes away with the box and gets the answer
  // mapped by answerOf.
  QObject::connect(box, &QMessageBox::finished, box,
                   [buttons, answered = std::move(answered)](int result) { answered(answerOf(result, buttons)); });
  box->open();
  auto& t = test();
  if (t.enabled) {
    // The scripted answer is a click at the next turn of the event loop,
    // as the user's would be; without one the box stays for the test.
    int answer = 0;
    if (!t.answers.empty()) {
      answer = t.answers.front();
      t.answers.pop_front();
      // The guard reads null if the box is gone before the queued call runs, as after
      // DismissQuestion, so no click reaches a deleted box. An answer that no button of the box
      // gives clicks nothing and leaves the box open.
      QPointer<QMessageBox> guard(box);
      QMetaObject::invokeMethod(
          box,
          [guard, answer, buttons] {
            if (!guard) return;
            for (const auto& choice : buttonsFor(buttons))
              if (choice.answer == answer)
                if (QAbstractButton* b = guard->button(choice.button)) return b->click();
          },
          Qt::QueuedConnection);
    }
    // A box with no queued answer is recorded with answer 0 and, unlike MsgBox, is not reported to
    // the hook.
    t.records.push_back({"ask", prompt, title, buttons, answer,
                         window ? window->window()->objectName().toStdString() : std::string(), box->frameGeometry()});
  }
  return box;
}

void DismissQuestion(QMessageBox* box) {
  if (!box) return;
  // Disconnecting first means hiding and deleting the box can never deliver an answer to the
  // callback.
  QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
  box->hide();
  // deleteLater defers deletion to the event loop, so the pointer stays usable until control
  // returns there.
  box->deleteLater();
}

std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                    const std::string& defaultText) {
  if (ServiceMode) return std::nullopt;
  auto& t = test();
  // Test mode answers from the inputs queue through scripted; no dialog is built.
  if (t.enabled) return scripted(t.inputs, "input", "input box \"" + title + "\": " + prompt, prompt, title);
  bool ok = false;
  QString text = QInputDialog::getText(boxOwner(), qs(title), qs(prompt), QLineEdit::Normal, qs(defaultText), &ok);
  // Cancel gives nullopt, while OK on an empty field gives an empty string.
  if (!ok) return std::nullopt;
  return ss(text);
}

std::optional<std::string> PickFolder(const std::string& title, const std::string& startFolder) {
  if (ServiceMode) return std::nullopt;
  auto& t = test();
  if (t.enabled) return scripted(t.folders, "folder", "folder picker \"" + title + "\"", "", title);
  QString dir = QFileDialog::getExistingDirectory(boxOwner(), qs(title), qs(startFolder));
  // The picker gives an empty string when cancelled, so an empty result counts as cancel.
  if (dir.isEmpty()) return std::nullopt;
  return ss(dir);
}

std::optional<std::string> PickFile(const std::string& title, const std::string& filter) {
  if (ServiceMode) return std::nullopt;
  auto& t = test();
  if (t.enabled) return scripted(t.file, "file", "file picker \"" + title + "\"", filter, title);
  QString file = QFileDialog::getOpenFileName(boxOwner(), qs(title), QString(), qs(filter));
  if (file.isEmpty()) return std::nullopt;
  return ss(file);
}

std::optional<std::vector<std::string>> pickFiles(const std::string& title, const std::string& filter) {
  if (ServiceMode) return std::nullopt;
  auto& t = test();
  if (t.enabled) return scripted(t.files, "files", "file dialog \"" + title + "\"", "", title);
  const QStringList chosen = QFileDialog::getOpenFileNames(boxOwner(), qs(title), QString(), qs(filter));
  // No selection counts as cancel; paths come back in the dialog's order.
  if (chosen.isEmpty()) return std::nullopt;
  std::vector<std::string> out;
  for (const QString& f : chosen) out.push_back(ss(f));
  return out;
}

int ShowModal(QDialog& dialog) {
  auto& t = test();
  if (t.enabled) {
    const std::string name = dialog.objectName().toStdString();
    if (t.modals.empty()) {
      unexpected("modal window " + name);
      // With no queued action the dialog is rejected, so its result is Rejected and the caller
      // takes its cancel path.
      dialog.reject();
    } else {
      auto action = std::move(t.modals.front());
      t.modals.pop_front();
      action(dialog);
    }
    // The result is read after the action ran, so the record and the return both show how the
    // action closed the dialog.
    t.records.push_back({"modal", name, dialog.windowTitle().toStdString(), 0, dialog.result(), {}, {}});
    return dialog.result();
  }
  return dialog.exec();
}

QAction* PopupMenu(QMenu& menu, const QPoint& globalPos) {
  auto& t = test();
  if (t.enabled) {
    std::optional<std::string> choice;
    if (t.menus.empty()) {
      unexpected("menu " + menu.objectName().toStdString());
    } else {
      choice = t.menus.front();
      t.menus.pop_front();
    }
    QAction* chosen = nullptr;
    if (choice)
      for (QAction* a : menu.actions())
        if (a->objectName().toStdString() == *choice) chosen = a;
    t.records.push_back(
        {"menu", choice.value_or(""), menu.objectName().toStdString(), 0, chosen ? vbOK : vbCancel, {}, {}});
    // As a click on the item: it fires once, before the menu returns.
    if (chosen) chosen->trigger();
    return chosen;
  }
  return menu.exec(globalPos);
}

namespace msgbox_test {

void Enable(bool on) { test().enabled = on; }
bool Enabled() { return test().enabled; }
void QueueAnswer(int answer) { test().answers.push_back(answer); }
void QueueInput(std::optional<std::string> text) { test().inputs.push_back(std::move(text)); }
void QueueFolder(std::optional<std::string> folder) { test().folders.push_back(std::move(folder)); }
void QueueFile(std::optional<std::string> file) { test().file.push_back(std::move(file)); }
void QueueFiles(std::optional<std::vector<std::string>> files) { test().files.push_back(std::move(files)); }
void QueueModal(std::function<void(QDialog&)> action) { test().modals.push_back(std::move(action)); }
void QueueMenuChoice(std::optional<std::string> objectName) { test().menus.push_back(std::move(objectName)); }
const std::vector<Record>& Records() { return test().records; }
size_t PendingAnswers() {
  const auto& t = test();
  // Counts every queued answer of every kind still unused; zero when each one was consumed.
  return t.answers.size() + t.inputs.size() + t.folders.size() + t.file.size() + t.files.size() + t.modals.size() +
         t.menus.size();
}
void Reset() {
  auto hook = test().hook;
  bool enabled = test().enabled;
  // Queues and records are cleared while the hook and the test switch survive, so a test can reset
  // between cases without setting them again.
  test() = TestState {};
  test().hook = hook;
  test().enabled = enabled;
}
void SetUnexpectedHook(std::function<void(const std::string&)> hook) { test().hook = std::move(hook); }

}  // namespace msgbox_test
}  // namespace platform
