// The colour-aware standard output and standard error, the process-wide
// colour decision and the printers that wrap text in ANSI attributes.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"

namespace fatal {

// Decides once whether colour is on: off when TERM is "dumb" or standard
// output is not a terminal. The decision holds for standard error too.
void InitColour();
bool ColourEnabled();
// For tests.
void SetColourEnabled(bool on);

// The colour-aware writers. On Linux the terminal understands the sequences,
// so they are the standard streams; tests may point them elsewhere.
FILE* ColourStdout();
FILE* ColourStderr();
void SetColourStreams(FILE* out, FILE* err);  // nullptr restores the default

// Go's Sprint: operands in their %v form, a space between two operands when
// neither is text.
std::string SprintArgs(const std::vector<platform::Arg>& args);
template <typename... A>
std::string Sprint(const A&... args) {
  return SprintArgs(std::vector<platform::Arg>{platform::Arg(args)...});
}

// Wraps text in ESC "[" attributes "m" ... ESC "[0m" while colour is on.
class Printer {
 public:
  Printer(std::initializer_list<int> attributes);
  std::string Wrap(std::string_view text) const;
  template <typename... A>
  std::string operator()(const A&... args) const {
    return Wrap(Sprint(args...));
  }

 private:
  std::string open_;
};

// Writes format and arguments to a stream; the format is a literal of the
// program, possibly wrapped by a printer.
template <typename... A>
void Fprintf(FILE* f, std::string_view format, const A&... args) {
  std::string s = platform::Sprintf(format, args...);
  std::fwrite(s.data(), 1, s.size(), f);
}
void WriteText(FILE* f, std::string_view text);

}  // namespace fatal
