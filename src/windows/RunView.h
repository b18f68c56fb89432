#pragma once

#include <initializer_list>
#include <string>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "platform/QtString.h"
#include "windows/FormWindow.h"

class QKeyEvent;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace runview {

using platform::qs;

// A message of the table, or its English text while the table lacks it.
std::string Message(const char* key, const char* english);
// The same with the English text the table is filled with.
std::string Message(const char* key);

// What the backup window (frmProcessing) and the restore window
// (frmRestoring) share: the heading, the status box, Pause, Minimize and
// Cancel with the countdown label beside them, the start, waiting, on-top
// and close timers, their layout and captions, and the countdown to the
// close once the run has ended.
//
// The controls are recorded in design order, which the translation
// template and the skin's label copies follow, so a window builds its own
// controls between the add steps, then finishes with finishDesign. Nothing
// starts here: the window's load step starts what it needs.
class RunView : public windows::FormWindow<QWidget> {
  Q_OBJECT
 public:
  QLabel* lblLabel = nullptr;
  QPlainTextEdit* lblStatus = nullptr;
  QLabel* lblTime = nullptr;  // the seconds left; the Close button shows them
  QPushButton* cmdPause = nullptr;
  QPushButton* cmdMin = nullptr;
  QPushButton* cmdClose = nullptr;
  QTimer* Timer1 = nullptr;  // starts the run, once, a quarter of a second after arming
  QTimer* Timer2 = nullptr;
  QTimer* Timer3 = nullptr;  // keeps the window with the main window
  QTimer* tmrClose = nullptr;

  // Pause is on: the run this window drives waits at its next pause point.
  bool PauseHeld() const { return m_paused; }
  // The pause box while it is up, else null.
  QMessageBox* PauseBox() const;

 public slots:
  virtual void Timer1_Timer() = 0;
  virtual void Timer3_Timer() = 0;
  virtual void tmrClose_Timer() = 0;
  // Holds the run under a box that says so (MSG_PAUSED, OK only); its OK,
  // or its close box, lets the run go on. The box is modal to this window
  // alone and opens no loop of its own: the run waits at its pause points
  // while the program's timers and sockets go on. In service mode no box
  // can show, so nothing is held.
  void cmdPause_Click();
  virtual void cmdMin_Click() = 0;
  virtual void cmdClose_Click() = 0;

 protected:
  // Escape, and the close box, are the Close button once the run has
  // ended; while it goes they ask first (askToCancel).
  explicit RunView(QWidget* parent);

  // True while the window's run goes, or is armed to start.
  virtual bool runGoing() const = 0;
  // "Cancel the running backup?": the question Escape and the close box ask
  // while the run goes.
  virtual std::string cancelQuestion() const = 0;
  // Escape and the close box: Close once the run has ended; while it goes a
  // question (default No) that does not wait, so the run and the window's
  // timers go on under it, and whose Yes is the Cancel button (still going
  // then). Asked again while open, it comes to the front.
  void askToCancel();
  // Takes the question away unanswered: the run has ended, or the window goes.
  void dropCancelQuestion();

  void addHeading();           // lblLabel
  void addStatusAndButtons();  // lblStatus, lblTime, cmdPause, cmdMin, cmdClose
  void addTimers();            // Timer1, Timer2, Timer3
  void addCloseTimer();        // tmrClose
  QTimer* addTimer(const char* name, int interval);
  // Lays the window out (the heading, above, the status box, below, the
  // buttons) and connects the shared controls to their handlers.
  void finishDesign(std::initializer_list<QWidget*> above, std::initializer_list<QWidget*> below);

  // The shared captions a fresh load starts from, under that heading.
  void designCaptions(const QString& heading);
  void stopTimers();
  // The run's status, its CR LF shown as line breaks.
  void showStatus(const std::string& text);
  // The heading in the ordinary colour, or in red for a run that failed.
  void colourHeading(bool ok);
  // A heading of several lines (an outcome with its reason) reads from its
  // first line: it is set from the top, and the window grows, up to the
  // screen, until it has room for it all.
  void fitHeading();
  // One second of the countdown to the close, with the set's name in the
  // title; false once it has reached 0, when the window is to close.
  bool countDown(const std::string& setName);
  // Pause on or off; off takes the pause box away unanswered. The window
  // shows it by showPaused.
  void setPaused(bool on);
  virtual void showPaused(bool /*on*/) {}
  // While paused, the title ends in MSG_PAUSED_TITLE after the set's name;
  // off again, it is as before.
  void showPausedTitle(bool on, const std::string& setName);

 private:
  bool m_paused = false;
  QString m_titleBeforePause;
  QPointer<QMessageBox> m_pauseBox;  // up while paused
  QPointer<QMessageBox> m_cancelQuestion;  // open while askToCancel waits for an answer
};

}  // namespace runview
