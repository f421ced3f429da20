// Known secrets to plant where a run meets them, and the check that none of
// them reaches its output or a child's command line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_runner.h"

namespace testsupport {

inline const std::string kPlantedApiSecret = "planted-api-secret-6d1f";
inline const std::string kPlantedAwsSecretKey = "planted-aws-secret-key-93ab";
inline const std::string kPlantedSessionToken = "planted-session-token-77c2";
inline const std::string kPlantedBuildValue = "planted-build-env-token-5e0a";

// The secrets of a deployment: the API secret, the AWS keys' secret and
// token, and a value of the organisation's build environment.
inline std::vector<std::string> DeploySecrets() {
  return {kPlantedApiSecret, kPlantedAwsSecretKey, kPlantedSessionToken, kPlantedBuildValue};
}

// The variables that hand a run the API secret and the AWS secret and token.
inline EnvOverrides PlantedCredentials() {
  return {{"CORBELIX_SECRET", kPlantedApiSecret},
          {"CORBELIX_SECRET_ACCESS_KEY", kPlantedAwsSecretKey},
          {"CORBELIX_SESSION_TOKEN", kPlantedSessionToken}};
}

// Fails for each secret the text holds, showing where and the text around it.
inline void ExpectNoSecrets(const std::string& where, const std::string& text,
                            const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    size_t at = text.find(secret);
    if (at == std::string::npos) continue;
    size_t from = at < 80 ? 0 : at - 80;
    ADD_FAILURE() << where << " holds " << secret << ": ..." << text.substr(from, at - from + secret.size() + 80)
                  << "...";
  }
}

inline void ExpectNoSecrets(const RunResult& r, const std::vector<std::string>& secrets) {
  ExpectNoSecrets("stdout", r.out, secrets);
  ExpectNoSecrets("stderr", r.err, secrets);
}

}  // namespace testsupport
