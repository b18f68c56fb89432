/*
 * Asks whether a restored file may replace one that already exists, showing the size and date of
 * both, and counts down from 30 seconds to an automatic No. Open stores the question, clears
 * m_answer and reloads the window. Form_Load fills the labels and starts a one-second timer, whose
 * ticks count down in the hidden lblTime. Every button goes through answer, which logs, records
 * the code, stops the timer and unloads. The caller polls Answer, which treats an unanswered,
 * unloaded window as No.
 */
#include "restoreview/frmWarning.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/ErrorIn.h"
#include "foundation/StatusLog.h"
#include "restoreview/WindowText.h"

using restore::qs;
using runview::Message;

frmWarning::frmWarning(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmWarning");
  Label1 = addControl("Label", "Label1", new QLabel("The following file already exists:", this));
  lblFile = addControl("Label", "lblFile", new QLabel(this));
  Label3 = addControl("Label", "Label3", new QLabel("Would you like to replace the existing file:", this));
  lblSize1 = addControl("Label", "lblSize1", new QLabel(this));
  lblDate1 = addControl("Label", "lblDate1", new QLabel(this));
  Label4 = addControl("Label", "Label4", new QLabel("with this one:", this));
  lblSize2 = addControl("Label", "lblSize2", new QLabel(this));
  lblDate2 = addControl("Label", "lblDate2", new QLabel(this));
  cmdYes = addControl("CommandButton", "cmdYes", new QPushButton("Yes", this));
  cmdYesAll = addControl("CommandButton", "cmdYesAll", new QPushButton("Yes to All", this));
  cmdNo = addControl("CommandButton", "cmdNo", new QPushButton("No", this));
  Command1 = addControl("CommandButton", "Command1", new QPushButton("No to All", this));
  cmdCancel = addControl("CommandButton", "cmdCancel", new QPushButton("Cancel", this));
  imgAction = addControl("Image", "imgAction", new QLabel(this));
  imgAction->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  imgAction->setAlignment(Qt::AlignTop);
  // lblTime stays hidden and holds the remaining seconds; the timer reads and writes its text as
  // the counter.
  lblTime = addControl("Label", "lblTime", new QLabel("30", this));
  lblTime->hide();
  tmr30 = addControl("Timer", "tmr30", new QTimer(this));
  // The timer ticks once a second, so thirty ticks reach zero.
  tmr30->setInterval(1000);
  lblFile->setWordWrap(true);

  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {cmdYes, cmdYesAll, cmdNo, Command1, cmdCancel}) {
    // With autoDefault off, no button becomes the dialog's default when it takes focus.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  auto* texts = new QVBoxLayout;
  for (QLabel* l : {Label1, lblFile, Label3, lblSize1, lblDate1, Label4, lblSize2, lblDate2}) texts->addWidget(l);
  auto* question = new QHBoxLayout;
  question->addWidget(imgAction, 0, Qt::AlignTop);
  question->addLayout(texts, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(question);
  layout->addLayout(buttons);
  // Cancel first: it has the focus when the question opens.
  setTabOrder(cmdCancel, cmdYes);
  setTabOrder(cmdYes, cmdNo);
  setTabOrder(cmdNo, cmdYesAll);
  setTabOrder(cmdYesAll, Command1);

  connect(tmr30, &QTimer::timeout, this, &frmWarning::tmr30_Timer);
  connect(cmdYes, &QPushButton::clicked, this, &frmWarning::cmdYes_Click);
  connect(cmdYesAll, &QPushButton::clicked, this, &frmWarning::cmdYesAll_Click);
  connect(cmdNo, &QPushButton::clicked, this, &frmWarning::cmdNo_Click);
  connect(Command1, &QPushButton::clicked, this, &frmWarning::Command1_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmWarning::cmdCancel_Click);
}

void frmWarning::Open(const OverwriteQuestion& question) {
  m_question = question;
  // Zero means unanswered, and Answer reports it that way until a button is pressed.
  m_answer = 0;
  // The window is unloaded first so it loads anew for this question, even when an earlier one is
  // still open.
  platform::Forms::Unload(*this);
  platform::Forms::Load(*this);
  show();
  raise();
  cmdCancel->setFocus();
}

int frmWarning::Answer() const {
  // Loaded with 0 means still waiting. Unloaded with 0 means dropped or closed without an answer,
  // which reads as No. A recorded answer is still returned after the window is gone.
  if (m_answer == 0 && !platform::Forms::IsLoaded(*this)) return kReplaceNo;
  return m_answer;
}

void frmWarning::Drop() {
  // m_answer is left at 0, so Answer reads the dropped question as No.
  tmr30->stop();
  if (platform::Forms::IsLoaded(*this)) platform::Forms::Unload(*this);
}

void frmWarning::Form_Load() {
  guarded("frmWarning.Form_Load", NoArgs, [&] {
    LoadLanguage();
    if (ReplaceKind == 0 || ReplaceKind == 1) m_title = "File exists...";
    else if (ReplaceKind == 2) m_title = "Folder replacement...";
    lblFile->setText(qs(m_question.Target));
    lblSize1->setText(qs(Message("MSG_SIZE", "Size: ") + m_question.TargetSize + Message("MSG_BYTES", " bytes.")));
    lblDate1->setText(qs(Message("MSG_MODIFIED", "Modified: ") + m_question.TargetDate));
    lblSize2->setText(qs(Message("MSG_SIZE", "Size: ") + m_question.SourceSize + " bytes"));
    lblDate2->setText(qs(Message("MSG_MODIFIED", "Modified: ") + m_question.SourceDate));
    // Each question restarts the countdown from 30, in the hidden counter, the title and the No
    // button.
    lblTime->setText("30");
    cmdNo->setText("&No");
    setWindowTitle(
        qs(m_title + Message("MSG_CLOSING1", " (closing in ") + " 30 " + Message("MSG_CLOSING2", " seconds)")));
    QApplication::beep();
    LoadSkin();
  });
  // The countdown starts only once the texts are in place.
  tmr30->start();
}

std::string frmWarning::countdownTail(int n) const {
  // Example: n of 12 gives " (closing in 12 seconds)", and n of 1 takes the singular " (closing in
  // 1 second)".
  return Message("MSG_CLOSING1", " (closing in ") + std::to_string(n) +
         (n > 1 ? Message("MSG_CLOSING2", " seconds)") : Message("MSG_CLOSING3", " second)"));
}

void frmWarning::tmr30_Timer() {
  guarded("frmWarning.tmr30_Timer", NoArgs, [&] {
    // Trace: the counter goes 30, 29 and so on down to 1. Each tick above zero shows the number on
    // No and in the title. The thirtieth tick reaches 0 and answers No.
    const int n = lblTime->text().toInt() - 1;
    lblTime->setText(QString::number(n));
    if (n != 0) {
      cmdNo->setText(QString("&No (%1)").arg(n));
      cmdNo->repaint();
      setWindowTitle(qs(m_title + countdownTail(n)));
    } else {
      cmdNo_Click();
    }
  });
}

void frmWarning::Form_Click() {
  guarded("frmWarning.Form_Click", NoArgs, [&] {
    // A click on the window stops the countdown for good. The title and the No button lose their
    // count, and the question then waits for a button.
    tmr30->stop();
    setWindowTitle(qs(m_title));
    cmdNo->setText("&No");
  });
}

void frmWarning::answer(int code, const char* logLine) {
  // Every answer passes through here. It is logged and kept for Answer, the countdown is stopped
  // so it cannot answer a second time, and the window is unloaded.
  modGeneral::LogEvent(logLine);
  m_answer = code;
  tmr30->stop();
  platform::Forms::Unload(*this);
}

void frmWarning::cmdYes_Click() {
  guarded("frmWarning.cmdYes_Click", NoArgs, [&] { answer(kReplaceYes, "REPLACE? Yes Clicked"); });
}
void frmWarning::cmdYesAll_Click() {
  guarded("frmWarning.cmdYesAll_Click", NoArgs, [&] { answer(kReplaceYesToAll, "REPLACE? YES TO ALL Clicked"); });
}
void frmWarning::cmdNo_Click() {
  guarded("frmWarning.cmdNo_Click", NoArgs, [&] { answer(kReplaceNo, "REPLACE? No Clicked"); });
}
void frmWarning::Command1_Click() {
  guarded("frmWarning.cmdNoAll_Click", NoArgs, [&] { answer(kReplaceNoToAll, "REPLACE? NO TO ALL Clicked"); });
}
void frmWarning::cmdCancel_Click() {
  guarded("frmWarning.cmdCancel_Click", NoArgs, [&] { answer(kReplaceCancel, "REPLACE? CANCEL Clicked"); });
}

// Escape and the close box are a No: the restore must never wait on a
// question nobody can answer any more.
void frmWarning::reject() {
  // This acts only while the question is loaded and unanswered; otherwise Escape does nothing
  // here.
  if (platform::Forms::IsLoaded(*this) && m_answer == 0) cmdNo_Click();
}

void frmWarning::closeEvent(QCloseEvent* e) {
  // The event is ignored because cmdNo_Click unloads the window itself. Once an answer is in, the
  // close passes through to QDialog.
  if (platform::Forms::IsLoaded(*this) && m_answer == 0) {
    e->ignore();
    cmdNo_Click();
    return;
  }
  QDialog::closeEvent(e);
}

void frmWarning::mousePressEvent(QMouseEvent* e) {
  // The base handler runs first. A press that reaches the dialog itself, rather than a button,
  // then stops the countdown.
  QDialog::mousePressEvent(e);
  Form_Click();
}
