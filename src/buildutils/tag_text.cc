// Tag texts and the expressions the template rules share.
#include <cstdio>

#include "buildutils/rules_internal.h"
#include "buildutils/template_rules.h"

namespace buildutils {

// RE2's \s is the ASCII set: tab, line feed, form feed, carriage return, space.
re2::LazyRE2 whitespaceRE = {R"(\s+)"};
re2::LazyRE2 invalidTagCharactersRE = {R"([^\sa-zA-Z0-9+=._:/-])"};
re2::LazyRE2 invalidAPIStageCharactersRE = {"[^a-zA-Z0-9_]+"};
re2::LazyRE2 oldLinuxImage = {"^amzn2-ami-hvm-2017"};

std::string tagEscape(std::string_view value) {
  std::string text(value);
  re2::RE2::GlobalReplace(&text, *invalidTagCharactersRE, " ");
  re2::RE2::GlobalReplace(&text, *whitespaceRE, " ");
  return text;
}

namespace rules {

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = s.find(from, pos)) != std::string::npos; pos = at + from.size()) {
    out.append(s, pos, at - pos);
    out.append(to);
  }
  out.append(s, pos, std::string::npos);
  return out;
}

}  // namespace rules

}  // namespace buildutils
