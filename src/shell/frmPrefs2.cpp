#include "shell/frmPrefs2.h"

#include <algorithm>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/ProgramStart.h"
#include "foundation/StatusLog.h"
#include "foundation/modRegistry.h"
#include "editor/TestMail.h"
#include "mail/MailDispatcher.h"
#include "platform/MsgBox.h"
#include "platform/QtString.h"
#include "platform/versioninfo.h"
#include "shell/AddRemove.h"
#include "shell/LoadedSet.h"
#include "shell/ShellRules.h"
#include "windows/SettingsQuestion.h"
#include "windows/WrappingCheckBox.h"

namespace {

const std::string kApp = QUILLON_PRODUCT_NAME;

using platform::qs;
using platform::ss;

std::string stored(const std::string& app, const std::string& key, const std::string& def) {
  std::string v = def;
  guarded("frmPrefs2.Form_Load", NoArgs, [&] { v = modRegistry::GetRegistrySetting(app, "Settings", key, def); });
  return v;
}

// "0", "1" and "2" are the three states; any other text is unchecked.
Qt::CheckState stateOf(const std::string& text) {
  if (text == "1") return Qt::Checked;
  if (text == "2") return Qt::PartiallyChecked;
  return Qt::Unchecked;
}
const char* textOf(int state) {
  if (state == Qt::Checked) return "1";
  if (state == Qt::PartiallyChecked) return "2";
  return "0";
}

}  // namespace

