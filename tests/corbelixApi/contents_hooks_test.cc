// The hooks that turn template values of varying shape into records.
#include <gtest/gtest.h>

#include "contents_support.h"
#include "corbelixApi/codec.h"
#include "corbelixApi/contents.h"
#include "yamlcore/yaml.h"

namespace corbelixApi {
namespace {

using contentstest::CapturedStderr;

// Feeds small YAML and JSON texts through the decoder and compares both the record that comes out
// and the text printed to standard error. The tests run on tables: a row's value is spliced into a
// short document, in most tests with a plain field after it, so that a hook which cannot use its
// value is seen to leave the rest decoded. Values a hook cannot take are expected to give an empty
// record, in some cases with a printed message, while the decode as a whole still succeeds.
// CapturedStderr is made anew for a table row, so that one row's output cannot count for the next.
struct yamlCase {
  const char* yaml;
  const char* want;
  // Compared for equality, so an empty text here demands that nothing at all is printed.
  const char* printed;
};

// The form depends on depth. A float standing alone gets six decimals, so 1.5 gives "1.500000",
// while inside a list 2.5 stays "2.5". The outermost list is joined with ", ", but a list within
// it becomes "[1 2]" and a mapping "map[b:1.5]". Entries of an outermost mapping follow each other
// with nothing between them, as in "a: 1b: [x y]".
TEST(AnyAsStringYaml, TextFormOfEachKind) {
  const yamlCase cases[] = {
      {"plain text", "plain text", ""},
      {"128", "128", ""},
      {"-7", "-7", ""},
      {"0x10", "16", ""},
      {"1.5", "1.500000", ""},
      {"3.0", "3.000000", ""},
      {".inf", "+Inf", ""},
      {"-.inf", "-Inf", ""},
      {".nan", "NaN", ""},
      {"true", "true", ""},
      {"OFF", "false", ""},
      {"yes", "yes", ""},
      {"!Ref Name", "Name", ""},
      {"!GetAtt Fn.Arn", "Fn.Arn", ""},
      {"'128'", "128", ""},
      {"2010-09-09", "2010-09-09", ""},
      {"[2010-09-09, x]", "2010-09-09, x", ""},
      {"[&d 2010-09-09, *d]", "2010-09-09, 2010-09-09", ""},
      {"{a: 2001-12-14t21:59:43.10-05:00}", "a: 2001-12-14t21:59:43.10-05:00", ""},
      {"[a, b]", "a, b", ""},
      {"[1, 2.5]", "1, 2.5", ""},
      {"[1000000, 1.0e+6, 0.00001, ~, true]", "1000000, 1e+06, 1e-05, <nil>, true", ""},
      {"[[1, 2], {b: 1.5}]", "[1 2], map[b:1.5]", ""},
      {"[]", "", ""},
      {"{a: 1}", "a: 1", ""},
      {"{a: 1, b: [x, y]}", "a: 1b: [x y]", ""},
      {"{Fn::Sub: 'arn:${AWS::Region}'}", "Fn::Sub: arn:${AWS::Region}", ""},
      {"{1: a}", "1: a", ""},
      {"~", "", ""},
      {"9223372036854775808", "", "AnyAsString unhandled type: uint64\n"},
      {"{a: 1, a: 2}", "",
       "Failed to unmarshal AnyAsString yaml: unmarshal errors:\n  line 1: mapping key \"a\" already defined at line 1\n"},
  };
  for (const auto& c : cases) {
    // Has to exist before the decode, or the hook's message would go to the real standard error.
    CapturedStderr err;
    CloudFormationResourceProperties p;
    std::string doc = std::string("MemorySize: ") + c.yaml + "\nHandler: after\n";
    platform::Status st = yamlcore::Unmarshal(doc, &p);
    // A failed status ends the whole test, whereas a wrong text below is noted and the next row
    // still runs.
    ASSERT_TRUE(st.ok()) << c.yaml << ": " << st.error().message;
    EXPECT_EQ(p.MemorySize.S, c.want) << c.yaml;
    EXPECT_EQ(p.Handler, "after") << c.yaml;  // the decoding goes on
    EXPECT_EQ(err.Text(), c.printed) << c.yaml;
  }
}

// The hook also runs for list elements. The alias gives the same text as its anchor, "5", and the
// one-element list gives "x" without brackets.
TEST(AnyAsStringYaml, ListElementsAndAliases) {
  CapturedStderr err;
  std::vector<AnyAsString> list;
  ASSERT_TRUE(yamlcore::Unmarshal("- &n 5\n- *n\n- [x]\n- ~\n", &list).ok());
  // the null element is not called for and, as it does not fit, left out
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].S, "5");
  EXPECT_EQ(list[1].S, "5");
  EXPECT_EQ(list[2].S, "x");
  EXPECT_EQ(err.Text(), "");
}

