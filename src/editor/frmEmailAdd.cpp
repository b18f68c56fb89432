/*
 * Builds the e-mail destination dialog and turns its three boxes into a destination row. Form_Load
 * resets the accepted row and proposes the stored default recipient and the default subject.
 * LoadDetails calls platform::Forms::Load first and only then fills the boxes from a row, so the
 * row's values replace whatever loading proposed. OK checks the fields and refuses a blank
 * address; it then keeps the row in m_row and stores the address as the default recipient before
 * accepting. Send mails a test to the address alone, and Form_Unload puts the design values back
 * for the next opening.
 */
#include "editor/frmEmailAdd.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "editor/QtText.h"
#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/ProgramStart.h"
#include "foundation/modRegistry.h"
#include "editor/TestMail.h"
#include "mail/MailDispatcher.h"
#include "platform/MsgBox.h"
#include "platform/TextUtil.h"
#include "platform/versioninfo.h"
#include "windows/SettingsQuestion.h"

using editor::EmailFields;
using editor::FieldRefusal;
using editor::qs;
using editor::ss;

namespace {

// The widget shows LF line breaks; rows and mails carry CR LF.
std::string toCrLf(const std::string& text) { return platform::ReplaceAll(text, "\n", "\r\n"); }
// Applied to a stored body before it is shown: "a\r\nb" shows as "a\nb", and Fields turns it back
// into "a\r\nb".
std::string toLf(const std::string& text) { return platform::ReplaceAll(text, "\r\n", "\n"); }

}  // namespace

frmEmailAdd::frmEmailAdd(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmEmailAdd");
  setWindowTitle("Add email destination");
  auto* grid = new QGridLayout(this);
  Label1 = addControl("Label", "Label1", new QLabel("Email To:", this));
  txtEmail = addControl("TextBox", "txtEmail", new QLineEdit(this));
  Label2 = addControl("Label", "Label2", new QLabel("Subject:", this));
  txtSub = addControl("TextBox", "txtSub", new QLineEdit(this));
  Label3 = addControl("Label", "Label3", new QLabel("Body:", this));
  txtBody = addControl("TextBox", "txtBody", new QPlainTextEdit(this));
  Label1->setBuddy(txtEmail);
  Label2->setBuddy(txtSub);
  Label3->setBuddy(txtBody);
  cmdSend = addControl("CommandButton", "cmdSend", new QPushButton("Send Test Message", this));
  cmdOK = addControl("CommandButton", "cmdOK", new QPushButton("Ok", this));
  EnterPresses(cmdOK);
  cmdCancel = addControl("CommandButton", "cmdCancel", new QPushButton("Cancel", this));
  chkNew = addControl("CheckBox", "chkNew", new QCheckBox(this));
  chkNew->setVisible(false);
  // With auto-default off, a button that has focus does not become the dialog's default, so Enter
  // keeps going to what EnterPresses set up.
  cmdSend->setAutoDefault(false);
  cmdOK->setAutoDefault(false);
  cmdCancel->setAutoDefault(false);

  grid->addWidget(Label1, 0, 0);
  grid->addWidget(txtEmail, 0, 1);
  grid->addWidget(Label2, 1, 0);
  grid->addWidget(txtSub, 1, 1);
  grid->addWidget(Label3, 2, 0, Qt::AlignTop);
  grid->addWidget(txtBody, 2, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(cmdSend);
  buttons->addStretch(1);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  grid->addLayout(buttons, 3, 0, 1, 2);
  resize(460, 280);
  setDesignValues();

  connect(cmdSend, &QPushButton::clicked, this, &frmEmailAdd::cmdSend_Click);
  connect(cmdOK, &QPushButton::clicked, this, &frmEmailAdd::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmEmailAdd::cmdCancel_Click);
}

void frmEmailAdd::setDesignValues() {
  txtEmail->clear();
  txtSub->clear();
  // A new destination proposes a body to write over.
  txtBody->setPlainText("Body\n");
  // The next opening counts as adding a row unless a caller unchecks the box.
  chkNew->setChecked(true);
}

EmailFields frmEmailAdd::Fields() const {
  // Address and subject go out as typed, untrimmed. Only the body is converted, so the design
  // value "Body\n" comes out as "Body\r\n".
  return {ss(txtEmail->text()), ss(txtSub->text()), toCrLf(ss(txtBody->toPlainText()))};
}

void frmEmailAdd::Form_Load() {
  // Without this, Row() could still report the row accepted at an earlier opening.
  m_row.reset();
  LoadLanguage();
  // The placeholder is the fallback handed to the registry read; if that read throws, the
  // assignment never happens and the placeholder stays.
  std::string to = editor::kPlaceholderAddress;
  guarded("frmEmailAdd.Form_Load", NoArgs,
          [&] { to = modRegistry::GetRegistrySetting(QUILLON_PRODUCT_NAME, "Settings", "txtEmailTo", to); });
  txtEmail->setText(qs(to));
  txtSub->setText(qs(editor::DefaultMailSubject()));
  LoadSkin();
}

void frmEmailAdd::Form_Unload() { setDesignValues(); }

void frmEmailAdd::LoadDetails(const editor::DestinationRow& r) {
  platform::Forms::Load(*this);
  txtEmail->setText(qs(r.field(0)));
  txtSub->setText(qs(r.field(1)));
  txtBody->setPlainText(qs(toLf(r.field(2))));
}

// No refusal means go on. Otherwise the refusal is shown over this dialog and false tells the
// caller to stop, leaving the dialog open.
bool frmEmailAdd::accepted(const std::optional<FieldRefusal>& refusal) {
  if (!refusal) return true;
  editor::ShowFieldRefusal(*this, *refusal);
  return false;
}

void frmEmailAdd::cmdSend_Click() {
  guarded("frmEmailAdd.cmdSend_Click", NoArgs, [&] {
    // Only the address takes part: the test goes to the address in the box,
    // under the program's test subject; the subject and body boxes are the
    // backup mails'. The default recipient changes only on OK.
    const std::string address = ss(txtEmail->text());
    // Empty subject and body are passed so that only the address is checked.
    if (!accepted(editor::CheckEmailFields({address, "", ""}))) return;
    modMail::Dispatcher().PrepareTestMail({}, address);
    modMail::Dispatcher().MailTestMode = true;
    editor::SendTestMail();
  });
}

void frmEmailAdd::cmdOK_Click() {
  guarded("frmEmailAdd.cmdOK_Click", NoArgs, [&] {
    const EmailFields f = Fields();
    if (!accepted(editor::CheckEmailFields(f))) return;
    // The field checks may let an address of only blanks through; trimmed, "   " is "", so it is
    // refused here with the incomplete-data message.
    if (platform::TrimBlanks(f.address).empty()) {
      editor::PageMessage(App().Languages.getMessages("MSG_EMAIL_DATA_NOT_COMPLETED"));
      return;
    }
    // Field order address, subject, body is the order LoadDetails reads back as fields 0, 1 and 2.
    m_row = editor::DestinationRow {editor::kEmailWord, f.address, {f.address, f.subject, f.body}};
    // OK alone makes the address the default recipient; Cancel writes nothing.
    windows::SaveRegistrySettingAsking(QUILLON_PRODUCT_NAME, "Settings", "txtEmailTo", f.address);
    // m_row is set before accept(), so a caller that sees the dialog accepted finds Row() filled.
    accept();
  });
}

// m_row stays empty, as Form_Load left it.
void frmEmailAdd::cmdCancel_Click() { reject(); }
