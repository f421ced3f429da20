#include "cmd/shared.h"

#include "fatal/fatal.h"
#include "platform/utf8.h"

namespace cmd {

re2::LazyRE2 regionRegex = {"arn:aws:cloudformation:(.*):.*:.*"};
re2::LazyRE2 accountRegex = {"arn:aws:cloudformation:.*:(.*):.*"};
re2::LazyRE2 alphaStartRegex = {"^[a-zA-Z]"};
re2::LazyRE2 stackNameRegEx = {"^[a-zA-Z][a-zA-Z0-9-]*$"};
re2::LazyRE2 stackNameInvalidRegEx = {"[^a-zA-Z0-9-]"};
re2::LazyRE2 envNameRegEx = {"^[a-zA-Z0-9._-]+$"};
re2::LazyRE2 envNameInvalidRegEx = {"[^a-zA-Z0-9._-]"};
re2::LazyRE2 stagePrefixRE = {"^corbelix"};
re2::LazyRE2 lambdaArnRE = {R"(^arn:aws:lambda:(\S+):\d+:function:)"};

const fatal::Printer boldText{1};
const fatal::Printer cyanText{36};
const fatal::Printer errorText{31, 1};
const fatal::Printer greenText{32};
const fatal::Printer redText{31};
const fatal::Printer yellowText{33};

void addAwsAccessFlags(Command& c) {
  c.Flags().String("aws-profile", "", "", "AWS profile name");
  c.Flags().String("access-key-id", "", "", "AWS access key ID");
  c.Flags().String("secret-access-key", "", "", "AWS secret access key");
  c.Flags().String("session-token", "", "", "AWS session token");
}

void requireUtf8(std::string_view argument, std::string_view text) {
  if (!platform::ValidUtf8(text)) fatal::Fail("Argument %s is not valid UTF-8\n", std::string(argument));
}

}  // namespace cmd
