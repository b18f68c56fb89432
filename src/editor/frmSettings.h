#pragma once

#include <array>
#include <string>

#include <QWidget>

#include "editor/EditorHost.h"
#include "editor/EditorValues.h"
#include "editor/SourceListReceiver.h"
#include "editor/TimeStampLabels.h"
#include "windows/FormWindow.h"

class DestinationsPage;
class OptionsPages;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class SourcesPage;

// The properties window of the set the main window has loaded. It fills its
// five pages once, when it is first shown, and remembers which set that was;
// OK rewrites that set's file in place, and refuses when the main window has
// loaded another set in the meantime.
class frmSettings : public windows::FormWindow<QWidget>,
                    public editor::TimeStampLabelsOwner,
                    public editor::SourceListReceiver {
  Q_OBJECT
 public:
  explicit frmSettings(editor::EditorHost& host, QWidget* parent = nullptr);

  void Form_Load() override;
  editor::TimeStampLabels& Labels() override { return m_labels; }
  // The folder tree window hands its folder to the source list here.
  bool StickIconOntoListView(const std::string& strFile) override;
  void ScrollSourceListLeft() override;

  // The page shown, 2 to 6.
  int lblStep = 2;
  bool Filled = false;
  // The set the pages were filled from; empty when none was loaded.
  const std::string& FilledName() const { return m_filledName; }

  bool ValidateStep();
  editor::EditorValues Values() const;
  // Checks every page, rewrites and saves the set; false (message shown,
  // nothing written) when it cannot.
  bool Apply();

  QTabWidget* TSMenu;
  SourcesPage* sources;
  DestinationsPage* destinations;
  OptionsPages* options;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;
  // Applies and leaves the window open; hidden, as in the window's design,
  // so only OK applies from the window itself.
  QPushButton* cmdApply;

  // The wizard's first page, never shown here: the window does not rename a
  // set or change its kind, and the full/incremental choice it carries is
  // only kept (filled from the set, stored back by OK).
  QWidget* pctStep1;
  QLineEdit* txtItemName;
  std::array<QRadioButton*, 2> optItemType {};
  std::array<QRadioButton*, 2> optBackupType {};

 public slots:
  void cmdOK_Click();
  void cmdCancel_Click();
  // Saves what the window shows and keeps it open; false when it could not.
  bool cmdApply_Click();
  // Nothing to do: Apply reads the options themselves.
  void optBackupType_Click(int Index);
  void TSMenu_Click(int index);

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void fill();
  bool checkPage(int step, bool bringForward);

  editor::EditorHost& m_host;
  editor::TimeStampLabels m_labels;
  std::string m_filledName;
  // The schedule as the window showed it when filled.
  editor::ScheduleValues m_filledSchedule;
  // What the window showed when filled, to tell a change from none at a close.
  editor::EditorValues m_filledValues;
  bool m_applied = false;
};
