#include <cstdio>

#include "platform/ProgramFolder.h"
#include "platform/versioninfo.h"

int main() {
  std::printf("%s %s\n", QUILLON_PRODUCT_NAME, QUILLON_VERSION);
  std::printf("Program folder: %s\n", platform::ProgramFolder().c_str());
  std::printf("This build has no window yet.\n");
  return 0;
}
