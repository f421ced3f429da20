// Contents replies decoded into their views: SAM with nested stacks,
// Serverless Framework, the resource graph, and the nested selection.
#include <gtest/gtest.h>

#include "contents_support.h"
#include "corbelixApi/codec.h"
#include "corbelixApi/contents_decode.h"

namespace corbelixApi {
namespace {

using contentstest::CapturedStderr;
using contentstest::Fixture;

// Decodes reply bodies, many of them from fixtures, and compares the resulting views with no
// service involved. The reply's format decides whether the Sam, Serverless or Corbelix view is
// filled, and the tests check that the others stay unset. A nested path replaces the template
// inside the SAM view, or gives an empty result when it leads nowhere. This helper notes a failed
// decode with its code and message and returns an empty reply so that the calling test goes on,
// which is why callers assert that a view is set before reading through it.
contentsReply decodeOk(const std::string& body, const std::string& nested = "") {
  auto r = decodeStackContents(body, nested);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().code + ": " + r.error().message);
  return r.ok() ? std::move(r).value() : contentsReply{};
}

// Two decoders are at work here: the reply is JSON, but its "stack" member is a text that is then
// read as YAML. A number thus takes a different text form depending on which side it comes from.
TEST(ContentsViews, SamStackWithEveryField) {
  // Lives for the whole test, so the check at its end covers the warnings of every hook that ran.
  CapturedStderr err;
  std::string body = Fixture("sam_nested.json");
  contentsReply reply = decodeOk(body);
  const auto& r = reply.result;
  EXPECT_EQ(r.Format, "SAM");
  EXPECT_TRUE(r.IsLastDeployment);
  EXPECT_EQ(r.AwsAccountId, "123456789012");
  EXPECT_EQ(r.Region, "eu-west-1");
  ASSERT_TRUE(r.Sam);
  EXPECT_FALSE(r.Serverless);
  EXPECT_FALSE(r.Corbelix);
  // The text is the reply indented again, not the body as received.
  EXPECT_EQ(reply.text, *IndentJson(body));

  const SamStack& t = r.Sam->Stack;
  EXPECT_EQ(t.AWSTemplateFormatVersion, "2010-09-09");  // an unquoted date stays its text
  EXPECT_EQ(t.Description, "Orders service");
  ASSERT_EQ(t.Resources.size(), 12u);

  const CloudFormationResource& fn = t.Resources.at("OrdersFunction");
  EXPECT_EQ(fn.Type, "AWS::Serverless::Function");
  EXPECT_EQ(fn.Metadata.CorbelixName, "Orders");
  EXPECT_EQ(fn.Metadata.CorbelixType, "function");
  EXPECT_EQ(fn.Properties.Handler, "index.handler");
  EXPECT_EQ(fn.Properties.Runtime, "nodejs18.x");
  EXPECT_EQ(fn.Properties.CodeUri, "src/orders");
  EXPECT_EQ(fn.Properties.MemorySize.S, "128");
  EXPECT_EQ(fn.Properties.Timeout.S, "Timeout");  // the short-form reference's text
  const CloudFormationEvent& ev = fn.Properties.Events.at("Nightly");
  EXPECT_EQ(ev.Type, "Schedule");
  EXPECT_EQ(ev.Properties.Schedule, "rate(1 day)");
  EXPECT_EQ(ev.Metadata.CorbelixName, "Nightly run");

  const auto& api = t.Resources.at("Api").Properties;
  EXPECT_EQ(api.StageName.S, "prod");
  ASSERT_EQ(api.DefinitionBody.Paths.size(), 1u);
  const auto& orders = api.DefinitionBody.Paths.at("/orders");
  ASSERT_EQ(orders.size(), 2u);
  // The operations under a path are kept as untyped values, compared here by their text form. An
  // empty operation still counts as an entry and reads "map[]".
  EXPECT_EQ(orders.at("get").String(), "map[x-amazon-apigateway-integration:map[type:aws_proxy]]");
  EXPECT_EQ(orders.at("post").String(), "map[]");

  const auto& table = t.Resources.at("Table").Properties;
  ASSERT_EQ(table.AttributeDefinitions.size(), 1u);
  EXPECT_EQ(table.AttributeDefinitions[0].AttributeName, "id");
  EXPECT_EQ(table.AttributeDefinitions[0].AttributeType, "S");
  ASSERT_EQ(table.KeySchema.size(), 1u);
  EXPECT_EQ(table.KeySchema[0].AttributeName, "id");
  EXPECT_EQ(table.KeySchema[0].KeyType, "HASH");
  // Capacities are held as text, so a number and a name both fit: "5" here and "Capacity" below.
  EXPECT_EQ(table.ProvisionedThroughput.ReadCapacityUnits, "5");
  EXPECT_EQ(table.ProvisionedThroughput.WriteCapacityUnits, "Capacity");
  EXPECT_TRUE(table.TimeToLiveSpecification.Enabled);
  EXPECT_EQ(table.TimeToLiveSpecification.AttributeName, "expires");

  EXPECT_EQ(t.Resources.at("Network").Properties.CidrBlock.S, "10.0.0.0/16");
  const auto& db = t.Resources.at("Database").Properties;
  EXPECT_EQ(db.AllocatedStorage.S, "20");
  EXPECT_EQ(db.Engine, "postgres");
  EXPECT_EQ(db.EngineVersion.S, "13.400000");  // a YAML float in six decimals
  EXPECT_EQ(db.DBInstanceClass.S, "db.t3.micro");
  EXPECT_EQ(db.BackupRetentionPeriod.S, "7");
  EXPECT_EQ(db.MultiAZ.S, "false");

  const auto& graph = t.Resources.at("Graph").Properties;
  EXPECT_EQ(graph.AuthenticationType, "API_KEY");
  EXPECT_EQ(graph.LogConfig.FieldLogLevel, "ALL");
  const auto& task = t.Resources.at("Task").Properties;
  ASSERT_EQ(task.ContainerDefinitions.size(), 1u);
  EXPECT_EQ(task.ContainerDefinitions[0].Image, "nginx:1.25");
  EXPECT_EQ(task.Cpu, "256");
  EXPECT_EQ(task.Memory, "512");
  EXPECT_EQ(t.Resources.at("Stream").Properties.ShardCount.S, "2");
  const auto& users = t.Resources.at("Users").Properties;
  EXPECT_TRUE(users.AdminCreateUserConfig.AllowAdminCreateUserOnly);
  // A list in a field that holds one text is joined with ", ".
  EXPECT_EQ(users.AutoVerifiedAttributes.S, "email, phone_number");

  // The three ways to point at a nested template end up in different fields. App gives a text,
  // which fills the path alone; Remote gives an ID and a version and leaves the path empty; Legacy
  // uses TemplateURL, which is not part of Location.
  const auto& app = t.Resources.at("App").Properties.Location;
  EXPECT_EQ(app.TemplatePath, "app/template.yaml");
  EXPECT_EQ(app.ApplicationId, "");
  const auto& remote = t.Resources.at("Remote").Properties.Location;
  EXPECT_EQ(remote.TemplatePath, "");
  EXPECT_EQ(remote.ApplicationId, "arn:aws:serverlessrepo:us-east-1:077246666028:applications/hello");
  EXPECT_EQ(remote.SemanticVersion, "1.0.2");
  EXPECT_EQ(t.Resources.at("Legacy").Properties.TemplateURL.S, "https://s3.amazonaws.com/bucket/legacy.template");

  const SamStackData& sd = r.Sam->StackData;
  EXPECT_EQ(sd.StackId, "arn:aws:cloudformation:eu-west-1:123456789012:stack/orders-prod/1a2b");
  EXPECT_EQ(sd.StackName, "orders-prod");
  EXPECT_EQ(sd.ChangeSetId, "arn:aws:cloudformation:eu-west-1:123456789012:changeSet/c1/9f");
  EXPECT_EQ(sd.Description, "Orders service");
  EXPECT_EQ(sd.CreationTime, "2026-12-01T10:00:00.000Z");
  EXPECT_EQ(sd.LastUpdatedTime, "2026-12-14T08:30:00.000Z");
  EXPECT_EQ(sd.StackStatus, "UPDATE_COMPLETE");
  EXPECT_FALSE(sd.DisableRollback);
  EXPECT_EQ(sd.NotificationARNs, std::vector<std::string>{"arn:aws:sns:eu-west-1:123456789012:events"});
  EXPECT_EQ(sd.Capabilities, (std::vector<std::string>{"CAPABILITY_IAM", "CAPABILITY_AUTO_EXPAND"}));
  ASSERT_EQ(sd.Parameters.size(), 2u);
  EXPECT_EQ(sd.Parameters[0].ParameterKey, "Timeout");
  EXPECT_EQ(sd.Parameters[0].ParameterValue, "30");
  // An empty resolved value does not fall back to ParameterValue, which is "30" here; a reader has
  // to choose between the two.
  EXPECT_EQ(sd.Parameters[0].ResolvedValue, "");
  EXPECT_EQ(sd.Parameters[1].ResolvedValue, "orders-table");
  ASSERT_EQ(sd.Outputs.size(), 1u);
  EXPECT_EQ(sd.Outputs[0].OutputKey, "ApiUrl");
  EXPECT_EQ(sd.Outputs[0].OutputValue, "https://a1b2c3.execute-api.eu-west-1.amazonaws.com/prod");
  ASSERT_EQ(sd.Tags.size(), 1u);
  EXPECT_EQ(sd.Tags[0].Key, "team");
  EXPECT_EQ(sd.Tags[0].Value, "orders");
  EXPECT_TRUE(sd.EnableTerminationProtection);

  const auto& res = r.Sam->Resources;
  // Half as many as the template's twelve resources: the two maps share logical IDs as keys, but a
  // template resource need not have an entry here, so look one up before using it.
  ASSERT_EQ(res.size(), 6u);
  EXPECT_EQ(res.at("OrdersFunction").PhysicalId.S, "orders-prod-OrdersFunction-x1");
  EXPECT_EQ(res.at("Api").PhysicalId.S, "a1b2c3");
  EXPECT_EQ(res.at("Api").StageDomainName, "prod");
  EXPECT_EQ(res.at("Api").Url, "https://a1b2c3.execute-api.eu-west-1.amazonaws.com/prod");
  // The text that a JSON null turns into, so a test for an empty ID does not catch it.
  EXPECT_EQ(res.at("Table").PhysicalId.S, "<nil>");
  EXPECT_EQ(res.at("Database").Address, "orders-db.abc.eu-west-1.rds.amazonaws.com");
  EXPECT_EQ(res.at("Database").Port, 5432);
  // A whole number in the reply goes through the float form, so 1000000 would read like this and
  // its digits are lost.
  EXPECT_EQ(res.at("Stream").PhysicalId.S, "1e+06");
  EXPECT_EQ(res.at("Task").PhysicalId.S, "");  // no member
  EXPECT_EQ(res.at("Task").IpAddress, "10.0.1.7");
  EXPECT_EQ(res.at("Task").Domain, "task.internal");

  const auto& nested = r.Sam->Nested;
  ASSERT_EQ(nested.size(), 1u);
  ASSERT_TRUE(nested.count("App"));
  // The nested stacks stay raw JSON. Their templates are still undecoded text, and deeper levels
  // hang below under "nested" again.
  EXPECT_TRUE(nested.at("App")["stack"].is_string());
  EXPECT_TRUE(nested.at("App")["nested"]["Inner"]["nested"].is_object());
  EXPECT_EQ(err.Text(), "");
}

// Selecting a nested stack swaps the template and nothing else, so the template and the resource
// map of such a result describe different stacks.
TEST(ContentsViews, NestedSelectionKeepsTheTopLevelFacts) {
  std::string body = Fixture("sam_nested.json");
  std::string whole = *IndentJson(body);

  contentsReply app = decodeOk(body, "App");
  ASSERT_TRUE(app.result.Sam);
  EXPECT_EQ(app.result.Sam->Stack.Description, "App nested stack");
  EXPECT_EQ(app.result.Sam->Stack.Resources.at("Inner").Properties.Location.TemplatePath, "inner/template.json");
  // Still the whole reply, not the part that was selected.
  EXPECT_EQ(app.text, whole);

  // Each path element goes one "nested" member deeper, here nested, App, nested, Inner, and the
  // "stack" text found there is the one decoded.
  contentsReply inner = decodeOk(body, "App/Inner");
  const auto& r = inner.result;
  ASSERT_TRUE(r.Sam);
  // the inner template is JSON, read as YAML
  EXPECT_EQ(r.Sam->Stack.Description, "Inner nested stack");
  EXPECT_EQ(r.Sam->Stack.AWSTemplateFormatVersion, "2010-09-09");
  ASSERT_EQ(r.Sam->Stack.Resources.size(), 1u);
  // Shows which reader was used: YAML gives a lone 1.5 six decimals, where the JSON hook would
  // give "1.5".
  EXPECT_EQ(r.Sam->Stack.Resources.at("InnerQueue").Properties.Timeout.S, "1.500000");
  // everything else is the top-level reply's
  EXPECT_EQ(r.Format, "SAM");
  EXPECT_EQ(r.Region, "eu-west-1");
  EXPECT_EQ(r.AwsAccountId, "123456789012");
  EXPECT_TRUE(r.IsLastDeployment);
  EXPECT_EQ(r.Sam->Resources.size(), 6u);
  EXPECT_EQ(r.Sam->StackData.StackName, "orders-prod");
  EXPECT_TRUE(r.Sam->Nested.count("App"));
  EXPECT_EQ(inner.text, whole);
}

TEST(ContentsViews, NestedPathThatLeadsNowhereGivesAnEmptyResult) {
  std::string body = Fixture("sam_nested.json");
  // "Inner" exists, but only beneath App, so names are not searched for at deeper levels. "App/"
  // and "/App" contain an empty element that matches no stack, so slashes at either end are not
  // trimmed.
  for (const char* path : {"Nope", "App/Nope", "App/Inner/Deeper", "Inner", "App/", "/App"}) {
    CapturedStderr err;
    auto r = decodeStackContents(body, path);
    // A path that leads nowhere is no error and prints nothing. Callers have to recognise it by
    // the empty text and format or by the missing views.
    ASSERT_TRUE(r.ok()) << path;
    EXPECT_EQ(r->text, "") << path;
    EXPECT_EQ(r->result.Format, "") << path;
    EXPECT_EQ(r->result.Region, "") << path;
    EXPECT_FALSE(r->result.Sam || r->result.Serverless || r->result.Corbelix) << path;
    EXPECT_EQ(err.Text(), "") << path;
  }
  // a reply that is no object has no nested stacks either
  auto r = decodeStackContents("[1]", "App");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "");
}

