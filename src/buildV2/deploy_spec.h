// The deploy specification: the command lines of each stage of the local
// build, and the built-in specification that runs this program's stages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "yamlcore/fields.h"

namespace buildV2 {

struct Stages {
  std::vector<std::string> Setup;
  std::vector<std::string> Build;
  std::vector<std::string> AddIntegrations;
  std::vector<std::string> Package;
  std::vector<std::string> SubmitChangeSet;
  std::vector<std::string> ExecuteChangeSet;

  static void YamlFields(yamlcore::Fields<Stages>& f) {
    f.Field("Setup", &Stages::Setup, "yaml:\"setup\"");
    f.Field("Build", &Stages::Build, "yaml:\"build\"");
    f.Field("AddIntegrations", &Stages::AddIntegrations, "yaml:\"addIntegrations\"");
    f.Field("Package", &Stages::Package, "yaml:\"package\"");
    f.Field("SubmitChangeSet", &Stages::SubmitChangeSet, "yaml:\"submitChangeSet\"");
    f.Field("ExecuteChangeSet", &Stages::ExecuteChangeSet, "yaml:\"executeChangeSet\"");
  }
};

struct DeploySpec {
  // Absent when the document has no stages.
  std::shared_ptr<buildV2::Stages> Stages;

  static void YamlFields(yamlcore::Fields<DeploySpec>& f) {
    f.Field("Stages", &DeploySpec::Stages, "yaml:\"stages\"");
  }
};

// Every stage runs "corbelix deploy-stage <action>".
extern const DeploySpec DefaultDeploySpec;

}  // namespace buildV2
