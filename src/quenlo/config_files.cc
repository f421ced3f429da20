// Finding, reading and merging settings files.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/format.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "quenlo/internal.h"
#include "quenlo/readers.h"

namespace quenlo {

const std::vector<std::string> SupportedExts = {"json", "toml", "yaml", "yml", "properties", "props",
                                                "prop", "hcl",  "dotenv", "env", "ini"};

std::string ConfigFileNotFoundError::Error() const {
  return platform::Sprintf("Config File %q Not Found in %q", name, locations);
}
std::string UnsupportedConfigError::Error() const { return platform::Sprintf("Unsupported Config Type %q", format); }
std::string ConfigParseError::Error() const { return platform::Sprintf("While parsing config: %s", err); }

bool IsConfigFileNotFoundError(const platform::Status& s) {
  return !s.ok() && s.error().code == ConfigFileNotFoundError::kCode;
}
bool IsUnsupportedConfigError(const platform::Status& s) {
  return !s.ok() && s.error().code == UnsupportedConfigError::kCode;
}
bool IsConfigParseError(const platform::Status& s) { return !s.ok() && s.error().code == ConfigParseError::kCode; }

namespace {

template <typename E>
platform::Error asError(const E& e) {
  return platform::Error{e.Error(), std::string(E::kCode)};
}

std::string userHomeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "";
}

std::string cleanPath(const std::string& p) { return platform::CleanPath(p); }

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return cleanPath(name);
  return cleanPath(dir + "/" + name);
}

std::string absPathify(std::string in) {
  if (in == "$HOME" || in.rfind("$HOME/", 0) == 0) in = userHomeDir() + in.substr(5);
  if (!in.empty() && in[0] == '$') {
    size_t slash = in.find('/');
    std::string name = in.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const char* val = std::getenv(name.c_str());
    in = std::string(val ? val : "") + (slash == std::string::npos ? "" : in.substr(slash));
  }
  if (!in.empty() && in[0] == '/') return cleanPath(in);
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > (1u << 20)) {
      std::string err = platform::Sprintf("getwd: %s", std::strerror(errno));
      logError("Couldn't discover absolute path");
      logError(err);
      return "";
    }
    buf.resize(buf.size() * 2);
  }
  return joinPath(buf.data(), in);
}

// A file that exists and is not a directory; any failure counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

platform::Result<std::string> readFile(const std::string& path) {
  auto bytes = platform::ReadRegularFile(path, platform::kSettingsFileLimit);
  if (!bytes.ok()) return platform::Error{bytes.error().message, "PathError"};
  return bytes;
}

bool stringInSlice(const std::string& s, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string extensionOf(const std::string& file) {
  size_t slash = file.find_last_of("/\\");
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos) return "";
  return base.substr(dot + 1);
}

// Properties keys walked as SetDefault walks its table.
Value::Map propertiesToMap(const PropertiesDoc& doc) {
  Value::Map out;
  for (const auto& [key, value] : doc) {
    auto path = splitKey(key, ".");
    mapForLastKey(out, path)[toLower(path.back())] = Value(value);
  }
  return out;
}

}  // namespace

void Quenlo::SetConfigName(std::string_view name) {
  if (name.empty()) return;
  configName_ = std::string(name);
  configFiles_.clear();
}

void Quenlo::SetConfigFile(std::string_view path) {
  if (path.empty()) return;
  configFiles_ = {std::string(path)};
}

void Quenlo::AddConfigPath(std::string_view dir) {
  if (dir.empty()) return;
  std::string abs = absPathify(std::string(dir));
  if (!stringInSlice(abs, configPaths_)) configPaths_.push_back(abs);
}

std::string Quenlo::searchInPath(const std::string& dir) const {
  for (const auto& ext : SupportedExts) {
    std::string candidate = joinPath(dir, configName_ + "." + ext);
    if (exists(candidate)) return candidate;
  }
  if (!configType_.empty()) {
    std::string candidate = joinPath(dir, configName_);
    if (exists(candidate)) return candidate;
  }
  return "";
}

platform::Result<std::vector<std::string>> Quenlo::findConfigFiles() const {
  std::vector<std::string> found;
  for (const auto& dir : configPaths_) {
    std::string file = searchInPath(dir);
    if (!file.empty()) found.push_back(file);
  }
  if (found.empty()) {
    std::string locations = "[";
    for (size_t i = 0; i < configPaths_.size(); ++i) {
      if (i > 0) locations += " ";
      locations += configPaths_[i];
    }
    locations += "]";
    return asError(ConfigFileNotFoundError{configName_, locations});
  }
  return found;
}

platform::Result<std::vector<std::string>> Quenlo::getConfigFiles() {
  if (!configFiles_.empty()) return configFiles_;
  auto found = findConfigFiles();
  if (found.ok()) configFiles_ = found.value();
  return found;
}

std::string Quenlo::getConfigType() {
  if (!configType_.empty()) return configType_;
  auto files = getConfigFiles();
  if (!files.ok() || files->empty()) return "";
  return extensionOf(files->front());
}

platform::Status Quenlo::ReadInConfig() {
  auto files = getConfigFiles();
  if (!files.ok()) return files.error();
  if (files->empty()) return {};
  std::string format = getConfigType();
  Value::Map combined;
  PropertiesDoc lastProperties;
  bool sawProperties = false;
  for (const auto& file : *files) {
    if (!stringInSlice(format, SupportedExts)) return asError(UnsupportedConfigError{format});
    auto bytes = readFile(file);
    if (!bytes.ok()) return bytes.error();
    std::string lower = toLower(format);
    platform::Result<Value::Map> parsed = Value::Map{};
    if (lower == "yaml" || lower == "yml") {
      parsed = parseYAML(*bytes);
    } else if (lower == "json") {
      parsed = parseJSON(*bytes);
    } else if (lower == "hcl") {
      parsed = parseHCL(*bytes);
    } else if (lower == "toml") {
      parsed = parseTOML(*bytes);
    } else if (lower == "dotenv" || lower == "env") {
      parsed = parseDotenv(*bytes);
    } else if (lower == "properties" || lower == "props" || lower == "prop") {
      auto doc = parseProperties(*bytes);
      if (doc.ok()) {
        parsed = propertiesToMap(*doc);
        lastProperties = std::move(doc.value());
        sawProperties = true;
      } else {
        parsed = doc.error();
      }
    } else if (lower == "ini") {
      parsed = parseINI(*bytes);
    }
    if (!parsed.ok()) return asError(ConfigParseError{parsed.error().message});
    insensitiviseMap(parsed.value());
    for (auto& [k, val] : parsed.value()) combined[k] = std::move(val);
  }
  config_ = std::move(combined);
  if (sawProperties) properties_ = std::move(lastProperties);
  return {};
}

}  // namespace quenlo
