// A template that is no regular file, or too large, ends the command at once
// with its error: corbelix pipeline execute-for-functions loads the template
// and its nested stacks and needs no service.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "cli_runner.h"

namespace {

using testsupport::TempDir;

// Enough parents to reach the root from any temporary directory.
std::string toRoot() {
  std::string up;
  for (int i = 0; i < 40; ++i) up += "../";
  return up;
}

TEST(TemplateFiles, NoRegularFileOrTooLargeEndsWithItsError) {
  struct Case {
    std::string name;
    void (*make)(const TempDir&);
    std::string err;
  };
  const std::string prefix = "Failed to load template 'template.yaml': Failed to load template: ";
  const Case cases[] = {
      {"link to /dev/zero", [](const TempDir& d) { ASSERT_EQ(::symlink("/dev/zero", (d.path() + "/template.yaml").c_str()), 0); },
       prefix + "open template.yaml: not a regular file\n\n"},
      {"FIFO", [](const TempDir& d) { ASSERT_EQ(::mkfifo((d.path() + "/template.yaml").c_str(), 0600), 0); },
       prefix + "open template.yaml: not a regular file\n\n"},
      {"sparse file past the limit",
       [](const TempDir& d) {
         std::string path = d.Write("template.yaml", "Resources: {}\n");
         ASSERT_EQ(::truncate(path.c_str(), (off_t{256} << 20) + 1), 0);
       },
       prefix + "read template.yaml: file is larger than 256 MiB\n\n"},
      {"nested Location at /dev/zero",
       [](const TempDir& d) {
         d.Write("template.yaml", "Resources:\n  App:\n    Type: AWS::Serverless::Application\n"
                                  "    Properties:\n      Location: " + toRoot() + "dev/zero\n");
       },
       "Failed to load template '" + toRoot() + "dev/zero': Failed to load template: open " + toRoot() +
           "dev/zero: not a regular file\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    c.make(project);
    testsupport::RunOptions o;
    o.args = {"pipeline", "execute-for-functions", "-f", "script.sh"};
    o.cwd = project.path();
    o.env = {{"CORBELIX_FRAMEWORK", "SAM"}};
    // A read that blocks or runs on is cut off here and fails the case.
    o.timeoutSeconds = 30;
    auto r = testsupport::Run(o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
