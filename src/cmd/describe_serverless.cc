// The verbose view of a Serverless Framework stack: the service's REST API
// with its routes, its functions, then the resource view over the
// service file's resources and the buckets and topics of function events.
#include <cctype>
#include <cstdio>
#include <string>

#include "aws/endpoints.h"
#include "cmd/describe.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "utils/serverless_names.h"

namespace cmd {

namespace {

using corbelixApi::ServerlessStacksEnvironmentsDeploymentsContentsGetResult;

template <typename... A>
void out(std::string_view format, const A&... args) {
  fatal::Fprintf(stdout, format, args...);
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

const std::string& either(const std::string& own, const std::string& provider, const std::string& fallback) {
  if (!own.empty()) return own;
  if (!provider.empty()) return provider;
  return fallback;
}

// Prints the buckets or topics that function events create, under the
// row's heading; returns how many it printed.
int displayServerlessImplicit(const ServerlessStacksEnvironmentsDeploymentsContentsGetResult& view,
                              const nodeTypeWithFriendly& row) {
  std::string kind;
  if (row.nodeType == "AWS::S3::Bucket") kind = "s3";
  else if (row.nodeType == "AWS::SNS::Topic") kind = "sns";
  else return 0;
  const std::string& field = stackDescribeArgs.filterField;
  const std::string& value = stackDescribeArgs.filterValue;
  int count = 0;
  bool first = true;
  for (const auto& [name, function] : view.Stack.Functions) {
    for (const corbelixApi::ServerlessEvent& event : function.Events) {
      if (event.EventSource != kind) continue;
      if (first && field.empty()) fatal::ColorOutput(fatal::GreenText.Wrap("%s:\n\n"), row.nodeFriendlyType);
      first = false;
      if (field == "type" && value != row.nodeType) continue;
      std::string resourceName = kind == "s3" ? (event.S3 ? event.S3->Bucket : "") : (event.Sns ? event.Sns->TopicName : "");
      std::string logicalId =
          kind == "s3" ? utils::serverlessS3BucketName(resourceName) : utils::serverlessSnsTopicName(resourceName);
      if (field == "name" && value != resourceName) continue;
      if (field == "id" && value != logicalId) continue;
      auto deployed = view.Resources.find(logicalId);
      std::string physicalId = deployed == view.Resources.end() ? "unknown" : deployed->second.PhysicalId.S;
      if (kind == "s3") out("    ARN:\t\t%s\n", "arn:aws:s3:::" + physicalId);
      else out("    ARN:\t\t%s\n", physicalId);
      ++count;
    }
  }
  return count;
}

}  // namespace

void describeServerlessStack(const std::string& orgId, const corbelixApi::Deployment& deployment,
                             const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents) {
  (void)orgId;
  (void)deployment;
  static const ServerlessStacksEnvironmentsDeploymentsContentsGetResult empty;
  const auto& view = contents.Serverless ? *contents.Serverless : empty;
  const std::string& field = stackDescribeArgs.filterField;
  const std::string& value = stackDescribeArgs.filterValue;
  int shown = 0;

  if (field.empty() || (field == "type" && value == "AWS::Serverless::Api")) {
    for (const auto& [id, deployed] : view.Resources) {
      if (deployed.StageDomainName.empty()) continue;
      fatal::ColorOutput("%s", fatal::GreenText("REST API Endpoints:\n\n"));
      out(" %s:\n", id);
      std::string base = "https://" + deployed.PhysicalId.S + ".execute-api." + contents.Region + "." +
                         aws::DnsSuffix(contents.Region) + "/" + deployed.StageDomainName;
      for (const auto& [name, function] : view.Stack.Functions)
        for (const corbelixApi::ServerlessEvent& event : function.Events)
          if (event.EventSource == "http")
            out("    %s %s/%s\n", upper(event.Http ? event.Http->Method : ""), base, event.Http ? event.Http->Path : "");
      shown = 1;
      break;
    }
  }

  const auto& functions = view.Stack.Functions;
  const auto& provider = view.Stack.Provider;
  if (!functions.empty() && field.empty()) fatal::ColorOutput("%s", fatal::GreenText("\nFunctions:\n\n"));
  for (const auto& [name, function] : functions) {
    std::string logicalId = utils::serverlessCfFunctionName(name);
    if (field == "type" && value != "AWS::Serverless::Function") continue;
    if (field == "name" && value != name) continue;
    if (field == "id" && value != logicalId) continue;
    auto deployed = view.Resources.find(logicalId);
    std::string arn = deployed == view.Resources.end()
                          ? "<unknown>"
                          : platform::Sprintf("arn:aws:lambda:%s:%s:function:%s", contents.Region,
                                              contents.AwsAccountId, deployed->second.PhysicalId.S);
    out("  %s:\n", name);
    out("    ARN:\t\t%s\n", arn);
    out("    Memory Size:\t%s MB\n", either(function.MemorySize.S, provider.MemorySize.S, "1024"));
    out("    Timeout:\t\t%s seconds\n", either(function.Timeout.S, provider.Timeout.S, "6"));
    out("    Runtime:\t\t%s\n", either(function.Runtime, provider.Runtime, "unknown"));
    out("    Handler:\t\t%s\n", function.Handler);
    ++shown;
  }
  if (!functions.empty()) out("\n");

  describeCfResources("", contents, shown, [&view](const nodeTypeWithFriendly& row) {
    return displayServerlessImplicit(view, row);
  });
}

}  // namespace cmd
