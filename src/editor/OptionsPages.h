#pragma once

#include <QObject>

#include "editor/EditorValues.h"
#include "editor/TimeStampLabels.h"
#include "platform/FormModel.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// The time-stamp, compression and encryption, and schedule pages of both
// editor windows, with the rules that keep their controls consistent. Rules
// run on every change, whether the user or the code made it.
class OptionsPages : public QObject {
  Q_OBJECT
 public:
  // wizard: day entries toggle on a click of their text, and their texts come
  // from the message table.
  OptionsPages(platform::Form& form, bool wizard, editor::TimeStampLabelsOwner& labels, QWidget* parent);

  // Fills the day lists (once, when the window fills).
  void FillDayLists();

  void read(editor::EditorValues& v) const;
  // Sets the controls from v; rules run for every value that changes.
  void fill(const editor::EditorValues& v);

  QWidget* pctStep4;
  QWidget* pctStep5;
  QWidget* pctStep6;

  QCheckBox* chkTimestamps;
  QPushButton* cmdTimestampsSettings;

  QRadioButton* optCompressionType[3];
  QLineEdit* txtZIPName;
  QComboBox* cmbProtection;
  QLabel* lblBFPassword;
  QLineEdit* txtBFPassword;
  QLabel* lblBFConfirmation;
  QLineEdit* txtBFConfirmation;
  QLabel* lblPasswordMatch;

  QCheckBox* chkScheduler;
  QDateEdit* dtDate;
  QTimeEdit* dtTime;
  QCheckBox* chkRepeat;
  QRadioButton* optRepeat[3];
  QTreeWidget* tvScheduleWeek;
  QTreeWidget* tvScheduleMonth;

 public slots:
  void chkScheduler_Click();
  void chkRepeat_Click();
  void optRepeat_Click(int Index);
  void chkTimestamps_Click();
  void cmdTimestampsSettings_Click();
  void optCompressionType_Click(int Index);
  void cmbProtection_Click();
  void ValidatePassword();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildTimeStamps(platform::Form& form);
  void buildCompression(platform::Form& form);
  void buildSchedule(platform::Form& form);
  void dayClicked(QTreeWidgetItem* entry);
  void txtZIPName_LostFocus();

  bool m_wizard;
  editor::TimeStampLabelsOwner& m_labels;
  QWidget* m_window;
  // The check state of the entry pressed, so a click on its box is not undone.
  Qt::CheckState m_pressedState = Qt::Unchecked;
};
