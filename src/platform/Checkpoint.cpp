#include "platform/Checkpoint.h"

namespace platform {
namespace {

CheckpointHook& hook() {
  static CheckpointHook h;
  return h;
}

}  // namespace

void SetCheckpointHook(CheckpointHook h) { hook() = std::move(h); }

void Checkpoint(const char* step) {
  if (hook()) hook()(step);
}

}  // namespace platform
