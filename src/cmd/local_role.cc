// Local runs: the deployed function's configuration, the caller's place in
// the trust policy of the function's role, and the role's temporary
// credentials.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "cmd/local.h"
#include "cmd/local_role.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/clock.h"
#include "platform/compact_json.h"
#include "platform/endpoints.h"
#include "platform/query_escape.h"
#include "platform/utf8.h"
#include "utils/aws_session.h"

namespace cmd {

namespace {

using ordered_json = nlohmann::ordered_json;

bool equalFold(std::string_view a, std::string_view b) { return platform::LowerUtf8(a) == platform::LowerUtf8(b); }

// The member whose name matches without regard to letter case.
ordered_json::iterator findMember(ordered_json& object, std::string_view name) {
  for (auto it = object.begin(); it != object.end(); ++it)
    if (equalFold(it.key(), name)) return it;
  return object.end();
}

// The object with the named members first, in that order, then the others
// in their own order; members named without regard to case are renamed.
ordered_json reorder(ordered_json& object, const std::vector<std::string>& leading) {
  ordered_json out = ordered_json::object();
  for (const std::string& name : leading)
    if (auto it = findMember(object, name); it != object.end()) out[name] = *it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = false;
    for (const std::string& name : leading) known = known || equalFold(it.key(), name);
    if (!known) out[it.key()] = *it;
  }
  return out;
}

bool namesCaller(const ordered_json& principals, const std::string& callerArn) {
  if (principals.is_string()) return principals.get<std::string>() == callerArn;
  if (principals.is_array())
    for (const ordered_json& p : principals)
      if (p.is_string() && p.get<std::string>() == callerArn) return true;
  return false;
}

ordered_json newActions(const ordered_json* old) {
  ordered_json actions = ordered_json::array({"sts:AssumeRole", "sts:TagSession"});
  auto add = [&](const ordered_json& a) {
    if (!a.is_string()) return;
    const std::string& s = a.get_ref<const std::string&>();
    if (s != "sts:AssumeRole" && s != "sts:TagSession") actions.push_back(s);
  };
  if (old && old->is_array())
    for (const ordered_json& a : *old) add(a);
  else if (old)
    add(*old);
  return actions;
}

// The principal that stands for the caller in a trust policy. A role
// session is named by its role, which covers every later session too.
std::string trustedPrincipal(aws::IAM& iam, const std::string& callerArn) {
  static const re2::RE2 sessionRE(R"(^arn:([^:]+):sts::(\d+):assumed-role/([^/]+)/.+$)");
  std::string partition, account, role;
  if (!re2::RE2::FullMatch(callerArn, sessionRE, &partition, &account, &role)) return callerArn;
  // The role's own ARN holds its path, which the session's lacks.
  if (auto got = iam.GetRole({role}); got.ok() && !got->Role.Arn.empty()) return got->Role.Arn;
  return "arn:" + partition + ":iam::" + account + ":role/" + role;
}

std::string encodedPolicy(const ordered_json& doc) {
  platform::Result<std::string> encoded = platform::CompactJson(doc);
  if (!encoded) fatal::Fail("Failed to encode the role's trust policy: %s\n", encoded.error().message);
  return std::move(*encoded);
}

}  // namespace

std::pair<std::string, bool> updatePolicyDocument(const std::string& policy, const std::string& callerArn) {
  auto text = platform::QueryUnescape(policy);
  if (!text) fatal::Fail("Failed to get role info: %s\n", text.error().message);
  ordered_json doc = ordered_json::parse(*text, nullptr, false);
  ordered_json* statements = nullptr;
  if (doc.is_object())
    if (auto it = findMember(doc, "Statement"); it != doc.end() && it->is_array()) statements = &*it;
  if (!statements)
    fatal::Fail("Failed to unmarshal policy document: %s\n",
                std::string("not a policy document with a Statement list"));

  // The caller joins the principals of the first statement that allows.
  ordered_json* allow = nullptr;
  for (ordered_json& st : *statements) {
    if (!st.is_object())
      fatal::Fail("Failed to unmarshal policy document: %s\n", std::string("a statement is not an object"));
    auto effect = findMember(st, "Effect");
    if (effect != st.end() && effect->is_string() && effect->get<std::string>() == "Allow") {
      allow = &st;
      break;
    }
  }
  if (!allow)
    fatal::Fail("Failed to update assume role policy: %s\n", std::string("the trust policy has no Allow statement"));
  // A Condition on that statement (a confused-deputy guard such as
  // aws:SourceAccount) would govern the caller too and deny every
  // AssumeRole: unless some Allow statement names the caller already, it
  // gets one of its own, and the conditioned one stays as it was.
  if (findMember(*allow, "Condition") != allow->end()) {
    for (ordered_json& st : *statements) {
      auto effect = findMember(st, "Effect");
      if (effect == st.end() || !effect->is_string() || effect->get<std::string>() != "Allow") continue;
      auto p = findMember(st, "Principal");
      if (p == st.end() || !p->is_object()) continue;
      if (auto a = p->find("AWS"); a != p->end() && namesCaller(*a, callerArn)) return {policy, false};
    }
    ordered_json own = ordered_json::object();
    own["Effect"] = "Allow";
    own["Action"] = newActions(nullptr);
    own["Principal"] = ordered_json::object({{"AWS", callerArn}});
    statements->push_back(std::move(own));
    doc = reorder(doc, {"Version", "Statement"});
    return {encodedPolicy(doc), true};
  }
  auto principal = findMember(*allow, "Principal");
  if (principal == allow->end() || !principal->is_object())
    fatal::Fail("Failed to update assume role policy: %s\n",
                std::string("the first Allow statement of the trust policy has no principal map"));

  ordered_json& principals = *principal;
  auto aws = principals.find("AWS");
  if (aws != principals.end() && namesCaller(*aws, callerArn)) return {policy, false};
  if (aws == principals.end()) {
    principals["AWS"] = callerArn;
  } else if (aws->is_array()) {
    aws->push_back(callerArn);
  } else {
    *aws = ordered_json::array({*aws, callerArn});
  }
  // Principal kinds in byte order.
  ordered_json sorted = ordered_json::object();
  std::vector<std::string> kinds;
  for (auto it = principals.begin(); it != principals.end(); ++it) kinds.push_back(it.key());
  std::sort(kinds.begin(), kinds.end());
  for (const std::string& k : kinds) sorted[k] = principals[k];
  principals = std::move(sorted);

  auto action = findMember(*allow, "Action");
  ordered_json actions = newActions(action == allow->end() ? nullptr : &*action);
  if (action != allow->end()) allow->erase(action);
  (*allow)["Action"] = std::move(actions);
  *allow = reorder(*allow, {"Effect", "Action", "Principal"});
  doc = reorder(doc, {"Version", "Statement"});
  return {encodedPolicy(doc), true};
}

