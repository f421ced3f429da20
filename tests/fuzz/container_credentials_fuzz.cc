// libFuzzer harness of the container credentials document: any reply of the
// endpoint is read into the record or refused with an error text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "aws/container_provider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  aws::ContainerReply reply;
  platform::Status st = aws::DecodeContainerReply(std::string(reinterpret_cast<const char*>(data), size), reply);
  if (!st.ok() && st.error().message.empty()) {
    std::fprintf(stderr, "an error text goes with every refusal\n");
    std::abort();
  }
  return 0;
}
