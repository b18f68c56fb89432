/*
 * Builds the website window: an address box, Go, Back, Forward, Stop and Refresh over a
 * LocalPageView, a status bar and a Close button. Every address goes through Navigate, which asks
 * shell::RouteAddress where it leads: a refused address only sets the status text, a browser
 * address gets a small page linking to it and may be launched outside, and the rest are shown in
 * the view. m_history and m_at record the pages walked; Back, Forward and Refresh move m_at and
 * replay an entry without adding to the history or launching again.
 */
#include "shell/frmWebsite.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "foundation/AppState.h"
#include "foundation/Paths.h"
#include "foundation/modBranding.h"
#include "platform/QtString.h"
#include "shell/ShellRules.h"
#include "shell/WebsitePage.h"

// Returns an empty QVariant for every non-local URL, so a local page never pulls in a remote image
// or style sheet.
QVariant LocalPageView::loadResource(int type, const QUrl& name) {
  if (!name.isLocalFile()) return {};
  return QTextBrowser::loadResource(type, name);
}

frmWebsite::frmWebsite(QWidget* parent) : FormWindow(parent) {
  setObjectName("frmWebsite");
  setWindowTitle("Website");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Captions stay as designed in every language: the controls carry types
  // the translation does not list.
  frmBrowser = addControl("BrowserFrame", "frmBrowser", new QGroupBox("Browser", this));
  auto* grid = new QGridLayout(frmBrowser);
  Label5 = addControl("BrowserLabel", "Label5", new QLabel("URL:", frmBrowser));
  Text1 = addControl("AddressBox", "Text1", new QLineEdit(frmBrowser));
  auto button = [&](QPushButton*& b, const char* name, const char* caption, const char* tip) {
    b = addControl("BrowserButton", name, new QPushButton(caption, frmBrowser));
    b->setToolTip(tip);
  };
  button(Command3, "Command3", "Go", "browse the entered url");
  button(Command4, "Command4", "Back", "back");
  button(Command5, "Command5", "Forward", "forward");
  button(Command6, "Command6", "Stop", "stop");
  button(Command7, "Command7", "Refresh", "refresh");
  WebBrowser1 = addControl("WebBrowser", "WebBrowser1", new LocalPageView(frmBrowser));
  // Links do not move the view on their own; anchorClicked below sends them through Navigate, so
  // they join the history and obey the routing.
  WebBrowser1->setOpenLinks(false);
  WebBrowser1->setOpenExternalLinks(false);
  grid->addWidget(Label5, 0, 0);
  grid->addWidget(Text1, 0, 1, 1, 3);
  grid->addWidget(Command3, 0, 4);
  grid->addWidget(Command4, 1, 1);
  grid->addWidget(Command5, 1, 2);
  grid->addWidget(Command6, 1, 3);
  grid->addWidget(Command7, 1, 4);
  grid->addWidget(WebBrowser1, 2, 0, 1, 5);
  outer->addWidget(frmBrowser, 1);
  StatusBar1 = addControl("BrowserStatus", "StatusBar1", new QStatusBar(this));
  // Plain text, so an address or link shown in the status is never read as markup.
  Panel1 = new QLabel(StatusBar1);
  Panel1->setTextFormat(Qt::PlainText);
  StatusBar1->addWidget(Panel1, 1);
  cmdClose = addControl("BrowserButton", "cmdClose", new QPushButton("Close", this));
  auto* closeRow = new QHBoxLayout();
  closeRow->setContentsMargins(6, 0, 6, 6);
  closeRow->addStretch(1);
  closeRow->addWidget(cmdClose);
  outer->addLayout(closeRow);
  outer->addWidget(StatusBar1);
  resize(640, 520);

  connect(Command3, &QPushButton::clicked, this, &frmWebsite::Command3_Click);
  // Enter in the address box acts as Go.
  connect(Text1, &QLineEdit::returnPressed, this, &frmWebsite::Command3_Click);
  connect(Command4, &QPushButton::clicked, this, &frmWebsite::Command4_Click);
  connect(Command5, &QPushButton::clicked, this, &frmWebsite::Command5_Click);
  connect(Command6, &QPushButton::clicked, this, &frmWebsite::Command6_Click);
  connect(Command7, &QPushButton::clicked, this, &frmWebsite::Command7_Click);
  connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
  connect(WebBrowser1, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { Navigate(platform::ss(url.toString()), true); });
  connect(WebBrowser1, &QTextBrowser::highlighted, this, [this](const QUrl& url) { StatusTextChange(url.toString()); });
  EscapeCloses();
  UnloadOnClose();
}

