// The compact JSON text of the documents the program writes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace utils {

// One line, no blanks; object members in byte order of their names;
// "<", ">", "&", U+2028 and U+2029 escaped as \u003c and the like; invalid
// UTF-8 becomes U+FFFD. Integers are written exactly; floating-point numbers
// in the shortest form that reads back the same, so 1.0 is 1 (fixed notation
// for 1e-6 <= |x| < 1e21, exponent form otherwise).
std::string CompactJson(const nlohmann::json& value);

// The float form of CompactJson on its own.
std::string CompactFloat(double value);

}  // namespace utils
