#include "aws/endpoints.h"

#include <cstdlib>

namespace aws {

namespace {

bool chinaRegion(const std::string& region) { return region.rfind("cn-", 0) == 0; }

bool validRegion(const std::string& region) {
  if (region.empty() || region.size() > 63 || region.front() == '-' || region.back() == '-') return false;
  for (char c : region)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string overrideUrl(const ServiceInfo& service) {
  std::string name = "AWS_ENDPOINT_URL_" + service.id;
  const char* v = std::getenv(name.c_str());
  if (!v || !*v) v = std::getenv("AWS_ENDPOINT_URL");
  std::string url = v ? v : "";
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

platform::Error missingRegion() {
  return platform::Error{"MissingRegion: could not find region configuration", "MissingRegion"};
}

}  // namespace

std::string DnsSuffix(const std::string& region) {
  return chinaRegion(region) ? "amazonaws.com.cn" : "amazonaws.com";
}

platform::Result<Endpoint> ResolveEndpoint(const ServiceInfo& service, const std::string& region) {
  if (!region.empty() && !validRegion(region))
    return platform::Error{"InvalidParameter: region " + region + " is not valid", "InvalidParameter"};
  bool globalOk = service.global || service.id == "STS";
  if (std::string url = overrideUrl(service); !url.empty()) {
    if (region.empty() && !globalOk) return missingRegion();
    return Endpoint{url, region.empty() ? "us-east-1" : region, true};
  }
  if (region.empty()) {
    if (!globalOk) return missingRegion();
    return Endpoint{"https://" + service.endpointPrefix + ".amazonaws.com", "us-east-1", false};
  }
  if (service.global) {
    if (chinaRegion(region))
      return Endpoint{"https://" + service.endpointPrefix + ".cn-north-1.amazonaws.com.cn", "cn-north-1", false};
    return Endpoint{"https://" + service.endpointPrefix + ".amazonaws.com", "us-east-1", false};
  }
  return Endpoint{"https://" + service.endpointPrefix + "." + region + "." + DnsSuffix(region), region, false};
}

}  // namespace aws
