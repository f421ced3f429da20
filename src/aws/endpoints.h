// Where a service is reached and how it is signed there: regional and
// global endpoints, the China partition, and the AWS_ENDPOINT_URL overrides.
#pragma once

#include <string>

#include "platform/result.h"

namespace aws {

struct ServiceInfo {
  std::string id;              // the SDKs' service id as in AWS_ENDPOINT_URL_<ID>: "STS", "CLOUDWATCH_LOGS"
  std::string endpointPrefix;  // host label: "sts", "logs"
  std::string signingName;     // "sts", "logs", "s3"
  bool global = false;         // one endpoint per partition (IAM)
};

struct Endpoint {
  std::string url;  // origin, plus a base path when an override has one
  std::string signingRegion;
  bool overridden = false;  // from AWS_ENDPOINT_URL*; S3 is then path-style
};

// The DNS suffix of the region's partition: "amazonaws.com" or
// "amazonaws.com.cn".
std::string DnsSuffix(const std::string& region);

// An empty region is allowed only for global services and STS, which then
// use the global endpoint signed for us-east-1.
platform::Result<Endpoint> ResolveEndpoint(const ServiceInfo& service, const std::string& region);

}  // namespace aws
