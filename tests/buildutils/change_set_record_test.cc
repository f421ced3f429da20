#include "buildutils/change_set_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cli_runner.h"

namespace {

using buildutils::ChangeSetFile;
using buildutils::ChangeSetRecord;

// Runs each test in a fresh project root.
class ChangeSetRecordFile : public testing::Test {
 protected:
  void SetUp() override {
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override { std::filesystem::current_path(previous); }
  void Put(ChangeSetFile file, const std::optional<std::string>& content) {
    std::filesystem::remove_all(dir.path() + "/" + buildutils::ChangeSetRecordPath(file));
    if (content) dir.Write(buildutils::ChangeSetRecordPath(file), *content);
  }
  testsupport::TempDir dir;
  std::filesystem::path previous;
};

TEST_F(ChangeSetRecordFile, ReadsBothFormsAlike) {
  struct Case {
    ChangeSetFile file;
    std::optional<std::string> content;  // none: no file
    std::string code;                    // empty: the record below
    ChangeSetRecord want;
  } cases[] = {
      {ChangeSetFile::Lines, std::nullopt, "Unreadable", {}},
      {ChangeSetFile::Lines, "", "NoId", {}},
      {ChangeSetFile::Lines, "\narn:stack\n", "NoId", {}},
      {ChangeSetFile::Lines, "arn:cs\n", "NoStackId", {}},
      {ChangeSetFile::Lines, "arn:cs\r\n\r\n", "NoStackId", {}},
      {ChangeSetFile::Lines, std::string(64 * 1024 + 1, 'a') + "\narn:stack\n", "LineTooLong", {}},
      {ChangeSetFile::Lines, "arn:stack\n" + std::string(64 * 1024 + 1, 'a') + "\n", "LineTooLong", {}},
      {ChangeSetFile::Lines, "arn:cs\r\narn:stack", "", {"arn:cs", "arn:stack"}},
      {ChangeSetFile::Lines, "arn:cs\narn:stack\nmore\n", "", {"arn:cs", "arn:stack"}},
      {ChangeSetFile::Yaml, std::nullopt, "Unreadable", {}},
      {ChangeSetFile::Yaml, "Id: [\n", "Unreadable", {}},
      {ChangeSetFile::Yaml, "- a\n", "NotMap", {}},
      {ChangeSetFile::Yaml, "StackId: s\n", "NoId", {}},
      {ChangeSetFile::Yaml, "Id: [1]\nStackId: s\n", "NoId", {}},
      {ChangeSetFile::Yaml, "Id: ''\nStackId: s\n", "NoId", {}},
      {ChangeSetFile::Yaml, "Id: i\n", "NoStackId", {}},
      {ChangeSetFile::Yaml, "Id: i\nStackId: ''\n", "NoStackId", {}},
      {ChangeSetFile::Yaml, "StackId: s\nId: i\n", "", {"i", "s"}},
      // Plain YAML: template short forms are not expanded, and cannot end the run.
      {ChangeSetFile::Yaml, "Id: !GetAtt nodot\nStackId: s\n", "", {"nodot", "s"}},
      {ChangeSetFile::Yaml, "Id: i\nStackId: !Ref s\n", "", {"i", "s"}},
  };
  for (const Case& c : cases) {
    Put(c.file, c.content);
    auto got = buildutils::ReadChangeSetRecord(c.file);
    std::string label = c.content.value_or("<none>").substr(0, 40);
    if (!c.code.empty()) {
      ASSERT_FALSE(got.ok()) << label;
      EXPECT_EQ(got.error().code, c.code) << label;
      continue;
    }
    ASSERT_TRUE(got.ok()) << label << ": " << got.error().message;
    EXPECT_EQ(got->Id, c.want.Id) << label;
    EXPECT_EQ(got->StackId, c.want.StackId) << label;
  }
}

TEST_F(ChangeSetRecordFile, WritesWhatItReads) {
  std::filesystem::create_directory(".corbelix");
  const ChangeSetRecord record{"arn:aws:cloudformation:us-east-1:123456789012:changeSet/app-tag: x/1",
                               "arn:aws:cloudformation:us-east-1:123456789012:stack/app/2"};
  ASSERT_TRUE(buildutils::WriteChangeSetRecord(ChangeSetFile::Lines, record).ok());
  EXPECT_EQ(dir.Read(".corbelix/changeset.info"), record.Id + "\n" + record.StackId + "\n");
  ASSERT_TRUE(buildutils::WriteChangeSetRecord(ChangeSetFile::Yaml, record).ok());
  const std::string yamlText = dir.Read(".corbelix/changeset-info.yaml");
  EXPECT_LT(yamlText.find("Id:"), yamlText.find("StackId:")) << yamlText;
  for (ChangeSetFile file : {ChangeSetFile::Lines, ChangeSetFile::Yaml}) {
    auto got = buildutils::ReadChangeSetRecord(file);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got->Id, record.Id);
    EXPECT_EQ(got->StackId, record.StackId);
  }
}

TEST_F(ChangeSetRecordFile, FailedWriteKeepsTheOldFile) {
  for (ChangeSetFile file : {ChangeSetFile::Lines, ChangeSetFile::Yaml}) {
    // A directory in the file's place cannot be replaced.
    const std::string path = buildutils::ChangeSetRecordPath(file);
    dir.Write(path + "/keep", "old");
    EXPECT_FALSE(buildutils::WriteChangeSetRecord(file, {"i", "s"}).ok());
    EXPECT_EQ(dir.Read(path + "/keep"), "old");
    std::filesystem::remove_all(path);
    for (const auto& entry : std::filesystem::directory_iterator(".corbelix"))
      ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace
