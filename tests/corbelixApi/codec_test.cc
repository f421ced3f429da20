/*
 * Checks the client's JSON codec in both directions: Decode fills typed records from reply text,
 * and Encode turns JSON values into request text. Decoding tests compare the filled fields or the
 * exact error, which names the record and the member as the describe functions register them. The
 * local caseRecord and rawText cover rules about names that differ only in case, fractional
 * numbers and fields that parse themselves. The last test follows a failed encoding through Body
 * into request, which has to return the same message under its own prefix.
 */
#include "corbelixApi/codec.h"

#include <gtest/gtest.h>

#include "corbelixApi/corbelixApi.h"

namespace corbelixApi {
namespace {

TEST(DecodeTest, MembersMatchFieldsInAnyLetterCaseAndUnknownOnesAreIgnored) {
  PrepareInfo p;
  // The first two members are spelled all in lower case and all in upper case, and surplus matches
  // no field, so its array is passed over without an error.
  ASSERT_TRUE(Decode(R"({"cloudformationstackname":"cfn","NEWCLOUDFORMATIONSTACK":true,"awsAccountId":"123",
      "region":"eu-west-1","environmentId":7,"useParamPrefix":true,"deploymentId":9,"deploymentTag":"t1",
      "timestamp":"2026","assetsBucketName":"b","integrationLayers":{"x":{"nodejs":{"arn":"a"}}},
      "usEast1AssetsBucketName":"ue","surplus":[1,2]})",
                     p)
                  .ok());
  EXPECT_EQ(p.CloudFormationStackName, "cfn");
  EXPECT_TRUE(p.NewCloudFormationStack);
  EXPECT_EQ(p.AwsAccountID, "123");
  EXPECT_EQ(p.Region, "eu-west-1");
  EXPECT_EQ(p.EnvironmentID, 7);
  EXPECT_TRUE(p.UseParamPrefix);
  EXPECT_EQ(p.DeploymentID, 9);
  EXPECT_EQ(p.DeploymentTag, "t1");
  EXPECT_EQ(p.Timestamp, "2026");
  EXPECT_EQ(p.AssetsBucketName, "b");
  EXPECT_EQ(p.IntegrationLayers["x"]["nodejs"]["arn"], "a");
  EXPECT_EQ(p.USEast1AssetsBucketName, "ue");
}

TEST(DecodeTest, NullAndMissingMembersLeaveFieldsEmpty) {
  StackInfo s;
  ASSERT_TRUE(Decode(R"({"name":null,"tags":null,"id":null})", s).ok());
  EXPECT_EQ(s.StackName, "");
  EXPECT_EQ(s.StackID, 0);
  EXPECT_TRUE(s.Tags.empty());
  StackInfo t;
  // A null document is accepted just like a null member and counts as a record with nothing set.
  EXPECT_TRUE(Decode("null", t).ok());
}

TEST(DecodeTest, TheLastOfTwoMembersForOneFieldWins) {
  Environment e;
  // Both spellings match the same field, so they are applied in document order and b replaces a.
  ASSERT_TRUE(Decode(R"({"name":"a","NAME":"b"})", e).ok());
  EXPECT_EQ(e.Name, "b");
}

TEST(DecodeTest, AMemberOfTheWrongKindFailsTheWholeDecoding) {
  // Integers must be written as integers: 1e3 equals 1000 but is parsed as a fraction and refused
  // as 1000.0. The value 9223372036854775808 is one above the largest int64, and its message
  // leaves the number out. Text such as "7" is not converted.
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"name":"s","id":"7"})", "json: cannot unmarshal string into field StackInfo.id of type int64"},
      {R"({"id":1.5})", "json: cannot unmarshal number 1.5 into field StackInfo.id of type int64"},
      {R"({"id":1e3})", "json: cannot unmarshal number 1000.0 into field StackInfo.id of type int64"},
      {R"({"id":9223372036854775808})", "json: cannot unmarshal number into field StackInfo.id of type int64"},
      {R"({"name":7})", "json: cannot unmarshal number into field StackInfo.name of type string"},
      {R"({"tags":[]})", "json: cannot unmarshal array into field StackInfo.tags of type map"},
      {R"([1])", "json: cannot unmarshal array into value of type StackInfo"},
      {R"("text")", "json: cannot unmarshal string into value of type StackInfo"},
  };
  for (const Case& c : cases) {
    StackInfo s;
    platform::Status st = Decode(c.body, s, "StackInfo");
    ASSERT_FALSE(st.ok()) << c.body;
    EXPECT_EQ(st.error().message, c.error) << c.body;
  }
}

TEST(DecodeTest, WrongKindsDeepInsideNestedRecordsFailToo) {
  StacksEnvironmentsDeploymentsGetResult r;
  platform::Status st = Decode(R"({"deployments":[{"id":1},{"codebuild":{"region":false}}]})", r);
  ASSERT_FALSE(st.ok());
  // The error names the innermost record and its member, not the outer result or the index in the
  // list.
  EXPECT_EQ(st.error().message, "json: cannot unmarshal bool into field CodeBuildInfo.region of type string");
  PrepareInfo p;
  EXPECT_FALSE(Decode(R"({"useParamPrefix":"true"})", p).ok());
  EXPECT_FALSE(Decode(R"({"integrationLayers":{"x":[]}})", p).ok());
}

