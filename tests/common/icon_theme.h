#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

// The icon theme for one scope, found among the system's icon themes: the
// offscreen platform searches none by itself. Theme and search paths are
// the process's, so they are put back at the end of the scope.
class IconThemeScope {
 public:
  IconThemeScope() : m_name(QIcon::themeName()), m_paths(QIcon::themeSearchPaths()) {
    QIcon::setThemeSearchPaths(m_paths + QStringList {QStringLiteral("/usr/share/icons")});
  }
  ~IconThemeScope() {
    QIcon::setThemeName(m_name);
    QIcon::setThemeSearchPaths(m_paths);
  }
  IconThemeScope(const IconThemeScope&) = delete;
  IconThemeScope& operator=(const IconThemeScope&) = delete;

  void Use(const char* theme) { QIcon::setThemeName(QString::fromUtf8(theme)); }

 private:
  QString m_name;
  QStringList m_paths;
};
