// libFuzzer harness of the TOML settings reader (project settings files and
// the credentials file share its checks): any text is read or refused, and
// never reaches the TOML library's undefined behaviour.
#include <cstdint>
#include <string_view>

#include "quenlo/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quenlo::parseTOML(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
