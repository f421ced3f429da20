#include <cstdio>
#include <cstring>

#include "version/version.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "version") == 0) {
    std::printf("corbelix %s\n", version::Version);
    return 0;
  }
  std::printf("corbelix %s\n", version::Version);
  return 0;
}
