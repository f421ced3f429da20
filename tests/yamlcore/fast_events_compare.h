// The fast event source and the parser side by side: each one's events as
// text, for the differential tests and the fuzz target.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "yamlcore/decode_events.h"
#include "yamlcore/fast_events.h"
#include "yamlcore/yaml.h"
#include "yamlcore/yamlh.h"

namespace fastcompare {

using namespace yamlcore;

// What a node takes of an event; marks only for the events that start one.
inline std::string describe(const yaml_event_t& e) {
  std::ostringstream o;
  const bool node = e.typ == yaml_SCALAR_EVENT || e.typ == yaml_SEQUENCE_START_EVENT ||
                    e.typ == yaml_MAPPING_START_EVENT || e.typ == yaml_ALIAS_EVENT;
  if (!node) return String(e.typ);
  o << String(e.typ) << " style=" << int(e.style) << " implicit=" << e.implicit << "/" << e.quoted_implicit;
  if (!e.tag.empty()) o << " tag=" << e.tag;
  if (!e.anchor.empty()) o << " anchor=" << e.anchor;
  if (e.typ == yaml_SCALAR_EVENT) o << " value=[" << e.value << "]";
  if (e.typ == yaml_SCALAR_EVENT || e.typ == yaml_SEQUENCE_START_EVENT || e.typ == yaml_MAPPING_START_EVENT)
    o << " at " << e.start_mark.line << ":" << e.start_mark.column;
  return o.str();
}

// The parser's events to the stream's end; none when it fails.
inline std::optional<std::vector<std::string>> parserEvents(const std::string& in) {
  yaml_parser_t p;
  yaml_parser_initialize(p);
  yaml_parser_set_input_string(p, in.empty() ? std::string_view("\n") : std::string_view(in));
  std::vector<std::string> out;
  yaml_event_t e;
  for (;;) {
    if (!yaml_parser_parse(p, e) || p.error != yaml_NO_ERROR) return std::nullopt;
    if (e.typ == yaml_NO_EVENT) return std::nullopt;
    if (e.typ != yaml_STREAM_START_EVENT) out.push_back(describe(e));
    if (e.typ == yaml_STREAM_END_EVENT) return out;
  }
}

// The fast source's events to the stream's end; none when it declines.
inline std::optional<std::vector<std::string>> fastEventsOf(const std::string& in) {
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

// The same through the texts a lean reader takes (the event then carries
// none of its own).
inline std::optional<std::vector<std::string>> leanEventsOf(const std::string& in) {
  try {
    fastEvents f(in);
    f.SetLean();
    f.init();
    std::vector<std::string> out;
    for (;;) {
      yaml_event_type_t t = f.peek();
      yaml_event_t e = f.event;
      e.tag = f.TagText();
      e.anchor = f.AnchorText();
      e.value = f.ValueText();
      out.push_back(describe(e));
      f.expect(t);
      if (t == yaml_STREAM_END_EVENT) return out;
    }
  } catch (const notSimple&) {
    return std::nullopt;
  }
}

// What is wrong with the reason the events gave for declining, judged by
// the node tree; null when it holds. Failing text must fail the tree, and
// no document must leave the tree nothing to decode.
inline const char* wrongDecline(const std::string& in, const Events& e) {
  if (e.has_value() || e.declined == Declined::kNeedsTree) return nullptr;
  Node n;
  Value tree;
  const bool treeFails = !Unmarshal(in, &n).ok() || (n.Kind != 0 && !n.Decode(&tree).ok());
  switch (e.declined) {
    case Declined::kInvalid: return treeFails ? nullptr : "declined as invalid what the tree decodes";
    case Declined::kNoDocument:
      return n.Kind == 0 || (!treeFails && tree.IsNull()) ? nullptr : "declined as empty what the tree decodes";
    default: return "declined without a reason";
  }
}

}  // namespace fastcompare
