// The decoding hooks of the template values whose shape varies. Each reports
// success to its decoder whatever it met: what it cannot read is printed and
// left empty, and the document's decoding goes on.
#include <algorithm>
#include <memory>
#include <vector>

#include "corbelixApi/codec.h"
#include "corbelixApi/contents.h"
#include "fatal/fatal.h"
#include "platform/format.h"
#include "yamlcore/yaml.h"

namespace corbelixApi {

namespace {

// Searches depth first and stops at the first time found. Past 1000 levels it answers false, which
// bounds the recursion; a time deeper than that stays as decoded. Keys are searched only in the
// MapAny form, since those of a Map are text already.
bool holdsTime(const yamlcore::Value& v, int depth = 0) {
  if (v.IsTime()) return true;
  if (depth > 1000) return false;
  if (v.IsList()) {
    for (const yamlcore::Value& e : v.AsList())
      if (holdsTime(e, depth + 1)) return true;
  } else if (v.IsMap()) {
    for (const auto& [k, e] : v.AsMap())
      if (holdsTime(e, depth + 1)) return true;
  } else if (v.IsMapAny()) {
    for (const auto& [k, e] : v.AsMapAny())
      if (holdsTime(k, depth + 1) || holdsTime(e, depth + 1)) return true;
  }
  return false;
}

// Turns n into a copy of itself in which timestamp scalars are texts.
// Aliases are copied in place, but for one that points into its own value;
// false when the copy grows past the budget (aliases multiply a short text).
bool copyDatesAsText(yamlcore::Node& n, std::vector<const yamlcore::Node*>& open, size_t& budget) {
  // Each visited node costs one unit of a budget shared by the whole walk, so an anchor reached
  // through many aliases is paid for at every use.
  if (budget == 0) return false;
  --budget;
  switch (n.Kind) {
    case yamlcore::ScalarNode:
      // An unquoted 2012-10-17 resolves to a timestamp; with the tag set to !!str the same
      // characters decode as the text "2012-10-17".
      if (n.ShortTag() == "!!timestamp") n.Tag = "!!str";
      return true;
    case yamlcore::AliasNode: {
      const yamlcore::Node* target = n.Alias.get();
      // open holds the original nodes whose copies are being made further up. An alias to one of
      // them would recurse without end, so it is left pointing at the original.
      if (!target || std::find(open.begin(), open.end(), target) != open.end()) return true;
      // The target may be shared with its anchor and other aliases, so the retagging is done on a
      // copy.
      auto copy = std::make_shared<yamlcore::Node>(*target);
      open.push_back(target);
      bool ok = copyDatesAsText(*copy, open, budget);
      open.pop_back();
      n.Alias = yamlcore::AliasRef(std::move(copy));
      return ok;
    }
    default:
      // Copying a node copies only the pointers to its children, so each child is copied in turn
      // and its pointer replaced. The original tree stays as it was.
      for (std::shared_ptr<yamlcore::Node>& child : n.Content) {
        auto copy = std::make_shared<yamlcore::Node>(*child);
        // The original's address goes on the list, not the copy's, because aliases point at
        // originals.
        open.push_back(child.get());
        bool ok = copyDatesAsText(*copy, open, budget);
        open.pop_back();
        child = std::move(copy);
        if (!ok) return false;
      }
      return true;
  }
}

// Dates decode to points in time, but the templates mean them as text: the
// value is decoded again with the scalars' own texts in their place.
yamlcore::Value withDatesAsText(yamlcore::Value v, const yamlcore::UnmarshalFunc& decode) {
  // The common exit: without a time in it the value needs no second decoding.
  if (!holdsTime(v)) return v;
  if (v.IsTime()) {
    // A lone scalar needs no node tree: decoding it into a string gives its text directly.
    std::string text;
    if (decode(&text).ok()) return yamlcore::Value(std::move(text));
    return v;
  }
  yamlcore::Node n;
  if (!decode(&n).ok()) return v;
  std::vector<const yamlcore::Node*> open;
  // Counted in nodes. When it runs out, or a decoding step fails, the value is returned with its
  // times still in it.
  size_t budget = 100000;
  if (!copyDatesAsText(n, open, budget)) return v;
  yamlcore::Value texts;
  if (!n.Decode(&texts).ok()) return v;
  return texts;
}

// JSON numbers are floating-point numbers and objects maps with text keys.
yamlcore::Value fromJson(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean: return yamlcore::Value(j.get<bool>());
    // Integers share the floating-point path, so whole numbers beyond 2^53 can lose their last
    // digits: 9007199254740993 becomes 9007199254740992.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return yamlcore::Value(j.get<double>());
    case Json::value_t::string: return yamlcore::Value(j.get<std::string>());
    case Json::value_t::array: {
      yamlcore::List list;
      for (const auto& e : j) list.push_back(fromJson(e));
      return yamlcore::Value(std::move(list));
    }
    case Json::value_t::object: {
      yamlcore::Map map;
      for (const auto& [k, e] : j.items()) map.emplace(k, fromJson(e));
      return yamlcore::Value(std::move(map));
    }
    // A JSON null ends here as the empty value.
    default: return yamlcore::Value();
  }
}

}  // namespace