void frmWebsite::Form_Load() {
  modBranding::InitBranding();
  // Form_Load can run again on the same window; without this check each load would add another
  // status panel.
  if (!Panel2) {
    Panel2 = new QLabel(StatusBar1);
    Panel2->setTextFormat(Qt::PlainText);
    StatusBar1->addWidget(Panel2, 1);
  }
  // m_at of -1 means nothing is shown, which disables Back, Forward and Refresh until the first
  // page opens.
  m_history.clear();
  m_at = -1;
  updateButtons();
  setWindowTitle(QString::fromStdString(App().Website));
  modBranding::SetOnTop(*this, true);
  LoadSkin();
  // Any WebsitePage value other than "Website" opens WebsiteURL instead; the next line resets it,
  // so a later load opens the website again unless the value is set anew.
  Navigate(shell::WebsitePage() == "Website" ? App().Website : App().WebsiteURL, true);
  shell::WebsitePage() = "Website";
  setWindowState(windowState() | Qt::WindowMaximized);
  modBranding::SetOnTop(*this, false);
}

void frmWebsite::StatusTextChange(const QString& text) { Panel1->setText(text); }

void frmWebsite::Navigate(const std::string& address, bool addToHistory, bool launch) {
  const shell::WebTarget target = shell::RouteAddress(address);
  if (target.kind == shell::WebTarget::Refused) {
    StatusTextChange(QString::fromStdString("Cannot open: " + address));
    return;
  }
  const QString url = target.url.toString();
  if (addToHistory) {
    // Drops the entries ahead of the current one. Example: history [A, B, C] with m_at 0 after two
    // Backs; going to D resizes to [A], pushes D, and m_at becomes 1.
    m_history.resize(static_cast<size_t>(m_at + 1));
    m_history.push_back(platform::ss(url));
    m_at = static_cast<int>(m_history.size()) - 1;
  }
  if (target.kind == shell::WebTarget::Browser) {
    QString said = "Opens in your web browser";
    if (launch)
      said = modGeneral::ExecShell(platform::ss(url), "") > 32 ? QString("Opened in your web browser")
                                                                 : QString("No web browser could be started");
    // The address is escaped for the title, the link target and its text alike, so it cannot add
    // markup to the page.
    const QString escaped = url.toHtmlEscaped();
    WebBrowser1->setHtml("<html><head><title>" + escaped + "</title></head><body><p>" + said.toHtmlEscaped() +
                         ": <a href=\"" + escaped + "\">" + escaped + "</a></p></body></html>");
    StatusTextChange(said);
  } else {
    WebBrowser1->setSource(target.url);
    StatusTextChange(QString());
  }
  // What the page view holds now: its address and its name.
  Text1->setText(url);
  // Read after setHtml or setSource; a page without a title falls back to its address.
  const QString title = WebBrowser1->documentTitle();
  setWindowTitle(title.isEmpty() ? url : title);
  updateButtons();
}

// Example: three entries with m_at 1 enable Back and Forward; at m_at 2 Forward is disabled. Stop
// stays disabled because Command6_Click does nothing.
void frmWebsite::updateButtons() {
  Command4->setEnabled(m_at > 0);
  Command5->setEnabled(m_at + 1 < static_cast<int>(m_history.size()));
  Command6->setEnabled(false);
  Command7->setEnabled(m_at >= 0);
}

void frmWebsite::Command3_Click() { Navigate(platform::ss(Text1->text()), true); }

void frmWebsite::Command4_Click() {
  // Also guards calls made while the button is disabled, such as on the first page.
  if (m_at <= 0) return;
  --m_at;
  // launch is false, so stepping back onto a web address does not open the browser again.
  Navigate(m_history[static_cast<size_t>(m_at)], false, false);
}

void frmWebsite::Command5_Click() {
  if (m_at + 1 >= static_cast<int>(m_history.size())) return;
  ++m_at;
  Navigate(m_history[static_cast<size_t>(m_at)], false, false);
}

void frmWebsite::Command7_Click() {
  // Reloads the current entry in place, again without launching the browser.
  if (m_at >= 0) Navigate(m_history[static_cast<size_t>(m_at)], false, false);
}