TEST(ContentsViews, ServerlessStackWithEveryField) {
  CapturedStderr err;
  contentsReply reply = decodeOk(Fixture("serverless.json"));
  const auto& r = reply.result;
  EXPECT_EQ(r.Format, "serverless");
  EXPECT_FALSE(r.IsLastDeployment);
  EXPECT_EQ(r.AwsAccountId, "210987654321");
  EXPECT_EQ(r.Region, "us-west-2");  // the member "Region" in another letter case
  ASSERT_TRUE(r.Serverless);
  EXPECT_FALSE(r.Sam || r.Corbelix);

  const ServerlessStack& s = r.Serverless->Stack;
  EXPECT_EQ(s.Service, "photos");
  EXPECT_EQ(s.Provider.Runtime, "python3.11");
  // A number in the YAML, kept as text like the SAM template's MemorySize.
  EXPECT_EQ(s.Provider.MemorySize.S, "512");
  EXPECT_EQ(s.Provider.Timeout.S, "10");
  ASSERT_EQ(s.Functions.size(), 2u);
  const ServerlessFunction& resize = s.Functions.at("resize");
  EXPECT_EQ(resize.Handler, "handler.resize");
  EXPECT_EQ(resize.MemorySize.S, "1024");
  EXPECT_EQ(resize.Timeout.S, "1.500000");
  // The provider's runtime, "python3.11", is not copied into a function that names none. A caller
  // who wants the value in force has to fall back to the provider itself.
  EXPECT_EQ(resize.Runtime, "");
  const ServerlessFunction& list = s.Functions.at("list");
  EXPECT_EQ(list.Runtime, "nodejs18.x");
  EXPECT_TRUE(list.Events.empty());
  // Likewise empty although the provider sets "512".
  EXPECT_EQ(list.MemorySize.S, "");

  const auto& ev = resize.Events;
  // Events that cannot be read are kept as well, so the indexes below follow the order in the
  // template.
  ASSERT_EQ(ev.size(), 7u);
  EXPECT_EQ(ev[0].EventSource, "s3");
  ASSERT_TRUE(ev[0].S3);
  EXPECT_EQ(ev[0].S3->Bucket, "photos");
  // The short form of s3 names a bucket alone, so the event type stays empty.
  EXPECT_EQ(ev[0].S3->Event, "");
  EXPECT_EQ(ev[1].EventSource, "schedule");
  ASSERT_TRUE(ev[1].Schedule);
  EXPECT_EQ(ev[1].Schedule->Rate, "rate(5 minutes)");
  EXPECT_EQ(ev[2].EventSource, "http");
  ASSERT_TRUE(ev[2].Http);
  EXPECT_EQ(ev[2].Http->Path, "users");
  EXPECT_EQ(ev[2].Http->Method, "get");
  EXPECT_EQ(ev[3].EventSource, "http");  // the short form of http is not read
  ASSERT_TRUE(ev[3].Http);
  EXPECT_EQ(ev[3].Http->Path, "");
  EXPECT_EQ(ev[3].Http->Method, "");
  EXPECT_EQ(ev[4].EventSource, "sns");
  ASSERT_TRUE(ev[4].Sns);
  EXPECT_EQ(ev[4].Sns->TopicName, "uploads");
  EXPECT_EQ(ev[5].EventSource, "sqs");
  // The source name is kept, but no property record exists for it; code that reads properties must
  // not conclude from a filled EventSource that one is set.
  EXPECT_FALSE(ev[5].Http || ev[5].S3 || ev[5].Schedule || ev[5].Sns);
  EXPECT_EQ(ev[6].EventSource, "");  // a plain text is no event mapping
  EXPECT_FALSE(ev[6].Http || ev[6].S3 || ev[6].Schedule || ev[6].Sns);
  for (size_t i = 0; i < ev.size(); ++i) {
    // May be 0, as for the last two events, but never 2: the records exclude each other.
    int set = bool(ev[i].Http) + bool(ev[i].S3) + bool(ev[i].Schedule) + bool(ev[i].Sns);
    EXPECT_LE(set, 1) << i;
  }

  // The template's "Resources" section has a map of the same name inside it. It describes what is
  // declared; the Resources beside StackData, checked further down, hold the physical IDs.
  ASSERT_EQ(s.Resources.Resources.size(), 1u);
  EXPECT_EQ(s.Resources.Resources.at("PhotosBucket").Type, "AWS::S3::Bucket");
  EXPECT_EQ(s.Resources.Resources.at("PhotosBucket").Properties.Handler, "none");

  const ServerlessStackData& sd = r.Serverless->StackData;
  EXPECT_EQ(sd.StackName, "photos-dev");
  EXPECT_EQ(sd.StackStatus, "CREATE_COMPLETE");
  EXPECT_TRUE(sd.DisableRollback);
  ASSERT_EQ(sd.Parameters.size(), 1u);
  EXPECT_EQ(sd.Parameters[0].ParameterKey, "Stage");
  EXPECT_EQ(sd.Parameters[0].ParameterValue, "dev");
  EXPECT_EQ(r.Serverless->Resources.at("ResizeLambdaFunction").PhysicalId.S, "photos-dev-resize");
  EXPECT_EQ(r.Serverless->Resources.at("PhotosBucket").Url, "https://photos-dev-bucket.s3.amazonaws.com");
  EXPECT_EQ(err.Text(), "");
}

