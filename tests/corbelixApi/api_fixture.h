// A fixture that points the client at a fake service: a fresh home without
// a credentials file, the service settings bound as the root command binds
// them, the version check already done unless a test resets it.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "cli_runner.h"
#include "config/credentials.h"
#include "corbelixApi/corbelixApi.h"
#include "fake_service.h"
#include "fatal/colour.h"
#include "fork_runner.h"
#include "quenlo/quenlo.h"
#include "scoped_env.h"

namespace apitest {

inline void bindServiceSettings() {
  static bool done = [] {
    (void)quenlo::BindEnv("env", "_CORBELIX_ENV");
    (void)quenlo::BindEnv("corbelixKey", "CORBELIX_KEY");
    (void)quenlo::BindEnv("corbelixSecret", "CORBELIX_SECRET");
    (void)quenlo::BindEnv("corbelixOrgID", "CORBELIX_ORG_ID");
    (void)quenlo::BindEnv("corbelixCodeBuildToken", "CORBELIX_CODEBUILD_TOKEN");
    quenlo::SetDefault("env", "prod");
    return true;
  }();
  (void)done;
}

// Inside a forked child: ends it with status 99 when the condition fails.
inline void Require(bool condition) {
  if (!condition) {
    std::fflush(nullptr);
    ::_exit(99);
  }
}

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bindServiceSettings();
    saved_.emplace();
    for (const char* name : kVariables) saved_->Set(name, std::nullopt);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("_CORBELIX_API_BASE", fake.BaseUrl().c_str(), 1);
    ::setenv("_CORBELIX_UPDATE_HOST", fake.BaseUrl().c_str(), 1);
    config::ResetForTests();
    fatal::SetColourEnabled(false);
    corbelixApi::CLIVersionChecked = true;
    corbelixApi::SetRequestTimeout(std::chrono::milliseconds(0));
  }

  void TearDown() override {
    saved_.reset();
    config::ResetForTests();
    corbelixApi::SetRequestTimeout(std::chrono::milliseconds(0));
  }

  void SetEnv(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
    config::ResetForTests();
  }
  void UnsetEnv(const char* name) {
    ::unsetenv(name);
    config::ResetForTests();
  }
  void SignIn(const std::string& key = "AKID", const std::string& secret = "s3cret") {
    SetEnv("CORBELIX_KEY", key);
    SetEnv("CORBELIX_SECRET", secret);
  }
  void SignOut() {
    UnsetEnv("CORBELIX_KEY");
    UnsetEnv("CORBELIX_SECRET");
  }

  // Runs fn in a forked child (for code that ends the process); status 0
  // when fn returns.
  testsupport::RunResult Child(const std::function<void()>& fn) {
    return testsupport::RunForked([&] {
      fn();
      return 0;
    });
  }

  const testsupport::TempDir& home() const { return home_; }

  testsupport::FakeService fake;

 private:
  static constexpr const char* kVariables[] = {
      "HOME", "_CORBELIX_API_BASE", "_CORBELIX_UPDATE_HOST", "_CORBELIX_DEPLOYMENT_HOST_SUFFIX", "_CORBELIX_ENV",
      "CORBELIX_KEY", "CORBELIX_SECRET", "CORBELIX_CODEBUILD_TOKEN", "CORBELIX_ORG_ID", "_CORBELIX_PIPELINE_DEPLOY",
      "_CORBELIX_CONFIG", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
      "_CORBELIX_SUPPORT_CONTACT"};
  testsupport::TempDir home_;
  // The variables above as they were before the test.
  std::optional<testsupport::ScopedEnv> saved_;
};

// Signed in with the default key; last() is the latest request the service saw.
class SignedInApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    SignIn();
  }
  testsupport::FakeRequest last() {
    auto all = fake.ServiceRequests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? testsupport::FakeRequest{} : all.back();
  }
};

}  // namespace apitest
