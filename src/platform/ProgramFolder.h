#pragma once

#include <string>

namespace platform {

// The folder the program keeps its state in: ProgramFolderBeside the
// running executable's folder. Created 0700 on first use. No trailing "/".
std::string ProgramFolder();
// The same folder's path, made nowhere: for what only names it.
std::string ProgramFolderPath();

// The program folder of an executable in `exeDir`: $QUILLON_HOME when set;
// else `exeDir` itself when it is writable and either a build tree (its
// CMakeCache.txt beside the program) or already a program folder (it holds
// quillon.lock or a set file in data/), so no one's sets move; else
// $XDG_DATA_HOME/quillon (~/.local/share/quillon), where an installed
// program keeps its state.
std::string ProgramFolderBeside(const std::string& exeDir);

// Full path of the running executable, and its file name without extension.
std::string ExecutablePath();
std::string ExecutableName();

// Takes the previous-instance lock (flock on quillon.lock in the program
// folder). False when another running copy holds it. The lock is kept for the
// life of the process.
bool AcquireInstanceLock();
// The same, telling a lock that another process holds from a program folder
// the lock file cannot be made in (reason then holds the system's text).
enum class InstanceLock { Acquired, HeldElsewhere, Failed };
InstanceLock TryInstanceLock(std::string& reason);
void ReleaseInstanceLock();

// The read-only files that ship with the program (its help, the language
// list): $QUILLON_SHARE_DIR when set, else "share/quillon" beside the
// executable (a build tree), else "../share/quillon" from it (an installed
// program). No trailing "/".
std::string ShippedFolder();

// Forgets the cached folder so the next call reads the environment again.
void ResetProgramFolderCache();

}  // namespace platform
