// A Serverless Framework service whose functions are named with "-", "_",
// digits and capitals (testdata/serverless_names/serverless.yml), and the
// logical IDs that `sls package` of serverless 3.40 gave its resources
// (logical_ids.json).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace slsnames {

inline std::string readData(const std::string& name) {
  std::ifstream in(CMD_TESTDATA_DIR "/serverless_names/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline nlohmann::json logicalIds() { return nlohmann::json::parse(readData("logical_ids.json")); }

// The function names of the service, with the logical ID of each.
inline std::map<std::string, std::string> functionIds() {
  return logicalIds()["functions"].get<std::map<std::string, std::string>>();
}

// The service's physical name of a function: service, stage and name.
inline std::string physicalName(const std::string& stage, const std::string& function) {
  return "orders-" + stage + "-" + function;
}

// The service's contents reply with every resource deployed under the
// logical ID that sls gave it.
inline nlohmann::json contents(const std::string& region, const std::string& account, const std::string& stage) {
  nlohmann::json ids = logicalIds();
  nlohmann::json resources = nlohmann::json::object();
  for (const auto& [name, id] : ids["functions"].items()) resources[id.get<std::string>()] = {{"physicalId", physicalName(stage, name)}};
  for (const auto& [name, id] : ids["buckets"].items()) resources[id.get<std::string>()] = {{"physicalId", name}};
  for (const auto& [name, id] : ids["topics"].items())
    resources[id.get<std::string>()] = {{"physicalId", "arn:aws:sns:" + region + ":" + account + ":" + name}};
  return {{"format", "serverless"},
          {"isLastDeployment", true},
          {"awsAccountId", account},
          {"region", region},
          {"stack", readData("serverless.yml")},
          {"resources", resources}};
}

}  // namespace slsnames
