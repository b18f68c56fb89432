#include <cstdio>
#include <cstring>

#include "platform/ProgramFolder.h"
#include "platform/versioninfo.h"
#include "shell/Program.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", QUILLON_PRODUCT_NAME, QUILLON_VERSION);
    std::printf("Program folder: %s\n", platform::ProgramFolder().c_str());
    return 0;
  }
  return shell::RunProgram(argc, argv);
}
