#pragma once

#include <string>

// The scratch folder the shared test main made for this process: the program
// folder, the settings hives, XDG folders and TMPDIR all lie inside it.
namespace testenv {

const std::string& Root();
const std::string& Home();  // $QUILLON_HOME

// A fresh empty folder under Root() for one test.
std::string MakeScratchFolder(const std::string& hint = "t");

// Writes / reads a whole file (test fixtures only; throws on failure).
void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// A text as one word for the shell: in single quotes, each ' written '\''.
std::string Quote(const std::string& s);

// Runs a shell command, returns its exit status and collects stdout.
int Run(const std::string& command, std::string* output = nullptr);

}  // namespace testenv
