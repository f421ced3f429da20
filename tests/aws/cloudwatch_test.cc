// CloudWatch Logs and metrics against moto with signatures checked. Log
// events and metric data are put by the test through the codecs.
#include "aws/cloudwatch.h"

#include <gtest/gtest.h>

#include "aws/cloudwatch_logs.h"
#include "aws/encoding.h"
#include "aws/json_protocol.h"
#include "aws/services.h"
#include "moto_fixture.h"

namespace {

using namespace std::chrono;

// Writes log events and metric data to moto with raw protocol calls, then reads them back through
// the typed clients, so the reading side is checked against data it did not produce. Times are
// taken relative to now, which keeps the data inside the windows that are queried. A last test
// needs no moto: it sends faulty metric requests to an endpoint that cannot answer and expects a
// validation error instead of a connection error.
class CloudWatchMoto : public MotoTest {
 protected:
  void Logs(const std::string& operation, const nlohmann::json& input) {
    auto r = aws::JsonCall(aws::ServiceClient(Good(), aws::CloudWatchLogsService()), "Logs_20140328", operation, input);
    // ASSERT returns only from this helper. The calling test continues after a failed setup call,
    // and its later checks then fail too.
    ASSERT_TRUE(r.ok()) << operation << ": " << r.error().message;
  }
};

TEST_F(CloudWatchMoto, LogEventsPutReadAndFiltered) {
  // Milliseconds since the epoch, one minute back, so the events at t0, t0 + 5 and t0 + 10 all lie
  // in the past.
  const int64_t t0 = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() - 60000;
  const std::string group = "/aws/lambda/app-dev-Fn";
  Logs("CreateLogGroup", {{"logGroupName", group}});
  for (const char* stream : {"2026/01/01/[$LATEST]a", "2026/01/01/[$LATEST]b"})
    Logs("CreateLogStream", {{"logGroupName", group}, {"logStreamName", stream}});
  Logs("PutLogEvents", {{"logGroupName", group},
                        {"logStreamName", "2026/01/01/[$LATEST]a"},
                        {"logEvents",
                         {{{"timestamp", t0}, {"message", "START RequestId: 1\n"}},
                          {{"timestamp", t0 + 10}, {"message", "{\"in\":1}\r\n"}}}}});
  Logs("PutLogEvents", {{"logGroupName", group},
                        {"logStreamName", "2026/01/01/[$LATEST]b"},
                        {"logEvents", {{{"timestamp", t0 + 5}, {"message", "other"}}}}});

  aws::CloudWatchLogs logs(Good());
  aws::GetLogEventsInput get;
  get.logGroupName = group;
  get.logStreamName = "2026/01/01/[$LATEST]a";
  get.startFromHead = true;
  auto page = logs.GetLogEvents(get);
  ASSERT_TRUE(page.ok()) << page.error().message;
  ASSERT_EQ(page->events.size(), 2u);
  EXPECT_EQ(page->events[0].message, "START RequestId: 1\n");
  // The line ending comes back exactly as it was put, here CR and LF. Trimming is left to the
  // caller.
  EXPECT_EQ(page->events[1].message, "{\"in\":1}\r\n");
  EXPECT_EQ(page->events[1].timestamp, t0 + 10);
  EXPECT_TRUE(page->events[0].ingestionTime);
  EXPECT_FALSE(page->nextForwardToken.empty());
  // The token of a page that reached the end yields an empty page and no error, so a reader
  // following the stream has to treat an empty page as nothing new yet.
  get.nextToken = page->nextForwardToken;
  auto next = logs.GetLogEvents(get);
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_TRUE(next->events.empty());

  aws::FilterLogEventsInput filter;
  filter.logGroupName = group;
  // One millisecond after the first event, which drops START at t0 and leaves the events at t0 + 5
  // and t0 + 10. They are in different streams, so their order shows that results are merged by
  // time.
  filter.startTime = t0 + 1;
  // The largest 64-bit value serves as an open end, and it has to reach the service as a whole
  // number.
  filter.endTime = INT64_MAX;
  filter.interleaved = true;
  auto found = logs.FilterLogEvents(filter);
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_EQ(found->events.size(), 2u);
  EXPECT_EQ(found->events[0].message, "other");
  EXPECT_EQ(found->events[0].logStreamName, "2026/01/01/[$LATEST]b");
  EXPECT_EQ(found->events[1].timestamp, t0 + 10);
  EXPECT_FALSE(found->events[1].eventId.empty());

  filter.logGroupName = "/aws/lambda/none";
  auto missing = logs.FilterLogEvents(filter);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "ResourceNotFoundException");
  EXPECT_NE(missing.error().message.find("ResourceNotFoundException"), std::string::npos);
  get.logGroupName = group;
  get.logStreamName = "not-yet";
  // The token belongs to the other stream and must not go along with this request, or the error
  // might concern the token and not the missing stream.
  get.nextToken.clear();
  auto noStream = logs.GetLogEvents(get);
  ASSERT_FALSE(noStream.ok());
  EXPECT_EQ(noStream.error().code, "ResourceNotFoundException");
  ExpectSigned([&](const aws::Session& s) { return aws::CloudWatchLogs(s).FilterLogEvents(filter); });
}

