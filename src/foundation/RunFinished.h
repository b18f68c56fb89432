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

// True while a backup run works on its own copy of a set, up to the moment it
// reloads the selected set at its end. A set loaded meanwhile (a row clicked)
// is shown only: nothing is rotated or saved into a set file then, so the
// run's own save cannot undo it.
bool RunHoldsSetCopy();
void SetRunHoldsSetCopy(bool value);
