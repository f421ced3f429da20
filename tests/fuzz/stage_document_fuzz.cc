// libFuzzer harness of the stage information document that stage steps and
// override scripts are handed: any text is read or refused, and the
// document written from what was read reads back to the same document.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "buildV2/stage_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto info = buildV2::DecodeStageInfo(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!info.ok()) return 0;
  // What was read is JSON, so UTF-8: it always encodes.
  std::string doc = buildV2::EncodeStageInfo(*info).value();
  auto back = buildV2::DecodeStageInfo(doc);
  if (!back.ok() || buildV2::EncodeStageInfo(*back).value() != doc) {
    std::fprintf(stderr, "the written document does not read back:\n%s\n", doc.c_str());
    std::abort();
  }
  return 0;
}
