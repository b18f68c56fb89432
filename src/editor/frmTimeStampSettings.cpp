/*
 * A dialog for choosing how a set's backups are time-stamped and how many old versions are kept.
 * The constructor builds the controls and wires their signals. Form_Load fills them from the
 * opener's TimeStampLabels, and cmdOK_Click writes them back as text. Choosing an accuracy
 * rebuilds the format list and m_formatPatterns together, so entry i of the list always shows
 * pattern i. Form_Load must therefore set the accuracy before it sets the stored format index.
 */
#include "editor/frmTimeStampSettings.h"

#include <algorithm>

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "editor/EditorValues.h"
#include "editor/QtText.h"
#include "editor/SetSections.h"
#include "engine/TimeStampName.h"
#include "foundation/AppState.h"
#include "foundation/ProgramStart.h"

namespace {

// The pattern each accuracy chooses when it is chosen.
constexpr int kChosenEntry[4] = {2, 3, 0, 3};

// Any number outside -32768..32767, and any text WholeNumber cannot read, gives the fallback
// instead.
int labelNumber(const std::string& text, int fallback) {
  const auto n = editor::WholeNumber(text);
  return n && *n >= -32768 && *n <= 32767 ? static_cast<int>(*n) : fallback;
}

}  // namespace

frmTimeStampSettings::frmTimeStampSettings(editor::TimeStampLabelsOwner& frmParent, QWidget* parent)
    : FormWindow(parent), m_parent(frmParent) {
  setObjectName("frmTimeStampSettings");
  setWindowTitle("Timestamp Format Settings");
  auto* grid = new QGridLayout(this);
  lblItem1 = addControl("Label", "lblItem1", new QLabel("Timestamp &accurancy up to:", this));
  cmbAccurancy = addControl("ComboBox", "cmbAccurancy", new QComboBox(this));
  // These items are added before cmbAccurancy is connected below, so the index change they cause
  // does not fill the format list during construction.
  cmbAccurancy->addItems({"month", "day", "hour", "minute"});
  lblItem1->setBuddy(cmbAccurancy);
  lblItem2 = addControl("Label", "lblItem2", new QLabel("Timestamp &format:", this));
  cmbTimestampFormat = addControl("ComboBox", "cmbTimestampFormat", new QComboBox(this));
  lblItem2->setBuddy(cmbTimestampFormat);
  const char* captions[3] = {"Keep all &versions (do not delete old backups)", "Keep only &last",
                             "Keep &old versions for a period of"};
  for (int i = 0; i < 3; ++i) {
    optRemoveVersions[i] = addControl("OptionButton", "optRemoveVersions", new QRadioButton(captions[i], this), i);
    // toggled fires for the option losing its check as well, so only the option turning on calls
    // optRemoveVersions_Click, once per switch.
    connect(optRemoveVersions[i], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) optRemoveVersions_Click(i);
    });
  }
  txtVersions = addControl("TextBox", "txtVersions", new QSpinBox(this));
  txtVersions->setRange(0, editor::kMaxKeepVersions);
  txtVersions->setValue(7);
  txtVersions->setEnabled(false);
  txtPeriod = addControl("TextBox", "txtPeriod", new QSpinBox(this));
  txtPeriod->setRange(0, editor::kMaxPeriod);
  txtPeriod->setValue(30);
  txtPeriod->setEnabled(false);
  cmbPeriod = addControl("ComboBox", "cmbPeriod", new QComboBox(this));
  cmbPeriod->addItems({"days", "hours"});
  cmbPeriod->setEnabled(false);
  // The period option and its two fields are hidden, yet a stored delete mode of "2" in Form_Load
  // can still check that option.
  optRemoveVersions[2]->setVisible(false);
  txtPeriod->setVisible(false);
  cmbPeriod->setVisible(false);
  cmdCancel = addControl("CommandButton", "cmdCancel", new QPushButton("Cancel", this));
  cmdOK = addControl("CommandButton", "cmdOK", new QPushButton("Ok", this));
  cmdOK->setDefault(true);

  grid->addWidget(lblItem1, 0, 0);
  grid->addWidget(cmbAccurancy, 0, 1, 1, 2);
  grid->addWidget(lblItem2, 1, 0);
  grid->addWidget(cmbTimestampFormat, 1, 1, 1, 2);
  grid->addWidget(optRemoveVersions[0], 2, 0, 1, 3);
  grid->addWidget(optRemoveVersions[1], 3, 0);
  grid->addWidget(txtVersions, 3, 1);
  grid->addWidget(optRemoveVersions[2], 4, 0);
  grid->addWidget(txtPeriod, 4, 1);
  grid->addWidget(cmbPeriod, 4, 2);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  grid->addLayout(buttons, 5, 0, 1, 3);
  // Checked after the connections above, so optRemoveVersions_Click(0) runs and leaves both the
  // count and the period fields disabled.
  optRemoveVersions[0]->setChecked(true);

  // Each accuracy change rebuilds the format list; Form_Load relies on this to fill the list
  // before it applies the stored format index.
  connect(cmbAccurancy, &QComboBox::currentIndexChanged, this, &frmTimeStampSettings::cmbAccurancy_Click);
  connect(cmdOK, &QPushButton::clicked, this, &frmTimeStampSettings::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmTimeStampSettings::cmdCancel_Click);
}

void frmTimeStampSettings::Form_Load() {
  LoadLanguage();
  const editor::TimeStampLabels& l = m_parent.Labels();
  // Moving from index 0 to 3 fires cmbAccurancy_Click, so the format list holds the minute
  // patterns before any stored value is applied.
  cmbAccurancy->setCurrentIndex(3);
  cmbPeriod->setCurrentIndex(0);
  // A label the lists do not have keeps what the steps before set.
  const int accuracy = labelNumber(l.lblTSAccurancy, -1);
  if (accuracy >= 0 && accuracy <= 3) cmbAccurancy->setCurrentIndex(accuracy);
  const int index = labelNumber(l.lblTSFormatIndex, -1);
  // The stored index is checked against the list built for the accuracy just set; one that is out
  // of range leaves the preset entry chosen.
  if (index >= 0 && index < cmbTimestampFormat->count()) cmbTimestampFormat->setCurrentIndex(index);
  if (l.lblTSDelete == "0" || l.lblTSDelete == "1" || l.lblTSDelete == "2")
    optRemoveVersions[l.lblTSDelete[0] - '0']->setChecked(true);
  // Unreadable text falls back to 7, and readable text is clamped, e.g. "-5" becomes 0.
  txtVersions->setValue(std::clamp(labelNumber(l.lblTSDeleteParam0, 7), 0, editor::kMaxKeepVersions));
  txtPeriod->setValue(std::clamp(labelNumber(l.lblTSDeleteParam1, 30), 0, editor::kMaxPeriod));
  const int unit = labelNumber(l.lblTSDeleteParam2, 0);
  if (unit == 0 || unit == 1) cmbPeriod->setCurrentIndex(unit);
  LoadSkin();
}

void frmTimeStampSettings::cmbAccurancy_Click() {
  // The format list's change signals stay quiet while it is emptied and refilled.
  const QSignalBlocker block(cmbTimestampFormat);
  cmbTimestampFormat->clear();
  m_formatPatterns.clear();
  const int accuracy = cmbAccurancy->currentIndex();
  // Clearing cmbAccurancy gives -1; the format list and its patterns are then left empty, and
  // cmdOK_Click refuses to save.
  if (accuracy < 0) return;
  const ProgramStartValues& start = ProgramStart();
  const platform::DateTime now = platform::Now();
  // The examples are drawn from the program's start date and time; text that does not parse is
  // replaced by the current moment.
  const platform::DateTime date = platform::ParseDate(start.AppStartDate).value_or(now);
  const platform::DateTime time = platform::ParseTime(start.AppStartTime).value_or(now);
  for (const std::string& pattern : engine::TimeStampPattern(accuracy)) {
    m_formatPatterns.push_back(pattern);
    cmbTimestampFormat->addItem(editor::qs(editor::PatternExample(pattern, date, time)));
  }
  // After a rebuild, each accuracy selects its own preset entry from kChosenEntry, which the
  // stored format index may then replace.
  cmbTimestampFormat->setCurrentIndex(kChosenEntry[accuracy]);
}

void frmTimeStampSettings::optRemoveVersions_Click(int Index) {
  txtVersions->setEnabled(Index == 1);
  txtPeriod->setEnabled(Index == 2);
  cmbPeriod->setEnabled(Index == 2);
}

void frmTimeStampSettings::cmdOK_Click() {
  editor::TimeStampLabels& l = m_parent.Labels();
  const int index = cmbTimestampFormat->currentIndex();
  // Without an accuracy, or without a format that matches a kept pattern, OK does nothing and the
  // dialog stays open.
  if (cmbAccurancy->currentIndex() < 0 || index < 0 || index >= static_cast<int>(m_formatPatterns.size())) return;
  // "Keep only last" with 0 versions is refused, and the cursor goes back to the count.
  if (optRemoveVersions[1]->isChecked() && txtVersions->value() < 1) {
    editor::PageMessage(editor::KeepRuleMessage());
    txtVersions->setFocus();
    return;
  }
  l.lblTSAccurancy = std::to_string(cmbAccurancy->currentIndex());
  l.lblTSFormat = m_formatPatterns[static_cast<size_t>(index)];
  l.lblTSFormatIndex = std::to_string(index);
  // If no option is checked, lblTSDelete keeps its previous value.
  for (int i = 0; i < 3; ++i)
    if (optRemoveVersions[i]->isChecked()) {
      l.lblTSDelete = std::to_string(i);
      break;
    }
  // Both numbers and the period unit are stored even when their option is not chosen, so they come
  // back the next time the dialog loads.
  l.lblTSDeleteParam0 = std::to_string(txtVersions->value());
  l.lblTSDeleteParam1 = std::to_string(txtPeriod->value());
  l.lblTSDeleteParam2 = std::to_string(cmbPeriod->currentIndex());
  accept();
}

void frmTimeStampSettings::cmdCancel_Click() { reject(); }
