/*
 * Finds the desktop's icon for a file or folder: first the icon theme's icon for the MIME type,
 * judged by extension or fixed as inode/directory for a folder, and failing that the generic icon
 * from QFileIconProvider. Without a QGuiApplication, each function returns a null icon.
 */
#include "foundation/FileIcon.h"

#include <QFileIconProvider>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QString>

namespace {

bool HaveWindowSystem() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

QIcon ThemeIconOf(const std::string& path, bool folder) {
  if (!HaveWindowSystem()) return {};
  static const QMimeDatabase db;
  const QMimeType type = folder ? db.mimeTypeForName(QStringLiteral("inode/directory"))
                                : db.mimeTypeForFile(QString::fromUtf8(path), QMimeDatabase::MatchExtension);
  if (!type.isValid()) return {};
  QIcon themed = QIcon::fromTheme(type.iconName());
  // When the theme lacks the specific icon, the type's generic icon name is tried before giving
  // up.
  if (themed.isNull()) themed = QIcon::fromTheme(type.genericIconName());
  return themed;
}

QIcon GenericIcon(bool folder) {
  if (!HaveWindowSystem()) return {};
  const QFileIconProvider provider;
  return provider.icon(folder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
}

QIcon FileIconOf(const std::string& path, bool folder) {
  QIcon icon = ThemeIconOf(path, folder);
  return icon.isNull() ? GenericIcon(folder) : icon;
}
