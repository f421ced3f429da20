// The steps of a contents request apart from sending it, so that each can
// be run on its own.
#pragma once

#include <string>
#include <string_view>

#include "corbelixApi/contents.h"
#include "platform/result.h"

namespace corbelixApi {

struct contentsReply {
  StacksEnvironmentsDeploymentsContentsGetResult result;
  std::string text;  // the whole reply re-indented; empty with an empty result
};

// The codes of a failed decoding; each has its own message.
inline constexpr const char* kContentsParse = "contents.parse";
inline constexpr const char* kContentsMarshalNested = "contents.marshalNested";
inline constexpr const char* kContentsView = "contents.view";
inline constexpr const char* kContentsBlob = "contents.blob";
inline constexpr const char* kContentsTemplate = "contents.template";

// Re-indents the body, selects the nested stack of nestedResourcePath when
// it is not empty, and decodes the view of the reply's format. A nested path
// that names no nested stack gives an empty reply.
platform::Result<contentsReply> decodeStackContents(std::string_view body, std::string_view nestedResourcePath);

platform::Result<SamStacksEnvironmentsDeploymentsContentsGetResult> unmarshalSamStackContents(
    const Json& body);
platform::Result<ServerlessStacksEnvironmentsDeploymentsContentsGetResult> unmarshalServerlessStackContents(
    const Json& body);

// The path and query of a contents request: the names escaped as path
// segments, the query form-encoded with its keys in order; the ARN is
// escaped as a path segment before that.
std::string contentsResource(const StacksEnvironmentsDeploymentsContentsGetParams& params);

// Prints the message of a failed decoding through the fatal error printer.
void reportContentsFailure(const platform::Error& err);

}  // namespace corbelixApi
