// Amazon CloudWatch metrics (query protocol).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aws/client.h"

namespace aws {

struct Dimension {
  std::string Name;
  std::string Value;
};

struct GetMetricStatisticsInput {
  std::string Namespace;
  std::string MetricName;
  std::vector<Dimension> Dimensions;
  std::chrono::system_clock::time_point StartTime;
  std::chrono::system_clock::time_point EndTime;
  int64_t Period = 60;  // seconds, at least 1
  std::vector<std::string> Statistics;  // "Sum", "Average", ...
  std::vector<std::string> ExtendedStatistics;
  std::string Unit;  // "Count", "Milliseconds", ...
};

struct Datapoint {
  std::optional<std::chrono::system_clock::time_point> Timestamp;
  std::optional<double> SampleCount;
  std::optional<double> Average;
  std::optional<double> Sum;
  std::optional<double> Minimum;
  std::optional<double> Maximum;
  std::string Unit;
};

struct GetMetricStatisticsOutput {
  std::string Label;
  std::vector<Datapoint> Datapoints;  // in no particular order
};

class CloudWatch {
 public:
  explicit CloudWatch(const Session& session);
  virtual ~CloudWatch() = default;
  // A period below one second or an empty dimension name or value is
  // refused before anything is sent (code "InvalidParameter").
  virtual platform::Result<GetMetricStatisticsOutput> GetMetricStatistics(const GetMetricStatisticsInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
