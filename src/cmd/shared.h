// Patterns, tables, printers and helpers shared by the command modules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "cmd/command.h"
#include "fatal/colour.h"

namespace cmd {

// Patterns are compiled on first use (*regionRegex), not at start-up.
// Region and account of a CloudFormation stack ARN (first group).
extern re2::LazyRE2 regionRegex;
extern re2::LazyRE2 accountRegex;
extern re2::LazyRE2 alphaStartRegex;
extern re2::LazyRE2 stackNameRegEx;
extern re2::LazyRE2 stackNameInvalidRegEx;
extern re2::LazyRE2 envNameRegEx;
extern re2::LazyRE2 envNameInvalidRegEx;
// Names of stage override scripts.
extern re2::LazyRE2 stagePrefixRE;
// Region of a Lambda function ARN (first group).
extern re2::LazyRE2 lambdaArnRE;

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

// The four AWS access flags on the command's own flag set.
void addAwsAccessFlags(Command& c);

// Text the user gave that is sent on must be UTF-8, which JSON carries
// unchanged: otherwise the run ends (status 1) naming the argument, before
// anything is sent.
void requireUtf8(std::string_view argument, std::string_view text);

}  // namespace cmd
