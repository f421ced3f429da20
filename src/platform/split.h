// Splitting a text at a separator.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The pieces of text between the separators; one piece when there is none,
// and empty pieces kept ("a//b" gives "a", "", "b").
std::vector<std::string> Split(const std::string& text, char sep);

}  // namespace platform
