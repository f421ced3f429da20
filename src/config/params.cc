/*
 * Gathers project settings from the directories between the filesystem root and the working
 * directory into one shared registry, and answers where a setting came from. InitParamConfig lists
 * the directories, picks one file in each, checks its owner and mode, and parses it by extension.
 * The parsed maps are held back until the whole walk has succeeded, then go into the registry from
 * the root downwards. A second table, filled during the walk, remembers the file behind each
 * top-level key. ParamFromOutside reads that table and the registry, so it depends on
 * InitParamConfig having run first.
 */
#include "config/params.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fatal/fatal.h"
#include "platform/format.h"
#include "platform/read_file.h"
#include "platform/utf8.h"
#include "quenlo/readers.h"

namespace config {

namespace {

const char* kBaseName = ".corbelix-config";

// Every directory from the root down to dir.
std::vector<std::string> rootToDir(const std::filesystem::path& dir) {
  // Collected from dir upwards and reversed at the end: /work/app gives /, /work, /work/app. The
  // parent of the root is the root itself, which ends the loop; a relative path ends it with an
  // empty parent.
  std::vector<std::string> dirs;
  std::filesystem::path p = dir;
  while (true) {
    dirs.push_back(p.string());
    std::filesystem::path parent = p.parent_path();
    if (parent == p || parent.empty()) break;
    p = parent;
  }
  return {dirs.rbegin(), dirs.rend()};
}

// The directory's settings file, by the order of the extensions; empty when
// it has none.
std::string searchInPath(const std::string& dir, std::string* ext) {
  // The first extension that matches wins, so a directory holding settings files in two formats
  // contributes just one of them.
  for (const auto& e : quenlo::SupportedExts) {
    std::string candidate = (std::filesystem::path(dir) / (std::string(kBaseName) + "." + e)).string();
    struct stat st;
    // stat follows symbolic links, so a link to a file counts, while a directory of that name is
    // passed over.
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      *ext = e;
      return candidate;
    }
  }
  return {};
}

// Why a settings file may not be trusted, or empty.
std::string untrusted(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return {};
  // The effective user is compared, so a run as root ignores a file owned by an ordinary user.
  if (st.st_uid != ::geteuid()) return "it is not owned by you";
  // Mode 0644 passes; 0664 is refused for its group write bit.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "group or others can write it";
  return {};
}

// The settings file that gave each top-level key, by its lower-case name.
std::map<std::string, std::string>& settingOrigins() {
  // InitParamConfig fills this one map and ParamFromOutside reads it; both lower-case the key
  // first, so the spelling in the file does not matter.
  static std::map<std::string, std::string> m;
  return m;
}

// Appends to out depth first. Numbers and booleans add nothing: a map with key a holding the list
// [x, 1] yields "a" and "x".
void collectTexts(const quenlo::Value& v, std::vector<std::string>& out) {
  switch (v.kind()) {
    case quenlo::Value::Kind::String:
    case quenlo::Value::Kind::Time: out.push_back(v.AsString()); break;
    case quenlo::Value::Kind::List:
      for (const auto& e : v.AsList()) collectTexts(e, out);
      break;
    case quenlo::Value::Kind::Map:
      for (const auto& [k, e] : v.AsMap()) {
        out.push_back(k);
        collectTexts(e, out);
      }
      break;
    default: break;
  }
}

// The properties keys walked into nested maps, as the registry does.
quenlo::Value::Map propertiesMap(const quenlo::PropertiesDoc& doc) {
  quenlo::Value::Map out;
  for (const auto& [key, value] : doc) {
    std::vector<std::string> path;
    size_t start = 0;
    while (true) {
      size_t dot = key.find('.', start);
      // The key a.b.c becomes the path a, b, c; a key without a dot is a path of one step.
      path.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    quenlo::Value::Map* m = &out;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      quenlo::Value& slot = (*m)[path[i]];
      // A plain value in the way of a deeper key is replaced by a map: after a=1, the key a.b=2
      // leaves a holding just b.
      if (!slot.IsMap()) slot = quenlo::Value(quenlo::Value::Map{});
      m = &slot.AsMap();
    }
    (*m)[path.back()] = quenlo::Value(value);
  }
  return out;
}

platform::Result<quenlo::Value::Map> parseFile(const std::string& file, const std::string& ext) {
  auto bytes = platform::ReadRegularFile(file, platform::kSettingsFileLimit);
  if (!bytes.ok()) return platform::Error{bytes.error().message, ""};
  const std::string& text = *bytes;
  // Starting from an empty map means an extension that no branch handles gives no settings rather
  // than an error.
  platform::Result<quenlo::Value::Map> parsed = quenlo::Value::Map{};
  if (ext == "yaml" || ext == "yml") parsed = quenlo::parseYAML(text);
  else if (ext == "json") parsed = quenlo::parseJSON(text);
  else if (ext == "toml") parsed = quenlo::parseTOML(text);
  else if (ext == "hcl") parsed = quenlo::parseHCL(text);
  else if (ext == "dotenv" || ext == "env") parsed = quenlo::parseDotenv(text);
  else if (ext == "ini") parsed = quenlo::parseINI(text);
  else if (ext == "properties" || ext == "props" || ext == "prop") {
    // This parser gives flat dotted keys, so they are nested here to match the shape of the other
    // formats.
    auto doc = quenlo::parseProperties(text);
    if (!doc.ok()) parsed = doc.error();
    else parsed = propertiesMap(*doc);
  }
  if (!parsed.ok()) return platform::Error{quenlo::ConfigParseError{parsed.error().message}.Error(), ""};
  return parsed;
}

}  // namespace

