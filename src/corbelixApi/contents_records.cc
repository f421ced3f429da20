#include "corbelixApi/contents.h"

namespace corbelixApi {

void CloudFormationResourceProperties::YamlFields(yamlcore::Fields<CloudFormationResourceProperties>& f) {
  using R = CloudFormationResourceProperties;
  f.Field("Handler", &R::Handler, "yaml:\"Handler\"");
  f.Field("Runtime", &R::Runtime, "yaml:\"Runtime\"");
  f.Field("CodeUri", &R::CodeUri, "yaml:\"CodeUri\"");
  f.Field("MemorySize", &R::MemorySize, "yaml:\"MemorySize\"");
  f.Field("Timeout", &R::Timeout, "yaml:\"Timeout\"");
  f.Field("StageName", &R::StageName, "yaml:\"StageName\"");
  f.Field("Events", &R::Events, "yaml:\"Events\"");
  f.Field("TemplateURL", &R::TemplateURL, "yaml:\"TemplateURL\"");
  f.Field("Location", &R::Location, "yaml:\"Location\"");
  f.Field("AttributeDefinitions", &R::AttributeDefinitions, "yaml:\"AttributeDefinitions\"");
  f.Field("KeySchema", &R::KeySchema, "yaml:\"KeySchema\"");
  f.Field("ProvisionedThroughput", &R::ProvisionedThroughput, "yaml:\"ProvisionedThroughput\"");
  f.Field("TimeToLiveSpecification", &R::TimeToLiveSpecification, "yaml:\"TimeToLiveSpecification\"");
  f.Field("DefinitionBody", &R::DefinitionBody, "yaml:\"DefinitionBody\"");
  f.Field("CidrBlock", &R::CidrBlock, "yaml:\"CidrBlock\"");
  f.Field("AllocatedStorage", &R::AllocatedStorage, "yaml:\"AllocatedStorage\"");
  f.Field("Engine", &R::Engine, "yaml:\"Engine\"");
  f.Field("EngineVersion", &R::EngineVersion, "yaml:\"EngineVersion\"");
  f.Field("DBInstanceClass", &R::DBInstanceClass, "yaml:\"DBInstanceClass\"");
  f.Field("BackupRetentionPeriod", &R::BackupRetentionPeriod, "yaml:\"BackupRetentionPeriod\"");
  f.Field("MultiAZ", &R::MultiAZ, "yaml:\"MultiAZ\"");
  f.Field("AuthenticationType", &R::AuthenticationType, "yaml:\"AuthenticationType\"");
  f.Field("LogConfig", &R::LogConfig, "yaml:\"LogConfig\"");
  f.Field("ContainerDefinitions", &R::ContainerDefinitions, "yaml:\"ContainerDefinitions\"");
  f.Field("Cpu", &R::Cpu, "yaml:\"Cpu\"");
  f.Field("Memory", &R::Memory, "yaml:\"Memory\"");
  f.Field("ShardCount", &R::ShardCount, "yaml:\"ShardCount\"");
  f.Field("AdminCreateUserConfig", &R::AdminCreateUserConfig, "yaml:\"AdminCreateUserConfig\"");
  f.Field("AutoVerifiedAttributes", &R::AutoVerifiedAttributes, "yaml:\"AutoVerifiedAttributes\"");
}

void describe(codec::Fields& f, PhysicalResource& r) {
  f.record("PhysicalResource")
      .add("physicalId", r.PhysicalId)
      .add("ipAddress", r.IpAddress)
      .add("address", r.Address)
      .add("port", r.Port)
      .add("domain", r.Domain)
      .add("stageDomainName", r.StageDomainName)
      .add("url", r.Url);
}

void describe(codec::Fields& f, SamStackParameter& r) {
  f.record("SamStackParameter")
      .add("ParameterKey", r.ParameterKey)
      .add("ParameterValue", r.ParameterValue)
      .add("ResolvedValue", r.ResolvedValue);
}

void describe(codec::Fields& f, ServerlessStackParameter& r) {
  f.record("ServerlessStackParameter").add("ParameterKey", r.ParameterKey).add("ParameterValue", r.ParameterValue);
}

void describe(codec::Fields& f, StackOutput& r) {
  f.record("StackOutput").add("OutputKey", r.OutputKey).add("OutputValue", r.OutputValue);
}

void describe(codec::Fields& f, StackTag& r) { f.record("StackTag").add("Key", r.Key).add("Value", r.Value); }

void describe(codec::Fields& f, SamStacksEnvironmentsDeploymentsContentsGetResult& r) {
  f.record("SamStacksEnvironmentsDeploymentsContentsGetResult")
      .add("StackData", r.StackData)
      .add("resources", r.Resources)
      .add("nested", r.Nested);
}

void describe(codec::Fields& f, ServerlessStacksEnvironmentsDeploymentsContentsGetResult& r) {
  f.record("ServerlessStacksEnvironmentsDeploymentsContentsGetResult")
      .add("StackData", r.StackData)
      .add("resources", r.Resources);
}

void describe(codec::Fields& f, StackResourceContainer& r) {
  f.record("StackResourceContainer").add("image", r.Image).add("computeUnits", r.ComputeUnits).add("memory", r.Memory);
}

void describe(codec::Fields& f, StackResourceDeploymentInfo& r) {
  f.record("StackResourceDeploymentInfo")
      .add("arn", r.Arn)
      .add("domainName", r.DomainName)
      .add("dnsName", r.DnsName)
      .add("functionAwsName", r.FunctionAwsName)
      .add("id", r.Id)
      .add("ipAddress", r.IpAddress)
      .add("port", r.Port)
      .add("region", r.Region)
      .add("restApiName", r.RestApiName);
}

void describe(codec::Fields& f, StackResourceReference& r) { f.record("StackResourceReference").add("arn", r.Arn); }

void describe(codec::Fields& f, StackResourceNode& r) {
  f.record("StackResourceNode")
      .add("id", r.Id)
      .add("type", r.Type)
      .add("x", r.X)
      .add("y", r.Y)
      .add("backupRetentionPeriod", r.BackupRetentionPeriod)
      .add("containers", r.Containers)
      .add("cron", r.Cron)
      .add("deploymentInfo", r.DeploymentInfo)
      .add("domain", r.Domain)
      .add("engine", r.Engine)
      .add("failover", r.Failover)
      .add("gitRepo", r.GitRepo)
      .add("hashKey", r.HashKey)
      .add("hashKeyType", r.HashKeyType)
      .add("height", r.Height)
      .add("instanceType", r.InstanceType)
      .add("intervalCount", r.IntervalCount)
      .add("intervalUnit", r.IntervalUnit)
      .add("ipRange", r.IpRange)
      .add("location", r.Location)
      .add("memorySize", r.MemorySize)
      .add("method", r.Method)
      .add("name", r.Name)
      .add("path", r.Path)
      .add("publicPermissions", r.PublicPermissions)
      .add("reference", r.Reference)
      .add("rootObject", r.RootObject)
      .add("runtime", r.Runtime)
      .add("storageSize", r.StorageSize)
      .add("timerType", r.TimerType)
      .add("timeout", r.Timeout)
      .add("version", r.Version)
      .add("websiteHosting", r.WebsiteHosting)
      .add("width", r.Width)
      .add("wires", r.Wires);
}

void describe(codec::Fields& f, CorbelixStack& r) { f.record("CorbelixStack").add("hook", r.Hook).add("nodes", r.Nodes); }

void describe(codec::Fields& f, CorbelixStacksEnvironmentsDeploymentsContentsGetResult& r) {
  f.record("CorbelixStacksEnvironmentsDeploymentsContentsGetResult").add("Config", r.Config).add("stack", r.Stack);
}

void describe(codec::Fields& f, StacksEnvironmentsDeploymentsContentsGetResult& r) {
  f.record("StacksEnvironmentsDeploymentsContentsGetResult")
      .add("format", r.Format)
      .add("isLastDeployment", r.IsLastDeployment)
      .add("awsAccountId", r.AwsAccountId)
      .add("region", r.Region);
}

}  // namespace corbelixApi
