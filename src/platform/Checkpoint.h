#pragma once

#include <functional>

// Named points in the work that leaves files behind (a block copied, a
// rename, an archive packed or ciphered). The program does nothing at them;
// the crash tests install a hook that kills the process at one of them, so
// every step of a backup or restore can be interrupted deterministically.
namespace platform {

using CheckpointHook = std::function<void(const char* step)>;

// Installs the hook; an empty one removes it.
void SetCheckpointHook(CheckpointHook hook);

// Calls the hook, if any, with the step's name.
void Checkpoint(const char* step);

// Points where a test may hold the work for a while (a slow disk, a busy
// machine): the hold hook, if any, is called with the point's name. Apart
// from the checkpoints, so the kill tables never count them.
void SetHoldHook(CheckpointHook hook);
void HoldPoint(const char* step);

}  // namespace platform
