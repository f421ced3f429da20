#include "aws/profile_provider.h"

#include <cstdlib>
#include <set>

#include "aws/cached_provider.h"
#include "aws/static_provider.h"

namespace aws {

namespace {

platform::Error configError(const std::string& text) {
  return platform::Error{"SharedConfigAssumeRoleError: " + text, "SharedConfigAssumeRoleError"};
}

std::string get(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

std::optional<Credentials> staticKeys(const std::map<std::string, std::string>& p) {
  Credentials c{get(p, "aws_access_key_id"), get(p, "aws_secret_access_key"), get(p, "aws_session_token"), std::nullopt};
  if (c.accessKeyId.empty() || c.secretAccessKey.empty()) return std::nullopt;
  return c;
}

platform::Result<ProviderPtr> resolve(const SharedFiles& files, const ProfileOptions& options, const std::string& name,
                                      std::set<std::string>& visited) {
  auto profile = files.Profile(name);
  if (!profile)
    return platform::Error{"SharedConfigProfileNotExistsError: failed to get profile, " + name,
                           "SharedConfigProfileNotExistsError"};
  visited.insert(name);
  std::string roleArn = get(*profile, "role_arn");
  std::string sourceName = get(*profile, "source_profile");
  if (!roleArn.empty() && !sourceName.empty()) {
    ProviderPtr source;
    if (sourceName == name) {
      auto keys = staticKeys(*profile);
      if (!keys) return configError("source profile " + name + " has no shared credentials");
      source = NewStaticProvider(*keys);
    } else {
      if (visited.count(sourceName)) return configError("source profile cycle through " + sourceName);
      auto s = resolve(files, options, sourceName, visited);
      if (!s) return s.error();
      source = s.value();
    }
    AssumeRoleParams params{roleArn, get(*profile, "role_session_name"), get(*profile, "external_id"),
                            get(*profile, "mfa_serial"), std::nullopt};
    if (std::string d = get(*profile, "duration_seconds"); !d.empty()) {
      char* end = nullptr;
      long v = std::strtol(d.c_str(), &end, 10);
      if (*end || v <= 0 || v > 43200) return configError("invalid duration_seconds " + d + " in profile " + name);
      params.durationSeconds = static_cast<int>(v);
    }
    Session sts;
    sts.credentials = source;
    sts.region = options.region;
    sts.transport = options.transport;
    sts.retry = options.retry;
    return ProviderPtr(std::make_shared<CachedProvider>(
        std::make_shared<AssumeRoleProvider>(std::move(sts), std::move(params), options.mfa)));
  }
  if (auto keys = staticKeys(*profile)) return NewStaticProvider(*keys);
  return platform::Error{"NoCredentialProviders: profile " + name + " holds no credentials", "NoCredentialProviders"};
}

}  // namespace

platform::Result<ProviderPtr> NewProfileProvider(const SharedFiles& files, const ProfileOptions& options) {
  std::set<std::string> visited;
  return resolve(files, options, options.profile.empty() ? "default" : options.profile, visited);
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
