#pragma once

#include <string>

#include <QIcon>

// The icons the desktop shows for files and folders. All are null where no
// window system runs (the service may have none).

// The icon theme's icon of the entry's MIME type, judged by the name alone
// (a FIFO is never opened); null when the theme has none.
QIcon ThemeIconOf(const std::string& path, bool folder);
// The generic folder or file icon.
QIcon GenericIcon(bool folder);
// The theme's icon, else the generic one.
QIcon FileIconOf(const std::string& path, bool folder);
