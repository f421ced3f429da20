// Whole-command runs of the stack administration commands against the fake
// service, signed in as organisation org1.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "fake_service.h"
#include "pty_runner.h"

namespace stacktest {

using testsupport::FakeReply;
using Env = std::map<std::string, std::optional<std::string>>;
using Calls = std::vector<std::string>;
using nlohmann::json;

class StackCommand : public ::testing::Test {
 protected:
  void SetUp() override { service.SetLatestVersion("5.1.11"); }

  Env env(const Env& extra = {}) const {
    Env e{{"_CORBELIX_API_BASE", service.BaseUrl()},
          {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
          {"CORBELIX_KEY", "key1"},
          {"CORBELIX_SECRET", "secret1"},
          {"CORBELIX_ORG_ID", "org1"}};
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }

  testsupport::RunResult run(std::vector<std::string> args, const Env& extra = {}, const std::string& cwd = "") {
    testsupport::RunOptions o;
    o.args = std::move(args);
    o.env = env(extra);
    o.home = home.path();
    o.cwd = cwd;
    return testsupport::Run(o);
  }

  testsupport::PtyResult runOnPty(std::vector<std::string> args, std::vector<testsupport::PtyStep> steps,
                                  const Env& extra = {}, const std::string& cwd = "") {
    testsupport::PtyOptions o;
    o.args = std::move(args);
    o.env = env(extra);
    o.home = home.path();
    o.cwd = cwd;
    o.steps = std::move(steps);
    return testsupport::RunOnPty(o);
  }

  // Requests to the service other than the version check.
  Calls calls() const {
    Calls out;
    for (const auto& r : service.ServiceRequests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // The bodies of the requests to one route, parsed.
  std::vector<json> bodies(const std::string& method, const std::string& path) const {
    std::vector<json> out;
    for (const auto& r : service.RequestsTo(method, path)) out.push_back(r.body.empty() ? json() : json::parse(r.body));
    return out;
  }

  testsupport::TempDir home;
  testsupport::FakeService service;
};

}  // namespace stacktest
