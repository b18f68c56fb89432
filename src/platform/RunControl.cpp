/*
 * Keeps a process-wide pointer to the run under way. UnderWay scopes nest, each restoring the
 * pointer it replaced, and with none set a shared idle control is returned.
 */
#include "platform/RunControl.h"

namespace platform {

namespace {

RunControl& idle() {
  static RunControl control;
  return control;
}

std::atomic<RunControl*> g_underWay {nullptr};

}  // namespace

RunControl::UnderWay::UnderWay(RunControl& control) : m_before(g_underWay.exchange(&control)) {}

RunControl::UnderWay::~UnderWay() { g_underWay.store(m_before); }

RunControl& RunUnderWay() {
  RunControl* control = g_underWay.load();
  return control ? *control : idle();
}

}  // namespace platform
