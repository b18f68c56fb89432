/*
 * Keeps two process-wide optional callbacks, the kill hook and the hold hook, each called only
 * when set.
 */
#include "platform/Checkpoint.h"

namespace platform {
namespace {

// Function-local statics exist from first use.
CheckpointHook& hook() {
  static CheckpointHook h;
  return h;
}

CheckpointHook& holdHook() {
  static CheckpointHook h;
  return h;
}

}  // namespace

void SetHoldHook(CheckpointHook h) { holdHook() = std::move(h); }

void HoldPoint(const char* step) {
  if (holdHook()) holdHook()(step);
}

void SetCheckpointHook(CheckpointHook h) { hook() = std::move(h); }

void Checkpoint(const char* step) {
  if (hook()) hook()(step);
}

}  // namespace platform
