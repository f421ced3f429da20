// Patterns, tables, printers and helpers shared by the command modules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "aws/session.h"
#include "cmd/command.h"
#include "fatal/colour.h"

namespace cmd {

// Region and account of a CloudFormation stack ARN (first group).
extern const re2::RE2 regionRegex;
extern const re2::RE2 accountRegex;
extern const re2::RE2 alphaStartRegex;
extern const re2::RE2 stackNameRegEx;
extern const re2::RE2 stackNameInvalidRegEx;
extern const re2::RE2 envNameRegEx;
extern const re2::RE2 envNameInvalidRegEx;
// Stacks whose events are being followed; guard with monitoringStackMutex
// when a background task touches it.
extern std::map<std::string, bool> monitoringStack;
extern std::mutex monitoringStackMutex;
// Names of stage override scripts.
extern const re2::RE2 stagePrefixRE;
// The development server's file-notification connections, by connection id.
struct NotificationConnections {
  std::mutex mu;
  std::map<uint64_t, std::function<void(std::string_view)>> conns;
};
extern NotificationConnections notificationConnections;
// Region of a Lambda function ARN (first group).
extern const re2::RE2 lambdaArnRE;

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

// The AWS session of the running command, set by the commands that make
// one (env clone, the stack deletions); read by the stack monitor.
extern std::shared_ptr<aws::Session> awsSession;

// False when the project settings read non-interactive as true.
bool InteractiveMode();

// The four AWS access flags on the command's own flag set.
void addAwsAccessFlags(Command& c);

}  // namespace cmd
