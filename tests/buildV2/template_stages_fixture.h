// Shared by the tests of the template stages: a project holding build
// output, the integration layers of a deployment, golden files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "golden.h"
#include "stage_support.h"

namespace buildV2test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void expectGolden(const std::string& got, const std::string& golden) {
  testsupport::ExpectGolden(got, testdata("template-stages/golden/" + golden));
}

// A project of SAM build output (the project's own template and the built
// tree under .corbelix/build).
inline void copySamProject(const testsupport::TempDir& project) {
  std::filesystem::copy(testdata("template-stages/sam"), project.path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// The output of a real cdk or sls build as the build stage leaves it.
inline void copyBuilt(const testsupport::TempDir& project, const std::string& fixture, const std::string& builtName) {
  project.Write(".corbelix/build/" + builtName, readFile(testdata(fixture)));
}

// Two integrations: one for Python functions with every setting, one for
// every runtime that only sets its layer and a variable, and a Node one
// whose empty layer ARN means there is nothing for that runtime.
inline corbelixApi::IntegrationLayersInfo integrationLayers() {
  using corbelixApi::Json;
  return {
      {"acme",
       {{"token", Json("acme-secret-token")},
        {"Python", Json::parse(R"({"layerVersionArn": "arn:aws:lambda:eu-west-1:123456789012:layer:acme-python:7",
          "envVars": {"handler": "ACME_ORIGINAL_HANDLER", "stack": "ACME_STACK", "token": "ACME_TOKEN",
                      "enabled": "ACME_ENABLED"},
          "handler": "acme_wrapper.handler",
          "permissions": [{"Statement": [{"Effect": "Allow", "Action": "acme:Send", "Resource": "*"}]}]})")},
        {"nodejs", Json::parse(R"({"layerVersionArn": ""})")}}},
      {"watch",
       {{"", Json::parse(R"({"layerVersionArn": "arn:aws:lambda:eu-west-1:123456789012:layer:watch:2",
          "envVars": {"enabled": "WATCH_ENABLED"}})")}}},
  };
}

// The deployment of the golden files: an ephemeral one, with integrations.
inline buildV2::StageInfo deployment(const std::string& framework, const std::string& templatePath) {
  buildV2::StageInfo info = stageInfo(framework, templatePath);
  info.EnvironmentName = "dev";
  info.EphemeralID = "pr-17";
  info.EnvironmentID = 42;
  info.DeploymentID = 7;
  info.DeploymentTag = "tag123";
  info.StartTime = "2026-12-16T05:00:00.5Z";
  info.IntegrationLayers = integrationLayers();
  return info;
}

}  // namespace buildV2test
