// The commands' coloured text: the printers and the colour-aware standard
// output and standard error.
#pragma once

#include <string_view>

#include "fatal/colour.h"

namespace cmd {

extern const fatal::Printer boldText;
extern const fatal::Printer cyanText;
extern const fatal::Printer errorText;
extern const fatal::Printer greenText;
extern const fatal::Printer redText;
extern const fatal::Printer yellowText;

// Format and arguments to the colour-aware standard output / standard error.
template <typename... A>
void colorOutput(std::string_view format, const A&... args) {
  fatal::Fprintf(fatal::ColourStdout(), format, args...);
}
template <typename... A>
void colorError(std::string_view format, const A&... args) {
  fatal::Fprintf(fatal::ColourStderr(), format, args...);
}

}  // namespace cmd
