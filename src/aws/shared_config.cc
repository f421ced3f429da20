/*
 * Locates, parses and merges the shared config and credentials files. Load resolves both paths and
 * parses each file into sections kept in file order, and the lookups by name then work on those
 * parsed sections without reading the disk again. A profile is built in layers: matching config
 * sections in order, then the credentials section on top, each filled in from its own file's
 * DEFAULT section.
 */
#include "aws/shared_config.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/read_file.h"

namespace aws {

namespace {

// The casts to unsigned char matter, as isspace is undefined for a negative char, which bytes of
// UTF-8 text can be.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// A missing key and a key with an empty value both give an empty string.
std::string IniSection::Get(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

// The pointer refers into the sections vector, so adding a section may invalidate it.
const IniSection* IniFile::Find(const std::string& name) const {
  auto it = index.find(name);
  return it == index.end() ? nullptr : &sections[it->second];
}

platform::Result<IniFile> ParseIni(std::string_view text) {
  IniFile file;
  // DEFAULT takes slot 0 up front, so keys that come before any header land in it.
  file.sections.push_back(IniSection{"DEFAULT", {}});
  file.index.emplace("DEFAULT", 0);
  std::size_t current = 0;
  std::string lastKey;
  bool lastEmpty = false;
  // As Python's configparser (botocore's reader) counts it: a line is a
  // continuation only when it is indented deeper than the key or header
  // line before it, so keys indented under their header are keys. Blank
  // lines inside a value are kept once more text follows.
  std::size_t keyIndent = 0;
  std::size_t blankLines = 0;
  std::istringstream in{std::string(text)};
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    // Left in place, the byte order mark would hide the "[" of a header on the first line.
    if (lineNo == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);
    std::string line = trim(raw);
    if (line.empty()) {
      ++blankLines;
      continue;
    }
    // Comment lines leave the blank count and key indent alone, so a value may continue after one.
    // A "#" later in a line stays part of the value.
    if (line[0] == '#' || line[0] == ';') continue;
    std::size_t indent = 0;
    while (indent < raw.size() && std::isspace(static_cast<unsigned char>(raw[indent]))) ++indent;
    // "k = a" followed by an indented "b" gives "a\nb", and with one blank line between them
    // "a\n\nb". Under an empty "s3 =", an indented "x = 1" is dropped and s3 stays empty.
    if (!lastKey.empty() && indent > keyIndent) {
      // A sub-setting under an empty key, else a continuation line.
      if (!lastEmpty) file.sections[current].values[lastKey] += std::string(blankLines + 1, '\n') + line;
      blankLines = 0;
      continue;
    }
    blankLines = 0;
    keyIndent = indent;
    if (line[0] == '[') {
      // The last bracket closes the header, and text after it is ignored.
      auto close = line.rfind(']');
      if (close == 0 || close == std::string::npos)
        return platform::Error{"unclosed section header on line " + std::to_string(lineNo), "ParseError"};
      // Kept as written: "[ default ]" is not "[default]".
      std::string name = line.substr(1, close - 1);
      // A header seen before adds to its section.
      auto [at, added] = file.index.emplace(name, file.sections.size());
      // The index entry just made already holds this position, so the push must come before
      // anything else grows the vector.
      if (added) file.sections.push_back(IniSection{name, {}});
      current = at->second;
      // With no last key, an indented line right after a header starts a key and is not taken for
      // a continuation.
      lastKey.clear();
      continue;
    }
    // The first delimiter splits the line, so "a = b:c=d" has the value "b:c=d". Keys are stored
    // in lower case, and a repeated key in a section replaces the earlier value.
    auto eq = line.find_first_of("=:");
    if (eq == std::string::npos)
      return platform::Error{"key-value delimiter not found on line " + std::to_string(lineNo), "ParseError"};
    lastKey = lower(trim(line.substr(0, eq)));
    std::string value = trim(line.substr(eq + 1));
    lastEmpty = value.empty();
    file.sections[current].values[lastKey] = value;
  }
  return file;
}

platform::Result<IniFile> ReadIniFile(const std::string& path) {
  // A missing file gets its own code because Load tolerates only that; other failures fall through
  // to the read and come back as ReadError.
  if (::access(path.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR))
    return platform::Error{"open " + path + ": no such file or directory", "NotFound"};
  auto text = platform::ReadRegularFile(path, platform::kSettingsFileLimit);
  if (!text.ok()) return platform::Error{text.error().message, "ReadError"};
  return ParseIni(*text);
}

// An empty HOME counts as unset here, unlike in ExpandFilePath. The result is empty when the
// password entry gives no directory either.
std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  struct passwd pw, *result = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir) return result->pw_dir;
  return {};
}

