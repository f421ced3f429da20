// libFuzzer harness of the container credentials document: any reply of the
// endpoint is read into the record or refused with an error text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "utils/aws_creds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  utils::EcsCreds creds;
  std::string error;
  bool ok = utils::parseEcsCreds(std::string(reinterpret_cast<const char*>(data), size), creds, error);
  if (ok == !error.empty()) {
    std::fprintf(stderr, "an error text goes with every refusal and only then\n");
    std::abort();
  }
  return 0;
}
