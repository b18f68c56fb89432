/*
 * Builds and drives the parts shared by the backup and restore windows. The add steps create
 * controls through addControl in design order; finishDesign lays them out and connects the
 * handlers, and designCaptions resets the captions and the pause for a fresh load. Two non-modal
 * boxes are tracked through QPointer fields: the cancel question and the pause box. Each box's
 * callback clears its own pointer, and dropCancelQuestion and setPaused take a box away
 * unanswered. countDown runs once for each tmrClose tick, until it reaches zero.
 */
#include "windows/RunView.h"

#include <QKeyEvent>
#include <QScreen>

#include <algorithm>

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/AppState.h"
#include "foundation/modLanguages.h"
#include "platform/MsgBox.h"

namespace runview {

// An empty table entry counts as missing, so the English text is shown.
std::string Message(const char* key, const char* english) {
  std::string text = App().Languages.getMessages(key);
  return text.empty() ? std::string(english) : text;
}

std::string Message(const char* key) { return modLanguages::Message(key); }

RunView::RunView(QWidget* parent) : FormWindow(parent) {
  // One stray key must not throw a run away.
  OnEscape([this] { askToCancel(); });
}

void RunView::askToCancel() {
  // Once the run has ended there is nothing to confirm, and Escape acts as Close.
  if (!runGoing()) {
    cmdClose_Click();
    return;
  }
  // A second Escape while the question is open shows the same box again rather than opening
  // another.
  if (m_cancelQuestion) {
    m_cancelQuestion->raise();
    m_cancelQuestion->activateWindow();
    return;
  }
  m_cancelQuestion = platform::AskLater(
      this, cancelQuestion(), platform::vbYesNo | platform::vbQuestion | platform::vbDefaultButton2, [this](int answer) {
        // Answered, the box only waits for its deletion: the next Escape asks anew.
        m_cancelQuestion = nullptr;
        // Only a run still going is cancelled: one that ended under the
        // question keeps its countdown.
        if (answer == platform::vbYes && runGoing()) cmdClose_Click();
      });
}

void RunView::dropCancelQuestion() {
  platform::DismissQuestion(m_cancelQuestion);
  m_cancelQuestion = nullptr;
}

void RunView::addHeading() { lblLabel = addControl("Label", "lblLabel", new QLabel(this)); }

void RunView::addStatusAndButtons() {
  lblStatus = addControl("TextBox", "lblStatus", new QPlainTextEdit(this));
  lblStatus->setReadOnly(true);
  lblTime = addControl("Label", "lblTime", new QLabel(this));
  cmdPause = addControl("CommandButton", "cmdPause", new QPushButton(this));
  cmdMin = addControl("CommandButton", "cmdMin", new QPushButton(this));
  cmdClose = addControl("CommandButton", "cmdClose", new QPushButton(this));
}

QTimer* RunView::addTimer(const char* name, int interval) {
  // Each timer is recorded by name like a control; its interval is in milliseconds.
  auto* t = addControl("Timer", name, new QTimer(this));
  t->setInterval(interval);
  return t;
}

void RunView::addTimers() {
  // Intervals of 250, 50 and 1000 ms; none of them is started here.
  Timer1 = addTimer("Timer1", 250);
  Timer2 = addTimer("Timer2", 50);
  Timer3 = addTimer("Timer3", 1000);
}

void RunView::addCloseTimer() { tmrClose = addTimer("tmrClose", 1000); }

void RunView::finishDesign(std::initializer_list<QWidget*> above, std::initializer_list<QWidget*> below) {
  // The button row has the time label on the left, and a stretch pushes the three buttons to the
  // right.
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblTime);
  buttons->addStretch(1);
  buttons->addWidget(cmdPause);
  buttons->addWidget(cmdMin);
  buttons->addWidget(cmdClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblLabel);
  for (QWidget* w : above) layout->addWidget(w);
  // Stretch 1 gives the status box all the spare height.
  layout->addWidget(lblStatus, 1);
  for (QWidget* w : below) layout->addWidget(w);
  layout->addLayout(buttons);
  resize(460, 240);

  // Timer2 gets no handler here; Timer1, Timer3, tmrClose and the three buttons do.
  connect(Timer1, &QTimer::timeout, this, &RunView::Timer1_Timer);
  connect(Timer3, &QTimer::timeout, this, &RunView::Timer3_Timer);
  connect(tmrClose, &QTimer::timeout, this, &RunView::tmrClose_Timer);
  connect(cmdPause, &QPushButton::clicked, this, &RunView::cmdPause_Click);
  connect(cmdMin, &QPushButton::clicked, this, &RunView::cmdMin_Click);
  connect(cmdClose, &QPushButton::clicked, this, &RunView::cmdClose_Click);
}

