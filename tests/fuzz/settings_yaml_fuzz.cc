// libFuzzer harness of the YAML settings reader: any text is read or
// refused.
#include <cstdint>
#include <string_view>

#include "quenlo/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quenlo::parseYAML(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
