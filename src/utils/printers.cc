/*
 * Writes coloured lines and debug text to standard output, and reads from the settings whether
 * prompting is allowed.
 */
#include "utils/printers.h"

#include <cstdio>

#include "config/params.h"

namespace utils {

const fatal::Printer CyanText{36};
const fatal::Printer ErrorText{31, 1};
const fatal::Printer GreenText{32};
const fatal::Printer YellowText{33};

// From "version 1.2.3" the group takes "1.2.3", and whatever else follows on that line.
re2::LazyRE2 samVersionRE = {R"(version (\d.+))"};

void ColorPrintln(const fatal::Printer& printer, std::string_view text) {
  std::string s(text);
  if (s.empty() || s.back() != '\n') s += '\n';
  fatal::WriteText(fatal::ColourStdout(), printer.Wrap(s));
}

void Debug(std::string_view message) {
  std::string s = platform::Sprintf("DEBUG: %s\n", message);
  std::fwrite(s.data(), 1, s.size(), stdout);
}

bool InteractiveMode() { return !config::ParamConfig().GetBool("non-interactive"); }

}  // namespace utils