// In this format "stack" is an object inside the reply and not a template text, so the nodes are
// read straight from the JSON. Their sizes and timeouts are typed numbers, such as 1024, where the
// SAM view holds texts such as "128".
TEST(ContentsViews, GraphViewWithEveryNodeField) {
  contentsReply reply = decodeOk(Fixture("graph.json"));
  const auto& r = reply.result;
  EXPECT_EQ(r.Format, "corbelix");
  EXPECT_EQ(r.Region, "eu-central-1");
  ASSERT_TRUE(r.Corbelix);
  EXPECT_FALSE(r.Sam || r.Serverless);
  // The configuration is passed on as raw JSON, so its members need no field of their own.
  EXPECT_EQ(r.Corbelix->Config, nlohmann::ordered_json::parse(R"({"canvas": {"zoom": 1.5}})"));
  EXPECT_EQ(r.Corbelix->Stack.Hook, "deploy-hook");
  ASSERT_EQ(r.Corbelix->Stack.Nodes.size(), 2u);

  const StackResourceNode& n = r.Corbelix->Stack.Nodes[0];
  EXPECT_EQ(n.Id, "fn1");
  EXPECT_EQ(n.Type, "function");
  // Exact comparison works for the positions and sizes because 120.5 and 160.25 have exact binary
  // forms.
  EXPECT_EQ(n.X, 120.5);
  EXPECT_EQ(n.Y, -40);
  EXPECT_EQ(n.BackupRetentionPeriod, 7);
  ASSERT_EQ(n.Containers.size(), 1u);
  EXPECT_EQ(n.Containers[0].Image, "nginx:1.25");
  EXPECT_EQ(n.Containers[0].ComputeUnits, 256);
  EXPECT_EQ(n.Containers[0].Memory, 512);
  EXPECT_EQ(n.Cron, "0 12 * * ? *");
  EXPECT_EQ(n.DeploymentInfo.Arn, "arn:aws:lambda:eu-west-1:123456789012:function:orders");
  EXPECT_EQ(n.DeploymentInfo.DomainName, "d.example.com");
  EXPECT_EQ(n.DeploymentInfo.DnsName, "lb.example.com");
  EXPECT_EQ(n.DeploymentInfo.FunctionAwsName, "orders");
  EXPECT_EQ(n.DeploymentInfo.Id, "i-1");
  EXPECT_EQ(n.DeploymentInfo.IpAddress, "10.0.0.9");
  EXPECT_EQ(n.DeploymentInfo.Port, 8080);
  EXPECT_EQ(n.DeploymentInfo.Region, "eu-west-1");
  EXPECT_EQ(n.DeploymentInfo.RestApiName, "orders-api");
  EXPECT_EQ(n.Domain, "example.com");
  EXPECT_EQ(n.Engine, "postgres");
  EXPECT_TRUE(n.Failover);
  EXPECT_EQ(n.GitRepo, "https://git.example.com/orders");
  EXPECT_EQ(n.HashKey, "id");
  EXPECT_EQ(n.HashKeyType, "string");
  EXPECT_EQ(n.Height, 80);
  EXPECT_EQ(n.InstanceType, "db.t3.micro");
  EXPECT_EQ(n.IntervalCount, 5);
  EXPECT_EQ(n.IntervalUnit, "minute");
  EXPECT_EQ(n.IpRange, "10.0.0.0/16");
  EXPECT_EQ(n.Location, "src/orders");
  EXPECT_EQ(n.MemorySize, 1024);
  EXPECT_EQ(n.Method, "GET");
  EXPECT_EQ(n.Name, "Orders");
  EXPECT_EQ(n.Path, "/orders");
  EXPECT_EQ(n.PublicPermissions, "read");
  EXPECT_EQ(n.Reference.Arn, "arn:aws:s3:::assets");
  EXPECT_EQ(n.RootObject, "index.html");
  EXPECT_EQ(n.Runtime, "nodejs18.x");
  EXPECT_EQ(n.StorageSize, 20);
  EXPECT_EQ(n.TimerType, "cron");
  EXPECT_EQ(n.Timeout, 30);
  // A text field, so "13.4" stays as it is, unlike the SAM engine version above, which went
  // through a YAML float.
  EXPECT_EQ(n.Version, "13.4");
  EXPECT_TRUE(n.WebsiteHosting);
  EXPECT_EQ(n.Width, 160.25);
  EXPECT_EQ(n.Wires, nlohmann::ordered_json::parse(R"([{"from": "fn1", "to": "tbl1"}])"));

  const StackResourceNode& t = r.Corbelix->Stack.Nodes[1];
  EXPECT_EQ(t.Id, "tbl1");
  EXPECT_EQ(t.Type, "table");
  // Without wires the member is JSON null and not an empty array, so check for that before
  // treating it as a list.
  EXPECT_TRUE(t.Wires.is_null());
  // A number that is not given reads 0, which cannot be told from a given 0.
  EXPECT_EQ(t.MemorySize, 0);
}

