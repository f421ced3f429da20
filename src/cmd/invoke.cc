// corbelix invoke: finds one function of a stack's current deployment in
// the service's contents (graph, SAM with nested applications, Serverless
// Framework), checks the AWS account against the environment's, runs the
// function through Lambda Invoke and prints its result and log tail.
#include "cmd/invoke.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/lambda.h"
#include "cmd/aws_account.h"
#include "cmd/command.h"
#include "cmd/function_types.h"
#include "cmd/root.h"
#include "cmd/aws_access_flags.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/contents.h"
#include "corbelixApi/contents_nested.h"
#include "corbelixApi/deployments.h"
#include "corbelixApi/environments.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/base64.h"
#include "platform/format.h"
#include "platform/json_indent.h"
#include "platform/read_file.h"
#include "platform/utf8.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"
#include "utils/serverless_names.h"

namespace cmd {

InvokeArgs invokeArgs;

namespace {

Command invokeCmd;

std::string lambdaArn(const std::string& region, const std::string& account, const std::string& name) {
  return platform::Sprintf("arn:aws:lambda:%s:%s:function:%s", region, account, name);
}

std::string lowerCase(const std::string& text) { return platform::LowerUtf8(text); }

// ---- the function's ARN -----------------------------------------------------

std::string graphFunctionArn(const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents) {
  if (!contents.Corbelix) return "";
  const std::string& byName = invokeArgs.functionName;
  const std::string& byId = invokeArgs.functionId;
  for (const auto& n : contents.Corbelix->Stack.Nodes) {
    if (!byName.empty() && n.Name == byName) {
      if (n.Type != "function") fatal::Fail("The stack resource named \"%s\" is not a function.\n", byName);
      return n.DeploymentInfo.Arn;
    }
    if (!byId.empty() && n.Id == byId) {
      if (n.Type != "function") fatal::Fail("The stack resource with ID \"%s\" is not a function.\n", byId);
      return n.DeploymentInfo.Arn;
    }
  }
  return "";
}

struct samFunction {
  std::string physicalId;
  bool isEdgeFunction = false;
};

samFunction findSamStackFunctionPhysicalId(const std::string& functionName, const std::string& functionId,
                                           const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                                           const corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams& request) {
  const bool byName = !functionName.empty();
  const std::string& searchPath = byName ? functionName : functionId;
  size_t slash = searchPath.rfind('/');
  const std::string last = slash == std::string::npos ? searchPath : searchPath.substr(slash + 1);

  auto walk = corbelixApi::WalkNestedStacks(request, contents, searchPath, corbelixApi::NestedTemplates::NotNeeded);
  if (!walk) fatal::Fail("%s\n", walk.error().message);
  if (!walk->contents.Sam) {
    // The service's reply held no template for the innermost nested stack.
    fatal::Fail("No template found for nested stack \"%s\"\n", searchPath.substr(0, slash));
  }
  const auto& sam = *walk->contents.Sam;

  for (const auto& [logicalId, resource] : sam.Stack.Resources) {
    if ((byName ? resource.Metadata.CorbelixName : logicalId) != last) continue;
    if (!isFunctionType(resource.Type)) {
      if (byName) fatal::Fail("The stack resource named \"%s\" is not a function.\n", functionName);
      fatal::Fail("The stack resource with ID \"%s\" is not a function.\n", functionId);
    }
    auto physical = sam.Resources.find(logicalId);
    if (physical == sam.Resources.end()) fatal::Fail("No resource node for resource ID '%s'\n", logicalId);
    if (physical->second.PhysicalId.S.empty()) break;
    return {physical->second.PhysicalId.S, isEdgeFunctionType(resource.Type)};
  }
  fatal::Fail("No such resource \"%s\"\n", last);
}

std::string serverlessFunctionArn(const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents) {
  const std::string& name = invokeArgs.functionId.empty() ? invokeArgs.functionName : invokeArgs.functionId;
  std::string logicalId = utils::serverlessCfFunctionName(name);
  const corbelixApi::PhysicalResource* physical = nullptr;
  if (contents.Serverless) {
    auto found = contents.Serverless->Resources.find(logicalId);
    if (found != contents.Serverless->Resources.end()) physical = &found->second;
  }
  if (!physical) fatal::Fail("The stack resource \"%s\" (\"%s\") does not exist.\n", name, logicalId);
  return lambdaArn(contents.Region, contents.AwsAccountId, physical->PhysicalId.S);
}

// ---- the payload ----------------------------------------------------------

std::string readAll(std::FILE* in, const std::string& name) {
  std::string text;
  char buffer[65536];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, in);
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(in)) fatal::Fail("Failed to read %s: %s\n", name, std::strerror(errno));
  return text;
}

