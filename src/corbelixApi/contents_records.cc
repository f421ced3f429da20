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

void StackResourceNode::JsonFields(jsonFields<StackResourceNode>& f) {
  using R = StackResourceNode;
  f.Field("id", &R::Id)
      .Field("type", &R::Type)
      .Field("x", &R::X)
      .Field("y", &R::Y)
      .Field("backupRetentionPeriod", &R::BackupRetentionPeriod)
      .Field("containers", &R::Containers)
      .Field("cron", &R::Cron)
      .Field("deploymentInfo", &R::DeploymentInfo)
      .Field("domain", &R::Domain)
      .Field("engine", &R::Engine)
      .Field("failover", &R::Failover)
      .Field("gitRepo", &R::GitRepo)
      .Field("hashKey", &R::HashKey)
      .Field("hashKeyType", &R::HashKeyType)
      .Field("height", &R::Height)
      .Field("instanceType", &R::InstanceType)
      .Field("intervalCount", &R::IntervalCount)
      .Field("intervalUnit", &R::IntervalUnit)
      .Field("ipRange", &R::IpRange)
      .Field("location", &R::Location)
      .Field("memorySize", &R::MemorySize)
      .Field("method", &R::Method)
      .Field("name", &R::Name)
      .Field("path", &R::Path)
      .Field("publicPermissions", &R::PublicPermissions)
      .Field("reference", &R::Reference)
      .Field("rootObject", &R::RootObject)
      .Field("runtime", &R::Runtime)
      .Field("storageSize", &R::StorageSize)
      .Field("timerType", &R::TimerType)
      .Field("timeout", &R::Timeout)
      .Field("version", &R::Version)
      .Field("websiteHosting", &R::WebsiteHosting)
      .Field("width", &R::Width)
      .Field("wires", &R::Wires);
}

}  // namespace corbelixApi
