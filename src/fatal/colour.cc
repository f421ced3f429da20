/*
 * Keeps one process-wide colour switch and two replaceable output streams, all atomic, so threads
 * can use them without a lock. Colour stays off until InitColour or SetColourEnabled turns it on.
 * A Printer builds its opening sequence once but reads the switch at each Wrap, so one constructed
 * before InitColour still follows the decision.
 */
#include "fatal/colour.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace fatal {

namespace {
std::atomic<bool> colourOn{false};
std::atomic<FILE*> outStream{nullptr};
std::atomic<FILE*> errStream{nullptr};
}  // namespace

void InitColour() {
  const char* term = std::getenv("TERM");
  bool dumb = term && std::strcmp(term, "dumb") == 0;
  colourOn = !dumb && ::isatty(STDOUT_FILENO) == 1;
}

bool ColourEnabled() { return colourOn; }
void SetColourEnabled(bool on) { colourOn = on; }

FILE* ColourStdout() {
  // Loaded once, so a reset by another thread between test and return cannot yield null.
  FILE* f = outStream;
  return f ? f : stdout;
}
FILE* ColourStderr() {
  FILE* f = errStream;
  return f ? f : stderr;
}
void SetColourStreams(FILE* out, FILE* err) {
  outStream = out;
  errStream = err;
}

std::string SprintArgs(const std::vector<platform::Arg>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    bool isText = args[i].kind() == platform::Kind::String;
    // The operands "a", 1, 2, "b" give "a1 2b".
    if (i > 0 && !isText && args[i - 1].kind() != platform::Kind::String) out += ' ';
    out += platform::FormatArgs("%v", {args[i]});
  }
  return out;
}

Printer::Printer(std::initializer_list<int> attributes) {
  open_ = "\x1b[";
  bool first = true;
  for (int a : attributes) {
    if (!first) open_ += ';';
    open_ += std::to_string(a);
    first = false;
  }
  open_ += 'm';
}

std::string Printer::Wrap(std::string_view text) const {
  if (!ColourEnabled()) return std::string(text);
  std::string s = open_;
  s += text;
  s += "\x1b[0m";
  return s;
}

void WriteText(FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

}  // namespace fatal
