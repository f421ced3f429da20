#include "cmd/frame/arg_walk.h"

#include <algorithm>
#include <cstdlib>

#include "cmd/frame/command.h"
#include "platform/format.h"

namespace cmd::frame {

namespace {

// A placeholder starts with a NUL, which no argument of a process can hold.
const char kPlaceholder = '\0';

std::string placeholder(ArgWalk& walk, const std::string& text) {
  walk.positionals.push_back(text);
  return std::string(1, kPlaceholder) + std::to_string(walk.positionals.size() - 1);
}

Command* childNamed(Command* cur, const std::string& word) {
  for (Command* child : cur->Commands()) {
    bool alias = std::find(child->Aliases.begin(), child->Aliases.end(), word) != child->Aliases.end();
    if (child->Name() == word || alias) return child;
  }
  return nullptr;
}

}  // namespace

std::string ArgWalk::Positional(const std::string& word) const {
  if (word.size() < 2 || word[0] != kPlaceholder) return word;
  size_t index = std::strtoul(word.c_str() + 1, nullptr, 10);
  return index < positionals.size() ? positionals[index] : word;
}

// Rewritten where the flag syntax differs from CLI11's: "--name=" carries an
// empty value, and one-letter flags are read as pflag reads them ("-x=v",
// "-abx v"). The walk follows the command names to know which flags are in
// force.
ArgWalk WalkArgs(Command* root, const std::vector<std::string>& args, const std::function<void(Command*)>& prepare) {
  ArgWalk walk;
  std::vector<std::string> out;
  Command* cur = root;
  walk.path.assign(1, root);
  prepare(root);
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') {
      if (Command* child = childNamed(cur, a)) {
        cur = child;
        walk.path.push_back(cur);
        prepare(cur);
        out.push_back(a);
      } else {
        out.push_back(placeholder(walk, a));
      }
      continue;
    }
    if (a[1] == '-') {
      auto eq = a.find('=');
      std::string given = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::string name = cur->Flags().NormalizedName(given);
      if (name != given) {
        out.push_back("--" + name + (eq == std::string::npos ? "" : a.substr(eq)));
      } else {
        out.push_back(a);
      }
      if (eq == std::string::npos) {
        // "--name value": the value is not a command name.
        Flag* f = cur->Flags().Lookup(a.substr(2));
        if (f && f->type() != Flag::Type::Bool) {
          if (i + 1 < args.size()) out.push_back(args[++i]);
          else walk.missingValue = "flag needs an argument: --" + f->Name();
        }
      } else if (a.size() > 3 && eq == a.size() - 1) {
        out.back() += kEmptyValue;
      }
      continue;
    }
    // One-letter flags, spelt out long as pflag reads them: switches, then
    // perhaps one flag that takes "=value", the rest of the word or the next
    // argument. A word with an unknown letter, or a flag without its value,
    // is left to CLI11 to report.
    std::string cluster = a.substr(1);
    std::vector<std::string> longForms;
    size_t last = i;
    bool known = true;
    for (size_t k = 0; k < cluster.size(); ++k) {
      Flag* f = cur->Flags().LookupShorthand(cluster.substr(k, 1));
      if (!f) {
        if (walk.unknownShorthand.empty())
          walk.unknownShorthand = platform::Sprintf("unknown shorthand flag: '%s' in %s", cluster.substr(k, 1), a);
        known = false;
        break;
      }
      std::string rest = cluster.substr(k + 1);
      bool assign = rest.size() >= 2 && rest[0] == '=';
      if (f->type() == Flag::Type::Bool) {
        longForms.push_back("--" + f->Name() + (assign ? "=" + rest.substr(1) : ""));
        if (assign) break;
        continue;
      }
      std::string value;
      if (assign) {
        value = rest.substr(1);
      } else if (!rest.empty()) {
        value = rest;
      } else if (last + 1 < args.size()) {
        value = args[++last];
      } else {
        walk.missingValue = platform::Sprintf("flag needs an argument: '%s' in %s", f->Shorthand(), a);
        known = false;
      }
      longForms.push_back("--" + f->Name() + "=" + (value.empty() ? kEmptyValue : value));
      break;
    }
    if (!known) {
      out.push_back(a);
      continue;
    }
    out.insert(out.end(), longForms.begin(), longForms.end());
    i = last;
  }
  // After "--" every word is a positional argument, whatever it looks like;
  // CLI11 need not see the mark, as no placeholder looks like a flag.
  if (i < args.size()) ++i;
  for (; i < args.size(); ++i) out.push_back(placeholder(walk, args[i]));
  walk.words.assign(out.rbegin(), out.rend());
  return walk;
}

}  // namespace cmd::frame
