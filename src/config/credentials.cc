#include "config/credentials.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <sstream>
#include <vector>

#include <toml++/toml.h>

#include "fatal/fatal.h"
#include "platform/atomic_file.h"
#include "platform/format.h"
#include "platform/read_file.h"
#include "platform/result.h"
#include "quenlo/quenlo.h"
#include "quenlo/readers.h"

namespace config {

namespace {

// The API client reads the credentials from any thread; Get may save (the
// migration), which takes the lock again.
std::recursive_mutex mu;
std::string configPath;
std::optional<Config> cached;

const fatal::Printer errorPrinter{31, 1};

// Writes the format in bold red (when colour is on) to the stream.
template <typename... A>
void errorText(FILE* f, std::string_view format, const A&... args) {
  fatal::WriteText(f, errorPrinter.Wrap(platform::Sprintf(format, args...)));
}

template <typename... A>
void plainError(std::string_view format, const A&... args) {
  std::string s = platform::Sprintf(format, args...);
  std::fwrite(s.data(), 1, s.size(), stderr);
}

std::string homeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw;
  passwd* out = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir) return out->pw_dir;
  return {};
}

// The file's text; a missing file gives the code "ENOENT".
platform::Result<std::string> readFile(const std::string& path) {
  return platform::ReadRegularFile(path, platform::kSettingsFileLimit);
}

platform::Result<toml::table> parseToml(const std::string& text, const std::string& path) {
  if (auto err = quenlo::TOMLNestingError(text)) return platform::Error{*err, ""};
  if (auto err = quenlo::TOMLCharacterError(text)) return platform::Error{*err, ""};
  try {
    return toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    std::ostringstream os;
    os << e.description() << " (line " << e.source().begin.line << ", column " << e.source().begin.column << ")";
    return platform::Error{os.str(), ""};
  }
}

// Reads the table "corbelix" into c; a key of the wrong type is an error.
platform::Status readCorbelix(const toml::table& doc, Config& c) {
  const toml::node* node = doc.get("corbelix");
  if (!node) return {};
  const toml::table* t = node->as_table();
  if (!t) return platform::Status::Fail("corbelix: expected a table");
  for (auto [name, field] : std::vector<std::pair<const char*, std::string*>>{{"key", &c.Corbelix.Key},
                                                                                {"secret", &c.Corbelix.Secret}}) {
    const toml::node* v = t->get(name);
    if (!v) continue;
    if (!v->is_string()) return platform::Status::Fail(platform::Sprintf("corbelix.%s: expected a string", name));
    *field = v->as_string()->get();
  }
  return {};
}

// TOML text is UTF-8: the first offset of a malformed sequence, or npos.
size_t invalidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return i;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += n;
  }
  return std::string::npos;
}

std::string tomlString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += platform::Sprintf("\\u%04x", static_cast<int>(c));
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string Path() {
  std::lock_guard<std::recursive_mutex> lock(mu);
  if (!configPath.empty()) return configPath;
  std::string home = homeDir();
  if (home.empty()) return ".corbelix.toml";
  return (std::filesystem::path(home) / ".corbelix.toml").string();
}

void SetPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  configPath = path;
}

platform::Result<std::string> Encode(const Config& c) {
  for (auto [name, value] : {std::pair<const char*, const std::string*>{"key", &c.Corbelix.Key},
                             std::pair<const char*, const std::string*>{"secret", &c.Corbelix.Secret}}) {
    size_t at = invalidUtf8(*value);
    if (at != std::string::npos)
      return platform::Error{platform::Sprintf("corbelix.%s: invalid UTF-8 at byte %d", name, at), ""};
  }
  return "[corbelix]\n  key = " + tomlString(c.Corbelix.Key) + "\n  secret = " + tomlString(c.Corbelix.Secret) +
         "\n";
}

std::optional<Config> migrateOldConfigToNew() {
  auto text = readFile(Path());
  if (!text.ok()) return std::nullopt;
  auto doc = parseToml(*text, Path());
  if (!doc.ok()) return std::nullopt;
  Config c;
  if (!readCorbelix(*doc, c).ok()) return std::nullopt;
  const toml::node* providers = doc->get("providers");
  if (!providers) return std::nullopt;
  const toml::table* t = providers->as_table();
  if (!t || t->empty()) return std::nullopt;
  // Every provider must be a table of texts, as the older record read them.
  for (const auto& [name, p] : *t) {
    const toml::table* pt = p.as_table();
    if (!pt) return std::nullopt;
    for (const char* field : {"type", "key", "secret", "region"}) {
      const toml::node* v = pt->get(field);
      if (v && !v->is_string()) return std::nullopt;
    }
  }
  return c;
}

void migrate() {
  if (auto c = migrateOldConfigToNew()) Save(*c);
}

Config Get() {
  std::lock_guard<std::recursive_mutex> lock(mu);
  std::string key = quenlo::GetString("corbelixKey");
  std::string secret = quenlo::GetString("corbelixSecret");
  if (key.empty() != secret.empty()) {
    errorText(fatal::ColourStderr(), "CORBELIX_KEY and CORBELIX_SECRET must both be provided if either is provided!\n");
    fatal::Exit(1);
  }
  if (!key.empty()) {
    Config c;
    c.Corbelix.Key = key;
    c.Corbelix.Secret = secret;
    cached = c;
    return c;
  }
  // The file is read, and migrated, once per process: the service client
  // asks for the record at every request, and reading the whole file each
  // time made a run's work grow with its requests times the file's size.
  if (cached) return *cached;
  migrate();
  if (cached) return *cached;
  cached = Config{};
  std::string path = Path();
  configPath = path;
  auto text = readFile(path);
  if (!text.ok()) {
    if (text.error().code == "ENOENT") return *cached;
    plainError("Error: Failed to read/parse Corbelix config file %s: %s\n", path, text.error().message);
    fatal::Exit(1);
  }
  auto doc = parseToml(*text, path);
  platform::Status st = doc.ok() ? readCorbelix(*doc, *cached) : platform::Status(doc.error());
  if (!st.ok()) {
    plainError("Error: Failed to read/parse Corbelix config file %s: %s\n", path, st.error().message);
    fatal::Exit(1);
  }
  return *cached;
}

void Save(const Config& c) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  std::string path = Path();
  auto text = Encode(c);
  if (!text.ok()) {
    plainError("Error: Failed to encode config: %s\n", text.error().message);
    fatal::Exit(1);
  }
  // Through a link, so that a settings file kept elsewhere stays the one used.
  platform::Status st = platform::ReplaceFile(path, *text, 0600);
  if (!st.ok()) {
    plainError("Error: Failed to save config to file %s: %s\n", path, st.error().message);
    fatal::Exit(1);
  }
  cached = c;
}

void ResetForTests() {
  std::lock_guard<std::recursive_mutex> lock(mu);
  configPath.clear();
  cached.reset();
}

}  // namespace config