frmPrefs2::frmPrefs2(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmPrefs2");
  setWindowTitle("General Preferences");
  auto* layout = new QVBoxLayout(this);
  // Two columns: the mail settings with their tips beside the rest, so the
  // window fits a small screen without squeezing the tips.
  auto* columns = new QHBoxLayout();
  auto* left = new QVBoxLayout();
  auto* right = new QVBoxLayout();
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);
  layout->addLayout(columns);
  QVBoxLayout* column = left;
  auto frame = [&](QGroupBox*& f, const char* name, const char* caption) {
    f = addControl("Frame", name, new QGroupBox(caption, this));
    new QGridLayout(f);
    column->addWidget(f);
  };
  frame(Frame4, "Frame4", "Email Configuration");
  Frame4->setMinimumWidth(440);
  left->addStretch(1);
  column = right;
  frame(Frame3, "Frame3", "Default FTP Values");
  frame(Frame5, "Frame5", "Default LAN Backup Folder");
  frame(Frame2, "Frame2", "Startup Options");
  frame(Frame1, "Frame1", "Miscellaneous Options");
  right->addStretch(1);

  // Frame4: the mail server.
  // The examples are placeholders: a box that looks filled is filled.
  txtEmailFrom = textBox(Frame4, "txtEmailFrom", "Label3:Email From:", "", "", 0);
  txtEmailFrom->setPlaceholderText(kSenderPlaceholder);
  txtServer = textBox(Frame4, "txtServer", "Label8:Mail Server:", "", "", 1);
  txtServer->setPlaceholderText(kServerPlaceholder);
  txtPort = textBox(Frame4, "txtPort", "Label9:Port:", "25", "", 2);
  txtEmailTo = textBox(Frame4, "txtEmailTo", "Label10:Email To:", "", "", 3);
  txtEmailTo->setPlaceholderText(kRecipientPlaceholder);
  txtUsername = textBox(Frame4, "txtUsername", "Label12:Username:", "", "", 4);
  txtPassword2 = textBox(Frame4, "txtPassword2", "Label13:Password:", "", "", 5);
  txtPassword2->setEchoMode(QLineEdit::Password);
  auto* g4 = static_cast<QGridLayout*>(Frame4->layout());
  chkAuth = addControl("CheckBox", "chkAuth", new QCheckBox("Use Authentication", Frame4));
  g4->addWidget(chkAuth, 6, 1);
  chkAttachment = addControl("CheckBox", "chkAttachment", new QCheckBox("Send as Attachment", Frame4));
  chkAttachment->setChecked(true);
  chkAttachment->setVisible(false);
  cmdSend = addControl("CommandButton", "cmdSend", new QPushButton("Test", Frame4));
  g4->addWidget(cmdSend, 6, 2);
  int tipRow = 7;
  for (auto [name, text] :
       {std::pair {"Label1",
                   "TIP: The mail server's name generally begins with mail or smtp, followed by "
                   "your mail provider's domain.  The port is generally 25 or 1025."},
        std::pair {"Label2",
                   "TIP: The TO field is for testing only.  You will specify the TO value for each "
                   "backup set.  The value entered here will be the default."},
        std::pair {"Label4",
                   "TIP: Authentication is optional.  Try sending a test message without "
                   "authentication first."},
        std::pair {"Label5",
                   "TIP: If you are having trouble, try a free email provider.  Also, try searching "
                   "your email provider's website for their mail servers, or for instructions on "
                   "setting up a mail program with your mail provider (the servers and ports "
                   "will be the same)."}}) {
    auto* tip = addControl("Label", name, new QLabel(text, Frame4));
    tip->setWordWrap(true);
    // A wrapped label asks for its height only at its width; a minimum
    // height keeps the layout from squeezing the tips into one another.
    tip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_tips.push_back(tip);
    g4->addWidget(tip, tipRow++, 0, 1, 3);
  }

  // Frame3: FTP defaults.
  txtFTPHost = textBox(Frame3, "txtFTPHost", "lblHost:Host:", "", "Specify the host to connect to", 0);
  txtFTPPort = textBox(Frame3, "txtFTPPort", "lblPort:Port:", "21", "Specify the port number (default is 21)", 1);
  txtFTPUsername = textBox(Frame3, "txtFTPUsername", "lblUsername:Username:", "", "Enter username", 2);
  txtFTPPassword = textBox(Frame3, "txtFTPPassword", "lblPassword:Password:", "", "Enter password for the user", 3);
  txtFTPPassword->setEchoMode(QLineEdit::Password);
  txtFTPFolder = textBox(Frame3, "txtFTPFolder", "lblFolder:Folder:", "/", "Specify the location", 4);

  // Frame5: the folder default.
  txtLanFolder = textBox(Frame5, "txtLanFolder", "lblInfo:Folder:", "", "", 0);
  cmdBrowse = addControl("CommandButton", "cmdBrowse", new QPushButton("Browse", Frame5));
  static_cast<QGridLayout*>(Frame5->layout())->addWidget(cmdBrowse, 0, 2);

  chkRunAtStart = checkBox(Frame2, "chkRunAtStart", "Run at login (recommended)");
  chkSplash = checkBox(Frame2, "chkSplash", "Don't show the splash screen");
  chkMin = checkBox(Frame2, "chkMin", "Open minimized to the system Tray");
  chkLog = checkBox(Frame1, "chkLog", "Enable Logging");
  chkAlwaysExit = checkBox(Frame1, "chkAlwaysExit",
                           "Always exit completely when I close the program, don't run scheduled events after "
                           "closing.");
  chkNoShow = checkBox(Frame1, "chkNoShow", "Don't show a reminder when I close the program.");

  // Edits are stored as they are made, so closing is all there is to do.
  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  cmdClose = addControl("CommandButton", "cmdClose", new QPushButton("Close", this));
  EnterPresses(cmdClose);
  bottom->addWidget(cmdClose);
  layout->addLayout(bottom);
  connect(cmdClose, &QPushButton::clicked, this, &frmPrefs2::cmdClose_Click);

  // The keys as stored: two are written in another letter case.
  m_boxes = {{txtEmailFrom, "txtEmailFrom", "txtEmailFrom", false},
             {txtServer, "txtServer", "txtServer", false},
             {txtPort, "txtPort", "txtport", false},
             {txtEmailTo, "txtEmailTo", "txtEmailTo", false},
             {txtUsername, "txtUsername", "txtUsername", false},
             {txtPassword2, "txtPassword2", "txtPassword2", true},
             {txtLanFolder, "txtLanFolder", "txtLanFolder", false},
             {txtFTPHost, "txtFTPHost", "txtFTPHost", false},
             {txtFTPPort, "txtFTPPort", "txtFTPPort", false},
             {txtFTPUsername, "txtFTPUsername", "txtFTPUsername", false},
             {txtFTPPassword, "txtFTPPassword", "txtFTPPassword", true},
             {txtFTPFolder, "txtFTPFolder", "txtFTPfolder", false}};
  for (const TextBox& t : m_boxes) {
    m_lastText[t.box] = t.box->text();
    const TextBox copy = t;
    connect(t.box, &QLineEdit::textChanged, this, [this, copy](const QString& text) { textChanged(copy, text); });
  }
  for (QCheckBox* c : {chkAuth, chkNoShow, chkAlwaysExit, chkMin, chkSplash, chkLog})
    connect(c, &QCheckBox::stateChanged, this, [this, c](int state) { checkChanged(c, state); });
  connect(chkRunAtStart, &QCheckBox::stateChanged, this, &frmPrefs2::UpdateRunAtStartup);
  connect(cmdBrowse, &QPushButton::clicked, this, &frmPrefs2::cmdBrowse_Click);
  connect(cmdSend, &QPushButton::clicked, this, &frmPrefs2::cmdSend_Click);
  OnEscape([this] { cmdClose_Click(); });
  // Closed, the window is unloaded: the next opening reads the settings and
  // takes the language in force afresh.
  UnloadOnClose();
}

