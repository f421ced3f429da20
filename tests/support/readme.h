// The command lines of the README's "Using corbelix" section, so that the
// tests that run them fail when the README and the program part.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Every line of the section's code blocks, in order.
std::vector<std::string> ReadmeUsageCommands();
// The arguments after "corbelix" of that README line; a test failure (and
// nothing) when the section does not show it.
std::vector<std::string> ReadmeCommand(const std::string& line);

}  // namespace testsupport
