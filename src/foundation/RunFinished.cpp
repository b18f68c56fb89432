/*
 * Keeps the run-finished flag, which starts True, and calls the one stored listener each time it
 * is set True.
 */
#include "foundation/RunFinished.h"

namespace {

bool g_runFinished = true;

std::function<void()>& listener() {
  static std::function<void()> fn;
  return fn;
}

}  // namespace

bool RunFinished() { return g_runFinished; }

void SetRunFinished(bool value) {
  g_runFinished = value;
  if (value && listener()) listener()();
}

void SetRunFinishedListener(std::function<void()> fn) { listener() = std::move(fn); }
