/*
 * Builds and drives the time-stamp, compression and schedule pages (pctStep4 to pctStep6), which
 * both the wizard and the properties window use. The constructor registers each control with the
 * form and connects its signals. read copies the widgets into EditorValues and fill writes the
 * values back. fill depends on the click handlers: setting a box, option or combo fires its change
 * signal only when the value differs, and the handler then applies the enable and visibility
 * rules. The day lists stay empty until FillDayLists runs. In the wizard, the event filter and
 * dayClicked let a click on a day's text toggle its mark.
 */
#include "editor/OptionsPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTreeWidget>

#include "editor/QtText.h"
#include "editor/frmTimeStampSettings.h"
#include "foundation/AppState.h"
#include "platform/MsgBox.h"

using editor::qs;
using editor::ss;

namespace {

// Returns the same label, so a hint can be created, wrapped and placed in one expression.
QLabel* wrapped(QLabel* l) {
  l->setWordWrap(true);
  return l;
}

// A flat check list without a header, hidden until weekly or monthly repeat asks for it.
QTreeWidget* dayList(QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setHeaderHidden(true);
  list->setRootIsDecorated(false);
  list->setVisible(false);
  return list;
}

}  // namespace

OptionsPages::OptionsPages(platform::Form& form, bool wizard, editor::TimeStampLabelsOwner& labels, QWidget* parent)
    : QObject(parent), m_wizard(wizard), m_labels(labels), m_window(parent) {
  buildTimeStamps(form);
  buildCompression(form);
  buildSchedule(form);
}

void OptionsPages::buildTimeStamps(platform::Form& form) {
  pctStep4 = new QWidget(m_window);
  pctStep4->setObjectName("pctStep4");
  auto* grid = new QGridLayout(pctStep4);
  grid->addWidget(wrapped(form.addControl(
                      "SkinLabel", "lblTimestampHint",
                      new QLabel("Timestamps can be added to your backup file name in order to keep multiple copies of "
                                 "your backups organized by date.  If you have available disk space to keep multiple "
                                 "copies of your backup files, this is highly recommended.",
                                 pctStep4))),
                  0, 0, 1, 2);
  chkTimestamps =
      form.addControl("CheckBox", "chkTimestamps", new QCheckBox("Store Backups With Timestamps", pctStep4));
  cmdTimestampsSettings =
      form.addControl("CommandButton", "cmdTimestampsSettings", new QPushButton("Time Stamp Settings", pctStep4));
  grid->addWidget(chkTimestamps, 1, 0);
  grid->addWidget(cmdTimestampsSettings, 2, 0);
  grid->setRowStretch(3, 1);
  grid->setColumnStretch(1, 1);
  connect(chkTimestamps, &QCheckBox::toggled, this, &OptionsPages::chkTimestamps_Click);
  connect(cmdTimestampsSettings, &QPushButton::clicked, this, &OptionsPages::cmdTimestampsSettings_Click);
  // The button starts enabled whatever the box holds: the box's rule applies
  // from its first change on.
}

