// Failures of the YAML library.
//
// Inside a call, the composer, resolver, decoder and encoder end the call at
// the first failure they cannot go on from by raising a yamlError; the
// entry points catch it through handleErr and return its error. Values that
// do not fit their typed targets are collected into one TypeError instead.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/format.h"
#include "platform/result.h"

namespace yamlcore {

// The carrier of a library failure while a call is running.
struct yamlError {
  platform::Error err;
};

// Ends the running call with "yaml: " and the formatted message.
template <typename... Args>
[[noreturn]] void failf(std::string_view format, const Args&... args) {
  throw yamlError{platform::Error{"yaml: " + platform::Sprintf(format, args...), {}}};
}

// Ends the running call with the error unchanged.
[[noreturn]] void fail(platform::Error err);

// The code that marks a returned TypeError in a platform::Error.
inline constexpr const char* kTypeErrorCode = "yaml.TypeError";

// The messages that a decode collected for values it could not store.
struct TypeError {
  std::vector<std::string> Errors;

  // "yaml: unmarshal errors:\n  " and the messages joined by "\n  ".
  std::string Error() const;
  // The error as library calls and hooks return it.
  platform::Status AsStatus() const;
  // The TypeError a returned error carries, if it is one.
  static std::optional<TypeError> From(const platform::Error& err);
  static std::optional<TypeError> From(const platform::Status& st);
};

// Runs the body of an entry point: a raised yamlError becomes the returned
// error. Any other exception is a defect and ends the program, since the
// entry points are noexcept.
template <typename F>
platform::Status handleErr(F&& body) noexcept {
  try {
    return body();
  } catch (yamlError& e) {
    return platform::Status(std::move(e.err));
  }
}

}  // namespace yamlcore
