// Title case of names, as the Serverless Framework forms the logical IDs of
// the resources it generates.
#pragma once

#include <string>
#include <string_view>

namespace utils {

// Upper-cases every letter that begins a word and leaves every other
// character as it is. A word begins at the start and after white space or
// an ASCII character other than a letter, a digit or "_": hello-world gives
// Hello-World, get_user gives Get_user.
std::string TitleCase(std::string_view s);

// The CloudFormation logical ID of a Serverless Framework function: getUser
// gives GetUserLambdaFunction, hello-world Hello-WorldLambdaFunction.
std::string serverlessCfFunctionName(std::string_view functionName);

}  // namespace utils
