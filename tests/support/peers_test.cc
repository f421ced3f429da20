#include "peers.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "cli_runner.h"
#include "moto_server.h"
#include "scoped_env.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

constexpr const char* variable = "CORBELIX_TEST_PEER_UNDER_TEST";

TEST(Peers, TheVariableThenPathThenTheFallbacks) {
  TempDir dir;
  std::string onPath = dir.Write("bin/tool", "#!/bin/sh\n", 0755);
  std::string fallback = dir.Write("image/tool", "#!/bin/sh\n", 0755);
  std::string named = dir.Write("named/tool", "#!/bin/sh\n", 0755);
  dir.Write("bin/notexec", "", 0644);
  ScopedEnv env;
  env.Set(variable, std::nullopt);
  env.Set("PATH", dir.path() + "/empty:" + dir.path() + "/bin");
  EXPECT_EQ(FindPeerProgram("tool", variable, {fallback}), onPath);
  EXPECT_EQ(FindPeerProgram("notexec", variable, {fallback}), fallback);
  EXPECT_EQ(FindPeerProgram("absent", variable, {dir.path() + "/image/none"}), "");
  env.Set(variable, named);
  EXPECT_EQ(FindPeerProgram("tool", variable, {fallback}), named);
  // A variable that names nothing runnable is not passed over silently.
  env.Set(variable, dir.path() + "/named/none");
  EXPECT_EQ(FindPeerProgram("tool", variable, {fallback}), "");
}

// moto found on PATH alone (the image's path out of the search) serves.
TEST(Peers, MotoFromPathServes) {
  TempDir dir;
  fs::create_directories(dir.path() + "/bin");
  fs::create_symlink(MotoServerProgram(), dir.path() + "/bin/moto_server");
  ScopedEnv env;
  env.Set(kMotoServerVariable, std::nullopt);
  env.Set("PATH", dir.path() + "/bin:/usr/bin:/bin");
  std::string found = FindPeerProgram("moto_server", kMotoServerVariable, {"/nonexistent/bin/moto_server"});
  ASSERT_EQ(found, dir.path() + "/bin/moto_server");
  MotoServer moto(std::nullopt, found);
  httplib::Client client("127.0.0.1", moto.port());
  auto r = client.Get("/moto-api/data.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(Peers, APythonWithoutAModuleIsNamedWithWhatItLacks) {
  const std::string& python = TestPython();
  RunOptions o;
  o.program = python;
  o.args = {"-c", "import botocore, yaml"};
  EXPECT_EQ(testsupport::Run(o).status, 0);
  ScopedEnv env;
  env.Set(variable, python);
  try {
    FindPython({"yaml", "no_such_module_here"}, variable, {});
    FAIL() << "a Python without the module was taken";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(python + " lacks no_such_module_here"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(variable), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace testsupport
