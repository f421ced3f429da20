#include "cmd/frame/text_check.h"

#include <vector>

#include "config/params.h"
#include "platform/utf8.h"

namespace cmd::frame {

namespace {

std::vector<std::string> texts(const Flag& f) {
  switch (f.type()) {
    case Flag::Type::String: return {f.GetString()};
    case Flag::Type::StringSlice: return f.GetStringSlice();
    case Flag::Type::StringToString: {
      std::vector<std::string> out;
      for (const auto& [k, v] : f.GetStringToString()) {
        out.push_back(k);
        out.push_back(v);
      }
      return out;
    }
    default: return {};
  }
}

std::optional<std::string> fault(Flag::Use use, const std::string& where, const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    if (!platform::ValidUtf8(v)) return where + " is not valid UTF-8";
    if (use == Flag::Use::Header && v.find_first_of("\r\n") != std::string::npos)
      return where + " holds a line break (CR or LF), which a header cannot carry";
  }
  return std::nullopt;
}

// The names the command's Use gives its positional arguments ("<JSON key
// path>" in "set --env-name=<name> <JSON key path> [<value>]"); a flag's
// "--name=<value>" is none.
std::vector<std::string> positionalNames(const std::string& use) {
  std::vector<std::string> names;
  bool inFlag = false;
  for (size_t i = use.find(' '); i != std::string::npos && i < use.size(); ++i) {
    char c = use[i];
    if (c == ' ') inFlag = false;
    else if (c == '-' && (i == 0 || use[i - 1] == ' ')) inFlag = true;
    else if (c == '<' && !inFlag) {
      size_t close = use.find('>', i);
      if (close == std::string::npos) break;
      names.push_back(use.substr(i, close - i + 1));
      i = close;
    }
  }
  return names;
}

}  // namespace

std::optional<std::string> RefusedText(Command& c, const Args& positional) {
  for (const Flag* f : c.Flags().Ordered()) {
    if (f->use() == Flag::Use::Local) continue;
    std::optional<std::string> refused;
    if (f->HasChanged()) {
      refused = fault(f->use(), "Argument --" + f->Name(), texts(*f));
    } else if (f->type() != Flag::Type::Bool && f->type() != Flag::Type::Int) {
      if (auto outside = config::ParamFromOutside(f->Name())) refused = fault(f->use(), outside->where, outside->texts);
    }
    if (refused) return refused;
  }
  std::vector<std::string> names = positionalNames(c.Use);
  for (size_t i = 0; i < positional.size(); ++i) {
    std::string name = i < names.size() ? names[i] : std::to_string(i + 1);
    if (auto refused = fault(Flag::Use::Text, "Argument " + name, {positional[i]})) return refused;
  }
  return std::nullopt;
}

}  // namespace cmd::frame
