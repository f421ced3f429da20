/*
 * Keeps one process-wide registry and forwards the other functions here to its methods of the same
 * name. It is built on the first call of v(), and the language ensures that concurrent first calls
 * build just one. Settings made through these functions are visible to code using v() directly.
 */
#include "quenlo/quenlo.h"

namespace quenlo {

Quenlo& v() {
  // Never destroyed, so it outlives every caller, static ones included.
  static Quenlo* registry = new Quenlo();
  return *registry;
}

void AddConfigPath(std::string_view dir) { v().AddConfigPath(dir); }
platform::Status BindEnv(const std::vector<std::string>& names) { return v().BindEnv(names); }
std::string GetString(std::string_view key) { return v().GetString(key); }
platform::Status ReadInConfig() { return v().ReadInConfig(); }
void SetConfigFile(std::string_view path) { v().SetConfigFile(path); }
void SetConfigName(std::string_view name) { v().SetConfigName(name); }
void SetDefault(std::string_view key, const Value& value) { v().SetDefault(key, value); }
void SetEnvPrefix(std::string_view prefix) { v().SetEnvPrefix(prefix); }

}  // namespace quenlo
