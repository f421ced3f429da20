// libFuzzer harness of the update (latest-version) document: whatever the
// update server sends, the offer read from it has a version and a whole
// SHA-256 digest, or the document is refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/selfupdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto info = platform::ParseUpdateInfo(std::string(reinterpret_cast<const char*>(data), size));
  if (info.ok() && (info->Version.empty() || info->Sha256.size() != 32)) {
    std::fprintf(stderr, "accepted an offer without a version or a whole digest\n");
    std::abort();
  }
  return 0;
}
