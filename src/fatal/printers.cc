/*
 * Prints coloured and plain debug lines to standard output; Debug goes straight to stdout, not
 * through the colour-aware stream.
 */
#include "fatal/printers.h"

#include <cstdio>

namespace fatal {

const Printer CyanText{36};
const Printer ErrorText{31, 1};
const Printer GreenText{32};
const Printer YellowText{33};

void ColorPrintln(const Printer& printer, std::string_view text) {
  std::string s(text);
  // Added before the wrapping, so the line end sits inside the colour sequences.
  if (s.empty() || s.back() != '\n') s += '\n';
  WriteText(ColourStdout(), printer.Wrap(s));
}

void Debug(std::string_view message) {
  std::string s = platform::Sprintf("DEBUG: %s\n", message);
  std::fwrite(s.data(), 1, s.size(), stdout);
}

}  // namespace fatal
