#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ProgramFolder.h"
#include "platform/versioninfo.h"
#include "shell/Program.h"
#include "shell/ServiceControl.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    // The version as the About box and the title bar show it. Asking it
    // leaves no trace: the program folder is named, not made.
    std::printf("%s %d.%d\n", QUILLON_PRODUCT_NAME, QUILLON_VERSION_MAJOR, QUILLON_VERSION_MINOR);
    std::printf("Program folder: %s\n", platform::ProgramFolderPath().c_str());
    return 0;
  }
  // Installing or removing the service opens no window.
  if (argc == 2 && (std::strcmp(argv[1], "--install-service") == 0 || std::strcmp(argv[1], "--remove-service") == 0)) {
    std::string out, err;
    const int rc = std::strcmp(argv[1], "--install-service") == 0
                       ? shell::InstallService(platform::ExecutablePath(), out, err)
                       : shell::RemoveService(out, err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return rc;
  }
  return shell::RunProgram(argc, argv);
}