TEST_F(CloudWatchMoto, MetricDataPutAndReadBackAsSums) {
  auto now = system_clock::now();
  auto put = [&](const char* name, const char* value, const char* unit) {
    aws::ServiceClient cw(Good(), aws::CloudWatchService());
    auto r = aws::QueryCall(cw, "PutMetricData", "2010-08-01",
                            {{"Namespace", "AWS/Lambda"},
                             {"MetricData.member.1.MetricName", name},
                             {"MetricData.member.1.Value", value},
                             {"MetricData.member.1.Unit", unit},
                             {"MetricData.member.1.Timestamp", aws::Iso8601(now - minutes(2))},
                             {"MetricData.member.1.Dimensions.member.1.Name", "FunctionName"},
                             {"MetricData.member.1.Dimensions.member.1.Value", "app-dev-Fn"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
  };
  put("Invocations", "3", "Count");
  put("Invocations", "4", "Count");
  put("Duration", "12.5", "Milliseconds");

  aws::GetMetricStatisticsInput in;
  in.Namespace = "AWS/Lambda";
  in.Dimensions = {{"FunctionName", "app-dev-Fn"}};
  in.StartTime = now - minutes(10);
  in.EndTime = now;
  // The period of 600 seconds equals the ten-minute window, and the data lies two minutes before
  // its end. All values of a metric therefore fall into one data point, and Invocations gives 3 +
  // 4 = 7.
  in.Period = 600;
  in.Statistics = {"Sum"};
  struct Case {
    const char* metric;
    const char* unit;
    std::optional<double> sum;  // none: no data point
  };
  for (const Case& c : {Case{"Invocations", "Count", 7.0}, Case{"Duration", "Milliseconds", 12.5},
                        Case{"Throttles", "Count", std::nullopt}}) {
    SCOPED_TRACE(c.metric);
    in.MetricName = c.metric;
    in.Unit = c.unit;
    auto out = aws::CloudWatch(Good()).GetMetricStatistics(in);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out->Label, c.metric);
    // A metric without data is a successful reply with an empty list, not an error, so the
    // remaining checks are skipped.
    if (!c.sum) {
      EXPECT_TRUE(out->Datapoints.empty());
      continue;
    }
    ASSERT_EQ(out->Datapoints.size(), 1u);
    // Exact comparison works because 7.0 and 12.5 have exact binary forms.
    EXPECT_EQ(out->Datapoints[0].Sum, c.sum);
    EXPECT_EQ(out->Datapoints[0].Unit, c.unit);
    EXPECT_TRUE(out->Datapoints[0].Timestamp);
  }
  ExpectSigned([&](const aws::Session& s) { return aws::CloudWatch(s).GetMetricStatistics(in); });
}

}  // namespace

namespace {

// Requests that the service would refuse are refused before they are sent:
// the session's endpoint takes no connection.
TEST(CloudWatchValidation, RefusedBeforeSending) {
  testsupport::ScopedEnv env;
  env.Set("AWS_ENDPOINT_URL", "http://127.0.0.1:1");
  aws::CloudWatch cw(aws::NewStaticSession("AKID", "secret", "", "us-east-1"));
  // Each case spoils one input: a period of zero, an empty dimension value or an empty dimension
  // name. The expected text is the path of that field, with the index of the list entry.
  struct Case {
    int64_t period;
    aws::Dimension dimension;
    const char* field;
  } cases[] = {{0, {"FunctionName", "f"}, "GetMetricStatisticsInput.Period"},
               {60, {"FunctionName", ""}, "GetMetricStatisticsInput.Dimensions[0].Value"},
               {60, {"", "f"}, "GetMetricStatisticsInput.Dimensions[0].Name"}};
  for (const Case& c : cases) {
    aws::GetMetricStatisticsInput in;
    in.Namespace = "AWS/Lambda";
    in.MetricName = "Invocations";
    in.Statistics = {"Sum"};
    in.Period = c.period;
    in.Dimensions = {c.dimension};
    auto out = cw.GetMetricStatistics(in);
    ASSERT_FALSE(out.ok()) << c.field;
    // This code is what proves the request was stopped locally; an attempt to send it would have
    // ended in a connection error.
    EXPECT_EQ(out.error().code, "InvalidParameter");
    EXPECT_NE(out.error().message.find(c.field), std::string::npos) << out.error().message;
  }
}

}  // namespace
