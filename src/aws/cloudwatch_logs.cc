#include "aws/cloudwatch_logs.h"

#include "aws/json_protocol.h"
#include "aws/services.h"

namespace aws {

namespace {

using Json = nlohmann::json;
constexpr const char* target = "Logs_20140328";

std::string str(const Json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<int64_t> millis(const Json& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end()) return std::nullopt;
  return JsonInteger<int64_t>(*it);
}

template <typename T>
void put(Json& j, const char* k, const std::optional<T>& v) {
  if (v) j[k] = *v;
}

void put(Json& j, const char* k, const std::string& v) {
  if (!v.empty()) j[k] = v;
}

}  // namespace

CloudWatchLogs::CloudWatchLogs(const Session& session) : client_(session, CloudWatchLogsService()) {}

platform::Result<GetLogEventsOutput> CloudWatchLogs::GetLogEvents(const GetLogEventsInput& input) {
  Json in = Json::object();
  put(in, "logGroupName", input.logGroupName);
  put(in, "logStreamName", input.logStreamName);
  put(in, "startTime", input.startTime);
  put(in, "endTime", input.endTime);
  put(in, "nextToken", input.nextToken);
  put(in, "limit", input.limit);
  put(in, "startFromHead", input.startFromHead);
  auto reply = JsonCall(client_, target, "GetLogEvents", in);
  if (!reply) return reply.error();
  GetLogEventsOutput out;
  for (const Json& e : reply->value("events", Json::array()))
    if (e.is_object()) out.events.push_back({millis(e, "timestamp"), str(e, "message"), millis(e, "ingestionTime")});
  out.nextForwardToken = str(*reply, "nextForwardToken");
  out.nextBackwardToken = str(*reply, "nextBackwardToken");
  return out;
}

platform::Result<FilterLogEventsOutput> CloudWatchLogs::FilterLogEvents(const FilterLogEventsInput& input) {
  Json in = Json::object();
  put(in, "logGroupName", input.logGroupName);
  if (!input.logStreamNames.empty()) in["logStreamNames"] = input.logStreamNames;
  put(in, "startTime", input.startTime);
  put(in, "endTime", input.endTime);
  put(in, "filterPattern", input.filterPattern);
  put(in, "nextToken", input.nextToken);
  put(in, "limit", input.limit);
  put(in, "interleaved", input.interleaved);
  auto reply = JsonCall(client_, target, "FilterLogEvents", in);
  if (!reply) return reply.error();
  FilterLogEventsOutput out;
  for (const Json& e : reply->value("events", Json::array()))
    if (e.is_object())
      out.events.push_back({str(e, "logStreamName"), millis(e, "timestamp"), str(e, "message"),
                            millis(e, "ingestionTime"), str(e, "eventId")});
  for (const Json& s : reply->value("searchedLogStreams", Json::array()))
    if (s.is_object()) {
      auto done = s.find("searchedCompletely");
      bool searched = done != s.end() && done->is_boolean() && done->get<bool>();
      out.searchedLogStreams.push_back({str(s, "logStreamName"), searched});
    }
  out.nextToken = str(*reply, "nextToken");
  return out;
}

}  // namespace aws
