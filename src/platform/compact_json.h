// The compact JSON text the program writes into documents of its own
// (parameters documents, trust policies, stage documents, env-vars files,
// nested descriptions): no white space; "<", ">" and "&" (and U+2028,
// U+2029) as \u escapes so the text is safe inside HTML; integers exact;
// floats in the shortest form that reads back as the same double, fixed
// notation for 1e-6 <= |x| < 1e21 (1.0 is 1) and exponent form otherwise (1e+21, 1e-7). NaN and infinities become null.
// Texts must be UTF-8: callers check what they were given (ValidUtf8), and
// text that is not ends the program (Utf8Fault) rather than being altered.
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

// nlohmann's own compact text (no escapes beyond JSON's), for request
// bodies; texts must be UTF-8 here too.
std::string DumpJson(const nlohmann::json& j);
std::string DumpJson(const nlohmann::ordered_json& j);

}  // namespace platform
