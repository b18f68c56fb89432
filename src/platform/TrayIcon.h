#pragma once

#include <optional>

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;
class QSystemTrayIcon;

// The notification-area icon behind the three calls the program makes: add,
// modify (refresh the tip) and remove, each telling whether it worked. The
// icon's clicks arrive as mouse-down X values in twips, as the shell's
// callback reports them: 7710 a click, 7725 a double-click, 7755 a context
// request (its menu is already shown by then).
namespace platform {

class TrayIcon : public QObject {
  Q_OBJECT
 public:
  explicit TrayIcon(QObject* parent = nullptr);
  ~TrayIcon() override;

  // Fails where the desktop has no notification area.
  bool Add(const QIcon& icon, const QString& tip, QMenu* menu);
  // Works while the icon is up and visible.
  bool Modify(const QString& tip);
  void Remove();
  bool IsUp() const;

  // Whether the desktop offers a notification area.
  static bool Available();

 signals:
  void mouseDown(int x);

 private:
  QSystemTrayIcon* m_icon = nullptr;
  bool m_scriptedUp = false;
};

namespace tray_test {

// Scripts the notification area: nullopt uses the desktop's own answer.
void Script(std::optional<bool> available);
struct Counts {
  int adds = 0;
  int modifies = 0;
  int removes = 0;
};
Counts& Calls();
// The shell lost every icon (it restarted): the next modify fails.
void LoseIcons();
void Reset();

}  // namespace tray_test
}  // namespace platform
