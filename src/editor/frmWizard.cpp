/*
 * A seven-page wizard that builds a new backup set in a QStackedWidget. Page 1 and page 7 are made
 * here; pages 2 and 3 come from SourcesPage and DestinationsPage, and pages 4 to 6 from
 * OptionsPages. lblStep holds the page shown. Next checks that page with CheckPage, copies it into
 * WizardItem and moves on; on page 7 it shifts the schedule ahead and calls FinishNewSet instead.
 * Back only moves, with no checking or copying. reject asks before it drops a set in progress.
 */
#include "editor/frmWizard.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/DestinationsPage.h"
#include "editor/OptionsPages.h"
#include "editor/QtText.h"
#include "editor/SetSave.h"
#include "editor/SourcesPage.h"
#include "editor/WizardItem.h"
#include "foundation/AppState.h"
#include "foundation/BackupItem.h"
#include "platform/Clock.h"
#include "platform/MsgBox.h"

using editor::qs;
using editor::ss;

namespace {

// Indexed by step number 1 to 7; the navigation never reaches entry 0, because Back stops at step
// 2 and Next handles step 7 separately.
const char* const kCaptions[8] = {
    "",
    "New Backup Set Wizard - Step 1: Name Your Backup",
    "New Backup Set Wizard - Step 2: Choose Backup Files",
    "New Backup Set Wizard - Step 3: Select Backup Destination",
    "New Backup Set Wizard - Step 4: Timestamps",
    "New Backup Set Wizard - Step 5: Compression and Encryption",
    "New Backup Set Wizard - Step 6: Scheduling",
    "New Backup Set Wizard - Step 7: Complete!",
};

// The index of the first selected option, from the lowest up; -1 for none.
template <size_t N>
int selectedIndex(const std::array<QRadioButton*, N>& options) {
  // The lowest checked option wins, e.g. options 0 and 1 both checked gives 0.
  for (size_t i = 0; i < N; ++i)
    if (options[i]->isChecked()) return static_cast<int>(i);
  return -1;
}

// A word-wrapping label registered as a "SkinLabel" control, used for page 1's and page 7's
// explanations.
QLabel* hint(platform::Form& form, const char* name, const char* text, QWidget* parent) {
  auto* l = form.addControl("SkinLabel", name, new QLabel(text, parent));
  l->setWordWrap(true);
  return l;
}

}  // namespace

