// The REST protocols: REST-JSON (path, query and header bindings with a
// JSON body) and REST-XML as S3 speaks it (bucket addressing, raw or XML
// bodies).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "aws/client.h"
#include "aws/query_protocol.h"

namespace aws {

struct RestRequest {
  std::string method = "GET";
  std::string path = "/";  // already escaped; build it with PathLabel
  QueryParams query;       // raw names and values, escaped on the way out
  Headers headers;
  Body body;
};

// One path label, escaped ('/' too unless the label is greedy).
std::string PathLabel(const std::string& value, bool greedy = false);

// REST-JSON with a raw reply, for operations whose output is a payload of
// bytes (Lambda Invoke) rather than a JSON document.
platform::Result<HttpResponse> RestCall(const ServiceClient& client, const RestRequest& request, bool sign = true);

struct RestJsonReply {
  HttpResponse response;
  nlohmann::json body;  // an empty object when the reply has no body
};

platform::Result<RestJsonReply> RestJsonCall(const ServiceClient& client, const RestRequest& request,
                                             bool sign = true);

// S3: the bucket goes in the host (bucket.s3.region...) when its name allows
// and no endpoint override is set, else first in the path. `request.path`
// is the key part ("/" or "/escaped/key").
platform::Result<HttpResponse> RestXmlCall(const ServiceClient& client, const std::string& bucket,
                                           const RestRequest& request, bool sign = true);

// The absolute url of a request, for both REST forms.
std::string RestUrl(const std::string& base, const RestRequest& request);

}  // namespace aws
