/*
 * Keeps one AppState for the whole program in a function-local static; ResetAppState assigns a
 * default-built value over it.
 */
#include "foundation/AppState.h"

AppState& App() {
  static AppState state;
  return state;
}

void ResetAppState() { App() = AppState {}; }