std::optional<std::string> readPayload() {
  if (!invokeArgs.inputString.empty()) return invokeArgs.inputString;
  if (invokeArgs.readStdin) return readAll(stdin, "");
  if (invokeArgs.inputFile.empty()) return std::nullopt;
  const std::string& name = invokeArgs.inputFile;
  auto text = platform::ReadRegularFile(name);
  if (!text) {
    // The reader's error names the step and the file; the message names them itself.
    const std::string& why = text.error().message;
    for (const char* step : {"open", "read"}) {
      std::string prefix = std::string(step) + " " + name + ": ";
      if (why.rfind(prefix, 0) != 0) continue;
      if (step[0] == 'o') fatal::Fail("Failed to open %s: %s\n", name, why.substr(prefix.size()));
      fatal::Fail("Failed to read %s: %s\n", name, why.substr(prefix.size()));
    }
    fatal::Fail("Failed to read %s: %s\n", name, why);
  }
  return std::move(*text);
}

// ---- the command ----------------------------------------------------------

platform::Status invokeArguments(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("no positional arguments are accepted");
  auto& p = config::ParamConfig();
  (void)p.BindFlagValues(c.Flags());
  invokeArgs = InvokeArgs{};
  invokeArgs.stackName = p.GetString("stack-name");
  if (invokeArgs.stackName.empty()) return config::RequiredParameter("stack-name");
  invokeArgs.envName = p.GetString("env-name");
  if (invokeArgs.envName.empty()) return config::RequiredParameter("env-name");
  invokeArgs.inputString = p.GetString("input");
  invokeArgs.inputFile = p.GetString("input-file");
  invokeArgs.readStdin = p.GetBool("stdin");
  invokeArgs.functionName = p.GetString("function-name");
  invokeArgs.functionId = p.GetString("function-id");
  invokeArgs.suppressLogOutput = p.GetBool("no-logs");

  std::string type = lowerCase(p.GetString("invocation-type"));
  if (type == "requestresponse") invokeArgs.invocationType = "RequestResponse";
  else if (type == "event") invokeArgs.invocationType = "Event";
  else if (type == "dryrun") invokeArgs.invocationType = "DryRun";
  else return platform::Status::Fail("Invocation type must be \"Event\", \"RequestResponse\", or \"DryRun\"");

  int sources = !invokeArgs.inputString.empty() + !invokeArgs.inputFile.empty() + invokeArgs.readStdin;
  if (sources > 1) return platform::Status::Fail("Specify only one of --input, --input-file, and --stdin");
  if (!invokeArgs.functionName.empty() && !invokeArgs.functionId.empty())
    return platform::Status::Fail("--function-name and --function-id are mutually exclusive.");
  if (invokeArgs.functionName.empty() && invokeArgs.functionId.empty())
    return platform::Status::Fail("Specify a function to invoke, either by name or by ID.");
  return {};
}

Registration invokeRegistration("invoke", [] {
  invokeCmd.Use = "invoke --stack-name=<stack> --env-name=<env> --function-id=<function> --input=<json>";
  invokeCmd.Short = "Invoke a function";
  invokeCmd.Long = "Invoke a Corbelix stack function by logical ID and print its output";
  invokeCmd.Example =
      "\n"
      "# Invoke the function with logical ID myCronJob of a stack deployed to the \"production\" environment\n"
      "# with an empty message. AWS credentials come from your \"production\" profile.\n"
      "\n"
      "corbelix invoke -n my-stack -e production --aws-profile production --function-id myCronJob --input={}";
  auto& f = invokeCmd.Flags();
  f.String("stack-name", "n", "", "The stack name");
  f.String("env-name", "e", "", "The environment name");
  f.String("input", "", "", "A JSON string to be given as function input");
  f.String("input-file", "", "", "A file containing function input JSON").SetUse(Flag::Use::Local);
  f.Bool("stdin", "", false, "Function input should be read from standard input as JSON");
  f.String("function-name", "", "", "The name of the function to invoke");
  f.String("function-id", "f", "", "The ID of the function to invoke");
  f.Bool("no-logs", "", false, "Do not display function invocation logs");
  f.String("invocation-type", "", "RequestResponse", "Set the function invocation type");
  addAwsAccessFlags(invokeCmd);
  invokeCmd.ArgumentHook = invokeArguments;
  invokeCmd.RunHook = [](Command&, const Args&) { invokeFunction(); };
  RootCmd.AddCommand(&invokeCmd);
});

}  // namespace

