// Printers, the shared error printer and the debug line.
#pragma once

#include <string>
#include <string_view>

#include <re2/re2.h>

#include "fatal/colour.h"

namespace utils {

extern const fatal::Printer CyanText;
extern const fatal::Printer ErrorText;
extern const fatal::Printer GreenText;
extern const fatal::Printer YellowText;

// The version number in the output of `sam --version` (first group).
extern re2::LazyRE2 samVersionRE;

// Formats the message, wraps it in bold red and writes it to the
// colour-aware standard error; the formatted text is not formatted again.
template <typename... A>
void PrintError(std::string_view format, const A&... args) {
  fatal::WriteText(fatal::ColourStderr(), ErrorText.Wrap(platform::Sprintf(format, args...)));
}

// Format and arguments to the colour-aware standard output / standard error.
template <typename... A>
void ColorOutput(std::string_view format, const A&... args) {
  fatal::Fprintf(fatal::ColourStdout(), format, args...);
}
template <typename... A>
void ColorError(std::string_view format, const A&... args) {
  fatal::Fprintf(fatal::ColourStderr(), format, args...);
}

// One text in a printer's colour on the colour-aware standard output, with a
// line end added when it has none.
void ColorPrintln(const fatal::Printer& printer, std::string_view text);

// "DEBUG: <message>" on the plain standard output.
void Debug(std::string_view message);

// False when the project settings read non-interactive as true.
bool InteractiveMode();

}  // namespace utils