QLineEdit* frmPrefs2::textBox(QGroupBox* frame, const char* name, const char* label, const char* initial,
                              const char* tip, int row) {
  const std::string l(label);
  const size_t colon = l.find(':');
  auto* grid = static_cast<QGridLayout*>(frame->layout());
  auto* caption = addControl("Label", l.substr(0, colon), new QLabel(qs(l.substr(colon + 1)), frame));
  auto* box = addControl("TextBox", name, new QLineEdit(QString::fromUtf8(initial), frame));
  if (*tip) box->setToolTip(tip);
  caption->setBuddy(box);
  grid->addWidget(caption, row, 0);
  grid->addWidget(box, row, 1);
  return box;
}

QCheckBox* frmPrefs2::checkBox(QGroupBox* frame, const char* name, const char* caption) {
  // Wrapped, so the long captions leave the window narrow enough for a small
  // screen.
  auto* box = addControl("CheckBox", name, new windows::WrappingCheckBox(caption, frame));
  auto* grid = static_cast<QGridLayout*>(frame->layout());
  grid->addWidget(box, grid->rowCount(), 0, 1, 3);
  return box;
}

// A caption as the window shows it: without its access key's "&" and its
// closing colon.
static std::string shownText(QString text) {
  const QString ampersand(QChar(0xE000));  // a written "&&" stands for one "&"
  text.replace(QStringLiteral("&&"), ampersand);
  text.remove(QChar('&'));
  text.replace(ampersand, QStringLiteral("&"));
  text = text.trimmed();
  if (text.endsWith(':')) text.chop(1);
  return ss(text.trimmed());
}

std::string frmPrefs2::caption(const TextBox& t) {
  std::string label;
  for (QLabel* l : findChildren<QLabel*>())
    if (l->buddy() == t.box) label = shownText(l->text());
  const auto* frame = qobject_cast<const QGroupBox*>(t.box->parentWidget());
  const std::string group = frame ? shownText(frame->title()) : std::string();
  if (label.empty()) return "\"" + group + "\"";
  return group.empty() ? "\"" + label + "\"" : "\"" + label + "\" in \"" + group + "\"";
}

void frmPrefs2::cmdClose_Click() { close(); }

// Close, Escape and the close box: the window stays while a port or address
// box holds a value that was not stored, and says which.
void frmPrefs2::closeEvent(QCloseEvent* e) {
  for (const TextBox& t : m_boxes) {
    if (auto refusal = shell::PreferenceRefusal(t.key, ss(t.box->text()))) {
      platform::MsgBox(caption(t) + ": " + *refusal + " The value was not stored.", platform::vbExclamation,
                       ProgramStart().ProgramTitle);
      t.box->setFocus();
      e->ignore();
      return;
    }
  }
  FormWindow::closeEvent(e);
}

const frmPrefs2::TextBox* frmPrefs2::findBox(const std::string& key) const {
  for (const TextBox& t : m_boxes)
    if (key == t.key) return &t;
  return nullptr;
}

void frmPrefs2::Form_Load() {
  m_loading = true;
  LoadLanguage();
  auto fillText = [&](const char* key, const char* def) {
    const TextBox* t = findBox(key);
    std::string v = stored(kApp, key, def);
    if (t->secret) modRegistry::ToggleCharHighBit(v);
    t->box->setText(qs(v));
  };
  auto fillCheck = [&](QCheckBox* box, const std::string& app, const char* def) {
    box->setCheckState(stateOf(stored(app, ss(box->objectName()), def)));
  };
  fillText("txtEmailFrom", "");
  fillText("txtEmailTo", "");
  fillText("txtPassword2", "");
  fillText("txtPort", "25");
  fillText("txtServer", "");
  fillText("txtUsername", "");
  fillCheck(chkAuth, kApp, "0");
  fillCheck(chkNoShow, kApp, "0");
  fillCheck(chkAlwaysExit, kApp, "0");
  fillCheck(chkMin, kApp, "0");
  fillCheck(chkSplash, kApp, "0");
  fillText("txtFTPFolder", "/");
  fillText("txtFTPHost", "");
  fillText("txtFTPPassword", "");
  fillText("txtFTPPort", "21");
  fillText("txtFTPUsername", "");
  fillText("txtLanFolder", "");
  // What the system holds, not a stored wish: opening the window changes nothing.
  ShowRunAtStartup(AddRemove::AutostartInPlace());
  fillCheck(chkLog, kApp, "0");
  LoadSkin();
  m_loading = false;
}

