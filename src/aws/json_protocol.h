// The JSON 1.0/1.1 protocol: a POST of a JSON document naming the operation
// in X-Amz-Target.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "aws/client.h"

namespace aws {

// targetPrefix.operation goes in X-Amz-Target ("AmazonSSM.GetParameter").
platform::Result<nlohmann::json> JsonCall(const ServiceClient& client, const std::string& targetPrefix,
                                          const std::string& operation, const nlohmann::json& input, bool sign = true,
                                          const std::string& jsonVersion = "1.1");

}  // namespace aws
