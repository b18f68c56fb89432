/*
 * One function-local SetState, made on first use, is shared by every caller; a reset replaces it
 * with defaults.
 */
#include "shell/LoadedSet.h"

SetState& Sets() {
  static SetState state;
  return state;
}

void ResetSetState() { Sets() = SetState {}; }
