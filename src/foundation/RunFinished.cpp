#include "foundation/RunFinished.h"

namespace {

bool g_runFinished = true;
bool g_runHoldsSetCopy = false;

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

bool RunHoldsSetCopy() { return g_runHoldsSetCopy; }

void SetRunHoldsSetCopy(bool value) { g_runHoldsSetCopy = value; }
