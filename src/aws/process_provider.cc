#include "aws/process_provider.h"

#include <tuple>

#include <nlohmann/json.hpp>

#include "aws/encoding.h"

namespace aws {

namespace {

// The SDKs give the program a minute.
constexpr std::chrono::seconds processLimit{60};

platform::Error processError(const std::string& profile, const std::string& what) {
  return platform::Error{"ProcessCredentialsError: profile " + profile + ": credential_process: " + what,
                         "ProcessCredentialsError"};
}

}  // namespace

platform::Result<Credentials> ParseProcessCredentials(std::string_view reply) {
  auto doc = nlohmann::json::parse(reply, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return platform::Error{"the reply is not a JSON object", "Malformed"};
  auto version = doc.find("Version");
  if (version == doc.end()) return platform::Error{"the reply has no Version", "Malformed"};
  if (!version->is_number_integer() || version->get<long long>() != 1)
    return platform::Error{"the reply's Version is " + version->dump() + ", not 1", "Malformed"};
  auto text = [&](const char* name, bool required, std::string& into) -> platform::Status {
    auto it = doc.find(name);
    if (it == doc.end() || it->is_null()) {
      if (required) return platform::Error{std::string("the reply has no ") + name, "Malformed"};
      return {};
    }
    if (!it->is_string()) return platform::Error{std::string("the reply's ") + name + " is not a text", "Malformed"};
    if (required && it->get_ref<const std::string&>().empty())
      return platform::Error{std::string("the reply's ") + name + " is empty", "Malformed"};
    into = it->get<std::string>();
    return {};
  };
  Credentials c;
  std::string expiration;
  for (auto [name, required, into] : {std::tuple{"AccessKeyId", true, &c.accessKeyId},
                                      std::tuple{"SecretAccessKey", true, &c.secretAccessKey},
                                      std::tuple{"SessionToken", false, &c.sessionToken},
                                      std::tuple{"Expiration", false, &expiration}})
    if (auto s = text(name, required, *into); !s) return s.error();
  if (!expiration.empty()) {
    c.expiration = ParseIso8601(expiration);
    if (!c.expiration) return platform::Error{"the reply's Expiration " + expiration + " is not a time", "Malformed"};
  }
  return c;
}

platform::Result<Credentials> ProcessProvider::Retrieve() {
  if (!run_) return processError(profile_, "no way to run programs here");
  auto out = run_(command_, processLimit);
  if (!out) return processError(profile_, out.error().message);
  auto c = ParseProcessCredentials(*out);
  if (!c) return processError(profile_, c.error().message);
  return c;
}

}  // namespace aws