frmWizard::frmWizard(editor::EditorHost& host, QWidget* parent) : FormWindow(parent), m_host(host) {
  setObjectName("frmWizard");
  setWindowTitle("New Item Wizard - Step 1: Choose Item Type");
  auto* layout = new QVBoxLayout(this);
  // The step's title heads the page as well as the title bar, which a narrow
  // window or a large font would cut short; here it wraps and stays whole.
  stepTitle = new QLabel(windowTitle(), this);
  stepTitle->setObjectName("stepTitle");
  stepTitle->setTextFormat(Qt::PlainText);
  stepTitle->setWordWrap(true);
  QFont heading = stepTitle->font();
  heading.setBold(true);
  stepTitle->setFont(heading);
  // Every setWindowTitle, including each showStep, updates the heading above the page as well.
  connect(this, &QWidget::windowTitleChanged, stepTitle, &QLabel::setText);
  layout->addWidget(stepTitle);
  pages = new QStackedWidget(this);
  layout->addWidget(pages, 1);

  pctStep[0] = new QWidget(pages);
  auto* p1 = new QVBoxLayout(pctStep[0]);
  p1->addWidget(hint(*this, "lblWelcome1",
                     "Welcome to the New Item Wizard. It will help you set up a new backup item with step-by-step "
                     "instructions.",
                     pctStep[0]));
  p1->addWidget(hint(*this, "lblWelcome2",
                     "This software organizes data into items.  To backup or restore your data, you need to create an "
                     "item defining which files to operate with, where to transfer them, and when to update the "
                     "content.",
                     pctStep[0]));
  p1->addWidget(hint(*this, "lblItemName", "Enter a name for your new item:", pctStep[0]));
  txtItemName = addControl("TextBox", "txtItemName", new QLineEdit("New Item", pctStep[0]));
  txtItemName->setToolTip("Enter a non-empty unique name for your item");
  // eventFilter uses this to select the whole name whenever the field gains focus.
  txtItemName->installEventFilter(this);
  p1->addWidget(txtItemName);

  fraItemType = addControl("Frame", "fraItemType", new QGroupBox("Select item type", pctStep[0]));
  auto* itemType = new QVBoxLayout(fraItemType);
  optItemType[0] = addControl("OptionButton", "optItemType", new QRadioButton("Back&up Item", fraItemType), 0);
  optItemType[1] = addControl("OptionButton", "optItemType", new QRadioButton("&Restore Item", fraItemType), 1);
  lblInfo = addControl("Label", "lblInfo", new QLabel(fraItemType));
  lblNotImplemented = addControl("Label", "lblNotImplemented", new QLabel("(Not yet implemented)", fraItemType));
  for (QWidget* c : {static_cast<QWidget*>(optItemType[0]), static_cast<QWidget*>(optItemType[1]),
                     static_cast<QWidget*>(lblInfo), static_cast<QWidget*>(lblNotImplemented)})
    itemType->addWidget(c);
  fraItemType->hide();
  p1->addWidget(fraItemType);

  fraBackupType = addControl("Frame", "fraBackupType", new QGroupBox("Full or Incremental Backup", pctStep[0]));
  auto* backupType = new QVBoxLayout(fraBackupType);
  optBackupType[0] = addControl("OptionButton", "optBackupType", new QRadioButton("F&ull Backup", fraBackupType), 0);
  optBackupType[1] =
      addControl("OptionButton", "optBackupType", new QRadioButton("&Incremental Backup", fraBackupType), 1);
  backupType->addWidget(optBackupType[0]);
  backupType->addWidget(optBackupType[1]);
  fraBackupType->hide();
  p1->addWidget(fraBackupType);
  p1->addStretch(1);

  sources = new SourcesPage(*this, pages);
  pctStep[1] = sources;
  destinations = new DestinationsPage(*this, true, pages);
  // The wizard passes the request to its host, which opens the mail preferences over this window.
  connect(destinations, &DestinationsPage::mailPreferencesWanted, this,
          [this] { m_host.showMailPreferencesOver(*this); });
  pctStep[2] = destinations;
  options = new OptionsPages(*this, true, *this, pages);
  pctStep[3] = options->pctStep4;
  pctStep[4] = options->pctStep5;
  pctStep[5] = options->pctStep6;

  pctStep[6] = new QWidget(pages);
  auto* p7 = new QVBoxLayout(pctStep[6]);
  p7->addWidget(hint(*this, "lblComplete",
                     "You have set all properties of the new item. Push 'Finish' button to create the item, or "
                     "'Back' button to change properties.",
                     pctStep[6]));
  txtReport = addControl("TextBox", "txtReport", new QPlainTextEdit("Properties of the New Item:\n", pctStep[6]));
  txtReport->setReadOnly(true);
  p7->addWidget(txtReport, 1);
  // Pages are added in step order, so the stacked widget's index is always step - 1, which
  // showStep relies on.
  for (int i = 0; i < 7; ++i) {
    pctStep[static_cast<size_t>(i)]->setObjectName(QString("pctStep%1").arg(i + 1));
    pages->addWidget(pctStep[static_cast<size_t>(i)]);
  }

  auto* buttons = new QHBoxLayout();
  cmdBack = addControl("CommandButton", "cmdBack",
                       new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), "Back", this));
  cmdNext = addControl("CommandButton", "cmdNext",
                       new QPushButton(style()->standardIcon(QStyle::SP_ArrowForward), "Next", this));
  cmdCancel = addControl("CommandButton", "cmdCancel",
                         new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", this));
  buttons->addStretch(1);
  buttons->addWidget(cmdBack);
  buttons->addWidget(cmdNext);
  buttons->addWidget(cmdCancel);
  layout->addLayout(buttons);
  resize(620, 460);
  connect(cmdNext, &QPushButton::clicked, this, &frmWizard::cmdNext_Click);
  connect(cmdBack, &QPushButton::clicked, this, &frmWizard::cmdBack_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmWizard::cmdCancel_Click);
}

void frmWizard::Form_Load() {
  LoadLanguage();
  // An earlier wizard's values must not reach the new set.
  editor::WizardItem() = BackupItem {};
  // Each load starts from the first protection entry and the first item and backup types, whatever
  // a previous use of the dialog left.
  options->cmbProtection->setCurrentIndex(0);
  optItemType[0]->setChecked(true);
  optBackupType[0]->setChecked(true);
  txtItemName->setText(qs(editor::ProposeSetName()));
  // Kept so reject can tell whether the user has changed the proposed name.
  m_proposedName = txtItemName->text();
  m_movedOn = false;
  const platform::DateTime start = editor::NextWholeHour(platform::Now());
  options->dtDate->setDate(QDate(start.year, start.month, start.day));
  // The start time keeps only the hour; minutes and seconds are set to 0.
  options->dtTime->setTime(QTime(start.hour, 0, 0));
  options->FillDayLists();
  cmdNext->setDefault(true);
  cmdBack->setEnabled(false);
  LoadSkin();
  lblStep = 1;
  pages->setCurrentIndex(0);
}