void OptionsPages::buildCompression(platform::Form& form) {
  pctStep5 = new QWidget(m_window);
  pctStep5->setObjectName("pctStep5");
  auto* grid = new QGridLayout(pctStep5);
  grid->addWidget(wrapped(form.addControl(
                      "SkinLabel", "lblCompressionHint",
                      new QLabel("Your files can be compressed in .ZIP format and/or encrypted to conserve space and "
                                 "provide extra security, or stored in their original format for added convenience.",
                                 pctStep5))),
                  0, 0, 1, 2);
  auto* frame = form.addControl("Frame", "fraCompression", new QGroupBox("Choose compression type", pctStep5));
  auto* fl = new QGridLayout(frame);
  const char* captions[3] = {"No compression, backup each file individually",
                             "Compress all my files into one .ZIP file (7000 Files Max)",
                             "Compress my files individually into many .ZIP files"};
  for (int i = 0; i < 3; ++i) {
    // The three options register under one name with indexes 0 to 2, as one control array. The
    // lambda passes the index on only when an option turns on, so a change of choice runs
    // optCompressionType_Click once, for the new option only.
    optCompressionType[i] =
        form.addControl("OptionButton", "optCompressionType", new QRadioButton(captions[i], frame), i);
    fl->addWidget(optCompressionType[i], i, 0, 1, 2);
    connect(optCompressionType[i], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) optCompressionType_Click(i);
    });
  }
  fl->addWidget(form.addControl("SkinLabel", "lblZIPName", new QLabel("ZIP File Name:", frame)), 3, 0);
  txtZIPName = form.addControl("TextBox", "txtZIPName", new QLineEdit(frame));
  // The connection above already exists, so this runs optCompressionType_Click(0), which disables
  // the name box.
  optCompressionType[0]->setChecked(true);
  txtZIPName->setEnabled(false);
  // The filter turns a typed space into "_", tidies the name when focus leaves, and selects the
  // whole text when focus enters.
  txtZIPName->installEventFilter(this);
  fl->addWidget(txtZIPName, 3, 1);
  grid->addWidget(frame, 1, 0, 1, 2);

  auto* enc = form.addControl("Frame", "fraEncryption", new QGroupBox("Encryption", pctStep5));
  auto* el = new QGridLayout(enc);
  el->addWidget(form.addControl("SkinLabel", "lblMethod", new QLabel("Method:", enc)), 0, 0);
  cmbProtection = form.addControl("ComboBox", "cmbProtection", new QComboBox(enc));
  cmbProtection->addItems({"No protection", "Blowfish encryption"});
  // No entry is chosen at the start, matching protection -1. The handler is connected only at the
  // end of this method, so this line does not run cmbProtection_Click.
  cmbProtection->setCurrentIndex(-1);
  el->addWidget(cmbProtection, 0, 1);
  lblBFPassword = form.addControl("Label", "lblBFPassword", new QLabel("Password:", enc));
  txtBFPassword = form.addControl("TextBox", "txtBFPassword", new QLineEdit(enc));
  lblBFConfirmation = form.addControl("Label", "lblBFConfirmation", new QLabel("Retype Password:", enc));
  txtBFConfirmation = form.addControl("TextBox", "txtBFConfirmation", new QLineEdit(enc));
  lblPasswordMatch = form.addControl("Label", "lblPasswordMatch", new QLabel(enc));
  // The label starts green; ValidatePassword switches its colour between green and red.
  QPalette green = lblPasswordMatch->palette();
  green.setColor(QPalette::WindowText, QColor(0, 128, 0));
  lblPasswordMatch->setPalette(green);
  for (QLineEdit* box : {txtBFPassword, txtBFConfirmation}) {
    box->setEchoMode(QLineEdit::Password);
    box->installEventFilter(this);
    // Each edit of either box runs the comparison again.
    connect(box, &QLineEdit::textChanged, this, &OptionsPages::ValidatePassword);
  }
  // The password rows start hidden and disabled; only choosing index 1 in the combo shows and
  // enables them.
  for (QWidget* w : {static_cast<QWidget*>(lblBFPassword), static_cast<QWidget*>(txtBFPassword),
                     static_cast<QWidget*>(lblBFConfirmation), static_cast<QWidget*>(txtBFConfirmation),
                     static_cast<QWidget*>(lblPasswordMatch)})
    w->setVisible(false);
  txtBFPassword->setEnabled(false);
  txtBFConfirmation->setEnabled(false);
  el->addWidget(lblBFPassword, 1, 0);
  el->addWidget(txtBFPassword, 1, 1);
  el->addWidget(lblBFConfirmation, 2, 0);
  el->addWidget(txtBFConfirmation, 2, 1);
  el->addWidget(lblPasswordMatch, 3, 1);
  grid->addWidget(enc, 2, 0, 1, 2);
  grid->setRowStretch(3, 1);
  connect(cmbProtection, &QComboBox::currentIndexChanged, this, &OptionsPages::cmbProtection_Click);
}

