#pragma once

#include <string>

#include <QByteArray>
#include <QString>

#include "foundation/AppState.h"
#include "runview/RunView.h"

// Text conversions of the restore windows: the core holds UTF-8 bytes, the
// widgets QString.
namespace restore {

using runview::qs;

inline std::string str(const QString& s) {
  QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

}  // namespace restore
