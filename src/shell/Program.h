#pragma once

// The program: the splash window, then the main window, until it ends.
namespace shell {

int RunProgram(int argc, char** argv);

// Registers the designs of the windows that are built but not loaded at
// start, so the translation template can read their captions.
void RegisterWindowDesigns();

// Gives the custom controls the message table for their boxes' texts.
void WireControlMessages();

}  // namespace shell
