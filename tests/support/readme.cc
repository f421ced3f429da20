#include "readme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "build_paths.h"

namespace testsupport {

std::vector<std::string> ReadmeUsageCommands() {
  std::ifstream in(std::string(CORBELIX_SOURCE_DIR) + "/README.md");
  std::vector<std::string> lines;
  std::string line;
  bool inSection = false, inBlock = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## Using corbelix";
    if (!inSection) continue;
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
      continue;
    }
    if (inBlock) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> ReadmeCommand(const std::string& line) {
  auto all = ReadmeUsageCommands();
  if (std::find(all.begin(), all.end(), line) == all.end()) {
    ADD_FAILURE() << "the README's usage section does not show: " << line;
    return {};
  }
  std::istringstream words(line);
  std::vector<std::string> args;
  std::string word;
  words >> word;
  EXPECT_EQ(word, "corbelix") << line;
  while (words >> word) args.push_back(word);
  return args;
}

}  // namespace testsupport
