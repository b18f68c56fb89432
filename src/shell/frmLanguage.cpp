#include "shell/frmLanguage.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/Paths.h"
#include "foundation/modLanguages.h"
#include "foundation/modRegistry.h"
#include "foundation/ProgramStart.h"
#include "platform/FileOps.h"
#include "platform/MsgBox.h"
#include "platform/QtString.h"
#include "platform/SerialWriter.h"
#include "platform/versioninfo.h"
#include "shell/ShellRules.h"
#include "shell/frmMain.h"

namespace {
using platform::qs;
constexpr const char* kPrompt = "Choose Language Here";
}  // namespace

int& frmLanguage::FetchIdleLimitMs() {
  static int limit = modGeneral::kFetchIdleLimitMs;
  return limit;
}

frmLanguage::frmLanguage(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmLanguage");
  setWindowTitle("Language Selection");
  QFont verdana("Verdana");
  setFont(verdana);
  auto* layout = new QVBoxLayout(this);
  Label1 = addControl("SkinLabel", "Label1", new QLabel("Please select the language you would like to use:", this));
  // The combo box is left out of translation: its items are language names.
  Combo1 = addControl("LanguageList", "Combo1", new QComboBox(this));
  // Only a pick from the list counts, so the list takes no typing: an
  // editable box would report a typed name as picked when it loses focus.
  Combo1->setPlaceholderText(kPrompt);
  Combo1->setCurrentIndex(-1);
  Command1 = addControl("CommandButton", "Command1", new QPushButton("Check for language updates", this));
  Command3 = addControl("CommandButton", "Command3", new QPushButton("Translate this program", this));
  Line1 = addControl("Line", "Line1", new QFrame(this));
  Line1->setFrameShape(QFrame::HLine);
  Command2 = addControl("CommandButton", "Command2", new QPushButton("OK", this));
  // Enter takes the language chosen; the update fetch goes to the network
  // and waits on it, so it runs only when clicked.
  Command2->setDefault(true);
  for (QWidget* w : std::initializer_list<QWidget*> {Label1, Combo1, Command1, Command3, Line1, Command2})
    layout->addWidget(w);
  connect(Combo1, &QComboBox::activated, this, [this] { Combo1_Click(); });
  connect(Command1, &QPushButton::clicked, this, &frmLanguage::Command1_Click);
  connect(Command2, &QPushButton::clicked, this, &frmLanguage::Command2_Click);
  connect(Command3, &QPushButton::clicked, this, &frmLanguage::Command3_Click);
}

void frmLanguage::Form_Load() {
  m_atOpen = App().Languages.Loaded();
  m_storedAtOpen = modRegistry::GetUserSetting(QUILLON_PRODUCT_NAME, "Settings", "Language", "");
  m_picked = false;
  LoadLanguage();
  // The message table has no title of its own for this window.
  setWindowTitle("Language Selection");
  LoadLanguageList();
  LoadSkin();
  Command2->setFocus();
}

void frmLanguage::LoadLanguageList() {
  Combo1->clear();
  const auto text = modLanguages::ReadTranslationFile();
  if (!text) return;
  modLanguages::WalkLanguageGroups(*text, [&](const modLanguages::LanguageGroup& g) {
    Combo1->addItem(qs(g.name));
    return true;
  });
  Combo1->setCurrentIndex(
      Combo1->findText(qs(modRegistry::GetUserSetting(QUILLON_PRODUCT_NAME, "Settings", "Language", "English"))));
}

void frmLanguage::Combo1_Click() {
  if (!platform::Forms::IsLoaded(*this) || Combo1->currentIndex() < 0) return;
  const std::string name = platform::ss(Combo1->currentText());
  if (name == kPrompt) return;
  modRegistry::SaveUserSetting(QUILLON_PRODUCT_NAME, "Settings", "Language", name);
  m_picked = true;
  if (platform::Form* main = platform::Forms::FindLoaded("frmMain")) {
    App().Languages.ChangeLanguage(*main, name);
    if (auto* window = dynamic_cast<frmMain*>(main)) window->ShowMessageTexts();
  }
  App().Languages.ChangeLanguage(*this, name);
}

void frmLanguage::Command1_Click() {
  // One download at a time: the fetch lets clicks through while it waits.
  Command1->setEnabled(false);
  const std::string address = shell::LanguageUpdateAddress();
  const std::string body = modGeneral::FetchUrlText(address, FetchIdleLimitMs());
  Command1->setEnabled(true);
  const std::string accepted = shell::AcceptTranslation(body);
  std::string failure;
  if (body.empty()) failure = modLanguages::Message("MSG_NOTHING_FETCHED", {{"<address>", address}});
  else if (accepted.empty()) failure = modLanguages::Message("MSG_NO_WHOLE_LIST", {{"<address>", address}});
  else if (!shell::WriteTranslationFile(accepted))
    failure = modLanguages::Message("MSG_LIST_NOT_WRITTEN", {{"<file>", modLanguages::TranslationFile()}});
  if (!failure.empty()) {
    platform::MsgBox(modLanguages::Message("MSG_LANGUAGES_NOT_UPDATED", {{"<reason>", failure}}),
                     platform::vbExclamation, ProgramStart().ProgramTitle);
    return;
  }
  LoadLanguageList();
  platform::MsgBox(App().Languages.getMessages("MSG_DOWNLOADED"), platform::vbOKOnly);
}

void frmLanguage::Command3_Click() {
  const std::string path = modLanguages::TranslationFile();
  // A translation is made in the program folder's own copy of the list,
  // which starts as the list that ships with the program.
  if (!modGeneral::FileExists(path)) {
    const auto shipped = modLanguages::ReadTranslationFile();
    if (!shipped || platform::WriteWholeAwaited(path, *shipped, 0600).failed()) {
      platform::MsgBox(modLanguages::Message("MSG_NO_LIST_TO_TRANSLATE", {{"<file>", path}}),
                       platform::vbExclamation, ProgramStart().ProgramTitle);
      return;
    }
  }
  if (const std::int32_t r = modGeneral::ExecShell(path, ""); r <= 32)
    platform::MsgBox(
        modLanguages::Message("MSG_LIST_NOT_OPENED", {{"<reason>", modGeneral::ShellErrorText(r)}, {"<file>", path}}),
        platform::vbExclamation, ProgramStart().ProgramTitle);
}

void frmLanguage::Command2_Click() {
  platform::Forms::Unload(*this);
  close();
}

void frmLanguage::reject() {
  if (platform::Forms::IsLoaded(*this) && m_picked) {
    modRegistry::SaveUserSetting(QUILLON_PRODUCT_NAME, "Settings", "Language", m_storedAtOpen);
    if (platform::Form* main = platform::Forms::FindLoaded("frmMain")) {
      App().Languages.ChangeBack(*main, m_atOpen);
      if (auto* window = dynamic_cast<frmMain*>(main)) window->ShowMessageTexts();
    }
    App().Languages.ChangeBack(*this, m_atOpen);
  }
  m_picked = false;
  // Unloaded, so the next opening reads the list and the choice afresh.
  if (platform::Forms::IsLoaded(*this)) platform::Forms::Unload(*this);
  QDialog::reject();
}

void frmLanguage::closeEvent(QCloseEvent* e) {
  e->accept();
  if (platform::Forms::IsLoaded(*this)) platform::Forms::Unload(*this);
}