void invokeFunction() {
  std::string orgID = corbelixApi::GetOrgID();
  auto environment = corbelixApi::GetEnvironment(invokeArgs.envName, orgID);
  if (!environment)
    fatal::Fail("Failed to get region for environment %s:\n%s\n", invokeArgs.envName, environment.error().message);

  std::fputs("Locating credentials...\n", stdout);
  utils::AwsCreds creds = utils::GetAWSCreds();
  std::fputs("\n--> Verifying AWS account information... \n", stdout);
  std::shared_ptr<aws::Session> shared = utils::CreateAWSSession(creds, environment->Region);
  aws::Session session = *shared;
  auto [accountID, alias] = getAWSAccountInfo(session);
  requireEnvironmentAccount(environment->AccountID, accountID);
  colorOutput("\tAlias:      %s\n", greenText.Wrap(alias));
  colorOutput("\tAccount ID: %s\n", greenText.Wrap(accountID));
  colorOutput("\tRegion:     %s\n", greenText.Wrap(environment->Region));

  auto deployments =
      corbelixApi::StacksEnvironmentsDeploymentsGet({orgID, invokeArgs.stackName, invokeArgs.envName, ""});
  if (deployments.Deployments.empty()) {
    colorOutput(yellowText.Wrap("The stack has no deployments\n"));
    fatal::Exit(0);
  }
  corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams request;
  request.OrgID = orgID;
  request.StackName = invokeArgs.stackName;
  request.EnvironmentName = invokeArgs.envName;
  request.DeploymentId = deployments.Deployments.front().ID;
  auto contents = corbelixApi::StacksEnvironmentsDeploymentsContentsGet(request).first;

  std::string arn;
  if (contents.Format == "corbelix") {
    arn = graphFunctionArn(contents);
  } else if (contents.Format == "SAM") {
    samFunction fn = findSamStackFunctionPhysicalId(invokeArgs.functionName, invokeArgs.functionId, contents, request);
    std::string region = contents.Region;
    if (fn.isEdgeFunction && region != "us-east-1") {
      region = "us-east-1";
      session = session.WithRegion(region);
    }
    arn = lambdaArn(region, contents.AwsAccountId, fn.physicalId);
  } else if (contents.Format == "serverless") {
    arn = serverlessFunctionArn(contents);
  } else {
    fatal::Fail("unknown stack format");
  }
  if (arn.empty()) fatal::Fail("Resource not found.\n");

  std::optional<std::string> payload = readPayload();

  colorOutput("--> Invoking ARN: %s\n", greenText.Wrap(arn));
  std::shared_ptr<aws::Lambda> lambda = utils::getLambda(session);
  aws::InvokeInput input;
  input.FunctionName = arn;
  input.InvocationType = invokeArgs.invocationType;
  if (!invokeArgs.suppressLogOutput) input.LogType = "Tail";
  input.Payload = std::move(payload);
  auto reply = lambda->Invoke(input);
  if (!reply) fatal::Fail("Error calling function: %s\n", reply.error().message);

  if (!reply->FunctionError.empty())
    fatal::PrintError("An error occurred during function execution: %s\n", reply->FunctionError);
  else
    colorOutput(greenText.Wrap("Success.\n"));
  if (reply->Payload.empty()) std::printf("statusCode: %d\n", reply->StatusCode);
  if (!reply->LogResult.empty()) {
    auto log = platform::Base64Decode(reply->LogResult);
    if (!log) fatal::Fail("Failed to decode log: %s\n", "illegal base64 data");
    std::fputs("--> Log:\n", stdout);
    std::fwrite(log->data(), 1, log->size(), stdout);
    std::fputs("\n", stdout);
  }
  if (!reply->Payload.empty()) {
    auto indented = platform::IndentJson(reply->Payload);
    if (!indented) {
      std::printf("Failed to parse JSON: %s\n", indented.error().message.c_str());
      fatal::Exit(1);
    }
    std::fwrite(indented->data(), 1, indented->size(), stdout);
    std::fputs("\n", stdout);
  }
}

}  // namespace cmd
