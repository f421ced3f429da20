// The patterns the commands check names and ARNs with, compiled on first
// use (*regionRegex), not at start-up.
#pragma once

#include <re2/re2.h>

namespace cmd {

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

}  // namespace cmd
