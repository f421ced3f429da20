// corbelix aws accounts: the linked AWS accounts with their status and
// role version.
#include <chrono>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "cmd/aws.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/providers.h"
#include "corbelixApi/transport.h"
#include "fatal/fatal.h"

namespace cmd {

namespace {

Command accountsCmd;

constexpr std::chrono::seconds kTemplateTimeout{30};

// Outputs.Version.Value of the published role template.
std::string getRoleVersion() {
  std::string url = s3TemplatePath(false);
  corbelixApi::Exchange exchange;
  exchange.method = "GET";
  exchange.url = url;
  exchange.timeout = kTemplateTimeout;
  auto reply = corbelixApi::Send(exchange);
  if (!reply) {
    if (reply.error().code == corbelixApi::kReadFailed)
      fatal::Fail("Failed to read/parse corbelix template %s: %s\n", url, reply.error().message);
    fatal::Fail("Failed to GET corbelix template %s: %s\n", url, reply.error().message);
  }
  if (reply->status < 200 || reply->status > 299)
    fatal::Fail("Failed to GET corbelix template %s: %s\n", url, platform::Sprintf("HTTP status %d", reply->status));
  nlohmann::json doc = nlohmann::json::parse(reply->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    fatal::Fail("Failed to unmarshal template.yaml: %s\n", std::string("the template is not a JSON object"));
  auto outputs = doc.find("Outputs");
  if (outputs == doc.end() || outputs->is_null()) return "";
  if (!outputs->is_object())
    fatal::Fail("Failed to unmarshal template.yaml: %s\n", std::string("Outputs is not an object"));
  auto version = outputs->find("Version");
  if (version == outputs->end() || version->is_null()) return "";
  if (!version->is_object())
    fatal::Fail("Failed to unmarshal template.yaml: %s\n", std::string("Outputs.Version is not an object"));
  auto value = version->find("Value");
  if (value == version->end() || value->is_null()) return "";
  if (!value->is_string())
    fatal::Fail("Failed to unmarshal template.yaml: %s\n", std::string("Outputs.Version.Value is not a string"));
  return value->get<std::string>();
}

void printAccount(const corbelixApi::Provider& p, const std::string& currentVersion) {
  std::string status = p.Status == "AVAILABLE" ? greenText(p.Status) : yellowText(p.Status);
  std::string version =
      p.Version == currentVersion
          ? greenText(p.Version)
          : yellowText(p.Version) +
                yellowText(platform::Sprintf(" (update to %s with 'corbelix aws update-role')", currentVersion));
  colorOutput("\tAccountID:\t%s\n", greenText(p.AccountID));
  colorOutput("\t\tPrimaryRegion:\t%s\n", greenText(p.Region));
  colorOutput("\t\tStatus:\t\t%s\n", status);
  colorOutput("\t\tVersion:\t%s\n", version);
}

void awsAccounts() {
  std::string currentVersion = getRoleVersion();
  std::map<std::string, corbelixApi::Provider> providers = corbelixApi::GetProviders();
  providers.erase("default");
  colorOutput("\n--> Linked AWS Accounts: \n");
  for (const auto& [id, p] : providers) printAccount(p, currentVersion);
}

Registration accountsRegistration("aws_account", [] {
  accountsCmd.Use = "accounts";
  accountsCmd.Short = "List linked AWS accounts";
  accountsCmd.Long = "List all AWS accounts linked to your Corbelix account";
  accountsCmd.ArgumentHook = [](Command& c, const Args& args) -> platform::Status {
    if (!args.empty()) return platform::Status::Fail("aws accounts does not take any arguments");
    config::ParamConfig().BindPFlags(c.Flags());
    return {};
  };
  accountsCmd.RunHook = [](Command&, const Args&) { awsAccounts(); };
  awsCmd.AddCommand(&accountsCmd);
});

}  // namespace

}  // namespace cmd
