// libFuzzer harness of the output of `sam --version`: the version read from
// it is one line after "v", and it compares with the versions the program
// checks for as an ordering must (equal to itself, the opposite way round
// giving the opposite answer).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "buildutils/sam_version.h"
#include "utils/semver.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& version) {
  std::fprintf(stderr, "%s: %s\n", what, version.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto version = buildutils::SamVersionOf(std::string(reinterpret_cast<const char*>(data), size));
  if (!version) return 0;
  const std::string& v = *version;
  if (v.size() < 2 || v[0] != 'v' || v.find('\n') != std::string::npos) fail("not one version line", v);
  if (utils::CompareSemver(v, v) != 0) fail("differs from itself", v);
  for (const char* known : {"v1.9.0", "v1.53.0", "v1.100.0", "v2.0.0-rc.1"}) {
    int a = utils::CompareSemver(v, known), b = utils::CompareSemver(known, v);
    if (a != -b || a < -1 || a > 1) fail("compares unevenly", v + " with " + known);
  }
  return 0;
}