// Two fields whose names differ only in letter case, a number and a field
// that reads its own member.
struct rawText {
  std::string raw;
  bool refuse = false;
  // Decode hands this method the JSON text of the member instead of converting it. Setting refuse
  // beforehand makes it fail, which shows how an error from a field travels back.
  platform::Status UnmarshalJSON(std::string_view text) {
    if (refuse) return platform::Status::Fail("refused " + std::string(text));
    raw = text;
    return {};
  }
};
struct caseRecord {
  std::string Lower, Upper;
  double Number = 0;
  rawText Raw;
};
// Decode learns the members of caseRecord here. The order of registration matters: a member such
// as NAME matches neither spelling exactly and goes to Lower, because "name" is added first.
void describe(codec::Fields& f, caseRecord& r) {
  f.record("caseRecord").add("name", r.Lower).add("Name", r.Upper).add("number", r.Number).add("raw", r.Raw);
}

TEST(DecodeTest, AnExactNameIsPreferredToAnotherLetterCase) {
  caseRecord both;
  // The members come in the opposite order to their registration, so only matching by exact name
  // can put l in Lower and U in Upper.
  ASSERT_TRUE(Decode(R"({"Name":"U","name":"l"})", both).ok());
  EXPECT_EQ(both.Lower, "l");
  EXPECT_EQ(both.Upper, "U");
  caseRecord folded;
  ASSERT_TRUE(Decode(R"({"NAME":"x"})", folded).ok());
  EXPECT_EQ(folded.Lower, "x");  // the first field that matches in any case
  EXPECT_EQ(folded.Upper, "");
}

TEST(DecodeTest, NumbersTakeIntegersAndFractions) {
  // 18446744073709551615 is the largest unsigned 64-bit integer, too big for int64 but accepted
  // here because the field is a double. The expected literal rounds the same way, so exact
  // comparison works.
  const std::pair<const char*, double> cases[] = {
      {R"({"number":1.5})", 1.5},  {R"({"NUMBER":-40})", -40}, {R"({"number":2e3})", 2000},
      {R"({"number":18446744073709551615})", 18446744073709551615.0}, {R"({"number":null})", 0},
  };
  for (const auto& [body, want] : cases) {
    caseRecord r;
    ASSERT_TRUE(Decode(body, r).ok()) << body;
    EXPECT_EQ(r.Number, want) << body;
  }
  caseRecord r;
  EXPECT_EQ(Decode(R"({"number":"1"})", r).error().message,
            "json: cannot unmarshal string into field caseRecord.number of type float64");
}

TEST(DecodeTest, AFieldThatReadsItsOwnMemberGetsItsJsonText) {
  // A null reaches the field's own method as the text null, where an ordinary field would just be
  // left as it was. When the member is absent the method is not called and raw stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"raw":"a"})", R"("a")"}, {R"({"raw":null})", "null"}, {R"({"Raw":[1,{"b":true}]})", R"([1,{"b":true}])"},
      {R"({"other":1})", ""},
  };
  for (const auto& [body, want] : cases) {
    caseRecord r;
    ASSERT_TRUE(Decode(body, r).ok()) << body;
    EXPECT_EQ(r.Raw.raw, want) << body;
  }
  caseRecord r;
  r.Raw.refuse = true;
  // The field's own message comes back as it is, without the "json:" prefix of the built-in
  // errors.
  EXPECT_EQ(Decode(R"({"raw":7})", r).error().message, "refused 7");
}

TEST(DecodeTest, SyntaxErrorsAndEmptyBodiesFail) {
  StackInfo s;
  EXPECT_EQ(Decode("", s).error().message, "unexpected end of JSON input");
  // Text of nothing but white space counts as empty and gives the same message.
  EXPECT_EQ(Decode(" \n", s).error().message, "unexpected end of JSON input");
  EXPECT_FALSE(Decode("<html></html>", s).ok());
  EXPECT_FALSE(Decode(R"({"name":"a"} x)", s).ok());
}

TEST(EncodeTest, MembersInOrder) {
  Json j = Json::object();
  j["b"] = std::string("a\xc3\xa9");
  j["a"] = "<&>";
  EXPECT_EQ(Encode(j).value(), "{\"b\":\"a\xc3\xa9\",\"a\":\"<&>\"}");
  // nlohmann::json sorts its keys, so a comes out first here, while Json above keeps the order of
  // insertion. Characters such as < and & are written without escapes.
  nlohmann::json m = {{"b", 1}, {"a", nullptr}};
  EXPECT_EQ(Encode(m).value(), R"({"a":null,"b":1})");
}

// Text that is no UTF-8 is never sent altered: the encoding fails, and the
// request frame returns its error before anything is sent.
TEST(Encode, InvalidUtf8FailsTheEncodingAndTheRequest) {
  Json j = Json::object();
  j["b"] = std::string("a\xff");
  platform::Result<std::string> encoded = Encode(j);
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.error().message, "text for JSON is not valid UTF-8");
  EXPECT_EQ(encoded.error().code, platform::kInvalidUtf8);
  // Body takes the result of the encoding, failed or not. A failure is kept as a fault and the
  // body counts as not present, so request can report the cause later.
  Body body = Body::Json(Encode(j));
  EXPECT_FALSE(body.present());
  ASSERT_TRUE(body.fault().has_value());
  platform::Result<std::string> sent = request("POST", "/stacks", body, true);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message, "Failed to create HTTPS request to Corbelix API: text for JSON is not valid UTF-8");
}

}  // namespace
}  // namespace corbelixApi