// Read fresh from every page on each call, so a check or a copy always sees what the controls hold
// at that moment.
editor::EditorValues frmWizard::Values() const {
  editor::EditorValues v;
  v.itemName = ss(txtItemName->text());
  sources->read(v);
  v.rows = destinations->Rows();
  // Rotation is 0 when the first rotation option is checked, and 1 otherwise.
  v.rotation = destinations->optRotation[0]->isChecked() ? 0 : 1;
  options->read(v);
  v.itemType = selectedIndex(optItemType);
  v.backupType = selectedIndex(optBackupType);
  return v;
}

bool frmWizard::ValidateStep() {
  // Page 7 only shows the report, so it has nothing to check.
  if (lblStep == 7) return true;
  const auto failure = editor::CheckPage(lblStep, Values(), true);
  if (!failure) return true;
  // A failure with empty text still keeps the page from being left, but shows no message.
  if (!failure->empty()) editor::PageMessage(*failure);
  return false;
}

void frmWizard::showStep(int step, const char* caption) {
  setWindowTitle(caption);
  pages->setCurrentIndex(step - 1);
}

void frmWizard::cmdNext_Click() {
  if (!ValidateStep()) return;
  // Taken before lblStep changes, because the branches below and the copy into WizardItem refer to
  // the page being left.
  const int step = lblStep;
  if (step == 7) {
    // The last page may have stood open past the start it shows, and a
    // one-time start that has passed would never come.
    editor::EditorValues values = Values();
    values.schedule = editor::ScheduleAhead(values.schedule, platform::Now());
    // On page 7, only the schedule page (6) is copied again, with its start shifted by
    // ScheduleAhead, before the set is made.
    editor::CopyPageToItem(6, values, editor::WizardItem());
    // If the set cannot be made, the message is shown and the wizard stays on page 7 with
    // everything it holds.
    if (auto failure = editor::FinishNewSet(*sources, m_host)) {
      editor::PageMessage(*failure);
      return;
    }
    accept();
    return;
  }
  showStep(step + 1, kCaptions[step + 1]);
  if (step == 1) {
    cmdBack->setEnabled(true);
    sources->cmdAdd->setFocus();
  } else if (step == 4 && options->txtZIPName->text().isEmpty()) {
    // Filled only while empty, so a name the user typed survives going Back and Next again, e.g.
    // "My Docs" becomes "My_Docs.zip".
    options->txtZIPName->setText(txtItemName->text().replace(' ', '_') + ".zip");
  } else if (step == 6) {
    // Next turns into the Finish button; cmdBack_Click restores "Next >" when the user leaves page
    // 7.
    cmdNext->setText(qs(App().Languages.getMessages("MSG_FINISH")));
    // The report is built from WizardItem, with its CRLF line ends turned into the LF that
    // QPlainTextEdit uses.
    txtReport->setPlainText(qs(editor::SummaryText(editor::WizardItem())).replace("\r\n", "\n"));
  }
  // The page just left is copied into WizardItem, which FinishNewSet later turns into the set.
  editor::CopyPageToItem(step, Values(), editor::WizardItem());
  lblStep = step + 1;
  // Set after the first Next and never cleared, so reject keeps asking even when the user comes
  // back to page 1.
  m_movedOn = true;
}

void frmWizard::cmdBack_Click() {
  const int step = lblStep;
  // On page 1 there is nowhere to go back to.
  if (step < 2) return;
  showStep(step - 1, kCaptions[step - 1]);
  if (step == 2) {
    // Back is disabled again on page 1, as Form_Load leaves it.
    cmdBack->setEnabled(false);
    txtItemName->setFocus();
  } else if (step == 3) {
    sources->cmdAdd->setFocus();
  } else if (step == 6) {
    for (QRadioButton* option : options->optCompressionType)
      if (option->isChecked()) option->setFocus();
  } else if (step == 7) {
    cmdNext->setText("Next >");
  }
  lblStep = step - 1;
}

// The Cancel button is a deliberate choice: it closes at once and writes
// nothing. Escape and the close box may be a stray key or click, so they
// ask first once something was entered (reject below).
void frmWizard::cmdCancel_Click() { QDialog::reject(); }

void frmWizard::reject() {
  // Nothing entered yet (the proposed name, the first page): nothing to lose.
  const bool entered = m_movedOn || lblStep > 1 || txtItemName->text() != m_proposedName;
  if (entered && platform::MsgBox(App().Languages.getMessages("MSG_DISCARD_NEW_SET"),
                                  platform::vbYesNo | platform::vbQuestion) != platform::vbYes)
    return;
  QDialog::reject();
}

bool frmWizard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtItemName && event->type() == QEvent::FocusIn)
    QMetaObject::invokeMethod(txtItemName, &QLineEdit::selectAll, Qt::QueuedConnection);
  return QDialog::eventFilter(watched, event);
}

bool frmWizard::StickIconOntoListView(const std::string& strFile) { return sources->StickIconOntoListView(strFile); }

// Scrolls the source list back to its leftmost column.
void frmWizard::ScrollSourceListLeft() { sources->tvBackupList->horizontalScrollBar()->setValue(0); }
