#include "aws/errors.h"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace aws {

namespace {

// "ns#Code", "Code:http://...", "aws.protocoltests#Code" all name Code.
std::string bareCode(std::string code) {
  if (auto colon = code.find(':'); colon != std::string::npos) code.resize(colon);
  if (auto hash = code.rfind('#'); hash != std::string::npos) code = code.substr(hash + 1);
  return code;
}

bool fromJson(const HttpResponse& r, ServiceErrorInfo& info) {
  auto doc = nlohmann::json::parse(r.body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto str = [&](std::initializer_list<const char*> names) -> std::string {
    for (const char* n : names)
      if (auto it = doc.find(n); it != doc.end() && it->is_string()) return it->get<std::string>();
    return {};
  };
  std::string code = str({"__type", "code", "Code"});
  if (code.empty()) code = r.Header("x-amzn-ErrorType");
  info.code = bareCode(code);
  info.message = str({"message", "Message", "errorMessage"});
  return !info.code.empty();
}

bool fromXml(const HttpResponse& r, ServiceErrorInfo& info) {
  pugi::xml_document doc;
  if (!doc.load_buffer(r.body.data(), r.body.size())) return false;
  // ErrorResponse/Error, Response/Errors/Error or a bare Error.
  pugi::xml_node error = doc.select_node("//Error[Code]").node();
  if (!error) return false;
  info.code = error.child("Code").text().get();
  info.message = error.child("Message").text().get();
  return !info.code.empty();
}

}  // namespace

platform::Error ServiceError(const ServiceErrorInfo& info) {
  return platform::Error{info.code + ": " + info.message, info.code};
}

platform::Error RequestError(const std::string& cause) {
  return platform::Error{"RequestError: send request failed\ncaused by: " + cause, "RequestError"};
}

ServiceErrorInfo DecodeError(const HttpResponse& response) {
  ServiceErrorInfo info;
  std::string headerCode = response.Header("x-amzn-ErrorType");
  if (fromJson(response, info) || fromXml(response, info)) {
    if (!headerCode.empty() && info.code.empty()) info.code = bareCode(headerCode);
    return info;
  }
  if (!headerCode.empty()) return {bareCode(headerCode), response.Header("x-amzn-ErrorMessage")};
  std::string reason = response.reason.empty() ? ReasonPhrase(response.status) : response.reason;
  std::string code;
  for (char c : reason)
    if (c != ' ') code.push_back(c);
  if (code.empty()) code = "UnknownError";
  std::string message = reason.empty() ? "status code " + std::to_string(response.status) : reason;
  return {code, message};
}

bool IsDoesNotExist(const platform::Error& error) {
  return error.code == "ValidationError" && error.message.find("does not exist") != std::string::npos;
}

bool IsConnectionReset(const platform::Error& error) {
  if (error.code != "RequestError") return false;
  std::string text = error.message;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("connection reset by peer") != std::string::npos;
}

}  // namespace aws
