// The reply of the container credentials endpoint.
#include "utils/aws_creds.h"

#include <cctype>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/format.h"

namespace utils {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool parseEcsCreds(const std::string& body, EcsCreds& out, std::string& error) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) {
    error = "invalid JSON in the reply";
    return false;
  }
  if (doc.is_null()) return true;
  if (!doc.is_object()) {
    error = std::string("the reply is a JSON ") + doc.type_name() + ", not an object";
    return false;
  }
  std::pair<std::string, std::string*> fields[] = {{"RoleArn", &out.RoleArn},
                                                   {"AccessKeyId", &out.AccessKeyId},
                                                   {"SecretAccessKey", &out.SecretAccessKey},
                                                   {"Token", &out.Token},
                                                   {"Expiration", &out.Expiration}};
  // An exact name wins over one that differs in case only.
  for (const auto& [name, target] : fields) {
    const nlohmann::json* chosen = nullptr;
    std::string key;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (lower(it.key()) != lower(name)) continue;
      if (!chosen || it.key() == name) {
        chosen = &it.value();
        key = it.key();
      }
    }
    if (!chosen || chosen->is_null()) continue;
    if (!chosen->is_string()) {
      error = "member " + platform::Quote(key) + " is a JSON " + chosen->type_name() + ", not a string";
      return false;
    }
    *target = chosen->get<std::string>();
  }
  return true;
}

}  // namespace utils