std::pair<aws::FunctionConfiguration, bool> getUpdateFunctionConfig(const aws::Session& session,
                                                                   const aws::GetCallerIdentityOutput& identity,
                                                                   const std::string& functionId, bool updateRole) {
  std::shared_ptr<aws::IAM> iam = utils::getIam(session);
  std::shared_ptr<aws::Lambda> lambda = utils::getLambda(session);
  auto config = lambda->GetFunctionConfiguration({functionId, ""});
  if (!config) fatal::Fail("Failed to get function configuration: %s\n", config.error().message);
  if (config->PackageType == "Image")
    fatal::Fail("Corbelix local invoke is not supported for functions whose package type is 'Image'\n");
  if (!updateRole) return {*config, false};

  std::string roleName = config->Role.substr(config->Role.rfind('/') + 1);
  auto role = iam->GetRole({roleName});
  if (!role) fatal::Fail("Failed to get role info: %s\n", role.error().message);
  auto [document, changed] =
      updatePolicyDocument(role->Role.AssumeRolePolicyDocument, trustedPrincipal(*iam, identity.Arn));
  if (!changed) return {*config, false};
  if (auto st = iam->UpdateAssumeRolePolicy({roleName, document}); !st.ok())
    fatal::Fail("Failed to update assume role policy: %s\n", st.error().message);
  return {*config, true};
}

std::tuple<std::string, std::string, std::string> assumeRole(LocalRun& run, const std::string& roleArn, bool useCache) {
  auto now = platform::CurrentClock().Now();
  if (useCache && now - run.lastAssumeRole < std::chrono::seconds(600))
    return {run.accessKeyId, run.secretAccessKey, run.sessionToken};
  aws::AssumeRoleInput input;
  input.RoleArn = roleArn;
  input.RoleSessionName = "localInvoke";
  input.DurationSeconds = 3600;
  auto reply = run.adminSts->AssumeRole(input);
  if (!reply) {
    const platform::Error& e = reply.error();
    if (e.code == "AccessDenied" && e.message.find("perform: sts:AssumeRole on resource") != std::string::npos)
      fatal::Fail(
          "Failed to assume role: Access Denied. This error is likely to be transient; maybe retry in several "
          "seconds.\n");
    fatal::Fail("Failed to assume role: %s\n", e.message);
  }
  run.lastAssumeRole = platform::CurrentClock().Now();
  run.accessKeyId = reply->credentials.accessKeyId;
  run.secretAccessKey = reply->credentials.secretAccessKey;
  run.sessionToken = reply->credentials.sessionToken;
  return {run.accessKeyId, run.secretAccessKey, run.sessionToken};
}

void waitForTrustPolicyChange() {
  std::printf("Successfully updated Assume Role Policy\n");
  std::printf("Waiting for changes to take effect.");
  std::fflush(stdout);
  for (int i = 0; i < 10; ++i) {
    std::printf(".");
    std::fflush(stdout);
    platform::CurrentClock().Sleep(std::chrono::seconds(1));
  }
  std::printf("\n");
  std::fflush(stdout);
}

void errorIfRootUser(const std::string& identityArn) {
  static const re2::RE2 rootRE(R"(^arn:aws:iam::\d+:root$)");
  if (!re2::RE2::FullMatch(identityArn, rootRE)) return;
  std::printf("\n");
  std::fflush(stdout);
  fatal::ColorError("%s", fatal::ErrorText.Wrap(
                              "The credentials provided are for an AWS Account Root User, which cannot be used for "
                              "local function invocations. Instead, please provide credentials for an IAM User or "
                              "Role.\n"));
  fatal::ColorError("%s", fatal::ErrorText.Wrap("For an example of how to create an IAM User, visit " +
                                                platform::IamUserDocsUrl() + "\n"));
  fatal::Exit(1);
}

}  // namespace cmd