// Picks the text form by the type of the decoded value. S is written only in the cases that handle
// a type, so after a failed decoding or an unhandled type it keeps what it held before.
platform::Status AnyAsString::UnmarshalYAML(const yamlcore::UnmarshalFunc& decode) {
  yamlcore::Value v;
  if (platform::Status st = decode(&v); !st.ok()) {
    fatal::Error("Failed to unmarshal AnyAsString %s\n", st.error().message);
    return {};
  }
  // Must come before the switch, which has no case for times: a bare date would otherwise end in
  // the default branch and be reported as unhandled.
  v = withDatesAsText(std::move(v), decode);
  switch (v.type()) {
    case yamlcore::Value::Type::String: S = v.AsString(); break;
    case yamlcore::Value::Type::Int: S = platform::Sprintf("%d", v.AsInt()); break;
    // %f writes six decimals, so 0.5 becomes "0.500000".
    case yamlcore::Value::Type::Float: S = platform::Sprintf("%f", v.AsFloat()); break;
    case yamlcore::Value::Type::Bool: S = platform::Sprintf("%t", v.AsBool()); break;
    case yamlcore::Value::Type::List: {
      const yamlcore::List& list = v.AsList();
      std::string s;
      // The separator goes before each item but the first: items a and b give "a, b".
      for (size_t i = 0; i < list.size(); ++i) s += (i ? ", " : "") + list[i].String();
      S = std::move(s);
      break;
    }
    case yamlcore::Value::Type::Map: {
      std::string s;
      // A reference such as {Ref: Size} becomes "Ref: Size".
      for (const auto& [k, e] : v.AsMap()) s += k + ": " + e.String();
      S = std::move(s);
      break;
    }
    case yamlcore::Value::Type::MapAny: {
      std::string s;
      for (const auto& [k, e] : v.AsMapAny()) s += k.String() + ": " + e.String();
      S = std::move(s);
      break;
    }
    default: fatal::Error("AnyAsString unhandled type: %T\n", v.Arg()); break;
  }
  return {};
}

platform::Status AnyAsString::UnmarshalJSON(std::string_view raw) {
  auto doc = codec::parse(raw);
  if (!doc.ok()) {
    fatal::Error("Failed to unmarshal AnyAsString from JSON: %s\n", doc.error().message);
    return {};
  }
  // Has no switch by type as the YAML hook does: the whole value is formatted by String(), after
  // its numbers have become floating point.
  S = fromJson(*doc).String();
  return {};
}