std::string ExpandFilePath(const std::string& path) {
  // Python's os.path.expandvars: $NAME or ${NAME} of a set variable (NAME
  // of ASCII letters, digits and "_"); anything else stays as written.
  std::string vars;
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] != '$') {
      vars += path[i++];
      continue;
    }
    std::size_t end = i + 1;
    std::string name;
    if (end < path.size() && path[end] == '{') {
      std::size_t close = path.find('}', end + 1);
      if (close == std::string::npos) {
        // With no closing brace only the "$" is copied and scanning resumes after it, so "${A$B"
        // with B set to "x" becomes "${Ax".
        vars += path[i++];
        continue;
      }
      name = path.substr(end + 1, close - end - 1);
      end = close + 1;
    } else {
      while (end < path.size() &&
             (std::isalnum(static_cast<unsigned char>(path[end])) || path[end] == '_'))
        ++end;
      name = path.substr(i + 1, end - i - 1);
    }
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (!value) {
      vars += path.substr(i, end - i);
    } else {
      // The inserted value is not scanned for further variables, but a "~" it puts at the very
      // front is still expanded below.
      vars += value;
    }
    i = end;
  }
  // Then os.path.expanduser: "~" is HOME when it is set (empty or not),
  // else the password entry's home; "~name" that user's.
  if (vars.empty() || vars[0] != '~') return vars;
  std::size_t slash = vars.find('/', 1);
  if (slash == std::string::npos) slash = vars.size();
  std::string home;
  struct passwd pw, *result = nullptr;
  char buf[4096];
  // A slash position of 1 means a bare "~" or "~/...", with no user name between.
  if (slash == 1) {
    if (const char* h = std::getenv("HOME")) home = h;
    else if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir) home = result->pw_dir;
    else return vars;
  } else {
    std::string user = vars.substr(1, slash - 1);
    if (getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &result) != 0 || !result || !result->pw_dir) return vars;
    home = result->pw_dir;
  }
  while (!home.empty() && home.back() == '/') home.pop_back();
  std::string out = home + vars.substr(slash);
  // Trailing slashes were stripped from home to avoid "//", so HOME "/" became empty; a bare "~"
  // then needs "/" restored.
  return out.empty() ? "/" : out;
}

std::string ConfigFilePath() {
  if (const char* p = std::getenv("AWS_CONFIG_FILE"); p && *p) return ExpandFilePath(p);
  return HomeDir() + "/.aws/config";
}

std::string CredentialsFilePath() {
  if (const char* p = std::getenv("AWS_SHARED_CREDENTIALS_FILE"); p && *p) return ExpandFilePath(p);
  return HomeDir() + "/.aws/credentials";
}

// A missing file leaves its IniFile empty and is no error. Any other failure stops the load,
// config being tried first.
platform::Result<SharedFiles> SharedFiles::Load() {
  SharedFiles files;
  auto load = [](const std::string& path, IniFile& into) -> platform::Status {
    auto f = ReadIniFile(path);
    if (f) {
      into = std::move(f.value());
      return {};
    }
    if (f.error().code == "NotFound") return {};
    return platform::Error{"SharedConfigLoadError: failed to load " + path + ": " + f.error().message,
                           "SharedConfigLoadError"};
  };
  if (auto s = load(ConfigFilePath(), files.config); !s) return s.error();
  if (auto s = load(CredentialsFilePath(), files.credentials); !s) return s.error();
  return files;
}