// Numbers from JSON take the shortest float form even when they are whole: 1000000 becomes
// "1e+06", while 123456 keeps its digits. The same 1000000 inside a YAML list stays "1000000".
// Mapping keys come out sorted, so {"b": 2, "a": [true]} starts with a.
TEST(AnyAsStringJson, DefaultTextFormOfTheMember) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("text")", "text"},
      {"128", "128"},
      {"1000000", "1e+06"},
      {"1500000", "1.5e+06"},
      {"123456", "123456"},
      {"0.5", "0.5"},
      {"0.00001", "1e-05"},
      {"-3", "-3"},
      {"true", "true"},
      {"null", "<nil>"},
      {R"([1, "a"])", "[1 a]"},
      {R"({"b": 2, "a": [true]})", "map[a:[true] b:2]"},
      {"{}", "map[]"},
  };
  for (const auto& [json, want] : cases) {
    // A fresh record per row, so that an ID left by the row before cannot pass for this one's.
    PhysicalResource r;
    auto doc = codec::parse(std::string(R"({"physicalId": )") + json + "}");
    ASSERT_TRUE(doc.ok()) << json;
    ASSERT_TRUE(DecodeJson(*doc, r).ok()) << json;
    EXPECT_EQ(r.PhysicalId.S, want) << json;
  }
  // A missing member leaves the text empty, whereas a null one gives "<nil>", so the two can be
  // told apart afterwards.
  PhysicalResource absent;
  ASSERT_TRUE(DecodeJson(*codec::parse(R"({"url": "u"})"), absent).ok());
  EXPECT_EQ(absent.PhysicalId.S, "");

  CapturedStderr err;
  AnyAsString broken;
  // The hook is called directly with an unfinished object. It reports success all the same, leaves
  // the text empty and prints a warning.
  EXPECT_TRUE(broken.UnmarshalJSON("{").ok());
  EXPECT_EQ(broken.S, "");
  // rfind from position 0 that returns 0 means "starts with"; the parser's own words after the
  // prefix are not fixed by this test.
  EXPECT_EQ(err.Text().rfind("Failed to unmarshal AnyAsString from JSON: ", 0), 0u) << err.Text();
}

// A text becomes the template path, and a mapping with text keys gives the application ID and
// version. Other shapes leave all three fields empty and print the type. In a mapping, whichever
// of the two keys is missing reads "<nil>" and not empty: {SemanticVersion: 2} gives "<nil>" and
// "2". A version of 1.5 stays "1.5", without the six decimals of AnyAsString.
TEST(NestedApplicationLocationYaml, PathApplicationOrNothing) {
  struct locationCase {
    const char* yaml;
    // Filled by position in the rows as path, application ID, version, so the order of the
    // record's fields matters here.
    NestedApplicationLocation want;
    const char* printed;
  };
  const locationCase cases[] = {
      {"app/template.yaml", {"app/template.yaml", "", ""}, ""},
      {"{ApplicationId: arn:app, SemanticVersion: 1.0.2}", {"", "arn:app", "1.0.2"}, ""},
      {"{ApplicationId: arn:app}", {"", "arn:app", "<nil>"}, ""},
      {"{ApplicationId: arn:app, SemanticVersion: 2020-01-01}", {"", "arn:app", "2020-01-01"}, ""},
      {"{SemanticVersion: 2}", {"", "<nil>", "2"}, ""},
      {"{ApplicationId: !Ref App, SemanticVersion: 1.5}", {"", "App", "1.5"}, ""},
      {"[a]", {}, "NestedApplicationLocation unhandled type: []interface {}\n"},
      {"{1: a}", {}, "NestedApplicationLocation unhandled type: map[interface {}]interface {}\n"},
      {"12", {}, "NestedApplicationLocation unhandled type: int\n"},
      {"{a: 1, a: 2}", {},
       "Failed to unmarshal NestedApplicationLocation yaml: unmarshal errors:\n"
       "  line 1: mapping key \"a\" already defined at line 1\n"},
  };
  for (const auto& c : cases) {
    CapturedStderr err;
    CloudFormationResourceProperties p;
    platform::Status st = yamlcore::Unmarshal(std::string("Location: ") + c.yaml + "\nRuntime: after\n", &p);
    ASSERT_TRUE(st.ok()) << c.yaml << ": " << st.error().message;
    EXPECT_EQ(p.Location.TemplatePath, c.want.TemplatePath) << c.yaml;
    EXPECT_EQ(p.Location.ApplicationId, c.want.ApplicationId) << c.yaml;
    EXPECT_EQ(p.Location.SemanticVersion, c.want.SemanticVersion) << c.yaml;
    EXPECT_EQ(p.Runtime, "after") << c.yaml;
    EXPECT_EQ(err.Text(), c.printed) << c.yaml;
  }
}

