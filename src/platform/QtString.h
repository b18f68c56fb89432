#pragma once

#include <string>

#include <QString>

namespace platform {

// The program's texts are UTF-8 bytes; this is how one becomes a widget's
// text. A text that is not UTF-8 shows replacement characters.
inline QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace platform
