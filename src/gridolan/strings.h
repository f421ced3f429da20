// Internal to gridolan.
#pragma once

#include <string>
#include <vector>

namespace gridolan {

// The pieces of s between the separators; one piece when there is none.
std::vector<std::string> split(const std::string& s, char sep);
std::string join(const std::vector<std::string>& parts, const std::string& sep);

}  // namespace gridolan