// The key of an entry becomes EventSource even where no property record exists for it, as with
// sqs. A known source whose value cannot be used still gets its record, with empty fields, as
// "http: GET users" shows. Entries that are no mapping with text keys stay in the list as empty
// events, and nothing is printed for them.
TEST(ServerlessEventYaml, EventTypesAndTheirProperties) {
  struct eventCase {
    const char* yaml;
    const char* source;
    const char* which;  // the one property record set, or ""
    std::vector<std::string> fields;
  };
  const eventCase cases[] = {
      {"schedule: rate(5 minutes)", "schedule", "schedule", {"rate(5 minutes)"}},
      {"schedule: {rate: rate(1 hour), enabled: true}", "schedule", "schedule", {"rate(1 hour)"}},
      {"http: {path: users, method: get}", "http", "http", {"users", "get"}},
      {"http: GET users", "http", "http", {"", ""}},
      {"http: {path: users}", "http", "http", {"users", ""}},
      {"s3: {bucket: photos}", "s3", "s3", {"photos", ""}},
      {"s3: {bucket: photos, event: 's3:ObjectCreated:*'}", "s3", "s3", {"photos", "s3:ObjectCreated:*"}},
      {"s3: uploads", "s3", "s3", {"uploads", ""}},
      {"s3: {bucket: 2020-01-01}", "s3", "s3", {"2020-01-01", ""}},
      {"schedule: 2020-01-01", "schedule", "schedule", {"2020-01-01"}},
      {"sns: topic", "sns", "sns", {"topic"}},
      {"sns: {topicName: alerts, displayName: Alerts}", "sns", "sns", {"alerts"}},
      {"sns: {TopicName: alerts}", "sns", "sns", {""}},  // names compared with their case
      {"sqs: {arn: q}", "sqs", "", {}},
      {"http: {path: [a], method: 1}", "http", "http", {"", ""}},
      {"plain", "", "", {}},
      {"[http]", "", "", {}},
      {"{1: http}", "", "", {}},
  };
  for (const auto& c : cases) {
    CapturedStderr err;
    ServerlessFunction f;
    platform::Status st = yamlcore::Unmarshal(std::string("events:\n  - ") + c.yaml + "\nhandler: after\n", &f);
    ASSERT_TRUE(st.ok()) << c.yaml << ": " << st.error().message;
    ASSERT_EQ(f.Events.size(), 1u) << c.yaml;
    const ServerlessEvent& e = f.Events[0];
    EXPECT_EQ(e.EventSource, c.source) << c.yaml;
    std::string which = e.Http ? "http" : e.S3 ? "s3" : e.Schedule ? "schedule" : e.Sns ? "sns" : "";
    EXPECT_EQ(which, c.which) << c.yaml;
    // The chain above stops at the first record it finds, so this count is what shows that no
    // second one is set.
    EXPECT_EQ(int(bool(e.Http)) + bool(e.S3) + bool(e.Schedule) + bool(e.Sns), which.empty() ? 0 : 1) << c.yaml;
    // Stays empty when no record is set, which is what the rows with {} expect.
    std::vector<std::string> fields;
    if (e.Http) fields = {e.Http->Path, e.Http->Method};
    if (e.S3) fields = {e.S3->Bucket, e.S3->Event};
    if (e.Schedule) fields = {e.Schedule->Rate};
    if (e.Sns) fields = {e.Sns->TopicName};
    EXPECT_EQ(fields, c.fields) << c.yaml;
    EXPECT_EQ(f.Handler, "after") << c.yaml;
    EXPECT_EQ(err.Text(), "") << c.yaml;
  }
}

// The repeated http key makes the first entry fail. It still takes its place in the list, so the
// sns event keeps index 1, and the message carries no detail from the parser.
TEST(ServerlessEventYaml, FailedCallbackLeavesTheEventAsItWas) {
  CapturedStderr err;
  ServerlessFunction f;
  platform::Status st = yamlcore::Unmarshal("events:\n  - {http: a, http: b}\n  - sns: t\n", &f);
  ASSERT_TRUE(st.ok()) << st.error().message;
  ASSERT_EQ(f.Events.size(), 2u);
  EXPECT_EQ(f.Events[0].EventSource, "");
  EXPECT_EQ(f.Events[1].EventSource, "sns");
  EXPECT_EQ(err.Text(), "Failed to unmarshal ServerlessFunctionEvents\n");
}

}  // namespace
}  // namespace corbelixApi
