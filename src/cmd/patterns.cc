#include "cmd/patterns.h"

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

}  // namespace cmd
