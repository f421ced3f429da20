// The encoder's value path: generic values to events, with the string rule.
#include "yamlcore/encode.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "yamlcore/error.h"
#include "yamlcore/resolve.h"

namespace yamlcore {

encoder::encoder() {
  yaml_emitter_initialize(emitter);
  yaml_emitter_set_output_string(emitter, &out);
  yaml_emitter_set_unicode(emitter, true);
}

encoder::encoder(Writer* w) {
  yaml_emitter_initialize(emitter);
  yaml_emitter_set_output_writer(emitter, w);
  yaml_emitter_set_unicode(emitter, true);
}

void encoder::init() {
  if (doneInit) return;
  if (indent == 0) indent = 4;
  emitter.best_indent = indent;
  start(yaml_STREAM_START_EVENT);
  ev->encoding = yaml_UTF8_ENCODING;
  emit();
  doneInit = true;
}

void encoder::marshalDoc(std::string_view tag, const Type* t, const void* p) {
  init();
  const Node* n = nullptr;
  if (t->kind == TypeKind::Node) n = static_cast<const Node*>(p);
  if (t->kind == TypeKind::Ref && t->Elem()->kind == TypeKind::Node && !t->IsNil(p)) {
    n = static_cast<const Node*>(t->Deref(p));
  }
  if (n && n->Kind == DocumentNode) {
    node(*n, "");
    return;
  }
  // A node that holds no document (what text without one reads as) writes
  // none.
  if (n && n->Kind == 0) return;
  start(yaml_DOCUMENT_START_EVENT);
  ev->implicit = true;
  emit();
  marshal(tag, t, p);
  start(yaml_DOCUMENT_END_EVENT);
  ev->implicit = true;
  emit();
}

void encoder::finish() {
  emitter.open_ended = false;
  start(yaml_STREAM_END_EVENT);
  emit();
}

void encoder::destroy() { yaml_emitter_delete(emitter); }

yaml_event_t& encoder::start(yaml_event_type_t typ) {
  ev = &yaml_emitter_event_slot(emitter);
  ev->typ = typ;
  return *ev;
}

void encoder::emit() { must(yaml_emitter_emit_slot(emitter)); }

void encoder::must(bool ok) {
  if (ok) return;
  std::string msg = emitter.problem;
  if (msg.empty()) msg = "unknown problem generating YAML content";
  failf("%s", msg);
}

void encoder::marshal(std::string_view tag, const Value& in) {
  std::string stag = tag.empty() ? std::string() : shortTag(tag);
  switch (in.type()) {
    case Value::Type::Null:
      nilv();
      return;
    case Value::Type::Bool:
      boolv(stag, in.AsBool());
      return;
    case Value::Type::Int:
    case Value::Type::Uint:
    case Value::Type::Float:
      // Written as the source spelled it, which reads back as the same
      // number here and as the source did elsewhere.
      if (const std::string* spelling = in.Spelling(); spelling && stag.empty()) {
        emitScalar(*spelling, "", "", yaml_PLAIN_SCALAR_STYLE, "", "", "", "");
      } else if (in.IsInt()) {
        intv(stag, in.AsInt());
      } else if (in.IsUint()) {
        uintv(stag, in.AsUint());
      } else {
        floatv(stag, in.AsFloat(), 64);
      }
      return;
    case Value::Type::String:
      stringv(stag, in.AsString(), in.Plain());
      return;
    case Value::Type::Time:
      timev(stag, in.AsTime());
      return;
    case Value::Type::List:
      slicev(stag, in.AsList());
      return;
    case Value::Type::Map:
    case Value::Type::MapAny:
      mapv(stag, in);
      return;
  }
}

void encoder::nilv() { emitScalar("null", "", "", yaml_PLAIN_SCALAR_STYLE, "", "", "", ""); }

void encoder::emitScalar(std::string_view value, std::string_view anchor, std::string_view tag,
                         yaml_scalar_style_t style, std::string_view head, std::string_view line,
                         std::string_view foot, std::string_view tail, bool plainOnly) {
  bool implicit = tag.empty();
  start(yaml_SCALAR_EVENT);
  ev->anchor = anchor;
  if (!implicit) ev->tag = longTag(tag);
  ev->value = value;
  ev->implicit = implicit || plainOnly;
  ev->quoted_implicit = implicit;
  ev->style = style;
  ev->head_comment = head;
  ev->line_comment = line;
  ev->foot_comment = foot;
  ev->tail_comment = tail;
  emit();
}

void encoder::mappingStart(std::string_view tag) {
  start(yaml_MAPPING_START_EVENT);
  ev->tag = tag;
  ev->implicit = tag.empty();
  ev->style = flow ? yaml_FLOW_MAPPING_STYLE : yaml_BLOCK_MAPPING_STYLE;
  flow = false;
  emit();
}

void encoder::mappingEnd() {
  start(yaml_MAPPING_END_EVENT);
  emit();
}

void encoder::sequenceStart(std::string_view tag) {
  start(yaml_SEQUENCE_START_EVENT);
  ev->tag = tag;
  ev->implicit = tag.empty();
  ev->style = flow ? yaml_FLOW_SEQUENCE_STYLE : yaml_BLOCK_SEQUENCE_STYLE;
  flow = false;
  emit();
}

void encoder::sequenceEnd() {
  start(yaml_SEQUENCE_END_EVENT);
  emit();
}

void encoder::mapv(std::string_view tag, const Value& in) {
  mappingStart(tag);
  // Hold the container: a value written below may share it. The entries
  // are put in key order by reference.
  if (in.IsMap()) {
    auto ref = in.MapRef();
    std::vector<const Map::value_type*> entries;
    entries.reserve(ref->size());
    for (const auto& e : *ref) entries.push_back(&e);
    mergeSort(entries, [](const Map::value_type* a, const Map::value_type* b) {
      return textKeyLess(a->first, b->first);
    });
    for (const Map::value_type* e : entries) {
      stringv("", e->first, e->first.Plain());
      marshal("", e->second);
    }
  } else {
    auto ref = in.MapAnyRef();
    std::vector<const MapAny::value_type*> entries;
    entries.reserve(ref->size());
    for (const auto& e : *ref) entries.push_back(&e);
    mergeSort(entries, [](const MapAny::value_type* a, const MapAny::value_type* b) {
      return keyLess(a->first, b->first);
    });
    for (const MapAny::value_type* e : entries) {
      marshal("", e->first);
      marshal("", e->second);
    }
  }
  mappingEnd();
}

void encoder::slicev(std::string_view tag, const List& in) {
  sequenceStart(tag);
  for (const Value& v : in) marshal("", v);
  sequenceEnd();
}

std::string plainTag(std::string_view s) {
  if (s == "<<") return std::string(mergeTag);
  return resolvedTag(s);
}

bool isBase60Float(std::string_view s) {
  if (s.empty()) return false;
  char c = s[0];
  if (!(c == '+' || c == '-' || (c >= '0' && c <= '9')) || s.find(':') == std::string_view::npos) return false;
  return base60float.MatchString(s);
}

bool isDate(std::string_view s) { return date.MatchString(s); }

void encoder::stringv(std::string_view tag, std::string_view s, bool wasPlain) {
  std::string stag(tag);
  std::string text;
  bool canUsePlain = true;
  if (!validUTF8(s)) {
    if (stag == binaryTag) failf("%s", "explicitly tagged !!binary data must be base64-encoded");
    if (!stag.empty()) failf("cannot marshal invalid UTF-8 data as %s", shortTag(stag));
    stag = std::string(binaryTag);
    text = encodeBase64(s);
    s = text;
  } else if (stag.empty()) {
    // A text that was plain in the source stays plain, so that every reader
    // takes it as it took the source; "=" and "<<" have no such reading.
    if (wasPlain && s != "=" && s != "<<") canUsePlain = true;
    else canUsePlain = plainTag(s) == strTag && !isBase60Float(s) && !isDate(s) && !readAsOtherTypeByYAML11(s);
  }
  yaml_scalar_style_t style;
  if (s.find('\n') != std::string_view::npos) {
    style = flow ? yaml_DOUBLE_QUOTED_SCALAR_STYLE : yaml_LITERAL_SCALAR_STYLE;
  } else if (canUsePlain) {
    style = yaml_PLAIN_SCALAR_STYLE;
  } else {
    style = yaml_DOUBLE_QUOTED_SCALAR_STYLE;
  }
  emitScalar(s, "", stag, style, "", "", "", "");
}

void encoder::boolv(std::string_view tag, bool b) {
  emitScalar(b ? "true" : "false", "", tag, yaml_PLAIN_SCALAR_STYLE, "", "", "", "");
}

void encoder::intv(std::string_view tag, int64_t i) {
  emitScalar(std::to_string(i), "", tag, yaml_PLAIN_SCALAR_STYLE, "", "", "", "");
}

void encoder::uintv(std::string_view tag, uint64_t u) {
  emitScalar(std::to_string(u), "", tag, yaml_PLAIN_SCALAR_STYLE, "", "", "", "");
}

void encoder::floatv(std::string_view tag, double f, int bits) {
  std::string text = formatFloat(f, bits);
  // A whole number would read back as an integer, and one with an exponent
  // but no point as text by YAML 1.1.
  if (text.find_first_of(".n") == std::string::npos) {
    size_t e = text.find('e');
    text.insert(e == std::string::npos ? text.size() : e, ".0");
  }
  emitScalar(text, "", tag, yaml_PLAIN_SCALAR_STYLE, "", "", "", "");
}

void encoder::timev(std::string_view tag, const Time& t) {
  // Quoted in a flow collection, a time would read back as text.
  if (tag.empty()) {
    emitScalar(formatTime(t), "", timestampTag, yaml_PLAIN_SCALAR_STYLE, "", "", "", "", true);
    return;
  }
  emitScalar(formatTime(t), "", tag, yaml_PLAIN_SCALAR_STYLE, "", "", "", "");
}

std::string formatFloat(double f, int bits) {
  if (std::isnan(f)) return ".nan";
  if (std::isinf(f)) return f > 0 ? ".inf" : "-.inf";
  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]x.
  char buf[64];
  std::to_chars_result r = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(f),
                                                      std::chars_format::scientific)
                                      : std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the "."
  int x = std::stoi(sci.substr(e + 1));
  std::string out = neg ? "-" : "";
  if (x < -4 || x >= 6) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", x < 0 ? '-' : '+', x < 0 ? -x : x);
    return out + exp;
  }
  if (x < 0) return out + "0." + std::string(static_cast<size_t>(-x - 1), '0') + digits;
  size_t intLen = static_cast<size_t>(x) + 1;
  if (digits.size() <= intLen) return out + digits + std::string(intLen - digits.size(), '0');
  return out + digits.substr(0, intLen) + "." + digits.substr(intLen);
}

std::string formatTime(const Time& t) {
  if (t.Offset == 0) return Time{t.Unix, t.Nanos, 0, true}.RFC3339Nano();
  Time fixed = t;
  fixed.UTC = false;
  return fixed.RFC3339Nano();
}

}  // namespace yamlcore
