#include "aws/cloudwatch.h"

#include "aws/encoding.h"
#include "aws/query_protocol.h"
#include "aws/services.h"

namespace aws {

namespace {

std::optional<double> number(pugi::xml_node node, const char* name) {
  pugi::xml_node n = node.child(name);
  if (!n) return std::nullopt;
  return n.text().as_double();
}

platform::Error invalid(const std::string& what) {
  return {"InvalidParameter: 1 validation error(s) found.\n- " + what + "\n", "InvalidParameter"};
}

}  // namespace

CloudWatch::CloudWatch(const Session& session) : client_(session, CloudWatchService()) {}

platform::Result<GetMetricStatisticsOutput> CloudWatch::GetMetricStatistics(const GetMetricStatisticsInput& input) {
  if (input.Period < 1) return invalid("minimum field value of 1, GetMetricStatisticsInput.Period.");
  for (size_t i = 0; i < input.Dimensions.size(); ++i) {
    std::string at = "GetMetricStatisticsInput.Dimensions[" + std::to_string(i) + "].";
    if (input.Dimensions[i].Name.empty()) return invalid("minimum field size of 1, " + at + "Name.");
    if (input.Dimensions[i].Value.empty()) return invalid("minimum field size of 1, " + at + "Value.");
  }
  QueryParams p{{"Namespace", input.Namespace}, {"MetricName", input.MetricName}};
  for (size_t i = 0; i < input.Dimensions.size(); ++i) {
    std::string m = "Dimensions.member." + std::to_string(i + 1);
    p.emplace_back(m + ".Name", input.Dimensions[i].Name);
    p.emplace_back(m + ".Value", input.Dimensions[i].Value);
  }
  p.emplace_back("StartTime", Iso8601(input.StartTime));
  p.emplace_back("EndTime", Iso8601(input.EndTime));
  p.emplace_back("Period", std::to_string(input.Period));
  AddMemberList(p, "Statistics", input.Statistics);
  AddMemberList(p, "ExtendedStatistics", input.ExtendedStatistics);
  if (!input.Unit.empty()) p.emplace_back("Unit", input.Unit);
  auto reply = QueryCall(client_, "GetMetricStatistics", "2010-08-01", p);
  if (!reply) return reply.error();
  GetMetricStatisticsOutput out;
  out.Label = ChildText(reply->result, "Label");
  for (pugi::xml_node m : reply->result.child("Datapoints").children("member")) {
    Datapoint d;
    if (std::string t = ChildText(m, "Timestamp"); !t.empty()) d.Timestamp = ParseIso8601(t);
    d.SampleCount = number(m, "SampleCount");
    d.Average = number(m, "Average");
    d.Sum = number(m, "Sum");
    d.Minimum = number(m, "Minimum");
    d.Maximum = number(m, "Maximum");
    d.Unit = ChildText(m, "Unit");
    out.Datapoints.push_back(std::move(d));
  }
  return out;
}

}  // namespace aws
