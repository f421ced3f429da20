// WriteTemplate: the document rendered in memory as JSON or YAML, then put
// in place with one rename.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "fatal/fatal.h"
#include "platform/atomic_file.h"
#include "platform/format.h"
#include "yaml/internal.h"
#include "yaml/template.h"
#include "yamlcore/yaml.h"

namespace yaml {

namespace {

std::string extension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return "";
  return path.substr(dot);
}

// 0666 less the file-creation mask, or the mode of the file being replaced.
int fileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<int>(st.st_mode & 07777);
  int mask = -1;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
      break;
    }
  }
  if (mask < 0) {
    mask = static_cast<int>(::umask(022));
    ::umask(static_cast<mode_t>(mask));
  }
  return 0666 & ~mask;
}

// A template reached through a symbolic link is replaced where the link
// points, so the link stays; a link to a missing file creates that file.
std::string target(const std::string& path) {
  std::string cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    if (char* resolved = ::realpath(cur.c_str(), nullptr)) {
      std::string out(resolved);
      std::free(resolved);
      return out;
    }
    char buf[4096];
    ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return cur;
    std::string link(buf, static_cast<size_t>(n));
    size_t slash = cur.rfind('/');
    if (link[0] != '/' && slash != std::string::npos) link = cur.substr(0, slash + 1) + link;
    cur = link;
  }
  return cur;
}

template <typename... A>
[[noreturn]] void failWrite(std::string_view format, const A&... args) {
  std::fputs(platform::Sprintf(format, args...).c_str(), stderr);
  fatal::Exit(1);
}

platform::Result<std::string> renderYAML(const std::function<platform::Status(yamlcore::Encoder&)>& encode) {
  std::string text;
  stringWriter w(text);
  yamlcore::Encoder enc = yamlcore::NewEncoder(w);
  enc.SetIndent(2);
  platform::Status st = encode(enc);
  // The document is out once encoded; a failure of closing is ignored.
  (void)enc.Close();
  if (!st.ok()) return st.error();
  return text;
}

void writeJSONTemplate(const platform::Result<std::string>& text, const std::string& filepath) {
  if (!text) failWrite("Failed to marshal json data: %s\n", text.error().message);
  std::string to = target(filepath);
  if (auto st = platform::WriteFileAtomic(to, *text, fileMode(to)); !st.ok())
    failWrite("Failed to create json file at '%s': %s\n", filepath, st.error().message);
}

void writeYamlTemplate(const platform::Result<std::string>& text, const std::string& filepath) {
  if (!text) failWrite("Failed to marshal yaml data: %s\n", text.error().message);
  std::string to = target(filepath);
  if (auto st = platform::WriteFileAtomic(to, *text, fileMode(to)); !st.ok())
    failWrite("Failed to create yaml file at '%s': %s\n", filepath, st.error().message);
}

}  // namespace

void WriteTemplate(const Document& data, const std::string& filepath) {
  if (extension(filepath) == ".json")
    writeJSONTemplate(renderJSON(data), filepath);
  else
    writeYamlTemplate(renderYAML([&data](yamlcore::Encoder& e) { return e.Encode(data); }), filepath);
}

void writeTemplate(const std::string& filepath, const std::function<platform::Status(yamlcore::Encoder&)>& encode) {
  auto yamlText = renderYAML(encode);
  if (extension(filepath) != ".json") {
    writeYamlTemplate(yamlText, filepath);
    return;
  }
  // A record reaches JSON through its YAML form.
  if (!yamlText) writeJSONTemplate(yamlText.error(), filepath);
  Document doc;
  if (auto st = yamlcore::Unmarshal(*yamlText, &doc); !st.ok()) writeJSONTemplate(st.error(), filepath);
  writeJSONTemplate(renderJSON(doc), filepath);
}

}  // namespace yaml
