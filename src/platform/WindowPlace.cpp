#include "platform/WindowPlace.h"

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMargins>
#include <QScreen>
#include <QWindow>

namespace platform {

namespace {

bool inView(const QWidget* w) { return w && w->isVisible() && !w->isMinimized(); }

QWidget* ownerOf(const QWidget& window) {
  if (QWidget* parent = window.parentWidget(); parent && inView(parent->window())) return parent->window();
  if (const QWindow* h = window.windowHandle(); h && h->transientParent())
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top != &window && top->windowHandle() == h->transientParent() && inView(top)) return top;
  if (QWidget* active = QApplication::activeWindow(); active != &window && inView(active)) return active;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top != &window && qobject_cast<QMainWindow*>(top) && inView(top)) return top;
  return nullptr;
}

// The desktop's frame around a window; before the first mapping only the
// owner's is known, and the desktop frames both alike.
QMargins frameOf(const QWidget& window, const QWidget* owner) {
  if (const QWindow* h = window.windowHandle(); h && !h->frameMargins().isNull()) return h->frameMargins();
  if (owner)
    if (const QWindow* h = owner->windowHandle()) return h->frameMargins();
  return {};
}

}  // namespace

std::function<QRect(const QWidget&)>& ScreenArea() {
  static std::function<QRect(const QWidget&)> area = [](const QWidget& w) {
    const QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
  };
  return area;
}

void PlaceOnOpen(QWidget& window) {
  const QWidget* owner = ownerOf(window);
  const QRect area = ScreenArea()(owner ? *owner : window);
  if (area.isEmpty()) return;
  const QMargins frame = frameOf(window, owner);
  // Shrunk to the free area where it is larger (as far as its own minimum
  // lets it), frame included.
  const QSize room = area.size().shrunkBy(frame);
  QSize size = window.size();
  if (size.width() > room.width() || size.height() > room.height()) {
    size = size.boundedTo(room).expandedTo(window.minimumSize());
    window.resize(size);
  }
  const QPoint centre = owner ? owner->geometry().center() : area.center();
  QRect placed(QPoint(0, 0), size);
  placed.moveCenter(centre);
  // The whole frame on the screen; a window wider than the screen keeps its
  // title bar in view.
  const QRect outer = placed.marginsAdded(frame);
  const int x = std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width()));
  const int y = std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height()));
  // A window's position is its frame's.
  window.move(x, y);
}

}  // namespace platform
