// What the service knows of one deployment: GET
// /stacks/<org>/<stack>/environments/<env>/deployments/<id>/contents, decoded
// into the view of the stack's format (SAM, Serverless Framework or the
// service's resource graph).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corbelixApi/codec.h"
#include "platform/result.h"
#include "yamlcore/fields.h"
#include "yamlcore/value.h"

namespace corbelixApi {

// A template value of varying shape (a number or a reference, a text or a
// list), held as the text formed from whatever stands there.
struct AnyAsString {
  std::string S;

  platform::Status UnmarshalYAML(const yamlcore::UnmarshalFunc& decode);
  platform::Status UnmarshalJSON(std::string_view raw);
};

// ---- the deployed template (YAML) ----------------------------------------

// A nested application's Location: a local template path, or an application
// of the serverless application repository.
struct NestedApplicationLocation {
  std::string TemplatePath;
  std::string ApplicationId;
  std::string SemanticVersion;

  platform::Status UnmarshalYAML(const yamlcore::UnmarshalFunc& decode);
};

struct CloudFormationEventProperties {
  std::string Schedule;
  static void YamlFields(yamlcore::Fields<CloudFormationEventProperties>& f) {
    f.Field("Schedule", &CloudFormationEventProperties::Schedule, "yaml:\"Schedule\"");
  }
};

struct CloudFormationEventMetadata {
  std::string CorbelixName;
  static void YamlFields(yamlcore::Fields<CloudFormationEventMetadata>& f) {
    f.Field("CorbelixName", &CloudFormationEventMetadata::CorbelixName, "yaml:\"CorbelixName\"");
  }
};

struct CloudFormationEvent {
  std::string Type;
  CloudFormationEventProperties Properties;
  CloudFormationEventMetadata Metadata;
  static void YamlFields(yamlcore::Fields<CloudFormationEvent>& f) {
    f.Field("Type", &CloudFormationEvent::Type, "yaml:\"Type\"");
    f.Field("Properties", &CloudFormationEvent::Properties, "yaml:\"Properties\"");
    f.Field("Metadata", &CloudFormationEvent::Metadata, "yaml:\"Metadata\"");
  }
};

struct AttributeDefinition {
  std::string AttributeName;
  std::string AttributeType;
  static void YamlFields(yamlcore::Fields<AttributeDefinition>& f) {
    f.Field("AttributeName", &AttributeDefinition::AttributeName, "yaml:\"AttributeName\"");
    f.Field("AttributeType", &AttributeDefinition::AttributeType, "yaml:\"AttributeType\"");
  }
};

struct KeySchemaElement {
  std::string AttributeName;
  std::string KeyType;
  static void YamlFields(yamlcore::Fields<KeySchemaElement>& f) {
    f.Field("AttributeName", &KeySchemaElement::AttributeName, "yaml:\"AttributeName\"");
    f.Field("KeyType", &KeySchemaElement::KeyType, "yaml:\"KeyType\"");
  }
};

struct ProvisionedThroughput {
  std::string ReadCapacityUnits;
  std::string WriteCapacityUnits;
  static void YamlFields(yamlcore::Fields<ProvisionedThroughput>& f) {
    f.Field("ReadCapacityUnits", &ProvisionedThroughput::ReadCapacityUnits, "yaml:\"ReadCapacityUnits\"");
    f.Field("WriteCapacityUnits", &ProvisionedThroughput::WriteCapacityUnits, "yaml:\"WriteCapacityUnits\"");
  }
};

struct TimeToLiveSpecification {
  bool Enabled = false;
  std::string AttributeName;
  static void YamlFields(yamlcore::Fields<TimeToLiveSpecification>& f) {
    f.Field("Enabled", &TimeToLiveSpecification::Enabled, "yaml:\"Enabled\"");
    f.Field("AttributeName", &TimeToLiveSpecification::AttributeName, "yaml:\"AttributeName\"");
  }
};

// An API's inline OpenAPI document: route path to method to anything.
struct DefinitionBody {
  std::map<std::string, std::map<std::string, yamlcore::Value>> Paths;
  static void YamlFields(yamlcore::Fields<DefinitionBody>& f) {
    f.Field("Paths", &DefinitionBody::Paths, "yaml:\"paths\"");
  }
};

struct LogConfig {
  std::string FieldLogLevel;
  static void YamlFields(yamlcore::Fields<LogConfig>& f) {
    f.Field("FieldLogLevel", &LogConfig::FieldLogLevel, "yaml:\"FieldLogLevel\"");
  }
};

struct ContainerDefinition {
  std::string Image;
  static void YamlFields(yamlcore::Fields<ContainerDefinition>& f) {
    f.Field("Image", &ContainerDefinition::Image, "yaml:\"Image\"");
  }
};

struct AdminCreateUserConfig {
  bool AllowAdminCreateUserOnly = false;
  static void YamlFields(yamlcore::Fields<AdminCreateUserConfig>& f) {
    f.Field("AllowAdminCreateUserOnly", &AdminCreateUserConfig::AllowAdminCreateUserOnly,
            "yaml:\"AllowAdminCreateUserOnly\"");
  }
};

// The properties of a template resource that the commands read.
struct CloudFormationResourceProperties {
  std::string Handler;
  std::string Runtime;
  std::string CodeUri;
  AnyAsString MemorySize;
  AnyAsString Timeout;
  AnyAsString StageName;
  std::map<std::string, CloudFormationEvent> Events;
  AnyAsString TemplateURL;
  NestedApplicationLocation Location;
  std::vector<AttributeDefinition> AttributeDefinitions;
  std::vector<KeySchemaElement> KeySchema;
  corbelixApi::ProvisionedThroughput ProvisionedThroughput;
  corbelixApi::TimeToLiveSpecification TimeToLiveSpecification;
  corbelixApi::DefinitionBody DefinitionBody;
  AnyAsString CidrBlock;
  AnyAsString AllocatedStorage;
  std::string Engine;
  AnyAsString EngineVersion;
  AnyAsString DBInstanceClass;
  AnyAsString BackupRetentionPeriod;
  AnyAsString MultiAZ;
  std::string AuthenticationType;
  corbelixApi::LogConfig LogConfig;
  std::vector<ContainerDefinition> ContainerDefinitions;
  std::string Cpu;
  std::string Memory;
  AnyAsString ShardCount;
  corbelixApi::AdminCreateUserConfig AdminCreateUserConfig;
  AnyAsString AutoVerifiedAttributes;