quenlo::Quenlo& ParamConfig() {
  static std::unique_ptr<quenlo::Quenlo> r = quenlo::New();
  return *r;
}

void InitParamConfig() {
  quenlo::Quenlo& p = ParamConfig();
  p.SetConfigName(kBaseName);
  // With the error code overload a deleted working directory is reported below instead of
  // throwing.
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    std::string msg = platform::Sprintf("Failed to get current working directory: %s\n", ec.message());
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    fatal::Exit(1);
  }
  std::vector<std::string> dirs = rootToDir(cwd);
  for (const auto& d : dirs) p.AddConfigPath(d);
  p.SetEnvPrefix("CORBELIX");
  p.AutomaticEnv();
  // Makes the key non-interactive read from CORBELIX_NON_INTERACTIVE, the same mapping
  // ParamFromOutside does by hand.
  p.SetEnvKeyReplacer(quenlo::NewStringReplacer({{"-", "_"}}));

  // The registry's own reading parses every file in the format of the
  // first; we read each in its own format, skip untrusted files, and keep
  // the merged result in the registry's defaults layer, which sits where the
  // files would (below the environment, above the flags' defaults) and which
  // nothing else sets on this registry.
  std::vector<quenlo::Value::Map> files;
  // The order from root to working directory matters twice: later files overwrite earlier ones
  // both in the origins table and in the registry.
  for (const auto& d : dirs) {
    std::string ext;
    std::string file = searchInPath(d, &ext);
    if (file.empty()) continue;
    std::string why = untrusted(file);
    if (!why.empty()) {
      std::string msg = platform::Sprintf("Warning: ignoring project settings file %s: %s\n", file, why);
      std::fwrite(msg.data(), 1, msg.size(), stderr);
      continue;
    }
    auto parsed = parseFile(file, ext);
    if (!parsed.ok()) {
      std::string msg = "Error reading config:  " + parsed.error().message + "\n";
      std::fwrite(msg.data(), 1, msg.size(), stdout);
      // Leaves before the loop that sets the defaults, so one broken file also drops the values of
      // the files already parsed.
      return;
    }
    // Must come before the move below, which empties the parsed map.
    for (const auto& [k, v] : parsed.value()) settingOrigins()[platform::LowerUtf8(k)] = file;
    files.push_back(std::move(parsed.value()));
  }
  // Nearer files come later and replace top-level entries whole.
  for (const auto& m : files)
    for (const auto& [k, v] : m) p.SetDefault(k, v);
}

std::optional<OutsideValue> ParamFromOutside(const std::string& key) {
  std::string name = "CORBELIX_" + key;
  // The key stack-name is looked up as CORBELIX_STACK_NAME. The cast to unsigned char is needed
  // because toupper is undefined for negative values.
  for (char& c : name) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A variable set to the empty text counts as unset, and the lookup goes on to the settings
  // files.
  if (const char* env = std::getenv(name.c_str()); env && *env)
    return OutsideValue{"Environment variable " + name, {env}};
  auto origin = settingOrigins().find(platform::LowerUtf8(key));
  if (origin == settingOrigins().end()) return std::nullopt;
  OutsideValue out{"Setting " + key + " in " + origin->second, {}};
  collectTexts(ParamConfig().Get(key), out.texts);
  return out;
}

platform::Error RequiredParameter(const std::string& name) {
  return {platform::Sprintf("The required flag '%s' was not provided", name), ""};
}

platform::Error DisallowedParameter(const std::string& name, const std::string& other) {
  return {platform::Sprintf("The flag '%s' cannot be used with '%s'", name, other), ""};
}

bool InteractiveMode() { return !ParamConfig().GetBool("non-interactive"); }

}  // namespace config
