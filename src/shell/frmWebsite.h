#pragma once

#include <string>
#include <vector>

#include <QTextBrowser>
#include <QWidget>

#include "windows/FormWindow.h"

class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

// Shows local pages only: any other resource a page names stays unloaded.
class LocalPageView : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int type, const QUrl& name) override;
};

// The website window: an address box, back, forward, stop and refresh over
// a page view. Web addresses open in the user's browser; local files show
// here.
class frmWebsite : public windows::FormWindow<QWidget> {
  Q_OBJECT
 public:
  explicit frmWebsite(QWidget* parent = nullptr);
  void Form_Load() override;

  QGroupBox* frmBrowser = nullptr;
  QLabel* Label5 = nullptr;
  QLineEdit* Text1 = nullptr;
  QPushButton* Command3 = nullptr;
  QPushButton* Command4 = nullptr;
  QPushButton* Command5 = nullptr;
  QPushButton* Command6 = nullptr;
  QPushButton* Command7 = nullptr;
  QPushButton* cmdClose = nullptr;
  LocalPageView* WebBrowser1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* Panel1 = nullptr;
  QLabel* Panel2 = nullptr;

  // The pages walked so far and the one shown (for Back and Forward).
  const std::vector<std::string>& History() const { return m_history; }

 public slots:
  void Command3_Click();
  void Command4_Click();
  void Command5_Click();
  // Stop: every page here is shown at once, so nothing is ever loading.
  void Command6_Click() {}
  void Command7_Click();

 private:
  // Opens an address; a new one goes onto the history. A web address is
  // handed to the browser only when the user asks for it anew (Go, a link),
  // not when Back, Forward or Refresh come back to it.
  void Navigate(const std::string& address, bool addToHistory, bool launch = true);
  // Back, Forward and Refresh as far as the history allows.
  void updateButtons();
  void StatusTextChange(const QString& text);

  std::vector<std::string> m_history;
  int m_at = -1;
};