void frmPrefs2::textChanged(const TextBox& t, const QString& text) {
  std::string value = ss(text);
  if (!shell::AcceptablePreferenceText(t.key, value)) {
    {
      const QSignalBlocker block(t.box);
      t.box->setText(m_lastText[t.box]);
    }
    platform::MsgBox(caption(t) + " cannot hold a line break or a NUL character; the change was not stored.",
                     platform::vbExclamation, ProgramStart().ProgramTitle);
    return;
  }
  m_lastText[t.box] = text;
  // A port or an address is stored once it is whole; Close names one left unfinished.
  if (shell::PreferenceRefusal(t.key, value)) return;
  if (t.secret) modRegistry::ToggleCharHighBit(value);
  windows::SaveRegistrySettingAsking(kApp, "Settings", t.written, value);
}

void frmPrefs2::checkChanged(QCheckBox* box, int state) {
  const std::string key = ss(box->objectName());
  windows::SaveRegistrySettingAsking(kApp, "Settings", key, textOf(state));
  if (box == chkLog) App().LoggingEnabled = state == Qt::Checked;
}

void frmPrefs2::UpdateRunAtStartup() {
  const bool on = chkRunAtStart->checkState() == Qt::Checked;
  std::string reason;
  const bool done = shell::RunAtStartup(on, reason);
  // The box shows what the system holds now, also after a change that failed.
  ShowRunAtStartup(AddRemove::AutostartInPlace());
  if (!m_loading) emit runAtStartupChanged();
  if (done) return;
  const std::string text =
      "Start at login could not be " + std::string(on ? "set up" : "switched off") + ": " + reason;
  if (m_loading) modGeneral::LogEvent(text);
  else platform::MsgBox(text, platform::vbExclamation, ProgramStart().ProgramTitle);
}

// Fitted first, so the window is placed at the size it shows.
void frmPrefs2::showEvent(QShowEvent* e) {
  fitTips();
  FormWindow::showEvent(e);
}

// A window's layout asks wrapped labels for their height at no particular
// width, so a tip can come out a line short and be clipped. Each tip gets the
// height its text needs at the width it has, and the window grows to hold them.
void frmPrefs2::fitTips() {
  layout()->activate();
  for (QLabel* tip : m_tips) tip->setMinimumHeight(tip->heightForWidth(tip->width()));
  layout()->activate();
  resize(std::max(width(), minimumSizeHint().width()), std::max(height(), minimumSizeHint().height()));
}

void frmPrefs2::ShowRunAtStartup(bool on) {
  const QSignalBlocker block(chkRunAtStart);
  chkRunAtStart->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

void frmPrefs2::cmdBrowse_Click() {
  guarded("frmPrefs2.cmdBrowse_Click", NoArgs, [&] {
    const auto folder = platform::PickFolder("Default LAN Backup Folder", ss(txtLanFolder->text()));
    if (folder && !folder->empty()) txtLanFolder->setText(qs(*folder));
  });
}

void frmPrefs2::cmdSend_Click() {
  // A stored value with a line break would forge a command of the mail dialogue.
  for (const char* key : {"txtEmailFrom", "txtServer", "txtPort", "txtEmailTo", "txtUsername", "txtPassword2"}) {
    std::string v = stored(kApp, key, "");
    if (!shell::AcceptablePreferenceText(key, v)) {
      platform::MsgBox("The mail setting " + caption(*findBox(key)) + " holds a line break; no test mail was sent.",
                       platform::vbExclamation, ProgramStart().ProgramTitle);
      return;
    }
  }
  // The test mail goes on in the mail's socket events after this returns,
  // under the subject of the loaded set's current destination.
  const SetState& loaded = Sets();
  if (loaded.CurrentDestination >= 0 && loaded.CurrentDestination <= kMaxDestinations)
    modMail::Dispatcher().PrepareTestMail(
        loaded.CurrentItem.Destinations[static_cast<std::size_t>(loaded.CurrentDestination)].Subject);
  modMail::Dispatcher().MailTestMode = true;
  editor::SendTestMail();
}
