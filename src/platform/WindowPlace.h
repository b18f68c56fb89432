#pragma once

#include <functional>

#include <QRect>

class QWidget;

namespace platform {

// Where a window or a box opens: centred on its owner (its parent's window,
// else the window the user was in, else the main window), or on the screen
// when none is in view, and moved and shrunk to lie whole on that screen's
// free area.
void PlaceOnOpen(QWidget& window);
// The free area of the screen a widget is on; tests set their own screens.
std::function<QRect(const QWidget&)>& ScreenArea();

}  // namespace platform
