#pragma once

#include <string>

#include <QString>

namespace platform {

// The program's texts are UTF-8 bytes; this is how one becomes a widget's
// text. A text that is not UTF-8 shows replacement characters.
inline QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// And how a widget's text comes back: its UTF-8 bytes.
inline std::string ss(const QString& s) {
  const QByteArray utf8 = s.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace platform
