#include "build_paths.h"
#include "aws/signer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>

#include "aws/encoding.h"
#include "cli_runner.h"
#include "peers.h"

namespace {

using std::chrono::system_clock;

system_clock::time_point at(const std::string& amzDate) {
  std::tm tm{};
  strptime(amzDate.c_str(), "%Y%m%dT%H%M%SZ", &tm);
  return system_clock::from_time_t(timegm(&tm));
}

// The example of the SigV4 documentation (IAM ListUsers, GET).
TEST(Signer, ReproducesTheDocumentedExample) {
  aws::HttpRequest r;
  r.method = "GET";
  r.url = "https://iam.amazonaws.com/?Action=ListUsers&Version=2010-05-08";
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  aws::Credentials c{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", std::nullopt};
  aws::SignRequest(r, c, {"us-east-1", "iam", false}, at("20150830T123600Z"));
  EXPECT_EQ(aws::HeaderValue(r.headers, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date, "
            "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
  EXPECT_EQ(aws::HeaderValue(r.headers, "X-Amz-Date"), "20150830T123600Z");
}

struct OracleCase {
  std::string name;
  std::string method, url, body, region, service;
  bool s3;
  aws::Headers headers;
};

// Every case is signed with and without a session token, by us and by
// botocore, and the Authorization headers must match byte for byte.
TEST(Signer, MatchesBotocore) {
  std::vector<OracleCase> cases = {
      {"query POST", "POST", "https://sts.eu-west-1.amazonaws.com/",
       "Action=GetCallerIdentity&Version=2011-06-15", "eu-west-1", "sts", false,
       {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}}},
      {"json 1.1 POST", "POST", "https://ssm.us-east-2.amazonaws.com/", R"({"Name":"/app/db  password"})",
       "us-east-2", "ssm", false,
       {{"Content-Type", "application/x-amz-json-1.1"}, {"X-Amz-Target", "AmazonSSM.GetParameter"}}},
      {"rest GET with escapes", "GET",
       "https://lambda.us-west-2.amazonaws.com/2015-03-31/functions/my%20fn%3Av1/./configuration?"
       "Qualifier=%24LATEST&Marker=a%2Fb&Alpha=z",
       "", "us-west-2", "lambda", false, {{"X-Custom", "  spaced   value  "}}},
      {"s3 PUT with payload hash", "PUT", "http://127.0.0.1:4566/bucket/dir/my%20file%2B1.txt", "hello world\n",
       "us-east-1", "s3", true,
       {{"Content-Type", "text/plain"}, {"x-amz-server-side-encryption", "aws:kms"},
        {"x-amz-server-side-encryption-aws-kms-key-id", "alias/key"}}},
      {"cn partition", "POST", "https://iam.cn-north-1.amazonaws.com.cn/", "Action=ListAccountAliases&Version=2010-05-08",
       "cn-north-1", "iam", false, {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}}},
  };
  const std::string when = "20261215T193045Z";
  nlohmann::json input = nlohmann::json::array();
  std::vector<std::string> ours, names;
  for (const auto& c : cases) {
    for (std::string token : {std::string(), std::string("FQoGZXIvYXdzEJr//////////token+/=")}) {
      aws::HttpRequest r{c.method, c.url, c.headers, c.body};
      aws::Credentials creds{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", token, std::nullopt};
      aws::SignRequest(r, creds, {c.region, c.service, c.s3}, at(when));
      ours.push_back(aws::HeaderValue(r.headers, "Authorization"));
      names.push_back(c.name + (token.empty() ? "" : " with token"));
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [k, v] : c.headers) headers.push_back({k, v});
      input.push_back({{"method", c.method}, {"url", c.url}, {"body", c.body}, {"region", c.region},
                       {"service", c.service}, {"s3", c.s3}, {"headers", headers}, {"time", when},
                       {"key", creds.accessKeyId}, {"secret", creds.secretAccessKey}, {"token", token}});
    }
  }
  testsupport::RunOptions o;
  o.program = testsupport::TestPython();
  o.args = {std::string(CORBELIX_SOURCE_DIR) + "/tests/aws/sigv4_oracle.py"};
  o.stdinText = input.dump();
  auto res = testsupport::Run(o);
  ASSERT_EQ(res.status, 0) << res.err;
  std::istringstream lines(res.out);
  for (size_t i = 0; i < ours.size(); ++i) {
    std::string theirs;
    ASSERT_TRUE(std::getline(lines, theirs)) << names[i];
    EXPECT_EQ(ours[i], theirs) << names[i];
  }
}

TEST(Signer, AddsTokenAndS3PayloadHeaders) {
  aws::HttpRequest r{"PUT", "https://b.s3.us-east-1.amazonaws.com/k", {}, "abc"};
  aws::Credentials c{"AK", "SK", "TOKEN", std::nullopt};
  aws::SignRequest(r, c, {"us-east-1", "s3", true}, at("20261215T000000Z"));
  EXPECT_EQ(aws::HeaderValue(r.headers, "X-Amz-Security-Token"), "TOKEN");
  EXPECT_EQ(aws::HeaderValue(r.headers, "X-Amz-Content-SHA256"), aws::Sha256Hex("abc"));
  EXPECT_NE(aws::HeaderValue(r.headers, "Authorization").find("x-amz-content-sha256;x-amz-date;x-amz-security-token"),
            std::string::npos);
  // Signing again (a retry) replaces the headers instead of adding copies.
  aws::SignRequest(r, c, {"us-east-1", "s3", true}, at("20261215T000001Z"));
  int count = 0;
  for (const auto& h : r.headers) count += h.first == "Authorization";
  EXPECT_EQ(count, 1);
}

}  // namespace
