#include "aws/profile_provider.h"

#include <cstdlib>
#include <set>

#include "aws/cached_provider.h"
#include "aws/container_provider.h"
#include "aws/environment_provider.h"
#include "aws/instance_metadata_provider.h"
#include "aws/process_provider.h"
#include "aws/sso_provider.h"
#include "aws/static_provider.h"

namespace aws {

namespace {

using Settings = std::map<std::string, std::string>;

platform::Error configError(const std::string& text) {
  return platform::Error{"SharedConfigAssumeRoleError: " + text, "SharedConfigAssumeRoleError"};
}

platform::Error settingError(const std::string& profile, const std::string& text) {
  return platform::Error{"InvalidProfileError: profile " + profile + ": " + text, "InvalidProfileError"};
}

std::string get(const Settings& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

bool has(const Settings& m, const char* key) { return m.count(key) > 0; }

std::optional<Credentials> staticKeys(const Settings& p) {
  Credentials c{get(p, "aws_access_key_id"), get(p, "aws_secret_access_key"), get(p, "aws_session_token"), std::nullopt};
  if (c.accessKeyId.empty() || c.secretAccessKey.empty()) return std::nullopt;
  return c;
}

struct Resolver {
  const SharedFiles& files;
  const ProfileOptions& options;
  std::set<std::string> visited;

  Session stsSession(ProviderPtr source) const {
    Session sts;
    sts.credentials = std::move(source);
    sts.region = options.region;
    sts.transport = options.transport;
    sts.retry = options.retry;
    return sts;
  }

  // The IAM Identity Center settings of a profile; none when it has none.
  platform::Result<std::optional<SsoParams>> ssoParams(const std::string& name, const Settings& p) const {
    static const char* legacy[] = {"sso_start_url", "sso_region", "sso_account_id", "sso_role_name"};
    SsoParams sso;
    sso.profile = name;
    sso.accountId = get(p, "sso_account_id");
    sso.roleName = get(p, "sso_role_name");
    if (std::string session = get(p, "sso_session"); !session.empty()) {
      auto section = files.SsoSession(session);
      if (!section) return settingError(name, "sso_session " + session + " has no [sso-session " + session + "] section");
      sso.startUrl = get(*section, "sso_start_url");
      sso.region = get(*section, "sso_region");
      for (const char* key : {"sso_start_url", "sso_region"}) {
        std::string own = get(p, key), shared = get(*section, key);
        if (shared.empty()) return settingError(name, "sso_session " + session + " sets no " + key);
        if (!own.empty() && own != shared)
          return settingError(name, std::string(key) + " differs from the one of sso_session " + session);
      }
      for (const char* key : {"sso_account_id", "sso_role_name"})
        if (get(p, key).empty()) return settingError(name, "sso_session " + session + " needs " + key);
      sso.cacheKey = session;
      sso.setting = "sso_session " + session;
      return std::optional<SsoParams>(sso);
    }
    std::string missing;
    int set = 0;
    for (const char* key : legacy) {
      if (!get(p, key).empty()) ++set;
      else missing += std::string(missing.empty() ? "" : ", ") + key;
    }
    if (set == 0) return std::optional<SsoParams>();
    if (!missing.empty()) return settingError(name, "IAM Identity Center settings lack " + missing);
    sso.startUrl = get(p, "sso_start_url");
    sso.region = get(p, "sso_region");
    sso.cacheKey = sso.startUrl;
    sso.setting = "sso_start_url " + sso.startUrl;
    return std::optional<SsoParams>(sso);
  }

  // The profile's own source, without its role: IAM Identity Center, keys
  // of the credentials file, credential_process, keys of the config file,
  // in the SDKs' order.
  platform::Result<ProviderPtr> ownSource(const std::string& name, const Settings& p) {
    auto sso = ssoParams(name, p);
    if (!sso) return sso.error();
    if (*sso)
      return ProviderPtr(std::make_shared<CachedProvider>(std::make_shared<SsoProvider>(**sso, options.transport)));
    const IniSection* own = files.credentials.Find(name);
    if (own && !own->Get("aws_access_key_id").empty() && !own->Get("aws_secret_access_key").empty())
      return NewStaticProvider(*staticKeys(p));
    if (std::string command = get(p, "credential_process"); !command.empty())
      return ProviderPtr(
          std::make_shared<CachedProvider>(std::make_shared<ProcessProvider>(name, command, options.runCommand)));
    if (auto keys = staticKeys(p)) return NewStaticProvider(*keys);
    return noCredentials(name, p);
  }

  // Names the setting that fell short.
  platform::Error noCredentials(const std::string& name, const Settings& p) const {
    if (has(p, "aws_access_key_id") || has(p, "aws_secret_access_key")) {
      const char* lacking = get(p, "aws_access_key_id").empty() ? "aws_access_key_id" : "aws_secret_access_key";
      return settingError(name, std::string(lacking) + " is missing or empty");
    }
    if (has(p, "credential_process")) return settingError(name, "credential_process is empty");
    if (has(p, "web_identity_token_file"))
      return settingError(name, "web_identity_token_file is not supported; use source_profile or credential_source");
    if (has(p, "source_profile") || has(p, "credential_source")) return settingError(name, "role_arn is missing or empty");
    std::string seen;
    for (const auto& [key, value] : p) seen += (seen.empty() ? "" : ", ") + key;
    return platform::Error{"NoCredentialProviders: profile " + name + " holds no credentials (" +
                               (seen.empty() ? std::string("it has no settings") : "it sets only " + seen) + ")",
                           "NoCredentialProviders"};
  }

  platform::Result<ProviderPtr> credentialSource(const std::string& name, const std::string& source) {
    if (source == "Environment") return NewEnvironmentProvider(name);
    if (source == "EcsContainer")
      return ProviderPtr(std::make_shared<CachedProvider>(NewContainerProvider(name, options.transport)));
    if (source == "Ec2InstanceMetadata")
      return ProviderPtr(std::make_shared<CachedProvider>(NewInstanceMetadataProvider(name)));
    return settingError(name, "credential_source " + source +
                                  " is not one of Environment, EcsContainer and Ec2InstanceMetadata");
  }

  platform::Result<ProviderPtr> resolve(const std::string& name, bool asSource) {
    auto profile = files.Profile(name);
    if (!profile)
      return platform::Error{"SharedConfigProfileNotExistsError: failed to get profile, " + name,
                             "SharedConfigProfileNotExistsError"};
    const Settings& p = *profile;
    visited.insert(name);
    // A continuation line or a stray CR puts a line break in a value, which
    // the key and token carry into every request's headers.
    for (const char* key : {"aws_access_key_id", "aws_session_token"})
      if (get(p, key).find_first_of("\r\n") != std::string::npos)
        return settingError(name, std::string(key) + " holds a line break (CR or LF), which a header cannot carry");
    std::string roleArn = get(p, "role_arn");
    // A source profile with keys of its own gives them, not its role.
    if (roleArn.empty() || (asSource && staticKeys(p))) return ownSource(name, p);
    std::string sourceName = get(p, "source_profile");
    std::string credSource = get(p, "credential_source");
    if (!sourceName.empty() && !credSource.empty())
      return settingError(name, "role_arn has both source_profile and credential_source; set one");
    if (sourceName.empty() && credSource.empty()) {
      if (has(p, "web_identity_token_file"))
        return settingError(name, "web_identity_token_file is not supported; use source_profile or credential_source");
      // The session stands on the profile's own credentials; the role is
      // assumed for the tools (setupProfileCreds).
      auto own = ownSource(name, p);
      if (!own) return settingError(name, "role_arn needs source_profile or credential_source");
      return own;
    }
    ProviderPtr source;
    if (!credSource.empty()) {
      auto s = credentialSource(name, credSource);
      if (!s) return s.error();
      source = s.value();
    } else if (sourceName == name) {
      auto keys = staticKeys(p);
      if (!keys) return configError("source profile " + name + " has no shared credentials");
      source = NewStaticProvider(*keys);
    } else {
      if (visited.count(sourceName)) return configError("source profile cycle through " + sourceName);
      if (!files.Profile(sourceName))
        return settingError(name, "source_profile " + sourceName + " does not exist");
      auto s = resolve(sourceName, true);
      if (!s) return s.error();
      source = s.value();
    }
    AssumeRoleParams params{roleArn, get(p, "role_session_name"), get(p, "external_id"), get(p, "mfa_serial"),
                            std::nullopt};
    if (std::string d = get(p, "duration_seconds"); !d.empty()) {
      char* end = nullptr;
      long v = std::strtol(d.c_str(), &end, 10);
      if (*end || v <= 0 || v > 43200) return configError("invalid duration_seconds " + d + " in profile " + name);
      params.durationSeconds = static_cast<int>(v);
    }
    return ProviderPtr(std::make_shared<CachedProvider>(
        std::make_shared<AssumeRoleProvider>(stsSession(source), std::move(params), options.mfa)));
  }
};

}  // namespace

platform::Result<ProviderPtr> NewProfileProvider(const SharedFiles& files, const ProfileOptions& options) {
  Resolver r{files, options, {}};
  return r.resolve(options.profile.empty() ? "default" : options.profile, false);
}

platform::Result<Session> NewProfileSession(const ProfileOptions& options) {
  auto files = SharedFiles::Load();
  if (!files) return files.error();
  std::string name = options.profile.empty() ? "default" : options.profile;
  std::string region = options.region;
  if (region.empty())
    if (const char* r = std::getenv("AWS_REGION")) region = r;
  if (region.empty())
    if (auto p = files->Profile(name)) region = get(*p, "region");
  ProfileOptions o = options;
  o.profile = name;
  o.region = region;
  auto provider = NewProfileProvider(files.value(), o);
  if (!provider) return provider.error();
  Session s;
  s.credentials = provider.value();
  s.region = region;
  s.profile = name;
  s.transport = options.transport;
  s.retry = options.retry;
  return s;
}

}  // namespace aws
