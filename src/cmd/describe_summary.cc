// The summaries of describe, one per contents format: the deployment's
// status block, then for a current deployment its API endpoints and its
// functions.
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "aws/endpoints.h"
#include "cmd/describe.h"
#include "corbelixApi/contents_nested.h"
#include "corbelixApi/environments.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "utils/serverless_names.h"

namespace cmd {

namespace {

template <typename... A>
void out(std::string_view format, const A&... args) {
  fatal::Fprintf(stdout, format, args...);
}

// None after the warning when errors are ignored.
std::optional<corbelixApi::Environment> environment(const std::string& orgId) {
  platform::Result<corbelixApi::Environment> env = corbelixApi::GetEnvironment(stackDescribeArgs.envName, orgId);
  if (env) return std::move(env).value();
  if (stackDescribeArgs.ignoreErrors) {
    fatal::Fprintf(stderr, "WARNING: Failed to get environment details: %s\n", env.error().message);
    return std::nullopt;
  }
  fatal::Error("Failed to get environment details: %s\n", env.error().message);
  fatal::Exit(1);
}

void statusBlock(const corbelixApi::Deployment& d, const corbelixApi::Environment& env, const std::string* service,
                 const std::string& cloudFormationStackName) {
  fatal::ColorOutput("\tStatus: %s\n", fatal::GreenText(d.Status));
  fatal::ColorOutput("\tFinished: %s\n", fatal::GreenText(d.FinishedTimestamp));
  fatal::ColorOutput("\tChangeSet: %s\n", fatal::GreenText(d.ChangeSet));
  fatal::ColorOutput("\tRegion: %s\n", fatal::GreenText(env.Region));
  if (service) fatal::ColorOutput("\tService Name: %s\n", fatal::GreenText(*service));
  fatal::ColorOutput("\tAWS stack name: %s\n", fatal::GreenText(cloudFormationStackName));
}

void notCurrent() {
  fatal::WriteText(fatal::ColourStdout(), fatal::YellowText.Wrap("This is not the current deployment\n"));
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

std::string lambdaArn(const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                      const std::string& physicalId) {
  return platform::Sprintf("arn:aws:lambda:%s:%s:function:%s", contents.Region, contents.AwsAccountId, physicalId);
}

enum resourceKind { kFunctions = 0, kApis = 1 };

bool ofKind(const std::string& type, int kind) {
  if (kind == kFunctions) return type == "AWS::Serverless::Function" || type == "AWS::Lambda::Function";
  return type == "AWS::Serverless::HttpApi" || type == "AWS::Serverless::Api" || type == "AWS::ApiGatewayV2::Api" ||
         type == "AWS::ApiGateway::RestApi";
}

std::string joined(const std::string& path, const std::string& id) { return path.empty() ? id : path + "/" + id; }

void describeSamStackSummaryByResourceType(const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                                           corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams& contentsRequestParams,
                                           const std::string& resourcePath, int resourceType) {
  if (!contents.Sam) return;
  const auto& sam = *contents.Sam;
  for (const auto& [id, resource] : sam.Stack.Resources) {
    if (!ofKind(resource.Type, resourceType)) continue;
    std::string label = resource.Metadata.CorbelixName.empty() ? joined(resourcePath, id) : resource.Metadata.CorbelixName;
    auto deployed = sam.Resources.find(id);
    if (deployed == sam.Resources.end()) {
      fatal::Error("No physical ID for node %s\n", id);
      continue;
    }
    const std::string& physicalId = deployed->second.PhysicalId.S;
    if (resourceType == kFunctions) {
      fatal::ColorOutput("\t  %-20s %s\n", label, fatal::GreenText(lambdaArn(contents, physicalId)));
      continue;
    }
    out("\t  %s:\n", label);
    std::string base = physicalId + ".execute-api." + contents.Region + "." + aws::DnsSuffix(contents.Region);
    if (resource.Type == "AWS::Serverless::Api" || resource.Type == "AWS::ApiGateway::RestApi")
      base += "/" + deployed->second.StageDomainName;
    const auto& paths = resource.Properties.DefinitionBody.Paths;
    if (paths.empty()) {
      fatal::ColorOutput("\t    Stage Location\t%s\n", fatal::GreenText("https://" + base));
      continue;
    }
    for (const auto& [path, methods] : paths) {
      for (const auto& [method, ignored] : methods) {
        std::string shown = method == "x-amazon-apigateway-any-method" ? "ANY" : upper(method);
        std::string url = "https://" + base + (path == "$default" ? " (default)" : path);
        fatal::ColorOutput("\t    %s %s\n", shown, fatal::GreenText(url));
      }
    }
  }
  for (const auto& [id, resource] : sam.Stack.Resources) {
    if (!corbelixApi::IsNestedStackType(resource.Type)) continue;
    auto deployed = sam.Resources.find(id);
    if (deployed == sam.Resources.end()) {
      fatal::Error("No physical ID for node %s\n", id);
      continue;
    }
    std::string nestedPath = joined(resourcePath, id);
    contentsRequestParams.NestedArn = deployed->second.PhysicalId.S;
    contentsRequestParams.NestedResourcePath = nestedPath;
    auto nested = corbelixApi::StacksEnvironmentsDeploymentsContentsGet(contentsRequestParams).first;
    describeSamStackSummaryByResourceType(nested, contentsRequestParams, nestedPath, resourceType);
  }
}

}  // namespace

void describeCorbelixStackSummary(const std::string& orgId, const corbelixApi::Deployment& deployment,
                                  const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                                  const std::string& cloudFormationStackName) {
  std::optional<corbelixApi::Environment> env = environment(orgId);
  if (!env) return;
  statusBlock(deployment, *env, nullptr, cloudFormationStackName);
  if (!contents.IsLastDeployment) {
    notCurrent();
    return;
  }
  static const std::vector<corbelixApi::StackResourceNode> none;
  const auto& nodes = contents.Corbelix ? contents.Corbelix->Stack.Nodes : none;
  auto label = [](const corbelixApi::StackResourceNode& n) { return n.Name.empty() ? "ID: " + n.Id : n.Name; };
  out("\n\tREST API Endpoints:\n");
  for (const auto& n : nodes) {
    if (n.Type != "restApiEndpoint") continue;
    fatal::ColorOutput("\t  %-20s %s %s\n", label(n), n.Method,
                       fatal::GreenText("https://" + n.DeploymentInfo.DomainName + n.Path));
  }
  out("\n\tFunctions:\n");
  for (const auto& n : nodes) {
    if (n.Type != "function") continue;
    fatal::ColorOutput("\t  %-20s %s\n", label(n), fatal::GreenText(n.DeploymentInfo.Arn));
  }
}

void describeSamStackSummary(const std::string& orgId,
                             const corbelixApi::StacksEnvironmentsDeploymentsGetResult& deployments,
                             const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                             corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams& contentsRequestParams) {
  const corbelixApi::Deployment& deployment = deployments.Deployments.front();
  std::optional<corbelixApi::Environment> env = environment(orgId);
  if (!env) return;
  statusBlock(deployment, *env, nullptr, deployments.CloudFormationStackName);
  if (deployment.Status != "deployed") return;
  if (!contents.IsLastDeployment) {
    notCurrent();
    return;
  }
  out("\n\tREST / HTTP API Endpoints:\n");
  describeSamStackSummaryByResourceType(contents, contentsRequestParams, "", kApis);
  out("\n\tFunctions:\n");
  describeSamStackSummaryByResourceType(contents, contentsRequestParams, "", kFunctions);
}

void describeServerlessStackSummary(const std::string& orgId,
                                    const corbelixApi::StacksEnvironmentsDeploymentsGetResult& deployments,
                                    const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents) {
  static const corbelixApi::ServerlessStacksEnvironmentsDeploymentsContentsGetResult empty;
  const auto& view = contents.Serverless ? *contents.Serverless : empty;
  const corbelixApi::Deployment& deployment = deployments.Deployments.front();
  std::optional<corbelixApi::Environment> env = environment(orgId);
  if (!env) return;
  statusBlock(deployment, *env, &view.Stack.Service, deployments.CloudFormationStackName);
  if (deployment.Status != "deployed") return;
  if (!contents.IsLastDeployment) {
    notCurrent();
    return;
  }
  out("\n\tREST API Endpoints:\n");
  for (const auto& [id, deployed] : view.Resources) {
    if (deployed.StageDomainName.empty()) continue;
    out("\t  %s:\n", id);
    std::string base = "https://" + deployed.PhysicalId.S + ".execute-api." + env->Region + "." +
                       aws::DnsSuffix(env->Region) + "/" + deployed.StageDomainName;
    for (const auto& [name, function] : view.Stack.Functions) {
      for (const corbelixApi::ServerlessEvent& event : function.Events) {
        if (event.EventSource != "http") continue;
        std::string path = event.Http ? event.Http->Path : "";
        std::string method = event.Http ? event.Http->Method : "";
        out("\t    %s %s/%s\n", upper(method), base, path);
      }
    }
  }
  out("\n\tFunctions:\n");
  for (const auto& [name, function] : view.Stack.Functions) {
    auto deployed = view.Resources.find(utils::serverlessCfFunctionName(name));
    if (deployed == view.Resources.end()) {
      fatal::ColorOutput("\t  %-20s %s\n", name, fatal::YellowText("<unknown>"));
      continue;
    }
    fatal::ColorOutput("\t  %-20s %s\n", name, fatal::GreenText(lambdaArn(contents, deployed->second.PhysicalId.S)));
  }
}

}  // namespace cmd
