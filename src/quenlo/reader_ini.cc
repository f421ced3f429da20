/*
 * Reads INI text into a flat map of strings: the parser calls onEntry for each pair, which files
 * it in iniState as section.name.
 */
#include <ini.h>

#include <string>

#include "platform/format.h"
#include "quenlo/readers.h"

namespace quenlo {

namespace {

struct iniState {
  Value::Map out;
};

int onEntry(void* user, const char* section, const char* name, const char* value) {
  auto* st = static_cast<iniState*>(user);
  if (!name) return 1;  // a section header alone
  // Names before the first section go under DEFAULT.
  std::string sec = section && *section ? section : "DEFAULT";
  st->out[sec + "." + name] = Value(std::string(value ? value : ""));
  return 1;
}

}  // namespace

platform::Result<Value::Map> parseINI(std::string_view text) {
  iniState st;
  // ini_parse_string needs a terminating null, which a string_view does not promise.
  std::string copy(text);
  int rc = ini_parse_string(copy.c_str(), onEntry, &st);
  if (rc > 0) return platform::Result<Value::Map>::Fail(platform::Sprintf("ini: syntax error on line %d", rc));
  if (rc < 0) return platform::Result<Value::Map>::Fail("ini: cannot read the document");
  return std::move(st.out);
}

}  // namespace quenlo
