#include "platform/endpoints.h"

#include <cstdlib>

namespace platform {

namespace {

std::string setting(const char* variable, std::string fallback) {
  const char* v = std::getenv(variable);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

std::string ApiBase() { return setting("_CORBELIX_API_BASE", "https://api.corbelix.io"); }
std::string DeploymentHostSuffix() { return setting("_CORBELIX_DEPLOYMENT_HOST_SUFFIX", ".api.corbelix.io"); }
std::string UpdateHost() { return setting("_CORBELIX_UPDATE_HOST", "https://updates.corbelix.io"); }
// The general channel is the update host itself, so `update` reads the same
// version document as the API client's version check.
std::string UpdateChannelUrl() { return setting("_CORBELIX_UPDATE_URL", UpdateHost() + "/"); }
std::string UpdateBetaChannelUrl() { return setting("_CORBELIX_UPDATE_BETA_URL", UpdateHost() + "/beta/"); }
std::string DashboardHost() { return setting("_CORBELIX_DASHBOARD_HOST", "app.corbelix.io"); }
std::string DocsUrl() { return setting("_CORBELIX_DOCS_URL", "https://docs.corbelix.io"); }
std::string IamUserDocsUrl() {
  return setting("_CORBELIX_IAM_USER_DOCS_URL", "https://docs.aws.amazon.com/IAM/latest/UserGuide/id_users_create.html");
}
std::string SupportContact() { return setting("_CORBELIX_SUPPORT_CONTACT", "support@corbelix.io"); }
std::string CdnDomainSuffix() { return setting("_CORBELIX_CDN_DOMAIN_SUFFIX", "corbelix.app"); }
std::string ContainerCredentialsUrl() { return setting("_CORBELIX_CONTAINER_CREDENTIALS_URL", "http://169.254.170.2"); }

}  // namespace platform
