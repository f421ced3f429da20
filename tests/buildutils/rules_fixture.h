// Template documents from YAML text, and a rules policy whose failure report
// throws, so a failing rule can be checked in the test's own process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "buildutils/template_rules.h"
#include "yaml/template.h"
#include "yamlcore/yaml.h"

namespace buildtest {

struct RuleFailure {
  std::string message;
  std::optional<std::string> err;
};

inline buildutils::RulesPolicy ThrowingPolicy() {
  buildutils::RulesPolicy policy;
  policy.fail = [](const std::string& message, const std::optional<std::string>& err) {
    throw RuleFailure{message, err};
  };
  return policy;
}

// The text loaded as a template, as the pipelines load one.
inline yaml::Document Load(const std::string& text) {
  char path[] = "/tmp/rules-template-XXXXXX.yaml";
  int fd = ::mkstemps(path, 5);
  EXPECT_GE(fd, 0);
  ::close(fd);
  std::ofstream(path) << text;
  auto doc = yaml::LoadTemplate(path);
  ::unlink(path);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().message);
  return doc.ok() ? *doc : yaml::Document();
}

inline std::string Dump(const yaml::Document& doc) {
  auto text = yamlcore::Marshal(doc);
  return text.ok() ? *text : "<" + text.error().message + ">";
}

// The failure a rule reports, or none when it succeeds.
template <typename F>
std::optional<RuleFailure> Failure(F&& f) {
  try {
    f();
  } catch (const RuleFailure& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace buildtest
