#pragma once

#include <functional>

// RunFinished: False while a started backup run is awaited, set True by the
// run at its end. The scheduler's queue listens for the change to True
// instead of polling for it.
bool RunFinished();
void SetRunFinished(bool value);

// The one listener, called after each SetRunFinished(true); an empty
// function removes it.
void SetRunFinishedListener(std::function<void()> listener);
