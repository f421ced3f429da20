// The key-path walker over parameters documents.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fatal/colour.h"
#include "fork_runner.h"
#include "platform/compact_json.h"
#include "utils/walk_json.h"

namespace {

using nlohmann::json;

const char* const kDoc = R"({
  "a": {"b": 5, "s": "users", "o": {"x": 1}, "l": [1, 2]},
  "t": "text", "n": null, "f": true, "num": 7,
  "list": [{"k": "v"}, null, "c"],
  "": {"e": "empty key"}
})";

struct WalkCase {
  const char* path;
  const char* operation;
  const char* value;   // JSON; "set" only
  const char* result;  // compact JSON of the found value, or the error text
  bool isError;
  const char* changed;  // compact document after set/delete, or "" when unchanged
};

TEST(WalkJson, CasesAndErrors) {
  const WalkCase cases[] = {
      {"a.b", "get", "", "5", false, ""},
      {"a.s", "get", "", "\"users\"", false, ""},
      {"a.o", "get", "", "{\"x\":1}", false, ""},
      {"a.l", "get", "", "[1,2]", false, ""},
      {"list[1]", "get", "", "null", false, ""},
      {"list[0].k", "get", "", "\"v\"", false, ""},
      {".e", "get", "", "\"empty key\"", false, ""},
      {"t.b", "get", "", "No such key: b", true, ""},
      {"num.x.y", "get", "", "No such key: x", true, ""},
      {"n", "get", "", "No such key: n", true, ""},
      {"missing[2]", "get", "", "No such key: missing[2]", true, ""},
      {"list[3]", "get", "", "Element list[3] exceeds array length", true, ""},
      {"list.k", "get", "", "Need element index for list", true, ""},
      {"list[9].k", "get", "", "Element list[9] exceeds array length", true, ""},
      {"list[2].k", "get", "", "Element list[2] is not an object", true, ""},
      {"a[0]", "get", "", "Cannot index through object a", true, ""},
      {"f[0]", "get", "", "Cannot index through boolean f", true, ""},
      {"num[0]", "get", "", "Cannot index through number num", true, ""},
      {"t[0]", "get", "", "Cannot index through string t", true, ""},
      {"a.b.c", "set", "\"v\"", "No such key: c", true, ""},
      {"a.x.c", "set", "\"v\"", "No such key: x", true, ""},
      {"a.o", "set", "\"v\"", "null", false, R"({"a":{"b":5,"l":[1,2],"o":"v","s":"users"}})"},
      {"a.new", "set", "\"v\"", "null", false, R"({"a":{"b":5,"l":[1,2],"new":"v","o":{"x":1},"s":"users"}})"},
      {"a.l[1]", "set", "\"v\"", "null", false, R"({"a":{"b":5,"l":[1,"v"],"o":{"x":1},"s":"users"}})"},
      {"a.l[2]", "set", "\"v\"", "Element l[2] exceeds array length", true, ""},
      {"a.b", "delete", "", "null", false, R"({"a":{"l":[1,2],"o":{"x":1},"s":"users"}})"},
      {"a.gone", "delete", "", "null", false, R"({"a":{"b":5,"l":[1,2],"o":{"x":1},"s":"users"}})"},
      {"a.l[0]", "delete", "", "null", false, R"({"a":{"b":5,"l":[2],"o":{"x":1},"s":"users"}})"},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.path);
    json doc = json::parse(kDoc);
    json before = doc;
    json value = *c.value ? json::parse(c.value) : json();
    auto r = utils::WalkJson(doc, c.path, c.operation, value);
    if (c.isError) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.result);
      EXPECT_EQ(doc, before);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(platform::CompactJson(*r).value(), c.result);
    if (*c.changed) {
      // Only the "a" member is compared; the rest stays as it was.
      EXPECT_EQ(platform::CompactJson(json{{"a", doc["a"]}}).value(), c.changed);
      doc["a"] = before["a"];
    }
    EXPECT_EQ(doc, before);
  }
}

TEST(WalkJson, ListDeletePrintsTheIndex) {
  auto r = testsupport::RunForked([] {
    json doc = json::parse(R"({"list":["x","y","z"]})");
    if (!utils::WalkJson(doc, "list[1]", "delete", json()).ok()) return 3;
    std::printf("%s\n", platform::CompactJson(doc).value().c_str());
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "deleting element at 1\n{\"list\":[\"x\",\"z\"]}\n");
}

TEST(WalkJson, DocumentsOtherThanObjectsAreRefused) {
  for (const char* text : {"[1]", "\"s\"", "null", "3"}) {
    json doc = json::parse(text);
    auto r = utils::WalkJson(doc, "a", "set", json("v"));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message, "The environment parameters are not a JSON object");
    EXPECT_EQ(doc, json::parse(text));
  }
}

TEST(CheckArrayIndexKey, NamesAndIndexes) {
  EXPECT_EQ(utils::checkArrayIndexKey("plain"), (std::pair<std::string, int64_t>{"plain", -1}));
  EXPECT_EQ(utils::checkArrayIndexKey("list[0]"), (std::pair<std::string, int64_t>{"list", 0}));
  EXPECT_EQ(utils::checkArrayIndexKey("list[+12]"), (std::pair<std::string, int64_t>{"list", 12}));
  EXPECT_EQ(utils::checkArrayIndexKey("list[-0]"), (std::pair<std::string, int64_t>{"list", 0}));
}

TEST(CheckArrayIndexKey, MalformedComponentsEndTheRun) {
  const std::pair<const char*, const char*> cases[] = {
      {"a[0][1]", "Malformed key component: a[0][1]\n"},
      {"a[0", "Malformed key component: a[0\n"},
      {"a]", "Malformed key component: a]\n"},
      {"[0]", "Malformed array index component: [0]\n"},
      {"a]0[", "Malformed array index component: a]0[\n"},
      {"a[0]b", "Malformed array index component: a[0]b\n"},
      {"list[-1]", "Malformed array index: '-1'\n"},
      {"list[]", "Malformed array index: ''\n"},
      {"list[x]", "Malformed array index: 'x'\n"},
      {"list[1.5]", "Malformed array index: '1.5'\n"},
      {"list[99999999999999999999]", "Malformed array index: '99999999999999999999'\n"},
  };
  for (auto [component, message] : cases) {
    auto r = testsupport::RunForked([component = std::string(component)] {
      fatal::SetColourEnabled(false);
      utils::checkArrayIndexKey(component);
      return 0;
    });
    EXPECT_EQ(r.status, 1) << component;
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
