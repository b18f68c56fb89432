#pragma once

#include <string>

#include <QDialog>

#include "platform/RunControl.h"
#include "restore/OverwritePrompt.h"
#include "windows/FormWindow.h"

class QLabel;
class QPushButton;
class QTimer;

// The overwrite question: the existing file beside the restored copy, five
// answers, and a 30-second countdown that answers No. Closing the window or
// Escape answers No as well.
class frmWarning : public windows::FormWindow<QDialog> {
  Q_OBJECT
 public:
  explicit frmWarning(QWidget* parent = nullptr);

  // Shows the question and returns at once; it runs no loop.
  void Open(const OverwriteQuestion& question);
  // 0 while the question is open, then its answer; a question whose window
  // was unloaded unanswered is a No.
  int Answer() const;
  // Takes an open question away unanswered (the restore was cancelled).
  void Drop();

  void Form_Load() override;

  // The kind of question: 0 or 1 a file, 2 a folder.
  int ReplaceKind = 0;

 public slots:
  void tmr30_Timer();
  void Form_Click();
  void cmdYes_Click();
  void cmdYesAll_Click();
  void cmdNo_Click();
  void Command1_Click();
  void cmdCancel_Click();

 public:
  QLabel* Label1;
  QLabel* lblFile;
  QLabel* Label3;
  QLabel* lblSize1;
  QLabel* lblDate1;
  QLabel* Label4;
  QLabel* lblSize2;
  QLabel* lblDate2;
  QPushButton* cmdYes;
  QPushButton* cmdYesAll;
  QPushButton* cmdNo;
  QPushButton* Command1;
  QPushButton* cmdCancel;
  QLabel* lblTime;
  QTimer* tmr30;
  // The warning picture beside the question.
  QLabel* imgAction;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void answer(int code, const char* logLine);
  std::string countdownTail(int n) const;

  OverwriteQuestion m_question;
  std::string m_title;
  int m_answer = 0;
};