void OptionsPages::buildSchedule(platform::Form& form) {
  pctStep6 = new QWidget(m_window);
  pctStep6->setObjectName("pctStep6");
  auto* grid = new QGridLayout(pctStep6);
  grid->addWidget(wrapped(form.addControl(
                      "SkinLabel", "lblScheduleHint",
                      new QLabel("You can have the program perform a backup at scheduled intervals by using the "
                                 "scheduler (you must leave this program running to use the scheduler, but it may be "
                                 "minimized to the system tray)",
                                 pctStep6))),
                  0, 0, 1, 4);
  chkScheduler = form.addControl("CheckBox", "chkScheduler", new QCheckBox("Enable Scheduler", pctStep6));
  grid->addWidget(chkScheduler, 1, 0, 1, 4);
  grid->addWidget(form.addControl("SkinLabel", "lblStart", new QLabel("Start:", pctStep6)), 2, 0);
  dtDate = form.addControl("DTPicker", "dtDate", new QDateEdit(pctStep6));
  dtDate->setDisplayFormat("yyyy-MM-dd");
  dtDate->setCalendarPopup(true);
  dtTime = form.addControl("DTPicker", "dtTime", new QTimeEdit(pctStep6));
  dtTime->setDisplayFormat("HH:mm:ss");
  dtTime->setTime(QTime(0, 0, 0));
  // The calendar button takes room of its own; the whole date stays readable.
  dtDate->setMinimumWidth(dtDate->sizeHint().width() + dtDate->fontMetrics().horizontalAdvance("0000"));
  grid->addWidget(dtDate, 2, 1);
  grid->addWidget(dtTime, 2, 2);
  auto* frame = form.addControl("Frame", "fraRepeat", new QGroupBox(pctStep6));
  auto* fl = new QGridLayout(frame);
  chkRepeat = form.addControl("CheckBox", "chkRepeat", new QCheckBox("Run Schedule", frame));
  fl->addWidget(chkRepeat, 0, 0, 1, 2);
  auto* frRepeat = form.addControl("Frame", "frRepeat", new QGroupBox(frame));
  auto* rl = new QVBoxLayout(frRepeat);
  const char* captions[3] = {"Daily", "Weekly", "Monthly"};
  for (int i = 0; i < 3; ++i) {
    optRepeat[i] = form.addControl("OptionButton", "optRepeat", new QRadioButton(captions[i], frRepeat), i);
    optRepeat[i]->setEnabled(false);
    rl->addWidget(optRepeat[i]);
    connect(optRepeat[i], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) optRepeat_Click(i);
    });
  }
  rl->addStretch(1);
  fl->addWidget(frRepeat, 1, 0);
  tvScheduleWeek = form.addControl("TreeView", "tvScheduleWeek", dayList(frame));
  tvScheduleMonth = form.addControl("TreeView", "tvScheduleMonth", dayList(frame));
  // The daily option is connected already, so this runs optRepeat_Click(0), which keeps both day
  // lists hidden.
  optRepeat[0]->setChecked(true);
  fl->addWidget(tvScheduleWeek, 1, 1);
  fl->addWidget(tvScheduleMonth, 1, 1);
  grid->addWidget(frame, 3, 0, 1, 4);
  grid->setRowStretch(4, 1);
  grid->setColumnStretch(3, 1);
  connect(chkScheduler, &QCheckBox::toggled, this, &OptionsPages::chkScheduler_Click);
  connect(chkRepeat, &QCheckBox::toggled, this, &OptionsPages::chkRepeat_Click);
  // Only the wizard's lists get the press filter and dayClicked. In the properties window, only
  // Qt's own click on the box changes a mark.
  if (m_wizard) {
    for (QTreeWidget* list : {tvScheduleWeek, tvScheduleMonth}) {
      // Mouse presses arrive at a tree widget's viewport, so the filter is installed there.
      list->viewport()->installEventFilter(this);
      connect(list, &QTreeWidget::itemClicked, this, &OptionsPages::dayClicked);
    }
  }
}

