// The one error form of the AWS layer: "<Code>: <Message>" for a service's
// refusal and "RequestError: send request failed" with the cause for a
// request that got no reply. Callers match Error::code.
#pragma once

#include <string>

#include "aws/transport.h"
#include "platform/result.h"

namespace aws {

struct ServiceErrorInfo {
  std::string code;
  std::string message;
};

platform::Error ServiceError(const ServiceErrorInfo& info);
platform::Error RequestError(const std::string& cause);

// Reads the error of a reply in any of the wire forms: JSON (__type or code
// with or without a namespace, x-amzn-ErrorType), query ErrorResponse,
// EC2 Response/Errors and S3 Error. A reply without a readable body is named
// after its status ("NotFound: Not Found").
ServiceErrorInfo DecodeError(const HttpResponse& response);

// CloudFormation's refusal for a stack (or change set) that is not there:
// a ValidationError saying "does not exist".
bool IsDoesNotExist(const platform::Error& error);
// A request whose connection the peer reset, in any letter case of the
// cause ("Connection reset by peer").
bool IsConnectionReset(const platform::Error& error);

}  // namespace aws