platform::Status NestedApplicationLocation::UnmarshalYAML(const yamlcore::UnmarshalFunc& decode) {
  *this = {};
  // The fields were cleared just above, so a failure from here on leaves them empty and not
  // holding an earlier value.
  yamlcore::Value v;
  if (platform::Status st = decode(&v); !st.ok()) {
    fatal::Error("Failed to unmarshal NestedApplicationLocation %s\n", st.error().message);
    return {};
  }
  v = withDatesAsText(std::move(v), decode);
  // Plain text is a local template path; a map names a repository application and leaves
  // TemplatePath empty.
  if (v.IsString()) {
    TemplatePath = v.AsString();
  } else if (v.IsMap()) {
    auto member = [&](const char* key) {
      auto it = v.AsMap().find(key);
      // A missing key gives the text of an empty value, the same as a key that is present with
      // nothing in it.
      return it == v.AsMap().end() ? yamlcore::Value().String() : it->second.String();
    };
    ApplicationId = member("ApplicationId");
    SemanticVersion = member("SemanticVersion");
  } else {
    fatal::Error("NestedApplicationLocation unhandled type: %T\n", v.Arg());
  }
  return {};
}

platform::Status ServerlessEvent::UnmarshalYAML(const yamlcore::UnmarshalFunc& decode) {
  yamlcore::Value v;
  // Returns before the event is cleared, unlike the hook above, so a failed decoding leaves it
  // unchanged.
  if (!decode(&v).ok()) {
    fatal::Error("Failed to unmarshal ServerlessFunctionEvents\n");
    return {};
  }
  v = withDatesAsText(std::move(v), decode);
  *this = {};
  // Brings both map shapes into one list of pairs, so that a single loop can read them.
  std::vector<std::pair<yamlcore::Value, yamlcore::Value>> entries;
  if (v.IsMap()) {
    for (const auto& [k, e] : v.AsMap()) entries.emplace_back(yamlcore::Value(k), e);
  } else if (v.IsMapAny()) {
    for (const auto& [k, e] : v.AsMapAny()) entries.emplace_back(k, e);
  } else {
    // A value that is not a map gives an empty event, with no message printed.
    return {};
  }

  // {s3: photos} gives type "s3" and shortForm "photos"; {http: {path: users, method: get}} gives
  // type "http" and two properties. With several text keys the last one read sets the type, while
  // the properties of all of them gather in one map.
  std::string type, shortForm;
  bool typed = false;
  std::map<std::string, std::string> properties;
  for (const auto& [k, e] : entries) {
    if (k.IsString()) {
      type = k.AsString();
      typed = true;
    }
    if (!typed) continue;
    if (e.IsString()) {
      shortForm = e.AsString();
    } else if (e.IsMap()) {
      // Only text values are kept; an entry such as enabled: true is passed over.
      for (const auto& [pk, pv] : e.AsMap())
        if (pv.IsString()) properties[pk.str()] = pv.AsString();
    } else if (e.IsMapAny()) {
      for (const auto& [pk, pv] : e.AsMapAny())
        if (pk.IsString() && pv.IsString()) properties[std::string(pk.AsString())] = pv.AsString();
    }
  }
  // The fallback serves only when the key is absent; a property present with empty text is used as
  // it stands.
  auto property = [&](const char* name, const std::string& otherwise) {
    auto it = properties.find(name);
    return it == properties.end() ? otherwise : it->second;
  };

  // A type without a branch below still leaves its name here, with all four property sets unset.
  EventSource = type;
  if (type == "s3") {
    // For {s3: photos} the bucket falls back to "photos" and the event stays empty. A bucket given
    // in the map form goes before the short text.
    S3 = ServerlessS3EventProperties{property("bucket", shortForm), property("event", "")};
  } else if (type == "sns") {
    Sns = ServerlessSnsEventProperties{property("topicName", shortForm)};
  } else if (type == "http") {
    Http = ServerlessHttpEventProperties{property("path", ""), property("method", "")};
  } else if (type == "schedule") {
    Schedule = ServerlessScheduleEventProperties{property("rate", shortForm)};
  }
  return {};
}

}  // namespace corbelixApi
