/*
 * Parses JSON text into an nlohmann document, then copies that recursively into a Value. A
 * callback stops deep nesting while the text is still being read, which also bounds the recursion
 * of the copy. Syntax errors and a top level that is not a map come back as a failed Result.
 */
#include <nlohmann/json.hpp>

#include "quenlo/readers.h"

namespace quenlo {

namespace {

Value fromJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return Value();
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    // every JSON number is a 64-bit float
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case nlohmann::json::value_t::number_float: return Value(j.get<double>());
    case nlohmann::json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      Value::List l;
      for (const auto& e : j) l.push_back(fromJSON(e));
      return Value(std::move(l));
    }
    case nlohmann::json::value_t::object: {
      Value::Map m;
      for (auto it = j.begin(); it != j.end(); ++it) m[it.key()] = fromJSON(it.value());
      return Value(std::move(m));
    }
    default: return Value();
  }
}

}  // namespace

platform::Result<Value::Map> parseJSON(std::string_view text) {
  struct tooDeep {};
  auto limit = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    // The outermost container starts at depth 0, so kMaxNesting levels pass and the next one
    // throws.
    if (depth >= kMaxNesting && (event == nlohmann::json::parse_event_t::object_start ||
                                 event == nlohmann::json::parse_event_t::array_start))
      throw tooDeep{};
    return true;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end(), limit);
  } catch (const nlohmann::json::exception& e) {
    return platform::Result<Value::Map>::Fail(e.what());
  } catch (const tooDeep&) {
    return platform::Result<Value::Map>::Fail("json: document nested too deeply");
  }
  // A document of just null counts as no settings; [1] or a bare string fails below.
  if (doc.is_null()) return Value::Map{};
  if (!doc.is_object())
    return platform::Result<Value::Map>::Fail(std::string("cannot read a JSON ") + doc.type_name() +
                                              " as a map of settings");
  return fromJSON(doc).AsMap();
}

}  // namespace quenlo
