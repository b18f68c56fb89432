#pragma once

#include <string>

#include <QString>

// Texts cross into widgets as UTF-8 and come back as UTF-8 bytes.
namespace editor {

inline QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

inline std::string ss(const QString& s) {
  const QByteArray utf8 = s.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

// A message of an editor page: the exclamation icon, titled with the
// program's title.
void PageMessage(const std::string& text);

}  // namespace editor
