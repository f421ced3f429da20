// The help and usage texts of a command.
#include <algorithm>

#include "cmd/frame/command.h"
#include "platform/format.h"

namespace cmd::frame {

namespace {

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::string FlagSet::FlagUsages() const {
  std::vector<std::string> lines;
  size_t maxlen = 0;
  VisitFlags([&](Flag& f) {
    if (f.Hidden()) return;
    std::string line = f.Shorthand().empty() ? "      --" + f.Name() : "  -" + f.Shorthand() + ", --" + f.Name();
    std::string varname;
    switch (f.type()) {
      case Flag::Type::String: varname = "string"; break;
      case Flag::Type::Bool: break;
      case Flag::Type::Int: varname = "int"; break;
      case Flag::Type::StringSlice: varname = "strings"; break;
      case Flag::Type::StringToString: varname = "stringToString"; break;
    }
    if (!varname.empty()) line += " " + varname;
    line += '\0';
    maxlen = std::max(maxlen, line.size());
    line += f.Usage();
    bool zero = f.DefValue().empty() || f.DefValue() == "false" || f.DefValue() == "0" || f.DefValue() == "[]";
    if (!zero) {
      if (f.type() == Flag::Type::String) line += platform::Sprintf(" (default %q)", f.DefValue());
      else line += " (default " + f.DefValue() + ")";
    }
    lines.push_back(line);
  });
  std::string out;
  for (const auto& line : lines) {
    size_t sidx = line.find('\0');
    std::string usage = line.substr(sidx + 1);
    std::string indent(maxlen + 2, ' ');
    std::string body;
    for (char c : usage) {
      body += c;
      if (c == '\n') body += indent;
    }
    out += line.substr(0, sidx) + " " + std::string(maxlen - sidx, ' ') + " " + body + "\n";
  }
  return out;
}

std::string Command::localFlagUsages() {
  FlagSet local;
  for (Flag* f : flags_.Ordered()) {
    bool inherited = false;
    for (Command* p = parent_; p && !inherited; p = p->parent_) inherited = p->pflags_.Lookup(f->Name()) == f;
    if (!inherited) local.AddFlag(f);
  }
  for (Flag* f : pflags_.Ordered()) local.AddFlag(f);
  return local.FlagUsages();
}

std::string Command::inheritedFlagUsages() {
  FlagSet inherited;
  for (Command* p = parent_; p; p = p->parent_)
    for (Flag* f : p->pflags_.Ordered())
      if (!flags_.Lookup(f->Name()) || flags_.Lookup(f->Name()) == f) inherited.AddFlag(f);
  return inherited.FlagUsages();
}

std::string Command::UsageString() {
  addHelpFlag();
  mergePersistentFlags();
  std::string s = "Usage:";
  if (Runnable()) s += "\n  " + UseLine();
  if (HasAvailableSubCommands()) s += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) {
    s += "\n\nAliases:\n  " + Name();
    for (const auto& a : Aliases) s += ", " + a;
  }
  if (!Example.empty()) s += "\n\nExamples:\n" + Example;
  if (HasAvailableSubCommands()) {
    s += "\n\nAvailable Commands:";
    std::vector<Command*> sorted = children_;
    std::stable_sort(sorted.begin(), sorted.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
    size_t pad = 11;
    for (Command* c : children_) pad = std::max(pad, c->Name().size());
    for (Command* c : sorted) {
      if (!c->IsAvailableCommand()) continue;
      std::string name = c->Name();
      name.resize(std::max(pad, name.size()), ' ');
      s += "\n  " + name + " " + c->Short;
    }
  }
  std::string local = localFlagUsages();
  if (!local.empty()) s += "\n\nFlags:\n" + rtrim(local);
  std::string inherited = inheritedFlagUsages();
  if (!inherited.empty()) s += "\n\nGlobal Flags:\n" + rtrim(inherited);
  if (HasAvailableSubCommands()) s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  s += "\n";
  return s;
}

std::string Command::HelpString() {
  std::string s;
  const std::string& text = Long.empty() ? Short : Long;
  if (!text.empty()) s += rtrim(text) + "\n\n";
  if (Runnable() || !children_.empty() || !parent_) s += UsageString();
  return s;
}

}  // namespace cmd::frame
