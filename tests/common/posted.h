#pragma once
// Waiting for the event loop to catch up with what is already queued.

#include <chrono>
#include <memory>

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/PumpUntil.h"
#include "common/patience.h"

namespace testposted {

// Runs the event loop until everything posted to this thread so far has been
// delivered, or `limit` has passed: a marker posted now is delivered after
// all of it. A check that nothing more arrives then holds for every event an
// earlier call queued, with no window of time to guess. Posted events that
// those deliveries post in turn are waited for as well, up to `rounds` deep.
inline bool DrainPosted(int rounds = 2, std::chrono::milliseconds limit = testenv::Patience()) {
  for (int i = 0; i < rounds; ++i) {
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    if (!platform::pumpUntil([reached] { return *reached; }, limit)) return false;
  }
  return true;
}

}  // namespace testposted
