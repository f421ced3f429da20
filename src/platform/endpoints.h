// Addresses of the hosted service that are ours to choose. Each has a
// built-in default and an internal environment variable that replaces it,
// so tests and staging can point the program elsewhere.
#pragma once

#include <string>

namespace platform {

// Production API base, an origin without a trailing slash
// (_CORBELIX_API_BASE).
std::string ApiBase();
// Follows a named deployment's name in its API host, with the leading dot
// (_CORBELIX_DEPLOYMENT_HOST_SUFFIX).
std::string DeploymentHostSuffix();
// Origin that publishes the latest-version documents (_CORBELIX_UPDATE_HOST).
std::string UpdateHost();
// Base addresses of the update channels, each ending in "/"
// (_CORBELIX_UPDATE_URL, _CORBELIX_UPDATE_BETA_URL); by default the update
// host and its "beta/" folder.
std::string UpdateChannelUrl();
std::string UpdateBetaChannelUrl();
// Host of the web dashboard (_CORBELIX_DASHBOARD_HOST).
std::string DashboardHost();
// Documentation site and support contact (_CORBELIX_DOCS_URL,
// _CORBELIX_SUPPORT_CONTACT).
std::string DocsUrl();
std::string SupportContact();
// The AWS documentation page on creating an IAM user
// (_CORBELIX_IAM_USER_DOCS_URL).
std::string IamUserDocsUrl();
// The domain under which deployed content delivery networks get their
// custom domains, without a leading dot (_CORBELIX_CDN_DOMAIN_SUFFIX).
std::string CdnDomainSuffix();
// Base of the AWS container credentials endpoint
// (_CORBELIX_CONTAINER_CREDENTIALS_URL).
std::string ContainerCredentialsUrl();

}  // namespace platform
