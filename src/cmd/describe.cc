// corbelix describe: what the latest deployment of a stack in an
// environment consists of, as a summary, a verbose view per resource, or
// the service's contents as JSON.
#include "cmd/describe.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/root.h"
#include "config/params.h"
#include "corbelixApi/environments.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/compact_json.h"
#include "platform/json_indent.h"
#include "platform/utf8.h"
#include "quenlo/quenlo.h"

namespace cmd {

namespace {

Command describeCmd;

template <typename... A>
void out(std::string_view format, const A&... args) {
  fatal::Fprintf(stdout, format, args...);
}

const std::vector<nodeTypeWithFriendly>& nodeTypes() {
  static const std::vector<nodeTypeWithFriendly> table = {
      {"restApiEndpoint", "REST API Endpoints"},
      {"function", "Functions"},
      {"bastion", "Bastions"},
      {"cacheCluster", "Cache Clusters"},
      {"cdn", "Content Delivery Networks"},
      {"custom", "Custom CloudFormations"},
      {"database", "Databases"},
      {"dockerTask", "Docker Tasks"},
      {"errors", "Errors"},
      {"http", "HTTP"},
      {"objectStore", "Object Stores"},
      {"restApi", "REST APIs"},
      {"table", "Tables"},
      {"timer", "Timers"},
      {"topic", "Topics"},
      {"virtualNetwork", "Virtual Networks"},
      {kNoneOfTheAbove, "Other"},
  };
  return table;
}

void nodeTypeLines(const corbelixApi::StackResourceNode& n, const std::string& name) {
  const std::string& t = n.Type;
  const auto& info = n.DeploymentInfo;
  if (t == "cdn") {
    out("    Root Object:\t%s\n", n.RootObject);
    out("    DNS Name:\t%s\n", info.DnsName);
  } else if (t == "http") {
    out("    Domain:\t\t%s\n", info.DomainName);
  } else if (t == "table") {
    out("    Hash Key:\t%s\n", n.HashKey);
    out("    Hash Key Type:\t%s\n", n.HashKeyType);
  } else if (t == "timer") {
    if (n.TimerType == "interval") out("    Interval:\tEvery %d %s\n", n.IntervalCount, n.IntervalUnit);
    else if (n.TimerType == "cron") out("    Cron:\t\t%s\n", n.Cron);
    else out("    Unknown timer type\n");
  } else if (t == "bastion") {
    out("    IP Address:\t%s\n", info.IpAddress);
  } else if (t == "restApi") {
    out("    Endpoint:\t%s\n", n.Path);
    out("    DNS Name:\t%s\n", info.DnsName);
  } else if (t == "database") {
    out("    Engine:\t\t%s\n", n.Engine);
    out("    Version:\t%s\n", n.Version);
    out("    Instance Type:\t%s\n", n.InstanceType);
    out("    Storage:\t%d GB\n", n.StorageSize);
    out("    Backup Retention Period: %d days\n", n.BackupRetentionPeriod);
    out("    Failover Instance: %v\n", n.Failover);
    out("    DNS Name:\t%s\n", info.DnsName);
    out("    Port:\t\t%d\n", info.Port);
  } else if (t == "function") {
    out("    Memory Size:\t%d MB\n", n.MemorySize);
    out("    Timeout:\t\t%d seconds\n", n.Timeout);
    out("    Runtime:\t\t%s\n", n.Runtime);
    std::string source = n.Location;
    if (n.Location == "inline") source = "/Corbelix/functions/" + name;
    else if (n.Location == "git") source = n.GitRepo;
    out("    Source:\t\t%s\n", source);
  } else if (t == "dockerTask") {
    for (size_t i = 0; i < n.Containers.size(); ++i) {
      const auto& c = n.Containers[i];
      out("    Container %d:\n", static_cast<int64_t>(i));
      out("      Image:\t%s\n", c.Image);
      out("      Compute Units: %d\n", c.ComputeUnits);
      out("      Memory:\t%d\n", c.Memory);
    }
  } else if (t == "objectStore") {
    out("    Public Permissions: %s\n", n.PublicPermissions);
    out("    Website Hosting: %v\n", n.WebsiteHosting);
    out("    S3 Bucket Name:\t%s\n", info.Id);
  } else if (t == "virtualNetwork") {
    out("    IP Range:\t%s\n", n.IpRange);
  } else if (t == "restApiEndpoint") {
    out("    Path:\t\t%s\n", n.Path);
    out("    URL:\t\t%s\n", "https://" + info.DomainName + n.Path);
    out("    Method:\t\t%s\n", n.Method);
  }
}

// The verbose view of a graph-format stack: one section per node type.
void describeCorbelixNodes(const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents) {
  static const std::vector<corbelixApi::StackResourceNode> none;
  const auto& all = contents.Corbelix ? contents.Corbelix->Stack.Nodes : none;
  bool filtered = !stackDescribeArgs.filterField.empty();
  for (const nodeTypeWithFriendly& row : nodeTypes()) {
    std::vector<corbelixApi::StackResourceNode> nodes = selectNodes(all, nodeTypes(), row.nodeType);
    if (nodes.empty()) {
      if (filtered) fatal::Fail("No node found matching \"%s\"\n", stackDescribeArgs.filterValue);
      continue;
    }
    if (!filtered) fatal::ColorOutput(fatal::GreenText.Wrap("%s:\n\n"), row.nodeFriendlyType);
    for (const corbelixApi::StackResourceNode& n : nodes) {
      std::string name = n.Name.empty() ? "(unnamed)" : n.Name;
      out("  %s %s\n", name, n.Id);
      if (!n.DeploymentInfo.Arn.empty()) out("    ARN:\t\t%s\n", n.DeploymentInfo.Arn);
      out("    Type:\t\t%s\n", n.Type);
      out("    ID:\t\t\t%s\n", n.Id);
      if (!n.Reference.Arn.empty()) out("  Reference:\t%s\n", n.Reference.Arn);
      else nodeTypeLines(n, name);
      out("\n");
    }
    if (filtered) return;
  }
}

void printJson(corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams& params,
               const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents, const std::string& text) {
  platform::Result<corbelixApi::Json> blob = corbelixApi::codec::parse(text);
  if (!blob) fatal::Fail("Unable to decode environment JSON: %s\n", blob.error().message);
  std::string shown = text;
  if (contents.Sam && !contents.Sam->Nested.empty()) {
    corbelixApi::Json document = gatherSamNestedJson(params, contents, *blob);
    // Members in name order, as the document is assembled from several
    // replies.
    platform::Result<std::string> compact = platform::CompactJson(document, true);
    if (!compact) fatal::Fail("Error parsing json: %s\n", compact.error().message);
    platform::Result<std::string> indented = platform::IndentJson(*compact);
    if (!indented) fatal::Fail("Error parsing json: %s\n", indented.error().message);
    shown = std::move(indented).value();
  }
  out("%s\n", shown);
}

void verboseView(const corbelixApi::StacksEnvironmentsDeploymentsGetResult& deployments,
                 const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents) {
  const corbelixApi::Deployment& deployment = deployments.Deployments.front();
  platform::Result<corbelixApi::Environment> env =
      corbelixApi::GetEnvironment(stackDescribeArgs.envName, stackDescribeArgs.orgId);
  if (!env) fatal::Fail("Failed to get environment details: %s\n", env.error().message);
  if (stackDescribeArgs.filterField.empty()) {
    fatal::ColorOutput("Status: %s\n", fatal::GreenText(deployment.Status));
    fatal::ColorOutput("Finished: %s\n", fatal::GreenText(deployment.FinishedTimestamp));
    fatal::ColorOutput("ChangeSet: %s\n", fatal::GreenText(deployment.ChangeSet));
    fatal::ColorOutput("Region: %s\n", fatal::GreenText(env->Region));
    fatal::ColorOutput("AWS stack name: %s\n\n", fatal::GreenText(deployments.CloudFormationStackName));
  }
  if (deployment.Status != "deployed") return;
  if (!contents.IsLastDeployment) {
    fatal::WriteText(fatal::ColourStdout(), fatal::YellowText.Wrap("This is not the current deployment\n"));
    return;
  }
  if (contents.Format == "SAM") describeCfResources("", contents, 0, nullptr);
  else if (contents.Format == "serverless") describeServerlessStack(stackDescribeArgs.orgId, deployment, contents);
  else describeCorbelixNodes(contents);
}

platform::Status describeArguments(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("no positional arguments are accepted");
  quenlo::Quenlo& params = config::ParamConfig();
  params.BindPFlags(c.Flags());
  StackDescribeArgs& a = stackDescribeArgs;
  a.stackName = params.GetString("stack-name");
  if (a.stackName.empty()) return config::RequiredParameter("stack-name");
  a.envName = params.GetString("env-name");
  if (a.envName.empty()) return config::RequiredParameter("env-name");
  a.asJson = params.GetBool("json");
  a.verbose = params.GetBool("verbose");
  a.ephemeralID = c.Flags().GetString("ephemeral-id");
  std::string filter = params.GetString("filter");
  if (!filter.empty()) a.verbose = true;
  if (!filter.empty() && filter.find('=') == std::string::npos)
    return platform::Status::Fail("Specify a filter field and value as field=value");
  if (filter.empty()) return {};
  if (a.asJson) return platform::Status::Fail("--json and --filter are mutually exclusive.");
  size_t eq = filter.find('=');
  if (filter.find('=', eq + 1) != std::string::npos)
    return platform::Status::Fail("Specify a filter field and value as field=value");
  a.filterField = platform::LowerUtf8(filter.substr(0, eq));
  a.filterValue = filter.substr(eq + 1);
  if (a.filterValue.empty())
    return platform::Status::Fail(platform::Sprintf("Specify a value to filter \"%s\" for.", a.filterField));
  if (a.filterField != "type" && a.filterField != "name" && a.filterField != "id")
    return platform::Status::Fail("The supported filter fields are \"id\", \"name\", and \"type\"");
  return {};
}

Registration reg("describe", [] {
  describeCmd.Use = "describe --stack-name=<stack> --env-name=<env>";
  describeCmd.Short = "Describe a Corbelix stack";
  describeCmd.Long = "Print information about the resources in a deployed Corbelix stack";
  describeCmd.Example =
      "\n"
      "# Show a summary of the resources in the stack my-stack deployed in the environment production\n"
      "\n"
      "corbelix describe -n my-stack -e production";
  FlagSet& f = describeCmd.Flags();
  f.String("stack-name", "n", "", "The stack name");
  f.String("env-name", "e", "", "The environment name");
  f.String("ephemeral-id", "", "", "Unique ID to use for the ephemeral environment").SetHidden(true);
  f.Bool("json", "", false, "Dump the stack description as JSON");
  f.String("filter", "", "",
           "Filter resource list output with --filter=<field>=<value>, where field is \"id\", \"name\", or \"type\"");
  f.Bool("verbose", "", false, "Show verbose description");
  describeCmd.ArgumentHook = describeArguments;
  describeCmd.RunHook = [](Command&, const Args&) { stackDescribe(); };
  RootCmd.AddCommand(&describeCmd);
});

}  // namespace

void stackDescribe() {
  StackDescribeArgs& a = stackDescribeArgs;
  if (a.orgId.empty()) a.orgId = quenlo::GetString("corbelixOrgID");
  if (a.orgId.empty()) a.orgId = corbelixApi::GetOrgID();

  corbelixApi::StacksEnvironmentsDeploymentsGetParams request{a.orgId, a.stackName, a.envName, a.ephemeralID};
  corbelixApi::StacksEnvironmentsDeploymentsGetResult deployments;
  if (a.ignoreErrors) {
    auto found = corbelixApi::LookupStacksEnvironmentsDeployments(request);
    if (!found) {
      fatal::Fprintf(stderr, "WARNING: %s\n", found.error().message);
      return;
    }
    deployments = std::move(found).value();
  } else {
    deployments = corbelixApi::StacksEnvironmentsDeploymentsGet(request);
  }
  if (deployments.Deployments.empty()) {
    fatal::WriteText(fatal::ColourStdout(),
                     fatal::YellowText.Wrap("The stack has no deployments with this environment\n"));
    return;
  }
  const corbelixApi::Deployment& deployment = deployments.Deployments.front();
  a.deploymentId = deployment.ID;

  corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams params;
  params.OrgID = a.orgId;
  params.StackName = a.stackName;
  params.EnvironmentName = a.envName;
  params.EphemeralID = a.ephemeralID;
  params.DeploymentId = a.deploymentId;
  params.IgnoreErrors = a.ignoreErrors;
  auto [contents, text] = corbelixApi::StacksEnvironmentsDeploymentsContentsGet(params);
  if (contents.Format.empty()) return;

  if (a.asJson) {
    printJson(params, contents, text);
  } else if (a.verbose) {
    verboseView(deployments, contents);
  } else if (contents.Format == "SAM") {
    describeSamStackSummary(a.orgId, deployments, contents, params);
  } else if (contents.Format == "serverless") {
    describeServerlessStackSummary(a.orgId, deployments, contents);
  } else {
    describeCorbelixStackSummary(a.orgId, deployment, contents, deployments.CloudFormationStackName);
  }
}

}  // namespace cmd