  static void YamlFields(yamlcore::Fields<CloudFormationResourceProperties>& f);
};

struct CloudFormationResourceMetadata {
  std::string CorbelixName;
  std::string CorbelixType;
  static void YamlFields(yamlcore::Fields<CloudFormationResourceMetadata>& f) {
    f.Field("CorbelixName", &CloudFormationResourceMetadata::CorbelixName, "yaml:\"CorbelixName\"");
    f.Field("CorbelixType", &CloudFormationResourceMetadata::CorbelixType, "yaml:\"CorbelixType\"");
  }
};

// One resource of a template.
struct CloudFormationResource {
  std::string Type;
  CloudFormationResourceProperties Properties;
  CloudFormationResourceMetadata Metadata;
  static void YamlFields(yamlcore::Fields<CloudFormationResource>& f) {
    f.Field("Type", &CloudFormationResource::Type, "yaml:\"Type\"");
    f.Field("Properties", &CloudFormationResource::Properties, "yaml:\"Properties\"");
    f.Field("Metadata", &CloudFormationResource::Metadata, "yaml:\"Metadata\"");
  }
};

// What a SAM template's Globals give every AWS::Serverless::Function that
// does not set it itself.
struct SamFunctionGlobals {
  AnyAsString Runtime;
  AnyAsString CodeUri;
  AnyAsString MemorySize;
  AnyAsString Timeout;
  static void YamlFields(yamlcore::Fields<SamFunctionGlobals>& f) {
    f.Field("Runtime", &SamFunctionGlobals::Runtime, "yaml:\"Runtime\"");
    f.Field("CodeUri", &SamFunctionGlobals::CodeUri, "yaml:\"CodeUri\"");
    f.Field("MemorySize", &SamFunctionGlobals::MemorySize, "yaml:\"MemorySize\"");
    f.Field("Timeout", &SamFunctionGlobals::Timeout, "yaml:\"Timeout\"");
  }
};

struct SamGlobals {
  SamFunctionGlobals Function;
  static void YamlFields(yamlcore::Fields<SamGlobals>& f) {
    f.Field("Function", &SamGlobals::Function, "yaml:\"Function\"");
  }
};

// A SAM or CloudFormation template.
struct SamStack {
  std::string AWSTemplateFormatVersion;
  std::string Description;
  SamGlobals Globals;
  std::map<std::string, CloudFormationResource> Resources;
  static void YamlFields(yamlcore::Fields<SamStack>& f) {
    f.Field("AWSTemplateFormatVersion", &SamStack::AWSTemplateFormatVersion, "yaml:\"AWSTemplateFormatVersion\"");
    f.Field("Description", &SamStack::Description, "yaml:\"Description\"");
    f.Field("Globals", &SamStack::Globals, "yaml:\"Globals\"");
    f.Field("Resources", &SamStack::Resources, "yaml:\"Resources\"");
  }
};

// ---- the Serverless Framework service definition (YAML) -------------------

struct ServerlessHttpEventProperties {
  std::string Path;
  std::string Method;
};
struct ServerlessS3EventProperties {
  std::string Bucket;
  std::string Event;
};
struct ServerlessScheduleEventProperties {
  std::string Rate;
};
struct ServerlessSnsEventProperties {
  std::string TopicName;
};

// One entry of a function's events list; at most the properties of the
// event's own type are set.
struct ServerlessEvent {
  std::string EventSource;
  std::optional<ServerlessHttpEventProperties> Http;
  std::optional<ServerlessS3EventProperties> S3;
  std::optional<ServerlessScheduleEventProperties> Schedule;
  std::optional<ServerlessSnsEventProperties> Sns;

