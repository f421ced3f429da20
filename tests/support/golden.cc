#include "golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

void ExpectGolden(const std::string& got, const std::string& path) {
  if (std::getenv("CORBELIX_UPDATE_GOLDEN")) {
    std::ofstream out(path, std::ios::binary);
    out << got;
    out.close();
    ADD_FAILURE() << "golden file " << path << (out ? " written anew" : " could not be written")
                  << "; run again without CORBELIX_UPDATE_GOLDEN";
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream want;
  want << in.rdbuf();
  EXPECT_TRUE(in.is_open()) << "no golden file " << path;
  EXPECT_EQ(got, want.str()) << "golden file " << path;
}

}  // namespace testsupport
