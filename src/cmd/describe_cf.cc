// The CloudFormation resource view: the verbose body of describe for SAM
// and Serverless Framework stacks, one section per resource type in a fixed
// order, nested stacks described in place.
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "aws/endpoints.h"
#include "cmd/describe.h"
#include "corbelixApi/contents_nested.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/endpoints.h"

namespace cmd {

namespace {

using corbelixApi::CloudFormationResource;
using corbelixApi::PhysicalResource;

template <typename... A>
void out(std::string_view format, const A&... args) {
  fatal::Fprintf(stdout, format, args...);
}

const std::vector<nodeTypeWithFriendly>& resourceTypes() {
  static const std::vector<nodeTypeWithFriendly> table = [] {
    std::vector<nodeTypeWithFriendly> t = {
        {"AWS::Serverless::HttpApi", "HTTP API Endpoints"},
        {"AWS::Serverless::Api", "REST API Endpoints"},
        {"AWS::ApiGateway::RestApi", "REST APIs"},
        {"AWS::AppSync::GraphQLApi", "GraphQL API"},
        {"AWS::ApiGatewayV2::Api", "Websocket API"},
        {"AWS::Serverless::Function", "Functions"},
        {"AWS::Lambda::Function", "Functions"},
        {"Custom::CorbelixEdgeFunction", "Edge Functions"},
        {"AWS::AutoScaling::AutoScalingGroup", "Bastions"},
        {"cacheCluster", "Cache Clusters"},
        {"AWS::CloudFront::Distribution", "Content Delivery Networks"},
        {"custom", "Custom CloudFormations"},
        {"AWS::Neptune::DBCluster", "Neptune Database Clusters"},
        {"AWS::Neptune::DBInstance", "Neptune Database Instances"},
        {"AWS::RDS::DBCluster", "Aurora Database Clusters"},
        {"AWS::RDS::DBInstance", "Database Instances"},
        {"dockerTask", "Docker Tasks"},
        {"AWS::S3::Bucket", "Object Stores"},
        {"AWS::Cognito::UserPool", "User Pools"},
        {"AWS::DynamoDB::Table", "Tables"},
        {"AWS::Serverless::SimpleTable", "Tables"},
        {"AWS::SNS::Topic", "Topics"},
        {"AWS::EC2::VPC", "Virtual Networks"},
        {"AWS::ECS::TaskDefinition", "Docker Tasks"},
        {"AWS::SQS::Queue", "Job Queues"},
        {"AWS::Kinesis::Stream", "Streams"},
        {"AWS::SecretsManager::Secret", "Secrets"},
        {"AWS::Serverless::LayerVersion", "Layer"},
        {"AWS::Serverless::StateMachine", "State Machines"},
        {"AWS::StepFunctions::StateMachine", "State Machines"},
        {"AWS::SSM::Parameter", "Parameters"},
        {"AWS::Serverless::Application", "Nested Application"},
        {"AWS::CloudFormation::Stack", "Nested Application"},
    };
    for (const char* ignored : {
             "AWS::ApiGateway::BasePathMapping", "AWS::ApiGateway::Deployment", "AWS::ApiGateway::DomainName",
             "AWS::ApiGateway::Method", "AWS::ApiGateway::Resource", "AWS::ApiGatewayV2::Deployment",
             "AWS::ApiGatewayV2::Integration", "AWS::ApiGatewayV2::IntegrationResponse", "AWS::ApiGatewayV2::Route",
             "AWS::ApiGatewayV2::RouteResponse", "AWS::ApiGatewayV2::Stage", "AWS::ApiGatewayV2::DomainName",
             "AWS::ApiGatewayV2::ApiMapping", "AWS::AutoScaling::LaunchConfiguration",
             "AWS::CertificateManager::Certificate", "AWS::CloudFormation::WaitConditionHandle",
             "AWS::CloudFront::CloudFrontOriginAccessIdentity", "AWS::Cognito::UserPoolClient", "AWS::EC2::EIP",
             "AWS::EC2::InternetGateway", "AWS::EC2::NatGateway", "AWS::EC2::Route", "AWS::EC2::RouteTable",
             "AWS::EC2::Subnet", "AWS::EC2::SubnetRouteTableAssociation", "AWS::EC2::SecurityGroup",
             "AWS::EC2::VPCGatewayAttachment", "AWS::IAM::InstanceProfile", "AWS::IAM::Role",
             "AWS::Lambda::Permission", "AWS::Lambda::Version", "AWS::Logs::LogGroup", "AWS::Logs::DBSubnetGroup",
             "AWS::RDS::DBSubnetGroup", "AWS::Neptune::DBSubnetGroup", "AWS::SecretsManager::SecretTargetAttachment",
             "AWS::S3::BucketPolicy", "AWS::SNS::TopicPolicy", "AWS::AppSync::DataSource",
             "AWS::AppSync::GraphQLSchema", "AWS::AppSync::Resolver"})
      t.push_back({ignored, kIgnoreResourceType});
    t.push_back({kNoneOfTheAbove, "Other"});
    return t;
  }();
  return table;
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

std::string executeApiHost(const std::string& physicalId, const std::string& region) {
  return physicalId + ".execute-api." + region + "." + aws::DnsSuffix(region);
}

// The bucket's static-website endpoint; the older regions name it with a
// dash, the others with a dot.
std::string websiteEndpoint(const std::string& bucket, const std::string& region) {
  static const std::set<std::string> dashRegions = {"us-east-1",      "us-west-1",      "us-west-2",
                                                    "ap-southeast-1", "ap-southeast-2", "ap-northeast-1",
                                                    "eu-west-1",      "sa-east-1",      "us-gov-west-1"};
  if (dashRegions.count(region)) return "http://" + bucket + ".s3-website-" + region + ".amazonaws.com";
  return "http://" + bucket + ".s3-website." + region + "." + aws::DnsSuffix(region);
}

std::string attributeType(const std::vector<corbelixApi::AttributeDefinition>& defs, const std::string& name) {
  for (const auto& d : defs) {
    if (d.AttributeName != name) continue;
    if (d.AttributeType == "B") return "Binary";
    if (d.AttributeType == "N") return "Number";
    if (d.AttributeType == "S") return "String";
    return "Unknown: " + d.AttributeType;
  }
  return "";
}

struct stackView {
  const std::string& region;
  const std::string& account;
  const std::string& deploymentNamespace;
  const corbelixApi::SamFunctionGlobals& functionGlobals;
};

void arnLine(const std::string& arn) { out("    ARN:\t\t%s\n", arn); }

void nestedWalk(const std::string& shownId, const std::string& physicalId) {
  corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult nested = describeNestedCfResources(shownId, physicalId);
  describeCfResources(shownId, nested, 1, [](const nodeTypeWithFriendly&) { return 0; });
}

// What a printer of resource details reads: the stack's place, the resource
// as declared and what its deployment holds.
struct detail {
  const stackView& stack;
  const std::string& shownId;
  const CloudFormationResource& resource;
  const PhysicalResource& facts;
  const std::string& region = stack.region;
  const std::string& account = stack.account;
  const std::string& physicalId = facts.PhysicalId.S;
  const corbelixApi::CloudFormationResourceProperties& props = resource.Properties;
};

using detailPrinter = void (*)(const detail&);

void apiDetails(const detail& d) {
  const std::string& t = d.resource.Type;
  arnLine(platform::Sprintf("arn:aws:apigateway:%s::/restapis/%s", d.region, d.physicalId));
  std::string location = "https://" + executeApiHost(d.physicalId, d.region);
  if (t != "AWS::Serverless::HttpApi") location += "/" + d.facts.StageDomainName;
  out("    Stage Location:\t%s\n", location);
  const auto& paths = d.props.DefinitionBody.Paths;
  if (!paths.empty()) {
    out("    Routes:\n");
    for (const auto& [path, methods] : paths)
      for (const auto& [method, ignored] : methods)
        out("      %-7s %s\n", method == "x-amazon-apigateway-any-method" ? "ANY" : upper(method), path);
  }
}

void graphQLDetails(const detail& d) {
  arnLine(platform::Sprintf("arn:aws:appsync:%s:%s:%s", d.region, d.account, d.physicalId));
  out("    Api Location:\t%s\n", d.facts.Url);
  out("    Authentication Type:\t%s\n", d.props.AuthenticationType);
  out("    Field-Level Logging:\t%s\n", d.props.LogConfig.FieldLogLevel);
}

void websocketDetails(const detail& d) {
  arnLine(platform::Sprintf("arn:aws:apigateway:%s::/apis/%s", d.region, d.physicalId));
  std::string host = executeApiHost(d.physicalId, d.region);
  out("    Websocket URL:\t%s\n", "wss://" + host + "/" + d.facts.StageDomainName);
  out("    Connection URL:\t%s\n", "https://" + host + "/" + d.facts.StageDomainName + "/@connections");
}

// A function's setting: its own, else the template's Globals'; the line is
// left out when neither has it.
void settingLine(std::string_view format, const std::string& own, const corbelixApi::AnyAsString& global) {
  const std::string& value = own.empty() ? global.S : own;
  if (!value.empty()) out(format, value);
}

void functionDetails(const detail& d) {
  arnLine(platform::Sprintf("arn:aws:lambda:%s:%s:function:%s", d.region, d.account, d.physicalId));
  // Globals apply to SAM's functions only.
  static const corbelixApi::SamFunctionGlobals none;
  const auto& globals = d.resource.Type == "AWS::Serverless::Function" ? d.stack.functionGlobals : none;
  settingLine("    Memory Size:\t%s MB\n", d.props.MemorySize.S, globals.MemorySize);
  settingLine("    Timeout:\t\t%s seconds\n", d.props.Timeout.S, globals.Timeout);
  settingLine("    Runtime:\t\t%s\n", d.props.Runtime, globals.Runtime);
  settingLine("    Source:\t\t%s\n", d.props.CodeUri, globals.CodeUri);
  bool first = true;
  for (const auto& [name, event] : d.props.Events) {
    if (event.Type != "Schedule") continue;
    if (first) out("    Events:\n");
    first = false;
    out("      %s\t%-15s\t%s\n", name, event.Metadata.CorbelixName, event.Properties.Schedule);
  }
}

void edgeFunctionDetails(const detail& d) {
  arnLine(platform::Sprintf("arn:aws:lambda:%s:%s:function:%s", "us-east-1", d.account, d.physicalId));
  out("    Memory Size:\t%s MB\n", d.props.MemorySize.S);
  out("    Timeout:\t\t%s seconds\n", d.props.Timeout.S);
}

void autoScalingDetails(const detail& d) {
  if (d.resource.Metadata.CorbelixType == "bastion") out("    IP Address:\t\t%s\n", d.facts.IpAddress);
}

void distributionDetails(const detail& d) {
  arnLine(platform::Sprintf("arn:aws:cloudfront::%s:distribution/%s", d.account, d.physicalId));
  out("    Domain:\t\t%s\n", d.shownId + "." + d.stack.deploymentNamespace + "." + platform::CdnDomainSuffix());
  out("    Distribution DNS Name:\t%s\n", d.facts.Domain);
}

void dbClusterDetails(const detail& d) {
  arnLine(platform::Sprintf("arn:aws:rds:%s:%s:cluster:%s", d.region, d.account, d.physicalId));
  out("    Backup Retention Period:\t%s days\n", d.props.BackupRetentionPeriod.S);
  out("    DNS Name:\t\t%s\n", d.facts.Address);
  out("    Port:\t\t%d\n", d.facts.Port);
}

void neptuneInstanceDetails(const detail& d) {
  arnLine(platform::Sprintf("arn:aws:rds:%s:%s:db:%s", d.region, d.account, d.physicalId));
  out("    DNS Name:\t\t%s\n", d.facts.Address);
  out("    Port:\t\t%d\n", d.facts.Port);
}

void dbInstanceDetails(const detail& d) {
  arnLine(platform::Sprintf("arn:aws:rds:%s:%s:db:%s", d.region, d.account, d.physicalId));
  out("    Engine:\t\t%s\n", d.props.Engine);
  out("    Version:\t\t%s\n", d.props.EngineVersion.S);
  out("    Instance Type:\t%s\n", d.props.DBInstanceClass.S);
  out("    Storage:\t\t%s GB\n", d.props.AllocatedStorage.S);
  out("    Backup Retention Period:\t%s days\n", d.props.BackupRetentionPeriod.S);
  out("    Failover Instance:\t%v\n", d.props.MultiAZ.S);
  out("    DNS Name:\t\t%s\n", d.facts.Address);
  out("    Port:\t\t%d\n", d.facts.Port);
}

void bucketDetails(const detail& d) {
  arnLine(platform::Sprintf("arn:aws:s3:::%s", d.physicalId));
  out("    Website Hosting:\t%s\n", websiteEndpoint(d.physicalId, d.region));
}

void userPoolDetails(const detail& d) {
  arnLine(platform::Sprintf("arn:aws:cognito-idp:%s:%s:userpool/%s", d.region, d.account, d.physicalId));
  out("    Allow Public Signups:\t%t\n", !d.props.AdminCreateUserConfig.AllowAdminCreateUserOnly);
  out("    AutoVerfiedAttributes:\t%v\n", d.props.AutoVerifiedAttributes.S);
}

void tableDetails(const detail& d) {
  const auto& props = d.props;
  arnLine(platform::Sprintf("arn:aws:dynamodb:%s:%s:table/%s", d.region, d.account, d.physicalId));
  std::string hash, range, expiration;
  for (const auto& k : props.KeySchema) {
    if (k.KeyType == "HASH") hash = k.AttributeName;
    else if (k.KeyType == "RANGE") range = k.AttributeName;
    else if (k.KeyType == "EXPIRATION") expiration = k.AttributeName;
  }
  if (!hash.empty()) {
    out("    Hash Key:\t\t%s\n", hash);
    out("    Hash Key Type:\t%s\n", attributeType(props.AttributeDefinitions, hash));
  }
  if (!range.empty()) {
    out("    Range Key:\t\t%s\n", range);
    out("    Range Key Type:\t%s\n", attributeType(props.AttributeDefinitions, range));
  }
  if (!expiration.empty()) out("    Expiration Key:\t%s\n", expiration);
  out("    RCUs:\t\t%s\n", props.ProvisionedThroughput.ReadCapacityUnits);
  out("    WCUs:\t\t%s\n", props.ProvisionedThroughput.WriteCapacityUnits);
  if (props.TimeToLiveSpecification.Enabled)
    out("    Expiration Key:\t%s\n", props.TimeToLiveSpecification.AttributeName);
}

void arnOnlyDetails(const detail& d) { arnLine(d.physicalId); }

void vpcDetails(const detail& d) {
  arnLine(platform::Sprintf("arn:aws:ec2:%s:%s:vpc/%s", d.region, d.account, d.physicalId));
  out("    IP Range:\t\t%s\n", d.props.CidrBlock.S);
}

void taskDefinitionDetails(const detail& d) {
  out("     ARN:\t\t%s\n", d.physicalId);
  if (!d.props.ContainerDefinitions.empty()) out("     Image:\t\t%s\n", d.props.ContainerDefinitions.front().Image);
  out("     Compute Units:\t%s\n", d.props.Cpu);
  out("     Memory:\t\t%s\n", d.props.Memory);
}

void queueDetails(const detail& d) {
  const std::string& url = d.physicalId;
  size_t slash = url.rfind('/');
  std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  arnLine(platform::Sprintf("arn:aws:sqs:%s:%s:%s", d.region, d.account, name));
  out("    Queue URL:\t\t%s\n", url);
}

void streamDetails(const detail& d) {
  arnLine(platform::Sprintf("arn:aws:kinesis:%s:%s:stream/%s", d.region, d.account, d.physicalId));
  out("    Shard Count:\t%s\n", d.props.ShardCount.S);
}

// A parameter's ARN names it with a leading "/", which names that
// CloudFormation generates lack.
void parameterDetails(const detail& d) {
  std::string name = d.physicalId.rfind('/', 0) == 0 ? d.physicalId : "/" + d.physicalId;
  arnLine(platform::Sprintf("arn:aws:ssm:%s:%s:parameter%s", d.region, d.account, name));
  out("    Name:\t\t%s\n", d.physicalId);
}

void applicationDetails(const detail& d) {
  arnLine(d.physicalId);
  const auto& location = d.props.Location;
  if (!location.TemplatePath.empty()) {
    out("    Location:\t\t%s\n\n", location.TemplatePath);
    nestedWalk(d.shownId, d.physicalId);
  } else {
    out("    ApplicationId:\t%s\n", location.ApplicationId);
    out("    SemanticVersion:\t%s\n", location.SemanticVersion);
  }
}

void nestedStackDetails(const detail& d) {
  arnLine(d.physicalId);
  out("    TemplateURL:\t%s\n\n", d.props.TemplateURL.S);
  nestedWalk(d.shownId, d.physicalId);
}

const std::map<std::string_view, detailPrinter>& detailPrinters() {
  static const std::map<std::string_view, detailPrinter> table = {
      {"AWS::Serverless::HttpApi", apiDetails},
      {"AWS::Serverless::Api", apiDetails},
      {"AWS::ApiGateway::RestApi", apiDetails},
      {"AWS::AppSync::GraphQLApi", graphQLDetails},
      {"AWS::ApiGatewayV2::Api", websocketDetails},
      {"AWS::Serverless::Function", functionDetails},
      {"AWS::Lambda::Function", functionDetails},
      {"Custom::CorbelixEdgeFunction", edgeFunctionDetails},
      {"AWS::AutoScaling::AutoScalingGroup", autoScalingDetails},
      {"AWS::CloudFront::Distribution", distributionDetails},
      {"AWS::RDS::DBCluster", dbClusterDetails},
      {"AWS::Neptune::DBCluster", dbClusterDetails},
      {"AWS::Neptune::DBInstance", neptuneInstanceDetails},
      {"AWS::RDS::DBInstance", dbInstanceDetails},
      {"AWS::S3::Bucket", bucketDetails},
      {"AWS::Cognito::UserPool", userPoolDetails},
      {"AWS::DynamoDB::Table", tableDetails},
      {"AWS::Serverless::SimpleTable", tableDetails},
      {"AWS::SNS::Topic", arnOnlyDetails},
      {"AWS::SecretsManager::Secret", arnOnlyDetails},
      {"AWS::Serverless::LayerVersion", arnOnlyDetails},
      {"AWS::Serverless::StateMachine", arnOnlyDetails},
      {"AWS::StepFunctions::StateMachine", arnOnlyDetails},
      {"AWS::EC2::VPC", vpcDetails},
      {"AWS::ECS::TaskDefinition", taskDefinitionDetails},
      {"AWS::SQS::Queue", queueDetails},
      {"AWS::Kinesis::Stream", streamDetails},
      {"AWS::SSM::Parameter", parameterDetails},
      {"AWS::Serverless::Application", applicationDetails},
      {"AWS::CloudFormation::Stack", nestedStackDetails},
  };
  return table;
}

void detailLines(const stackView& s, const std::string& shownId, const CloudFormationResource& r,
                 const PhysicalResource& facts) {
  auto printer = detailPrinters().find(r.Type);
  if (printer == detailPrinters().end()) {
    out("Unhandled resource type: %s\n", r.Type);
    return;
  }
  printer->second(detail{s, shownId, r, facts});
}

}  // namespace

corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult describeNestedCfResources(const std::string& resourcePath,
                                                                                    const std::string& physicalId) {
  corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams params;
  params.OrgID = stackDescribeArgs.orgId;
  params.StackName = stackDescribeArgs.stackName;
  params.EnvironmentName = stackDescribeArgs.envName;
  params.DeploymentId = stackDescribeArgs.deploymentId;
  params.IgnoreErrors = stackDescribeArgs.ignoreErrors;
  params.NestedArn = physicalId;
  params.NestedResourcePath = resourcePath;
  return corbelixApi::StacksEnvironmentsDeploymentsContentsGet(params).first;
}

void describeCfResources(const std::string& nestedStackPath,
                         const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                         int resourcesDisplayed, const implicitResourcePrinter& displayServerlessImplicit) {
  const std::map<std::string, CloudFormationResource>* resources = nullptr;
  const std::map<std::string, PhysicalResource>* facts = nullptr;
  std::string deploymentNamespace;
  static const corbelixApi::SamFunctionGlobals noGlobals;
  const corbelixApi::SamFunctionGlobals* functionGlobals = &noGlobals;
  if (contents.Format == "SAM" && contents.Sam) {
    functionGlobals = &contents.Sam->Stack.Globals.Function;
    resources = &contents.Sam->Stack.Resources;
    facts = &contents.Sam->Resources;
    for (const auto& p : contents.Sam->StackData.Parameters) {
      if (p.ParameterKey == "CorbelixDeploymentNamespace") {
        deploymentNamespace = p.ParameterValue;
        break;
      }
    }
  } else if (contents.Format == "serverless" && contents.Serverless) {
    resources = &contents.Serverless->Stack.Resources.Resources;
    facts = &contents.Serverless->Resources;
  } else {
    return;
  }
  stackView view{contents.Region, contents.AwsAccountId, deploymentNamespace, *functionGlobals};
  bool filtered = !stackDescribeArgs.filterField.empty();

  for (const nodeTypeWithFriendly& row : resourceTypes()) {
    if (row.nodeFriendlyType == kIgnoreResourceType) continue;
    int implicit = displayServerlessImplicit ? displayServerlessImplicit(row) : 0;
    resourcesDisplayed += implicit;
    std::map<std::string, CloudFormationResource> selected = selectSamResources(*resources, resourceTypes(), row.nodeType);
    if (selected.empty()) {
      if (filtered && resourcesDisplayed == 0) {
        fatal::Error("No resource found matching \"%s\"\n", stackDescribeArgs.filterValue);
        fatal::Exit(1);
      }
      if (implicit > 0) out("\n");
      continue;
    }
    bool headed = !filtered && implicit == 0;
    bool headingPerResource = corbelixApi::IsNestedStackType(row.nodeType);
    std::string heading = fatal::GreenText.Wrap(platform::Sprintf("%s:\n\n", row.nodeFriendlyType));
    if (headed && !headingPerResource) fatal::WriteText(fatal::ColourStdout(), heading);
    for (const auto& [id, resource] : selected) {
      if (headed && headingPerResource) fatal::WriteText(fatal::ColourStdout(), heading);
      auto deployed = facts->find(id);
      if (deployed == facts->end()) {
        fatal::Error("No physical ID for node %s\n", id);
        continue;
      }
      std::string shownId = nestedStackPath.empty() ? id : nestedStackPath + "/" + id;
      out("  %-20s\n", shownId);
      if (!resource.Metadata.CorbelixName.empty()) out("    Name:\t\t%s\n", resource.Metadata.CorbelixName);
      out("    Type:\t\t%s\n", resource.Type);
      detailLines(view, shownId, resource, deployed->second);
    }
    if (filtered) return;
    out("\n");
  }
}

}  // namespace cmd
