/*
 * Wraps a QSystemTrayIcon behind add, modify and remove calls that each report success, and lets
 * tests script the notification area instead. While a script is set, Add only marks the icon up
 * and stores the current lost generation. Modify and IsUp then succeed only while that generation
 * still matches, so tray_test::LoseIcons makes them fail until the next Add. Every Add, Modify and
 * Remove is counted in tray_test::Calls.
 */
#include "platform/TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace platform {
namespace {

std::optional<bool>& scripted() {
  static std::optional<bool> available;
  return available;
}
// Add copies this value into the object's "lost" property; Modify and IsUp compare the two.
int& lostGeneration() {
  static int g = 0;
  return g;
}

}  // namespace

namespace tray_test {
void Script(std::optional<bool> available) { scripted() = available; }
Counts& Calls() {
  static Counts c;
  return c;
}
void LoseIcons() { ++lostGeneration(); }
// The lost generation is left as it is, because each Add stores whatever value is current.
void Reset() {
  scripted().reset();
  Calls() = Counts {};
}
}  // namespace tray_test

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {}

// Destruction also counts as a remove in tray_test::Calls.
TrayIcon::~TrayIcon() { Remove(); }

bool TrayIcon::Available() {
  if (scripted()) return *scripted();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::Add(const QIcon& icon, const QString& tip, QMenu* menu) {
  ++tray_test::Calls().adds;
  if (!Available()) return false;
  if (scripted()) {
    m_scriptedUp = true;
    setProperty("lost", lostGeneration());
    return true;
  }
  // The icon is created once and kept across Adds; later Adds only refresh its icon, tip and menu.
  if (!m_icon) {
    m_icon = new QSystemTrayIcon(this);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
      switch (why) {
        case QSystemTrayIcon::Trigger: emit mouseDown(7710); break;
        case QSystemTrayIcon::DoubleClick: emit mouseDown(7725); break;
        case QSystemTrayIcon::Context: emit mouseDown(7755); break;
        default: break;
      }
    });
  }
  m_icon->setIcon(icon);
  m_icon->setToolTip(tip);
  m_icon->setContextMenu(menu);
  m_icon->show();
  return true;
}

bool TrayIcon::Modify(const QString& tip) {
  ++tray_test::Calls().modifies;
  if (scripted()) {
    // The scripted path reports success without touching any tip.
    if (!*scripted() || !m_scriptedUp || property("lost").toInt() != lostGeneration()) return false;
    return true;
  }
  // An icon that was never added, or was removed, fails here.
  if (!Available() || !m_icon || !m_icon->isVisible()) return false;
  m_icon->setToolTip(tip);
  return true;
}

void TrayIcon::Remove() {
  ++tray_test::Calls().removes;
  m_scriptedUp = false;
  if (m_icon) {
    m_icon->hide();
    // Deleting the icon also drops the activated connection, so the next Add creates and connects
    // a new one.
    delete m_icon;
    m_icon = nullptr;
  }
}

bool TrayIcon::IsUp() const {
  if (scripted()) return *scripted() && m_scriptedUp && property("lost").toInt() == lostGeneration();
  return m_icon && m_icon->isVisible();
}

}  // namespace platform
