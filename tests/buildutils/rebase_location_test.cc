#include <gtest/gtest.h>

#include "buildutils/rebase_location.h"
#include "yamlcore/yaml.h"

namespace {

yaml::Document Doc(const std::string& text) {
  yaml::Document d;
  auto st = yamlcore::Unmarshal(text, &d);
  if (!st.ok()) throw std::runtime_error(st.error().message);
  return d;
}

// Only relative text locations are handed to the rebasing function.
TEST(RebaseLocation, OnlyRelativeTextLocationsAreRebased) {
  struct Case {
    const char* value;  // YAML text of the property
    std::string want;   // the property afterwards, as YAML text
  } cases[] = {
      {"src/fn", "up/src/fn"},
      {"../shared", "up/../shared"},
      {"s3://bucket/key.zip", "s3://bucket/key.zip"},
      {"/opt/code", "/opt/code"},
      {"''", ""},
      {"{Bucket: b, Key: k}", "{Bucket: b, Key: k}"},
      {"7", "7"},
  };
  for (const Case& c : cases) {
    yaml::Document props = Doc(std::string("CodeUri: ") + c.value + "\nOther: src\n");
    buildutils::RebaseLocation(props.AsMap(), "CodeUri", [](const std::string& v) { return "up/" + v; });
    yaml::Document want = Doc(std::string("CodeUri: ") + (c.want.empty() ? "''" : c.want) + "\nOther: src\n");
    EXPECT_EQ(props, want) << c.value;
  }
  yaml::Document absent = Doc("Other: src\n");
  buildutils::RebaseLocation(absent.AsMap(), "CodeUri", [](const std::string& v) { return "up/" + v; });
  EXPECT_EQ(absent, Doc("Other: src\n"));
}

}  // namespace
