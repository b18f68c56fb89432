/*
 * Opens the properties window of the set the host has loaded: a tab widget whose pages are steps 2
 * to 6, shown at tab indexes 0 to 4. The first show calls fill, which reads the set into
 * EditorValues, spreads them over the pages and keeps a copy. Values gathers the pages back into
 * the same structure. Leaving a tab runs that page's check, and Apply checks every page before
 * writing through ApplyToLoadedSet under the name the window was filled from. closeEvent compares
 * Values with the filled copy and asks before discarding changes, unless OK has applied.
 */
#include "editor/frmSettings.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/DestinationsPage.h"
#include "editor/OptionsPages.h"
#include "editor/QtText.h"
#include "editor/SetSave.h"
#include "editor/SourcesPage.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "platform/Clock.h"
#include "platform/MsgBox.h"

frmSettings::frmSettings(editor::EditorHost& host, QWidget* parent) : FormWindow(parent, Qt::Window), m_host(host) {
  setObjectName("frmSettings");
  setWindowTitle("Backup Item properties");
  auto* layout = new QVBoxLayout(this);
  TSMenu = addControl("TabStrip", "TSMenu", new QTabWidget(this));
  sources = new SourcesPage(*this, TSMenu);
  destinations = new DestinationsPage(*this, false, TSMenu);
  // The request goes to the host with this window to sit over.
  connect(destinations, &DestinationsPage::mailPreferencesWanted, this,
          [this] { m_host.showMailPreferencesOver(*this); });
  options = new OptionsPages(*this, false, *this, TSMenu);
  TSMenu->addTab(sources, "Backup Files");
  TSMenu->addTab(destinations, "Backup Locations");
  // The options object owns steps 4 to 6; only their page widgets are placed here as tabs.
  TSMenu->addTab(options->pctStep4, "Timestamps");
  TSMenu->addTab(options->pctStep5, "ZIP and Encryption");
  TSMenu->addTab(options->pctStep6, "Scheduling");
  layout->addWidget(TSMenu, 1);
  auto* buttons = new QHBoxLayout();
  cmdOK = addControl("CommandButton", "cmdOK", new QPushButton("Ok", this));
  cmdCancel = addControl("CommandButton", "cmdCancel", new QPushButton("Cancel", this));
  cmdApply = addControl("CommandButton", "cmdApply", new QPushButton("Apply", this));
  cmdApply->setVisible(false);
  buttons->addStretch(1);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  buttons->addWidget(cmdApply);
  layout->addLayout(buttons);

  pctStep1 = addControl("PictureBox", "pctStep1", new QWidget(this));
  pctStep1->setVisible(false);
  auto* step1 = new QVBoxLayout(pctStep1);
  // Values takes the item name from m_filledName, never from this box.
  txtItemName = addControl("TextBox", "txtItemName", new QLineEdit("New Item", pctStep1));
  step1->addWidget(txtItemName);
  optItemType[0] = addControl("OptionButton", "optItemType", new QRadioButton("Back&up Item", pctStep1), 0);
  optItemType[1] = addControl("OptionButton", "optItemType", new QRadioButton("&Restore Item", pctStep1), 1);
  auto* backupType = new QWidget(pctStep1);
  auto* backupTypes = new QVBoxLayout(backupType);
  optBackupType[0] = addControl("OptionButton", "optBackupType", new QRadioButton("F&ull Backup", backupType), 0);
  optBackupType[1] =
      addControl("OptionButton", "optBackupType", new QRadioButton("&Incremental Backup", backupType), 1);
  for (QRadioButton* o : {optItemType[0], optItemType[1]}) step1->addWidget(o);
  for (QRadioButton* o : {optBackupType[0], optBackupType[1]}) backupTypes->addWidget(o);
  step1->addWidget(backupType);
  optItemType[0]->setChecked(true);
  optBackupType[0]->setChecked(true);
  // The index is captured by value, so each button reports its own.
  for (int i = 0; i < 2; ++i)
    connect(optBackupType[static_cast<size_t>(i)], &QRadioButton::clicked, this, [this, i] { optBackupType_Click(i); });

  resize(620, 460);
  connect(TSMenu, &QTabWidget::currentChanged, this, &frmSettings::TSMenu_Click);
  connect(cmdOK, &QPushButton::clicked, this, &frmSettings::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmSettings::cmdCancel_Click);
  connect(cmdApply, &QPushButton::clicked, this, &frmSettings::cmdApply_Click);
  EscapeCloses();
  EnterPresses(cmdOK);
}

// Filled back to false makes the next show read the set afresh.
void frmSettings::Form_Load() { Filled = false; }

void frmSettings::showEvent(QShowEvent* event) {
  FormWindow::showEvent(event);
  // Only the first show after a load fills, so showing again after a hide keeps the user's edits.
  if (!Filled) fill();
}

bool frmSettings::event(QEvent* event) {
  // Language and skin are reloaded on every activation of the window.
  if (event->type() == QEvent::WindowActivate) {
    LoadLanguage();
    LoadSkin();
  }
  return QWidget::event(event);
}

// The question is asked only after a fill, when OK has not applied, while the window is loaded and
// when Values differs from the filled copy. Short-circuiting means the message box appears only
// when all of these hold, and any answer but Yes keeps the window open.
void frmSettings::closeEvent(QCloseEvent* event) {
  // Cancel, Escape and the close box alike: changes go only when the user says so.
  if (Filled && !m_applied && platform::Forms::IsLoaded(*this) && !(Values() == m_filledValues) &&
      platform::MsgBox(App().Languages.getMessages("MSG_DISCARD_CHANGES"), platform::vbYesNo | platform::vbQuestion) !=
          platform::vbYes) {
    event->ignore();
    return;
  }
  platform::Forms::Unload(*this);
  QWidget::closeEvent(event);
}