// Rebuilds both lists with every day unchecked. It must run before fill, because read and fill
// only touch entries that already exist.
void OptionsPages::FillDayLists() {
  static const char* keys[7] = {"MSG_MONDAY", "MSG_TUESDAY",  "MSG_WEDNESDAY", "MSG_THURSDAY",
                                "MSG_FRIDAY", "MSG_SATURDAY", "MSG_SUNDAY"};
  static const char* names[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  tvScheduleWeek->clear();
  tvScheduleMonth->clear();
  for (int i = 0; i < 7; ++i) {
    // The wizard takes the day names from the message table; the properties window uses English
    // names.
    const std::string text = m_wizard ? App().Languages.getMessages(keys[i]) : names[i];
    auto* e = new QTreeWidgetItem(tvScheduleWeek, QStringList(qs(text)));
    // Each weekday keeps its key, for example "mon" for Monday, in its user data.
    e->setData(0, Qt::UserRole, QString(editor::kWeekKeys[i]));
    e->setCheckState(0, Qt::Unchecked);
  }
  for (int d = 1; d <= 31; ++d)
    (new QTreeWidgetItem(tvScheduleMonth, QStringList(QString::number(d))))->setCheckState(0, Qt::Unchecked);
}

void OptionsPages::read(editor::EditorValues& v) const {
  v.useTimeStamp = chkTimestamps->isChecked();
  v.ts = m_labels.Labels();
  v.compression = 0;
  // The loop counts down, so the lowest checked index wins. When no option is checked the value
  // stays 0. For example, with only option 2 checked, i=2 sets 2 and the lower options leave it
  // unchanged.
  for (int i = 2; i >= 0; --i)
    if (optCompressionType[i]->isChecked()) v.compression = i;
  // -1 is passed on unchanged when no protection is chosen.
  v.protection = cmbProtection->currentIndex();
  v.password = ss(txtBFPassword->text());
  v.confirmation = ss(txtBFConfirmation->text());
  v.zipName = ss(txtZIPName->text());
  editor::ScheduleValues& s = v.schedule;
  s.scheduler = chkScheduler->isChecked();
  const QDate d = dtDate->date();
  // Only the date part is kept here; the time of day goes into hour, minute and second.
  s.date = platform::DateTime {d.year(), d.month(), d.day(), 0, 0, 0};
  const QTime t = dtTime->time();
  s.hour = t.hour();
  s.minute = t.minute();
  s.second = t.second();
  s.repeat = chkRepeat->isChecked();
  // The value stays -1 when no repeat option is checked.
  s.repeatKind = -1;
  for (int i = 2; i >= 0; --i)
    if (optRepeat[i]->isChecked()) s.repeatKind = i;
  // Both the array size and the item count bound the loop, so days the list lacks keep the value
  // that v already held.
  for (int i = 0; i < 7 && i < tvScheduleWeek->topLevelItemCount(); ++i)
    s.week[static_cast<size_t>(i)] = tvScheduleWeek->topLevelItem(i)->checkState(0) == Qt::Checked;
  for (int i = 0; i < 31 && i < tvScheduleMonth->topLevelItemCount(); ++i)
    s.month[static_cast<size_t>(i)] = tvScheduleMonth->topLevelItem(i)->checkState(0) == Qt::Checked;
}

// Values are applied in the order the rules need: each setter that changes a control fires its
// handler at once.
void OptionsPages::fill(const editor::EditorValues& v) {
  // Only a value that changes the box runs its rule: a set without time
  // stamps leaves the button as it started, enabled.
  chkTimestamps->setChecked(v.useTimeStamp);
  m_labels.Labels() = v.ts;
  // A compression value outside 0 to 2 falls back to option 0.
  optCompressionType[v.compression >= 0 && v.compression <= 2 ? v.compression : 0]->setChecked(true);
  // Setting -1 clears the choice. cmbProtection_Click ignores -1, so any password rows already
  // shown stay shown.
  cmbProtection->setCurrentIndex(v.protection);
  txtBFPassword->setText(qs(v.password));
  txtBFConfirmation->setText(qs(v.confirmation));
  txtZIPName->setText(qs(v.zipName));
  const editor::ScheduleValues& s = v.schedule;
  // As with the time-stamp box, only a change runs chkScheduler_Click. A value equal to the start
  // leaves the pickers enabled as they were built.
  chkScheduler->setChecked(s.scheduler);
  dtDate->setDate(QDate(s.date.year, s.date.month, s.date.day));
  dtTime->setTime(QTime(s.hour, s.minute, s.second));
  chkRepeat->setChecked(s.repeat);
  // A repeat kind of -1 or out of range leaves the current option checked.
  if (s.repeatKind >= 0 && s.repeatKind <= 2) optRepeat[s.repeatKind]->setChecked(true);
  for (int i = 0; i < 7 && i < tvScheduleWeek->topLevelItemCount(); ++i)
    tvScheduleWeek->topLevelItem(i)->setCheckState(0, s.week[static_cast<size_t>(i)] ? Qt::Checked : Qt::Unchecked);
  for (int i = 0; i < 31 && i < tvScheduleMonth->topLevelItemCount(); ++i)
    tvScheduleMonth->topLevelItem(i)->setCheckState(0, s.month[static_cast<size_t>(i)] ? Qt::Checked : Qt::Unchecked);
}

// Turning the scheduler on runs the repeat rule again, so the options and lists match the repeat
// box. Turning it off disables the options and hides both lists, but keeps their marks.
void OptionsPages::chkScheduler_Click() {
  const bool on = chkScheduler->isChecked();
  dtDate->setEnabled(on);
  dtTime->setEnabled(on);
  chkRepeat->setEnabled(on);
  if (on) {
    chkRepeat_Click();
  } else {
    for (QRadioButton* o : optRepeat) o->setEnabled(false);
    tvScheduleWeek->setVisible(false);
    tvScheduleMonth->setVisible(false);
  }
}

// Only the list for the checked kind is shown; weekly shows the week list and monthly shows the
// month list.
void OptionsPages::chkRepeat_Click() {
  const bool on = chkRepeat->isChecked();
  for (QRadioButton* o : optRepeat) o->setEnabled(on);
  if (on) {
    if (optRepeat[1]->isChecked()) tvScheduleWeek->setVisible(true);
    if (optRepeat[2]->isChecked()) tvScheduleMonth->setVisible(true);
  } else {
    tvScheduleWeek->setVisible(false);
    tvScheduleMonth->setVisible(false);
  }
}

// Index 0 (daily) leaves both lists hidden.
void OptionsPages::optRepeat_Click(int Index) {
  tvScheduleWeek->setVisible(false);
  tvScheduleMonth->setVisible(false);
  if (Index == 1) tvScheduleWeek->setVisible(true);
  if (Index == 2) tvScheduleMonth->setVisible(true);
}

// eventFilter records the mark at press time in m_pressedState. If the mark still equals it, Qt
// did not toggle it, because the click landed on the text, so it is toggled here. For example, an
// unchecked entry clicked on its name is still unchecked, so it becomes checked.
void OptionsPages::dayClicked(QTreeWidgetItem* entry) {
  // A click on the box has toggled the mark already; a click on the text toggles it here.
  if (entry->checkState(0) != m_pressedState) return;
  entry->setCheckState(0, entry->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

// Runs only on a change of the box, so the button's starting state can disagree with the box.
void OptionsPages::chkTimestamps_Click() { cmdTimestampsSettings->setEnabled(chkTimestamps->isChecked()); }

// The modal dialog edits the shared labels; read collects them later through m_labels.Labels().
void OptionsPages::cmdTimestampsSettings_Click() {
  frmTimeStampSettings dialog(m_labels, m_window);
  platform::Forms::Load(dialog);
  platform::ShowModal(dialog);
  platform::Forms::Unload(dialog);
}

// Only "one archive" (index 1) takes a ZIP file name.
void OptionsPages::optCompressionType_Click(int Index) { txtZIPName->setEnabled(Index == 1); }

// -1 is ignored. Index 0 hides and disables the five password controls; index 1 shows and enables
// them.
void OptionsPages::cmbProtection_Click() {
  const int index = cmbProtection->currentIndex();
  if (index < 0) return;
  const bool on = index == 1;
  for (QWidget* w : {static_cast<QWidget*>(lblBFPassword), static_cast<QWidget*>(txtBFPassword),
                     static_cast<QWidget*>(lblBFConfirmation), static_cast<QWidget*>(txtBFConfirmation),
                     static_cast<QWidget*>(lblPasswordMatch)}) {
    w->setVisible(on);
    w->setEnabled(on);
  }
}

// The match label's text is cleared on every edit. When both boxes are empty the colour is left
// unchanged; otherwise it turns green on a match and red on a difference.
void OptionsPages::ValidatePassword() {
  const QString p = txtBFPassword->text(), c = txtBFConfirmation->text();
  lblPasswordMatch->setText(QString());
  if (p.isEmpty() && c.isEmpty()) return;
  QPalette pal = lblPasswordMatch->palette();
  pal.setColor(QPalette::WindowText, p == c ? QColor(0, 128, 0) : QColor(192, 0, 0));
  lblPasswordMatch->setPalette(pal);
}

// Trims leading and trailing spaces only, then adds ".zip" if the name does not contain ".zip"
// anywhere, in any case. For example, "  data " becomes "data.zip", while "a.ZIP.old" stays as it
// is. An empty result stays empty.
void OptionsPages::txtZIPName_LostFocus() {
  std::string name = editor::ss(txtZIPName->text());
  const size_t b = name.find_first_not_of(' ');
  name = b == std::string::npos ? std::string() : name.substr(b, name.find_last_not_of(' ') - b + 1);
  if (!name.empty() && !qs(name).contains(".zip", Qt::CaseInsensitive)) name += ".zip";
  txtZIPName->setText(qs(name));
}

// Covers three jobs: recording a day's mark at mouse press, handling a space and loss of focus in
// the ZIP name, and selecting all text in a line edit on focus.
bool OptionsPages::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    // A press on an entry's box may never reach the list's pressed signal.
    for (QTreeWidget* list : {tvScheduleWeek, tvScheduleMonth}) {
      if (watched != list->viewport()) continue;
      if (QTreeWidgetItem* e = list->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
        m_pressedState = e->checkState(0);
    }
  }
  if (watched == txtZIPName) {
    // A typed space is inserted as "_" and the key is consumed, so the name gets no space from the
    // keyboard.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->text() == " ") {
      txtZIPName->insert("_");
      return true;
    }
    if (event->type() == QEvent::FocusOut) txtZIPName_LostFocus();
  }
  // This covers every line edit given this filter: the ZIP name and both password boxes. The call
  // is queued, so the selection is made after the focus event has been fully handled.
  if (event->type() == QEvent::FocusIn)
    if (auto* box = qobject_cast<QLineEdit*>(watched))
      QMetaObject::invokeMethod(box, &QLineEdit::selectAll, Qt::QueuedConnection);
  // All other events pass on to the watched object unchanged.
  return QObject::eventFilter(watched, event);
}
