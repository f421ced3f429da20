#include "buildV2/deploy_spec.h"

namespace buildV2 {

const DeploySpec DefaultDeploySpec{std::make_shared<Stages>(Stages{
    {"corbelix deploy-stage setup"},
    {"corbelix deploy-stage build"},
    {"corbelix deploy-stage add-integrations", "corbelix deploy-stage add-environment-context"},
    {"corbelix deploy-stage package"},
    {"corbelix deploy-stage submit-change-set"},
    {"corbelix deploy-stage execute-change-set"},
})};

}  // namespace buildV2
