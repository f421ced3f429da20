// libFuzzer harness of the line-based settings readers: the first byte picks
// the INI, properties or dotenv reader of the settings files, or the reader
// of the shared AWS files (~/.aws/config, ~/.aws/credentials) with the
// profile names of its headers; any text is read or refused.
#include <cstdint>
#include <string_view>

#include "aws/shared_config.h"
#include "quenlo/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: quenlo::parseINI(text); break;
    case 1: quenlo::parseProperties(text); break;
    case 2: quenlo::parseDotenv(text); break;
    case 3:
      if (auto f = aws::ParseIni(text))
        for (const auto& section : f->sections) aws::SectionName(section.name, "profile");
      break;
  }
  return 0;
}