void frmSettings::fill() {
  Filled = true;
  const SetState& sets = m_host.LoadedSet();
  std::vector<std::string> replaced;
  // With no set loaded the name stays empty, and Apply gets that empty name.
  m_filledName = sets.ProjectData.empty() ? std::string() : sets.CurrentItem.ItemName;
  const editor::EditorValues v = editor::ValuesFromSet(sets.CurrentItem, sets.ProjectData, platform::Now(), &replaced);
  {
    // Blocking the signal keeps TSMenu_Click from checking the page being left while the window
    // resets to the first tab. lblStep is set by hand to match: index 0 is step 2.
    const QSignalBlocker block(TSMenu);
    TSMenu->setCurrentIndex(0);
    lblStep = 2;
  }
  sources->LoadFiles(sets.globalfiles);
  // The first source entry starts selected.
  if (sources->tvBackupList->topLevelItemCount() > 0)
    sources->tvBackupList->setCurrentItem(sources->tvBackupList->topLevelItem(0));
  sources->fill(v);
  // Long paths start where they can be read.
  ScrollSourceListLeft();
  destinations->SetRows(v.rows);
  // Values reads the rotation back as 0 when the first option is checked and 1 otherwise.
  destinations->optRotation[v.rotation]->setChecked(true);
  // Any backup type other than 1 shows as Full.
  optBackupType[v.backupType == 1 ? 1 : 0]->setChecked(true);
  options->FillDayLists();
  options->fill(v);
  // The baseline is read back from the widgets, not taken from v, so closing at once compares two
  // reads made the same way and asks nothing.
  m_filledValues = Values();
  m_filledSchedule = m_filledValues.schedule;
  if (!replaced.empty()) {
    std::string keys;
    // Keys are joined with ", ": {"a", "b"} gives "a, b".
    for (const std::string& k : replaced) keys += (keys.empty() ? "" : ", ") + k;
    editor::PageMessage("These values of the set could not be shown and show their usual values instead: " + keys +
                        ". OK stores what the window shows.");
  }
}

editor::EditorValues frmSettings::Values() const {
  editor::EditorValues v;
  v.itemName = m_filledName;
  sources->read(v);
  v.rows = destinations->Rows();
  v.rotation = destinations->optRotation[0]->isChecked() ? 0 : 1;
  // -1 when neither option is checked.
  v.backupType = optBackupType[0]->isChecked() ? 0 : optBackupType[1]->isChecked() ? 1 : -1;
  options->read(v);
  return v;
}

bool frmSettings::checkPage(int step, bool bringForward) {
  const auto failure = editor::CheckPage(step, Values(), false);
  if (!failure) return true;
  if (bringForward) {
    const QSignalBlocker block(TSMenu);
    // Step minus 2 is the tab index: step 4 brings forward index 2, "Timestamps". The signal is
    // blocked so TSMenu_Click does not run its own check during the switch.
    TSMenu->setCurrentIndex(step - 2);
    lblStep = step;
  }
  // An empty failure text refuses without a message.
  if (!failure->empty()) editor::PageMessage(*failure);
  return false;
}

// Checks the page now shown without switching tabs.
bool frmSettings::ValidateStep() { return checkPage(lblStep, false); }

void frmSettings::TSMenu_Click(int index) {
  // The page left must pass its check, whether the tab was clicked or chosen by key.
  if (!ValidateStep()) {
    const QSignalBlocker block(TSMenu);
    // Returns to the page left; lblStep still names it.
    TSMenu->setCurrentIndex(lblStep - 2);
    return;
  }
  // Tab index 0 to 4 becomes step 2 to 6.
  lblStep = index + 2;
}

bool frmSettings::Apply() {
  // The first page that fails is brought forward, and the pages after it are not checked.
  for (int step = 2; step <= 6; ++step)
    if (!checkPage(step, true)) return false;
  editor::EditorValues values = Values();
  // A schedule left as it stood is stored as it stood; a one-time start the
  // user set in the past moves to where the scheduler will reach it.
  if (!(values.schedule == m_filledSchedule)) values.schedule = editor::ScheduleAhead(values.schedule, platform::Now());
  // A failure text means nothing was written; it is shown and the window stays open.
  if (auto failure = editor::ApplyToLoadedSet(m_filledName, values, m_host)) {
    editor::PageMessage(*failure);
    return false;
  }
  return true;
}

void frmSettings::cmdOK_Click() {
  // The page shown is checked first without moving, then Apply checks every page.
  if (!ValidateStep()) return;
  // Hiding cmdApply does not disable it, so OK applies while the button is enabled; with it
  // disabled, OK closes without writing.
  if (cmdApply->isEnabled() && !Apply()) return;
  // Set before close() so closeEvent does not ask about discarding what was just applied.
  m_applied = true;
  close();
}

bool frmSettings::cmdApply_Click() {
  if (!Apply()) return false;
  // What is saved now is what a later Cancel keeps: only changes after
  // this are asked about.
  m_filledValues = Values();
  // The schedule baseline moves with it, so Apply runs ScheduleAhead again only when the schedule
  // changes after this save.
  m_filledSchedule = m_filledValues.schedule;
  return true;
}

void frmSettings::optBackupType_Click(int) {}

// Goes through closeEvent and its discard question, as Escape and the close box do.
void frmSettings::cmdCancel_Click() { close(); }

// The result comes from the sources page unchanged.
bool frmSettings::StickIconOntoListView(const std::string& strFile) { return sources->StickIconOntoListView(strFile); }

// The source list scrolls back to its left edge.
void frmSettings::ScrollSourceListLeft() { sources->tvBackupList->horizontalScrollBar()->setValue(0); }
