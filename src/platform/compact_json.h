// The compact JSON text the program writes into documents of its own
// (parameters documents, trust policies, stage documents, env-vars files,
// nested descriptions): no white space; "<", ">" and "&" (and U+2028,
// U+2029) as \u escapes so the text is safe inside HTML; invalid UTF-8 as
// U+FFFD; integers exact; floats in the shortest form that reads back as
// the same double, fixed notation for 1e-6 <= |x| < 1e21 (1.0 is 1) and
// exponent form otherwise (1e+21, 1e-7). NaN and infinities become null.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// Objects are written in the document's own member order: key order for
// nlohmann::json, insertion order for nlohmann::ordered_json unless
// sortMembers is set.
std::string CompactJson(const nlohmann::json& j);
std::string CompactJson(const nlohmann::ordered_json& j, bool sortMembers = false);

// One JSON string literal, quotes included, escaped as above.
std::string CompactJsonString(std::string_view s);

// One number as above.
std::string CompactJsonFloat(double x);

}  // namespace platform
