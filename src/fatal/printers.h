// Printers, the shared error printer and the debug line.
#pragma once

#include <string>
#include <string_view>

#include "fatal/colour.h"

namespace fatal {

extern const Printer CyanText;
extern const Printer ErrorText;
extern const Printer GreenText;
extern const Printer YellowText;

// Formats the message, wraps it in bold red and writes it to the
// colour-aware standard error; the formatted text is not formatted again.
template <typename... A>
void PrintError(std::string_view format, const A&... args) {
  WriteText(ColourStderr(), ErrorText.Wrap(platform::Sprintf(format, args...)));
}

// Format and arguments to the colour-aware standard output / standard error.
template <typename... A>
void ColorOutput(std::string_view format, const A&... args) {
  Fprintf(ColourStdout(), format, args...);
}
template <typename... A>
void ColorError(std::string_view format, const A&... args) {
  Fprintf(ColourStderr(), format, args...);
}

// One text in a printer's colour on the colour-aware standard output, with a
// line end added when it has none.
void ColorPrintln(const Printer& printer, std::string_view text);

// "DEBUG: <message>" on the plain standard output.
void Debug(std::string_view message);

}  // namespace fatal
