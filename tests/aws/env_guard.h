// Sets environment variables for one test and puts the old values back.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

class EnvGuard {
 public:
  void Set(const std::string& name, std::optional<std::string> value) {
    // Only the first Set of a name saves the old value; a second one would otherwise record the
    // test's own value as the original.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // An unset variable is kept apart from an empty one, so the destructor can unset it again.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (const auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};
