#pragma once

#include <string>

#include <QByteArray>
#include <QString>

#include "foundation/AppState.h"

// Text conversions of the restore windows: the core holds UTF-8 bytes, the
// widgets QString.
namespace restore {

inline QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

inline std::string str(const QString& s) {
  QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// A message of the table, or its English text while the table lacks it.
inline std::string message(const char* key, const char* english) {
  std::string text = App().Languages.getMessages(key);
  return text.empty() ? std::string(english) : text;
}

}  // namespace restore
