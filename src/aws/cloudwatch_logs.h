// Amazon CloudWatch Logs (JSON 1.1). Times are Unix milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aws/client.h"

namespace aws {

struct GetLogEventsInput {
  std::string logGroupName;
  std::string logStreamName;
  std::optional<int64_t> startTime;
  std::optional<int64_t> endTime;
  std::string nextToken;
  std::optional<int> limit;
  std::optional<bool> startFromHead;
};

struct OutputLogEvent {
  std::optional<int64_t> timestamp;
  std::string message;
  std::optional<int64_t> ingestionTime;
};

struct GetLogEventsOutput {
  std::vector<OutputLogEvent> events;
  std::string nextForwardToken;
  std::string nextBackwardToken;
};

struct FilterLogEventsInput {
  std::string logGroupName;
  std::vector<std::string> logStreamNames;
  std::optional<int64_t> startTime;
  std::optional<int64_t> endTime;
  std::string filterPattern;
  std::string nextToken;
  std::optional<int> limit;
  std::optional<bool> interleaved;
};

struct FilteredLogEvent {
  std::string logStreamName;
  std::optional<int64_t> timestamp;
  std::string message;
  std::optional<int64_t> ingestionTime;
  std::string eventId;
};

struct SearchedLogStream {
  std::string logStreamName;
  bool searchedCompletely = false;
};

struct FilterLogEventsOutput {
  std::vector<FilteredLogEvent> events;
  std::vector<SearchedLogStream> searchedLogStreams;
  std::string nextToken;
};

class CloudWatchLogs {
 public:
  explicit CloudWatchLogs(const Session& session);
  virtual ~CloudWatchLogs() = default;
  virtual platform::Result<GetLogEventsOutput> GetLogEvents(const GetLogEventsInput& input);
  virtual platform::Result<FilterLogEventsOutput> FilterLogEvents(const FilterLogEventsInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
