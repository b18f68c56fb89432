#pragma once

#include <QIcon>
#include <QImage>

// The program's own icon, drawn rather than read from a file, so the window,
// the tray and the icons installed for the application menu are the same
// picture wherever the program runs from.
namespace modBranding {

// The icon at size x size pixels, on a transparent ground.
QImage DrawProgramIcon(int size);
// The sizes the icon is installed in (share/icons/hicolor/<n>x<n>/apps).
inline constexpr int kProgramIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
// Every installed size in one icon, for the window and the tray.
QIcon ProgramIcon();

}  // namespace modBranding
