// Helpers of the stack contents tests.
#pragma once

#include "build_paths.h"
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fatal/colour.h"

namespace contentstest {

// Collects what the printers write to the colour-aware standard error,
// without colour, while it lives.
class CapturedStderr {
 public:
  CapturedStderr() : file_(std::tmpfile()), colour_(fatal::ColourEnabled()) {
    fatal::SetColourEnabled(false);
    fatal::SetColourStreams(nullptr, file_);
  }
  ~CapturedStderr() {
    fatal::SetColourStreams(nullptr, nullptr);
    fatal::SetColourEnabled(colour_);
    std::fclose(file_);
  }
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  FILE* file_;
  bool colour_;
};

inline std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(CORBELIX_SOURCE_DIR) + "/tests/corbelixApi/fixtures/contents/" + name,
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace contentstest
