// The compact JSON text the program writes into documents of its own
// (parameters documents, trust policies, stage documents, env-vars files,
// nested descriptions): no white space; "<", ">" and "&" (and U+2028,
// U+2029) as \u escapes so the text is safe inside HTML; integers exact;
// floats in the shortest form that reads back as the same double, fixed
// notation for 1e-6 <= |x| < 1e21 (1.0 is 1) and exponent form otherwise (1e+21, 1e-7). NaN and infinities become null.
// Texts must be UTF-8: the JSON is never altered to carry other bytes. A
// text that is not fails the encoding (kInvalidUtf8), so the caller reports
// it and nothing is written or sent.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace platform {

// Objects are written in the document's own member order: key order for
// nlohmann::json, insertion order for nlohmann::ordered_json unless
// sortMembers is set.
Result<std::string> CompactJson(const nlohmann::json& j);
Result<std::string> CompactJson(const nlohmann::ordered_json& j, bool sortMembers = false);

// One JSON string literal, quotes included, escaped as above.
Result<std::string> CompactJsonString(std::string_view s);

// One number as above.
std::string CompactJsonFloat(double x);

// nlohmann's own compact text (no escapes beyond JSON's), for request
// bodies; texts must be UTF-8 here too.
Result<std::string> DumpJson(const nlohmann::json& j);
Result<std::string> DumpJson(const nlohmann::ordered_json& j);

// The error code of a text that is not UTF-8; its message is
// "text for JSON is not valid UTF-8".
inline constexpr const char* kInvalidUtf8 = "InvalidUtf8";

}  // namespace platform
