// Test driver of the archive cipher for outside peers and the benchmark:
//   bftool [--header FIRST,SECOND] enc|dec SRC DST PASSWORD
// --header fixes the two random header values (tests only). Exit status 0 on
// success; 2 with "error NUMBER: DESCRIPTION" on stderr when the cipher
// raises; 64 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher/BfImage.h"
#include "cipher/modHEX.h"
#include "foundation/ErrorIn.h"

namespace {

int usage() {
  std::fputs("usage: bftool [--header FIRST,SECOND] enc|dec SRC DST PASSWORD\n", stderr);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--header") == 0) {
    if (i + 1 >= argc) return usage();
    unsigned long first = 0, second = 0;
    if (std::sscanf(argv[i + 1], "%lu,%lu", &first, &second) != 2) return usage();
    bfimage::FixHeaderValuesForTest(
        bfimage::HeaderValues {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second)});
    i += 2;
  }
  if (argc - i != 4) return usage();
  const std::string mode = argv[i];
  try {
    if (mode == "enc") modHEX::EncryptFile(argv[i + 1], argv[i + 2], argv[i + 3]);
    else if (mode == "dec") modHEX::DecryptFile(argv[i + 1], argv[i + 2], argv[i + 3]);
    else return usage();
  } catch (const AppError& e) {
    std::fprintf(stderr, "error %d: %s\n", static_cast<int>(e.number), e.description.c_str());
    return 2;
  }
  return 0;
}