void RunView::designCaptions(const QString& heading) {
  lblLabel->setText(heading);
  lblLabel->setPalette(QPalette());
  lblStatus->clear();
  // The countdown starts from this value: countDown subtracts one per tick, so the 15th tick
  // reaches 0.
  lblTime->setText("15");
  // The countdown's seconds show on the Close button; the label only counts.
  lblTime->hide();
  // A reload takes away a pause box that is still up, and the run is no longer held.
  if (m_pauseBox) platform::DismissQuestion(m_pauseBox);
  m_pauseBox = nullptr;
  m_paused = false;
  cmdPause->setText("Pause");
  cmdPause->setEnabled(true);
  cmdMin->setText("Minimize");
  cmdClose->setText("Cancel");
  cmdClose->setVisible(true);
}

void RunView::stopTimers() {
  // All four timers stop, including the close countdown.
  for (QTimer* t : {Timer1, Timer2, Timer3, tmrClose}) t->stop();
  // Stopped as the window goes: a question on it is moot, and a pause
  // would hold a run that nobody could let go on.
  dropCancelQuestion();
  setPaused(false);
}

void RunView::cmdPause_Click() {
  // A click while already paused does nothing, so only one pause box is ever up.
  if (m_paused) return;
  setPaused(true);
  m_pauseBox = platform::AskLater(this, Message("MSG_PAUSED"), platform::vbOKOnly, [this](int) {
    // Answered, the box only waits for its deletion.
    m_pauseBox = nullptr;
    setPaused(false);
  });
  // Without a box nobody could lift the pause.
  if (!m_pauseBox) setPaused(false);
}

QMessageBox* RunView::PauseBox() const { return m_pauseBox; }

void RunView::setPaused(bool on) {
  // Returns early when nothing changes, so showPaused runs only on a real change.
  if (on == m_paused) return;
  m_paused = on;
  if (!on && m_pauseBox) {
    platform::DismissQuestion(m_pauseBox);
    m_pauseBox = nullptr;
  }
  showPaused(on);
}

void RunView::showPausedTitle(bool on, const std::string& setName) {
  if (on) {
    // The title is saved when the pause starts and restored when it ends; "Docs" becomes "Docs - "
    // followed by the paused text.
    m_titleBeforePause = windowTitle();
    const std::string paused = Message("MSG_PAUSED_TITLE");
    setWindowTitle(qs(setName.empty() ? paused : setName + " - " + paused));
  } else {
    setWindowTitle(m_titleBeforePause);
  }
}

void RunView::showStatus(const std::string& text) {
  QString shown = qs(text);
  // CR LF becomes a single line break in the plain text box.
  shown.replace("\r\n", "\n");
  lblStatus->setPlainText(shown);
}

void RunView::colourHeading(bool ok) {
  QPalette p = lblLabel->palette();
  // Red (192, 0, 0) for a failure; otherwise the default palette's text colour.
  p.setColor(QPalette::WindowText, ok ? QPalette().color(QPalette::WindowText) : QColor(192, 0, 0));
  lblLabel->setPalette(p);
}

void RunView::fitHeading() {
  lblLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QLayout* box = layout();
  if (!box) return;
  // The layout is activated first, so the height it reports matches the current width and
  // contents.
  box->activate();
  const int needed = box->totalHeightForWidth(width());
  if (needed <= height()) return;
  int most = needed;
  // The window grows at most to the screen's available height and never shrinks below its current
  // height.
  if (const QScreen* s = screen()) most = std::min(needed, s->availableGeometry().height());
  resize(width(), std::max(height(), most));
}

bool RunView::countDown(const std::string& setName) {
  Timer2->stop();
  // The first call starts tmrClose; later ticks find it already running.
  if (!tmrClose->isActive()) tmrClose->start();
  // From "15" this gives 14: Close shows "Close (14)" and the title reads "<set> (closing in 14
  // seconds)"; at 1 the title uses the singular text.
  const int left = lblTime->text().toInt() - 1;
  lblTime->setText(QString::number(left));
  // At 0 the captions are left as they were, and the caller closes the window.
  if (left == 0) return false;
  cmdClose->setVisible(true);
  cmdClose->setText(qs(Message("MSG_CLOSE", "Close") + " (" + std::to_string(left) + ")"));
  cmdClose->repaint();
  setWindowTitle(qs(setName + Message("MSG_CLOSING1", " (closing in ") + std::to_string(left) +
                    (left > 1 ? Message("MSG_CLOSING2", " seconds)") : Message("MSG_CLOSING3", " second)"))));
  return true;
}

}  // namespace runview