namespace {

// The words of a header as a POSIX shell splits them: blanks separate,
// quotes group, a backslash escapes. None when a quote is left open.
std::optional<std::vector<std::string>> shellWords(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty, so that a quoted empty string still counts as a word.
  bool inWord = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      // A backslash with nothing after it is refused like an open quote.
      if (++i == s.size()) return std::nullopt;
      word += s[i];
    } else if (c == '\'' || c == '"') {
      size_t close = i + 1;
      for (; close < s.size() && s[close] != c; ++close) {
        // Inside double quotes a backslash escapes only a double quote or another backslash;
        // inside single quotes it is an ordinary character.
        if (c == '"' && s[close] == '\\' && close + 1 < s.size() && (s[close + 1] == '"' || s[close + 1] == '\\'))
          ++close;
        word += s[close];
      }
      if (close == s.size()) return std::nullopt;
      // Leaves i on the closing quote without ending the word, so a"b"c reads as abc.
      i = close;
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

// The values of a section with the file's [DEFAULT] values under them.
std::map<std::string, std::string> withDefaults(const IniFile& file, const IniSection& section) {
  std::map<std::string, std::string> values = section.values;
  // emplace does not overwrite, so the section's own values win over the defaults.
  if (const IniSection* d = file.Find("DEFAULT"))
    for (const auto& [key, value] : d->values) values.emplace(key, value);
  return values;
}

// The sections of a file named `kind NAME` (or `default` for the default
// profile), merged in their order: later keys win.
std::optional<std::map<std::string, std::string>> namedSection(const IniFile& file, std::string_view kind,
                                                                const std::string& name) {
  // Stays empty when no section matches, which callers can tell from a matching section without
  // keys.
  std::optional<std::map<std::string, std::string>> merged;
  for (const IniSection& section : file.sections) {
    if (section.name == "DEFAULT") continue;
    // The default profile may be written [default] or [profile default], and both are merged. A
    // header SectionName cannot read never equals a name, so it is skipped.
    if (kind == "profile" && section.name == "default" ? name != "default"
                                                        : SectionName(section.name, kind) != name)
      continue;
    if (!merged) merged.emplace();
    // Defaults are folded in per section, so a later section's defaults also replace values from
    // an earlier one.
    for (auto& [key, value] : withDefaults(file, section)) (*merged)[key] = value;
  }
  return merged;
}

}  // namespace

std::optional<std::string> SectionName(std::string_view header, std::string_view kind) {
  if (header.substr(0, kind.size()) != kind) return std::nullopt;
  auto words = shellWords(header);
  // Exactly two words are required: profile "my dev" gives my dev, while the unquoted form has
  // three words and gives none.
  if (!words || words->size() != 2) return std::nullopt;
  return (*words)[1];
}

std::optional<std::map<std::string, std::string>> SharedFiles::Profile(const std::string& name) const {
  auto merged = namedSection(config, "profile", name);
  // Credentials sections carry the bare profile name, with no "profile" word. Either file alone is
  // enough to define a profile, and values from credentials replace those from config.
  if (const IniSection* k = credentials.Find(name); k && name != "DEFAULT") {
    if (!merged) merged.emplace();
    for (auto& [key, value] : withDefaults(credentials, *k)) (*merged)[key] = value;
  }
  return merged;
}

std::optional<std::map<std::string, std::string>> SharedFiles::SsoSession(const std::string& name) const {
  // Only the config file is searched for these sections.
  return namedSection(config, "sso-session", name);
}

}  // namespace aws