  platform::Status UnmarshalYAML(const yamlcore::UnmarshalFunc& decode);
};

struct ServerlessProvider {
  AnyAsString MemorySize;
  std::string Runtime;
  AnyAsString Timeout;
  static void YamlFields(yamlcore::Fields<ServerlessProvider>& f) {
    f.Field("MemorySize", &ServerlessProvider::MemorySize, "yaml:\"memorySize\"");
    f.Field("Runtime", &ServerlessProvider::Runtime, "yaml:\"runtime\"");
    f.Field("Timeout", &ServerlessProvider::Timeout, "yaml:\"timeout\"");
  }
};

struct ServerlessFunction {
  std::string Handler;
  std::vector<ServerlessEvent> Events;
  AnyAsString MemorySize;
  std::string Runtime;
  AnyAsString Timeout;
  static void YamlFields(yamlcore::Fields<ServerlessFunction>& f) {
    f.Field("Handler", &ServerlessFunction::Handler, "yaml:\"handler\"");
    f.Field("Events", &ServerlessFunction::Events, "yaml:\"events\"");
    f.Field("MemorySize", &ServerlessFunction::MemorySize, "yaml:\"memorySize\"");
    f.Field("Runtime", &ServerlessFunction::Runtime, "yaml:\"runtime\"");
    f.Field("Timeout", &ServerlessFunction::Timeout, "yaml:\"timeout\"");
  }
};

// A service's functions by name. sls also takes a list of such maps and
// merges them in order, later items deeply over earlier ones; so is it read.
struct ServerlessFunctions : std::map<std::string, ServerlessFunction> {
  platform::Status UnmarshalYAML(const yamlcore::UnmarshalFunc& decode);
};

// A service's own CloudFormation resources: a map holding Resources, or a
// list of such maps (the form of "- ${file(resources/x.yml)}" items) that
// sls merges in order as it does the functions.
struct ServerlessResources {
  std::map<std::string, CloudFormationResource> Resources;
  platform::Status UnmarshalYAML(const yamlcore::UnmarshalFunc& decode);
};

struct ServerlessStack {
  std::string Service;
  ServerlessProvider Provider;
  ServerlessFunctions Functions;
  ServerlessResources Resources;
  static void YamlFields(yamlcore::Fields<ServerlessStack>& f) {
    f.Field("Service", &ServerlessStack::Service, "yaml:\"service\"");
    f.Field("Provider", &ServerlessStack::Provider, "yaml:\"provider\"");
    f.Field("Functions", &ServerlessStack::Functions, "yaml:\"functions\"");
    f.Field("Resources", &ServerlessStack::Resources, "yaml:\"resources\"");
  }
};

// ---- the reply (JSON) -----------------------------------------------------

// The deployed facts of one resource.
struct PhysicalResource {
  AnyAsString PhysicalId;
  std::string IpAddress;
  std::string Address;
  int64_t Port = 0;
  std::string Domain;
  std::string StageDomainName;
  std::string Url;
};
void describe(codec::Fields& f, PhysicalResource& r);

// A parameter of the SAM view's stack description.
struct SamStackParameter {
  std::string ParameterKey;
  std::string ParameterValue;
  std::string ResolvedValue;
};
void describe(codec::Fields& f, SamStackParameter& r);

// A parameter of the Serverless Framework view's stack description.
struct ServerlessStackParameter {
  std::string ParameterKey;
  std::string ParameterValue;
};
void describe(codec::Fields& f, ServerlessStackParameter& r);

struct StackOutput {
  std::string OutputKey;
  std::string OutputValue;
};
void describe(codec::Fields& f, StackOutput& r);

struct StackTag {
  std::string Key;
  std::string Value;
};
void describe(codec::Fields& f, StackTag& r);

// The CloudFormation stack description; times are texts as the service
// sends them.
template <typename Parameter>
struct StackDescription {
  std::string StackId;
  std::string StackName;
  std::string ChangeSetId;
  std::string Description;
  std::string CreationTime;
  std::string LastUpdatedTime;
  std::string StackStatus;
  bool DisableRollback = false;
  std::vector<std::string> NotificationARNs;
  std::vector<std::string> Capabilities;
  std::vector<Parameter> Parameters;
  std::vector<StackOutput> Outputs;
  std::vector<StackTag> Tags;
  bool EnableTerminationProtection = false;
};
template <typename Parameter>
void describe(codec::Fields& f, StackDescription<Parameter>& r) {
  f.record("StackDescription")
      .add("StackId", r.StackId)
      .add("StackName", r.StackName)
      .add("ChangeSetId", r.ChangeSetId)
      .add("Description", r.Description)
      .add("CreationTime", r.CreationTime)
      .add("LastUpdatedTime", r.LastUpdatedTime)
      .add("StackStatus", r.StackStatus)
      .add("DisableRollback", r.DisableRollback)
      .add("NotificationARNs", r.NotificationARNs)
      .add("Capabilities", r.Capabilities)
      .add("Parameters", r.Parameters)
      .add("Outputs", r.Outputs)
      .add("Tags", r.Tags)
      .add("EnableTerminationProtection", r.EnableTerminationProtection);
}
using SamStackData = StackDescription<SamStackParameter>;
using ServerlessStackData = StackDescription<ServerlessStackParameter>;

// The SAM view. Stack is decoded from the reply's "stack" text.
struct SamStacksEnvironmentsDeploymentsContentsGetResult {
  SamStack Stack;
  SamStackData StackData;
  std::map<std::string, PhysicalResource> Resources;
  // The nested stacks by logical ID, each {"stack": text, "nested": {...}}.
  std::map<std::string, Json> Nested;
};
void describe(codec::Fields& f, SamStacksEnvironmentsDeploymentsContentsGetResult& r);

// The Serverless Framework view. Stack is decoded from the "stack" text.
struct ServerlessStacksEnvironmentsDeploymentsContentsGetResult {
  ServerlessStack Stack;
  ServerlessStackData StackData;
  std::map<std::string, PhysicalResource> Resources;
};
void describe(codec::Fields& f, ServerlessStacksEnvironmentsDeploymentsContentsGetResult& r);

struct StackResourceContainer {
  std::string Image;
  int64_t ComputeUnits = 0;
  int64_t Memory = 0;
};
void describe(codec::Fields& f, StackResourceContainer& r);

struct StackResourceDeploymentInfo {
  std::string Arn;
  std::string DomainName;
  std::string DnsName;
  std::string FunctionAwsName;
  std::string Id;
  std::string IpAddress;
  int64_t Port = 0;
  std::string Region;
  std::string RestApiName;
};
void describe(codec::Fields& f, StackResourceDeploymentInfo& r);

struct StackResourceReference {
  std::string Arn;
};
void describe(codec::Fields& f, StackResourceReference& r);

// One node of the graph view, with its canvas position and size.
struct StackResourceNode {
  std::string Id;
  std::string Type;
  double X = 0;
  double Y = 0;
  int64_t BackupRetentionPeriod = 0;
  std::vector<StackResourceContainer> Containers;
  std::string Cron;
  StackResourceDeploymentInfo DeploymentInfo;
  std::string Domain;
  std::string Engine;
  bool Failover = false;
  std::string GitRepo;
  std::string HashKey;
  std::string HashKeyType;
  double Height = 0;
  std::string InstanceType;
  int64_t IntervalCount = 0;
  std::string IntervalUnit;
  std::string IpRange;
  std::string Location;
  int64_t MemorySize = 0;
  std::string Method;
  std::string Name;
  std::string Path;
  std::string PublicPermissions;
  StackResourceReference Reference;
  std::string RootObject;
  std::string Runtime;
  int64_t StorageSize = 0;
  std::string TimerType;
  int64_t Timeout = 0;
  std::string Version;
  bool WebsiteHosting = false;
  double Width = 0;
  Json Wires;
};
void describe(codec::Fields& f, StackResourceNode& r);

struct CorbelixStack {
  std::string Hook;
  std::vector<StackResourceNode> Nodes;
};
void describe(codec::Fields& f, CorbelixStack& r);

// The graph view.
struct CorbelixStacksEnvironmentsDeploymentsContentsGetResult {
  Json Config;
  CorbelixStack Stack;
};
void describe(codec::Fields& f, CorbelixStacksEnvironmentsDeploymentsContentsGetResult& r);

struct StacksEnvironmentsDeploymentsContentsGetParams {
  std::string OrgID;
  std::string StackName;
  std::string EnvironmentName;
  std::string EphemeralID;  // query ephemeralId when not empty
  int64_t DeploymentId = 0;
  // A failed request gives a warning and an empty result instead of ending
  // the run.
  bool IgnoreErrors = false;
  std::string NestedArn;  // query nestedArn when not empty
  // Logical IDs of a nested stack inside the reply, "/" between them
  // (App/Inner); selects the template that the views decode.
  std::string NestedResourcePath;
};

// Exactly one view is set on a normal return; the empty returns set none.
struct StacksEnvironmentsDeploymentsContentsGetResult {
  std::string Format;  // "SAM", "serverless", else the graph format
  bool IsLastDeployment = false;
  std::string AwsAccountId;
  std::string Region;
  std::optional<CorbelixStacksEnvironmentsDeploymentsContentsGetResult> Corbelix;
  std::optional<SamStacksEnvironmentsDeploymentsContentsGetResult> Sam;
  std::optional<ServerlessStacksEnvironmentsDeploymentsContentsGetResult> Serverless;
};
void describe(codec::Fields& f, StacksEnvironmentsDeploymentsContentsGetResult& r);

// Fetches and decodes the contents of one deployment, and gives the whole
// reply re-indented. Every failure ends the run, but for two empty returns
// (no view, empty text): a failed request under IgnoreErrors, and a nested
// resource path that names no nested stack.
std::pair<StacksEnvironmentsDeploymentsContentsGetResult, std::string> StacksEnvironmentsDeploymentsContentsGet(
    const StacksEnvironmentsDeploymentsContentsGetParams& params);

}  // namespace corbelixApi
