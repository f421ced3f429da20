// libFuzzer harness of the fast event source against the parser: for any
// input the fast source either declines or gives the parser's events (type,
// tag, value, style, anchor, implicit flags, and the start of each node), and
// the event decoder the same value either way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "yamlcore/decode_events.h"
#include "yamlcore/fast_events.h"
#include "yamlcore/yamlh.h"

namespace {

using namespace yamlcore;

std::string describe(const yaml_event_t& e) {
  std::string s = String(e.typ);
  if (e.typ != yaml_SCALAR_EVENT && e.typ != yaml_SEQUENCE_START_EVENT && e.typ != yaml_MAPPING_START_EVENT &&
      e.typ != yaml_ALIAS_EVENT)
    return s;
  s += " " + std::to_string(e.style) + " " + std::to_string(e.implicit) + std::to_string(e.quoted_implicit);
  s += " <" + e.tag + "> &" + e.anchor + " [" + e.value + "] ";
  s += std::to_string(e.start_mark.line) + ":" + std::to_string(e.start_mark.column);
  return s;
}

std::optional<std::vector<std::string>> parserEvents(const std::string& in) {
  yaml_parser_t p;
  yaml_parser_initialize(p);
  yaml_parser_set_input_string(p, in.empty() ? std::string_view("\n") : std::string_view(in));
  std::vector<std::string> out;
  yaml_event_t e;
  for (;;) {
    if (!yaml_parser_parse(p, e) || p.error != yaml_NO_ERROR || e.typ == yaml_NO_EVENT) return std::nullopt;
    if (e.typ != yaml_STREAM_START_EVENT) out.push_back(describe(e));
    if (e.typ == yaml_STREAM_END_EVENT) return out;
  }
}

std::optional<std::vector<std::string>> fastEventsOf(const std::string& in) {
  try {
    fastEvents f(in);
    f.init();
    std::vector<std::string> out;
    for (;;) {
      yaml_event_type_t t = f.peek();
      out.push_back(describe(f.event));
      f.expect(t);
      if (t == yaml_STREAM_END_EVENT) return out;
    }
  } catch (const notSimple&) {
    return std::nullopt;
  }
}

[[noreturn]] void failWith(const char* what, const std::string& in) {
  std::fprintf(stderr, "%s for:\n%s\n", what, in.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  if (std::optional<std::vector<std::string>> fast = fastEventsOf(in)) {
    std::optional<std::vector<std::string>> full = parserEvents(in);
    if (!full) failWith("the fast source took text the parser rejects", in);
    if (*fast != *full) {
      for (size_t i = 0; i < fast->size() || i < full->size(); ++i) {
        std::fprintf(stderr, "%s | %s\n", i < fast->size() ? (*fast)[i].c_str() : "-",
                     i < full->size() ? (*full)[i].c_str() : "-");
      }
      failWith("events differ", in);
    }
  }
  std::optional<Value> a = decodeEvents(in), b = decodeEventsFully(in);
  if (a.has_value() != b.has_value() || (a && !(*a == *b))) failWith("decodeEvents differs from the parser's way", in);
  return 0;
}
