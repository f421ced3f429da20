// The JSON 1.0/1.1 protocol: a POST of a JSON document naming the operation
// in X-Amz-Target.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "aws/client.h"

namespace aws {

// A JSON number as an integer of type T, a fraction dropped; none when the
// value is no number or lies outside T's range.
template <typename T>
std::optional<T> JsonInteger(const nlohmann::json& v) {
  static_assert(std::is_signed_v<T>);
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        i > static_cast<int64_t>(std::numeric_limits<T>::max()))
      return std::nullopt;
    return static_cast<T>(i);
  }
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    const double bound = std::ldexp(1.0, std::numeric_limits<T>::digits);  // -min and max + 1
    if (!(d >= -bound && d < bound)) return std::nullopt;
    return static_cast<T>(d);
  }
  return std::nullopt;
}

// targetPrefix.operation goes in X-Amz-Target ("AmazonSSM.GetParameter").
platform::Result<nlohmann::json> JsonCall(const ServiceClient& client, const std::string& targetPrefix,
                                          const std::string& operation, const nlohmann::json& input, bool sign = true,
                                          const std::string& jsonVersion = "1.1");

}  // namespace aws
