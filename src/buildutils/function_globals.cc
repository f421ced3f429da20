#include "buildutils/function_globals.h"

#include "yaml/paths.h"

namespace buildutils {

namespace {

yaml::Document valueUnder(const yaml::MapRef& m, std::string_view key) {
  if (!m) return yaml::Document();
  auto it = m->find(std::string(key));
  return it == m->end() ? yaml::Document() : it->second;
}

}  // namespace

yaml::Document FunctionProperty(const yaml::Document& tmpl, const yaml::MapRef& properties, std::string_view key) {
  yaml::Document own = valueUnder(properties, key);
  if (!own.IsNull()) return own;
  auto globals = yaml::GetMapMapping(tmpl, "Globals");
  if (!globals || !*globals) return yaml::Document();
  auto function = yaml::GetMapMapping(*globals, "Function");
  if (!function) return yaml::Document();
  return valueUnder(*function, key);
}

std::string FunctionText(const yaml::Document& tmpl, const yaml::MapRef& properties, std::string_view key) {
  yaml::Document v = FunctionProperty(tmpl, properties, key);
  return v.IsString() ? std::string(v.AsString()) : std::string();
}

}  // namespace buildutils
