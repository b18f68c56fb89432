#pragma once

// The program: the splash window, then the main window, until it ends.
namespace shell {

int RunProgram(int argc, char** argv);

}  // namespace shell
