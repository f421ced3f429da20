// An environment's parameters document, read and written with its version.
#pragma once

#include <string>

#include "platform/result.h"

namespace corbelixApi {

struct EnvironmentsConfigGetParams {
  std::string Name;
  std::string Owner;
};

struct EnvironmentsConfigGetResult {
  std::string Config;          // the document as JSON, re-indented
  std::string CurrentVersion;  // as the service reported it, or empty
};

struct EnvironmentsConfigPutParams {
  std::string Name;
  std::string Owner;
  std::string Config;           // sent unchanged
  std::string ExpectedVersion;  // the version the caller read, or empty
};

// GET /environments/<Owner>/<Name>/config.
EnvironmentsConfigGetResult EnvironmentsConfigGet(const EnvironmentsConfigGetParams& params);
// PUT /environments/<Owner>/<Name>/config; a refused write ends the process.
void EnvironmentsConfigPut(const EnvironmentsConfigPutParams& params);
// The same write, handing a refusal back as the whole message to print.
platform::Status TryEnvironmentsConfigPut(const EnvironmentsConfigPutParams& params);

}  // namespace corbelixApi
