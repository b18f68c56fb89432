#pragma once

#include <array>

#include <QDialog>
#include <QString>

#include "editor/EditorHost.h"
#include "editor/EditorValues.h"
#include "editor/SourceListReceiver.h"
#include "editor/TimeStampLabels.h"
#include "windows/FormWindow.h"

class DestinationsPage;
class OptionsPages;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class SourcesPage;

// The new-set wizard: seven pages, each checked before Next leaves it and
// copied into WizardItem; Finish on the last page writes the new set file.
class frmWizard : public windows::FormWindow<QDialog>,
                  public editor::TimeStampLabelsOwner,
                  public editor::SourceListReceiver {
  Q_OBJECT
 public:
  explicit frmWizard(editor::EditorHost& host, QWidget* parent = nullptr);

  void Form_Load() override;
  editor::TimeStampLabels& Labels() override { return m_labels; }
  // The folder tree window hands its folder to the source list here.
  bool StickIconOntoListView(const std::string& strFile) override;
  void ScrollSourceListLeft() override;

  // The page shown, 1 to 7.
  int lblStep = 1;
  // Checks the page shown; shows the reason and returns false when it fails.
  bool ValidateStep();
  // What the pages hold now.
  editor::EditorValues Values() const;

  // The step's title above the page: the window's title, whole.
  QLabel* stepTitle;
  std::array<QWidget*, 7> pctStep {};
  QStackedWidget* pages;
  QLineEdit* txtItemName;
  // Page 1's two frames stay hidden and keep their design choice, so every
  // new set is a full backup item; the set file takes its values from them.
  QGroupBox* fraItemType;
  std::array<QRadioButton*, 2> optItemType {};
  QLabel* lblInfo;
  QLabel* lblNotImplemented;
  QGroupBox* fraBackupType;
  std::array<QRadioButton*, 2> optBackupType {};
  QPlainTextEdit* txtReport;
  SourcesPage* sources;
  DestinationsPage* destinations;
  OptionsPages* options;
  QPushButton* cmdBack;
  QPushButton* cmdNext;
  QPushButton* cmdCancel;

 public slots:
  void cmdNext_Click();
  void cmdBack_Click();
  void cmdCancel_Click();
  // Escape and the close box: a half-made set goes only when the user says
  // so; a wizard where nothing was entered closes at once.
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showStep(int step, const char* caption);

  editor::EditorHost& m_host;
  QString m_proposedName;  // the name the window opened with
  bool m_movedOn = false;  // Next has taken the user past the first page
  editor::TimeStampLabels m_labels;
};
