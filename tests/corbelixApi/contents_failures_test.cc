// Contents replies that cannot be decoded, the messages they end the run
// with, and the member rules of the lenient JSON decoding.
#include <gtest/gtest.h>

#include "contents_support.h"
#include "corbelixApi/codec.h"
#include "corbelixApi/contents_decode.h"

namespace corbelixApi {
namespace {

using contentstest::CapturedStderr;

struct failureCase {
  std::string body;
  const char* code;
  std::string message;  // "" when only the code is checked
};

// dump does the JSON quoting, so a test can pass a template with real line breaks and quotes.
std::string samWithStack(const std::string& yaml) {
  return nlohmann::ordered_json{{"format", "SAM"}, {"stack", yaml}}.dump();
}
std::string serverlessWithStack(const std::string& yaml) {
  return nlohmann::ordered_json{{"format", "serverless"}, {"stack", yaml}}.dump();
}

// The code tells which step stopped the decoding: parsing the whole reply, building the view for
// its format, taking the stack as text, or reading that text as a YAML template. A row therefore
// has to be valid for the steps before the one it names. An object as the SAM stack, for example,
// passes the first two and fails as kContentsBlob.
TEST(ContentsFailures, EachStepWithItsCode) {
  const failureCase cases[] = {
      {"not json", kContentsParse, ""},
      {"", kContentsParse, ""},
      {R"({"format": "SAM"} trailing)", kContentsParse, ""},
      {R"({"format": 5})", kContentsParse,
       "json: cannot unmarshal number into field StacksEnvironmentsDeploymentsContentsGetResult.format of type "
       "string"},
      {R"({"isLastDeployment": "yes"})", kContentsParse, ""},
      {R"(["format"])", kContentsParse,
       "json: cannot unmarshal array into value of type StacksEnvironmentsDeploymentsContentsGetResult"},
      {R"({"stack": {"nodes": [{"x": "1"}]}})", kContentsParse,
       "json: cannot unmarshal string into field StackResourceNode.x of type float64"},
      {R"({"stack": {"nodes": [{"memorySize": 1.5}]}})", kContentsParse,
       "json: cannot unmarshal number 1.5 into field StackResourceNode.memorySize of type int64"},
      {R"({"stack": {"nodes": [{"timeout": 9223372036854775808}]}})", kContentsParse, ""},
      {R"({"stack": {"nodes": {"id": "a"}}})", kContentsParse, ""},
      {R"({"stack": "text"})", kContentsParse, ""},
      {R"({"format": "SAM", "resources": {"Fn": {"port": "80"}}})", kContentsView,
       "json: cannot unmarshal string into field PhysicalResource.port of type int64"},
      {R"({"format": "SAM", "nested": "App"})", kContentsView, ""},
      {R"({"format": "SAM", "nested": []})", kContentsView, ""},
      {R"({"format": "SAM", "StackData": {"Parameters": {}}})", kContentsView, ""},
      {R"({"format": "serverless", "resources": []})", kContentsView, ""},
      {R"({"format": "SAM", "stack": {"Resources": {}}})", kContentsBlob, R"(member "stack" is object, not a string)"},
      {R"({"format": "serverless", "stack": 1})", kContentsBlob, ""},
      {samWithStack("Resources: ["), kContentsTemplate, ""},
      {samWithStack("just text"), kContentsTemplate, ""},
      {samWithStack("Resources:\n  A:\n    Type: [x]\n"), kContentsTemplate,
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!seq into string"},
      {samWithStack("Resources:\n  A: {Type: x}\n  A: {Type: y}\n"), kContentsTemplate,
       "yaml: unmarshal errors:\n  line 3: mapping key \"A\" already defined at line 2"},
      {samWithStack("Resources:\n  T:\n    Properties:\n      TimeToLiveSpecification:\n        Enabled: {a: 1}\n"),
       kContentsTemplate, ""},
      {samWithStack("Resources:\n  T:\n    Properties:\n      KeySchema: HASH\n"), kContentsTemplate, ""},
      {samWithStack("Resources:\n  T:\n    Properties:\n      Events: [a]\n"), kContentsTemplate, ""},
      {serverlessWithStack("functions:\n  f:\n    events: {http: a}\n"), kContentsTemplate, ""},
      {serverlessWithStack("provider: aws\n"), kContentsTemplate, ""},
  };
  for (const auto& c : cases) {
    CapturedStderr err;
    auto r = decodeStackContents(c.body, "");
    // Stops the test at once, because the checks that follow read the error, which exists only for
    // a failed result.
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().code, c.code) << c.body << ": " << r.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.body;
    }
    // Rows without an expected text still have to give some message, since it is printed after the
    // colon when the run ends.
    EXPECT_FALSE(r.error().message.empty()) << c.body;
  }
}

TEST(ContentsFailures, NestedSelectionIsDecodedLikeTheTopLevel) {
  // Bad holds text that is broken YAML, an opened list without its end, so it fails as a template.
  // Map holds an object where text is needed, so it fails one step earlier. The top-level stack is
  // valid, which ties each failure to the selected entry.
  nlohmann::ordered_json doc{{"format", "SAM"},
                             {"stack", "Description: top\n"},
                             {"nested", {{"Bad", {{"stack", "Resources: [x"}}}, {"Map", {{"stack", {{"a", 1}}}}}}}};
  auto bad = decodeStackContents(doc.dump(), "Bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, kContentsTemplate);
  auto map = decodeStackContents(doc.dump(), "Map");
  ASSERT_FALSE(map.ok());
  EXPECT_EQ(map.error().code, kContentsBlob);
  // the top-level template decodes where the selection is not asked for
  auto top = decodeStackContents(doc.dump(), "");
  ASSERT_TRUE(top.ok()) << top.error().message;
  EXPECT_EQ(top->result.Sam->Stack.Description, "top");
}

TEST(ContentsFailures, MessagesOfEachCode) {
  // The percent sign followed by a line break would be damaged if the message were ever used as a
  // printf format, so its exact return shows that it is passed as data.
  const std::pair<const char*, const char*> cases[] = {
      {kContentsParse, "Failed to parse GET /stacks/.../contents response: cause 100%\n"},
      {kContentsMarshalNested, "Failed to marshal nested stack: cause 100%\n"},
      {kContentsView, "Failed to unmarshal contents: cause 100%\n"},
      {kContentsBlob, "Failed to unmarshal contents to blob: cause 100%\n"},
      {kContentsTemplate, "Failed to unmarshal template.yaml: cause 100%\n"},
  };
  for (const auto& [code, want] : cases) {
    // The capture has to exist before the report is made, and a new one for each row keeps the
    // text of earlier rows out of the comparison.
    CapturedStderr err;
    reportContentsFailure(platform::Error{"cause 100%", code});
    EXPECT_EQ(err.Text(), want);
  }
}

TEST(ContentsJson, NullLeavesScalarsAndRecordsAndEmptiesListsAndMaps) {
  PhysicalResource p;
  // The fields start with values other than their defaults; otherwise a field left alone could not
  // be told from one that was cleared.
  p.Url = "kept";
  p.Port = 1;
  ASSERT_TRUE(DecodeJson(*codec::parse(R"({"url": null, "port": null, "PORT": null})"), p).ok());
  EXPECT_EQ(p.Url, "kept");
  EXPECT_EQ(p.Port, 1);
  SamStackData sd;
  sd.Capabilities = {"x"};
  // Two rules meet here: null for a whole list empties it, but null inside a list still takes a
  // place. TAGS therefore gives two entries, and the key k is found at index 1.
  ASSERT_TRUE(DecodeJson(*codec::parse(R"({"capabilities": null, "TAGS": [null, {"key": "k"}]})"), sd).ok());
  EXPECT_TRUE(sd.Capabilities.empty());
  ASSERT_EQ(sd.Tags.size(), 2u);
  EXPECT_EQ(sd.Tags[1].Key, "k");
  SamStacksEnvironmentsDeploymentsContentsGetResult view;
  // The map starts with an entry so that the null has something to remove, unlike the scalars
  // above, which keep their values.
  view.Nested["Old"] = "x";
  ASSERT_TRUE(DecodeJson(*codec::parse(R"({"nested": null})"), view).ok());
  EXPECT_TRUE(view.Nested.empty());
}

}  // namespace
}  // namespace corbelixApi
