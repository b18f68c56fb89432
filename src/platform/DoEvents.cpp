/*
 * Runs pending Qt events once and tracks pump nesting for AtTopLevel.
 */
#include "platform/DoEvents.h"

#include <QCoreApplication>
#include <QThread>

namespace platform {
namespace {

int& pumpDepth() {
  static int depth = 0;
  return depth;
}

}  // namespace

PumpScope::PumpScope() { ++pumpDepth(); }
PumpScope::~PumpScope() { --pumpDepth(); }

void DoEvents() {
  if (!QCoreApplication::instance()) return;
  PumpScope scope;
  QCoreApplication::processEvents();
}

// loopLevel 1 is the running main loop; a modal loop raises it.
bool AtTopLevel() { return pumpDepth() == 0 && QThread::currentThread()->loopLevel() <= 1; }

}  // namespace platform
