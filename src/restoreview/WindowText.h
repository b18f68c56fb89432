#pragma once

#include <string>

#include <QByteArray>
#include <QString>

#include "foundation/AppState.h"
#include "windows/RunView.h"

// Text conversions of the restore windows: the core holds UTF-8 bytes, the
// widgets QString.
namespace restore {

using runview::qs;

using platform::ss;

}  // namespace restore