// The format is compared with its letter case: "sam" and "Serverless" do not match "SAM" and
// "serverless". A missing or empty format is no error either and also gives the graph.
TEST(ContentsViews, AnyFormatButSamAndServerlessIsTheGraph) {
  for (const char* body : {R"({"format": "sam", "stack": {"hook": "h"}})", R"({"stack": {"hook": "h"}})",
                           R"({"format": "Serverless", "stack": {"hook": "h"}})", R"({"format": "", "stack": {"hook": "h"}})"}) {
    contentsReply reply = decodeOk(body);
    ASSERT_TRUE(reply.result.Corbelix) << body;
    EXPECT_FALSE(reply.result.Sam || reply.result.Serverless) << body;
    EXPECT_EQ(reply.result.Corbelix->Stack.Hook, "h") << body;
  }
}

TEST(ContentsViews, SamWithoutTemplateTextKeepsItsResources) {
  // Empty text, null and no member at all count as the same thing, whereas an array in this place
  // is an error. Each fragment brings its own comma, so the empty one leaves valid JSON behind.
  for (const char* stack : {R"("stack": "",)", R"("stack": null,)", ""}) {
    std::string body = std::string(R"({"format": "SAM", )") + stack + R"( "resources": {"Fn": {"physicalId": "fn-1"}}})";
    contentsReply reply = decodeOk(body);
    ASSERT_TRUE(reply.result.Sam) << body;
    // The view is still made, with an empty template, because the physical resources come from a
    // different member of the reply.
    EXPECT_TRUE(reply.result.Sam->Stack.Resources.empty()) << body;
    EXPECT_EQ(reply.result.Sam->Stack.Description, "") << body;
    EXPECT_EQ(reply.result.Sam->Resources.at("Fn").PhysicalId.S, "fn-1") << body;
  }
}

}  // namespace
}  // namespace corbelixApi
