#include "platform/PumpUntil.h"

#include <algorithm>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "platform/DoEvents.h"

namespace platform {

bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  PumpScope scope;
  QDeadlineTimer deadline(limit);
  for (;;) {
    if (pred()) return true;
    if (deadline.hasExpired()) return pred();
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    if (!dispatcher) return pred();
    // A timer bounds the blocking wait of this pass.
    const auto pass = std::clamp<qint64>(deadline.remainingTime(), 1, 20);
    QCoreApplication::sendPostedEvents();
    // A posted event may have brought what is waited for, or run a loop of
    // its own: look again before blocking, and only with the timer armed, so
    // the wait below can never outlast the pass.
    if (pred()) return true;
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(static_cast<int>(pass));
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace platform
