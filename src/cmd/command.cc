#include "cmd/command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/format.h"

namespace cmd {

namespace {

// One record of comma-separated values (RFC 4180); false when malformed.
bool readCsvRecord(const std::string& text, std::vector<std::string>& out) {
  out.clear();
  std::string field;
  size_t i = 0;
  bool any = false;
  while (true) {
    field.clear();
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (true) {
        if (i >= text.size()) return false;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') return false;
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        if (text[i] == '"') return false;
        field += text[i++];
      }
    }
    out.push_back(field);
    any = true;
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    break;
  }
  return any;
}

std::string writeCsvRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t k = 0; k < fields.size(); ++k) {
    if (k) out += ',';
    const std::string& f = fields[k];
    bool quote = f.find_first_of(",\"\r\n") != std::string::npos || (!f.empty() && (f[0] == ' ' || f[0] == '\t'));
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

bool parseBool(const std::string& s, bool& out) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes)
    if (s == y) return out = true, true;
  for (const char* n : no)
    if (s == n) return out = false, true;
  return false;
}

bool parseInt(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  std::string digits;
  for (char c : s)
    if (c != '_') digits += c;
  size_t start = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  int base = 10;
  std::string body = digits.substr(start);
  if (body.size() > 1 && body[0] == '0') {
    char p = body[1];
    if (p == 'x' || p == 'X') base = 16, body = body.substr(2);
    else if (p == 'b' || p == 'B') base = 2, body = body.substr(2);
    else if (p == 'o' || p == 'O') base = 8, body = body.substr(2);
    else base = 8, body = body.substr(1);
  }
  if (body.empty()) return false;
  errno = 0;
  char* end = nullptr;
  std::string full = (start && digits[0] == '-' ? "-" : "") + body;
  long long v = std::strtoll(full.c_str(), &end, base);
  if (errno == ERANGE || *end != '\0') return false;
  if (!std::all_of(body.begin(), body.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
    return false;
  out = v;
  return true;
}

std::string listText(const std::vector<std::string>& l) { return "[" + writeCsvRecord(l) + "]"; }

std::string mapText(const std::map<std::string, std::string>& m) {
  std::vector<std::string> fields;
  for (const auto& [k, v] : m) fields.push_back(k + "=" + v);
  return "[" + writeCsvRecord(fields) + "]";
}

std::string flagDisplayName(const Flag& f) {
  if (f.Shorthand().empty()) return "--" + f.Name();
  return "-" + f.Shorthand() + ", --" + f.Name();
}

std::vector<std::function<void()>>& initializers() {
  static std::vector<std::function<void()>> v;
  return v;
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

// Stands for an empty value given as "--name=".
const std::string kEmptyValue = "\x1f";

void writeTo(FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

}  // namespace

// ---- Flag

Flag::Flag(std::string name, std::string shorthand, Type type, std::string usage)
    : name_(std::move(name)), shorthand_(std::move(shorthand)), usage_(std::move(usage)), type_(type) {
  if (type == Type::StringSlice || type == Type::StringToString) coll_ = std::make_unique<Collections>();
}

std::string Flag::ValueType() const {
  switch (type_) {
    case Type::String: return "string";
    case Type::Bool: return "bool";
    case Type::Int: return "int";
    case Type::StringSlice: return "stringSlice";
    case Type::StringToString: return "stringToString";
  }
  return "string";
}

std::string Flag::ValueString() const {
  switch (type_) {
    case Type::String: return text_;
    case Type::Bool: return bool_ ? "true" : "false";
    case Type::Int: return std::to_string(int_);
    case Type::StringSlice: return listText(GetStringSlice());
    case Type::StringToString: return mapText(GetStringToString());
  }
  return text_;
}

const std::vector<std::string>& Flag::GetStringSlice() const {
  static const std::vector<std::string> none;
  return coll_ ? coll_->list : none;
}

const std::map<std::string, std::string>& Flag::GetStringToString() const {
  static const std::map<std::string, std::string> none;
  return coll_ ? coll_->map : none;
}

platform::Status Flag::Set(const std::string& text) {
  auto invalid = [&](const std::string& why) {
    return platform::Status::Fail(
        platform::Sprintf("invalid argument %q for %q flag: %s", text, flagDisplayName(*this), why));
  };
  switch (type_) {
    case Type::String:
      text_ = text;
      break;
    case Type::Bool: {
      bool b;
      if (!parseBool(text, b)) return invalid("not a boolean");
      bool_ = b;
      break;
    }
    case Type::Int: {
      int64_t v;
      if (!parseInt(text, v)) return invalid("not an integer");
      int_ = v;
      break;
    }
    case Type::StringSlice: {
      std::vector<std::string> fields;
      if (!text.empty() && !readCsvRecord(text, fields)) return invalid("malformed list");
      if (!changed_) coll_->list.clear();
      coll_->list.insert(coll_->list.end(), fields.begin(), fields.end());
      break;
    }
    case Type::StringToString: {
      std::vector<std::string> fields;
      if (!text.empty() && !readCsvRecord(text, fields)) return invalid("malformed list");
      std::map<std::string, std::string> parsed;
      for (const auto& f : fields) {
        auto eq = f.find('=');
        if (eq == std::string::npos) return invalid(platform::Sprintf("%s must be formatted as key=value", f));
        parsed[f.substr(0, eq)] = f.substr(eq + 1);
      }
      if (!changed_) coll_->map.clear();
      for (auto& [k, v] : parsed) coll_->map[k] = v;
      break;
    }
  }
  changed_ = true;
  return {};
}

void Flag::Reset() {
  changed_ = false;
  if (type_ == Type::String) text_ = defValue_;
  bool_ = defBool_;
  int_ = defInt_;
  if (coll_) {
    coll_->list = coll_->defList;
    coll_->map = coll_->defMap;
  }
}

// ---- FlagSet

Flag& FlagSet::add(std::unique_ptr<Flag> f) {
  Flag* raw = f.get();
  if (owner_) owner_->checkNewFlag(*this, raw);
  owned_.push_back(std::move(f));
  order_.push_back(raw);
  return *raw;
}

Flag& FlagSet::String(const std::string& name, const std::string& shorthand, const std::string& def,
                      const std::string& usage) {
  auto f = std::make_unique<Flag>(name, shorthand, Flag::Type::String, usage);
  f->defValue_ = def;
  f->Reset();
  return add(std::move(f));
}

Flag& FlagSet::Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage) {
  auto f = std::make_unique<Flag>(name, shorthand, Flag::Type::Bool, usage);
  f->defBool_ = def;
  f->defValue_ = def ? "true" : "false";
  f->Reset();
  return add(std::move(f));
}

Flag& FlagSet::Int(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage) {
  auto f = std::make_unique<Flag>(name, shorthand, Flag::Type::Int, usage);
  f->defInt_ = def;
  f->defValue_ = std::to_string(def);
  f->Reset();
  return add(std::move(f));
}

Flag& FlagSet::StringSlice(const std::string& name, const std::string& shorthand,
                           const std::vector<std::string>& def, const std::string& usage) {
  auto f = std::make_unique<Flag>(name, shorthand, Flag::Type::StringSlice, usage);
  f->coll_->defList = def;
  f->defValue_ = listText(def);
  f->Reset();
  return add(std::move(f));
}

Flag& FlagSet::StringToString(const std::string& name, const std::string& shorthand,
                              const std::map<std::string, std::string>& def, const std::string& usage) {
  auto f = std::make_unique<Flag>(name, shorthand, Flag::Type::StringToString, usage);
  f->coll_->defMap = def;
  f->defValue_ = mapText(def);
  f->Reset();
  return add(std::move(f));
}

Flag* FlagSet::Lookup(const std::string& given) const {
  std::string name = NormalizedName(given);
  for (Flag* f : order_)
    if (f->Name() == name) return f;
  return nullptr;
}

Flag* FlagSet::LookupShorthand(const std::string& shorthand) const {
  if (shorthand.empty()) return nullptr;
  for (Flag* f : order_)
    if (f->Shorthand() == shorthand) return f;
  return nullptr;
}

bool FlagSet::Changed(const std::string& name) const {
  Flag* f = Lookup(name);
  return f && f->HasChanged();
}

platform::Status FlagSet::MarkHidden(const std::string& name) {
  Flag* f = Lookup(name);
  if (!f) return platform::Status::Fail(platform::Sprintf("flag %q does not exist", name));
  f->SetHidden(true);
  return {};
}

std::string FlagSet::GetString(const std::string& name) const {
  Flag* f = Lookup(name);
  return f ? f->ValueString() : std::string();
}
bool FlagSet::GetBool(const std::string& name) const {
  Flag* f = Lookup(name);
  return f && f->type() == Flag::Type::Bool && f->GetBool();
}
int64_t FlagSet::GetInt(const std::string& name) const {
  Flag* f = Lookup(name);
  return f && f->type() == Flag::Type::Int ? f->GetInt() : 0;
}
std::vector<std::string> FlagSet::GetStringSlice(const std::string& name) const {
  Flag* f = Lookup(name);
  return f && f->type() == Flag::Type::StringSlice ? f->GetStringSlice() : std::vector<std::string>{};
}

void FlagSet::VisitFlags(const std::function<void(Flag&)>& fn) const {
  std::vector<Flag*> sorted = order_;
  std::stable_sort(sorted.begin(), sorted.end(), [](Flag* a, Flag* b) { return a->name_ < b->name_; });
  for (Flag* f : sorted) fn(*f);
}

void FlagSet::VisitAll(const std::function<void(std::shared_ptr<quenlo::FlagValue>)>& fn) const {
  // The flags outlive the registry's bindings (commands live for the whole
  // process), so the views do not own them.
  VisitFlags([&](Flag& f) { fn(std::shared_ptr<quenlo::FlagValue>(std::shared_ptr<void>(), &f)); });
}

bool FlagSet::HasAvailableFlags() const {
  return std::any_of(order_.begin(), order_.end(), [](Flag* f) { return !f->Hidden(); });
}

void FlagSet::AddFlag(Flag* flag) {
  if (Lookup(flag->Name())) return;
  order_.push_back(flag);
}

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

// ---- positional checks

platform::Status NoArgs(Command& c, const Args& args) {
  if (!args.empty())
    return platform::Status::Fail(platform::Sprintf("unknown command %q for %q", args[0], c.CommandPath()));
  return {};
}

platform::Status ArbitraryArgs(Command&, const Args&) { return {}; }

ArgsCheck ExactArgs(size_t n) {
  return [n](Command&, const Args& args) -> platform::Status {
    if (args.size() != n)
      return platform::Status::Fail(platform::Sprintf("accepts %d arg(s), received %d", n, args.size()));
    return {};
  };
}

ArgsCheck MinimumNArgs(size_t n) {
  return [n](Command&, const Args& args) -> platform::Status {
    if (args.size() < n)
      return platform::Status::Fail(platform::Sprintf("requires at least %d arg(s), only received %d", n, args.size()));
    return {};
  };
}

ArgsCheck MaximumNArgs(size_t n) {
  return [n](Command&, const Args& args) -> platform::Status {
    if (args.size() > n)
      return platform::Status::Fail(platform::Sprintf("accepts at most %d arg(s), received %d", n, args.size()));
    return {};
  };
}

ArgsCheck RangeArgs(size_t min, size_t max) {
  return [min, max](Command&, const Args& args) -> platform::Status {
    if (args.size() < min || args.size() > max)
      return platform::Status::Fail(
          platform::Sprintf("accepts between %d and %d arg(s), received %d", min, max, args.size()));
    return {};
  };
}

// ---- Command

Command::Command() {
  flags_.owner_ = this;
  pflags_.owner_ = this;
  pflags_.persistent_ = true;
}

namespace {

bool sameShorthand(const Flag& a, const Flag& b) { return !a.Shorthand().empty() && a.Shorthand() == b.Shorthand(); }

template <typename Fn>
void eachCommand(Command* c, const Fn& fn) {
  fn(c);
  for (Command* child : c->Commands()) eachCommand(child, fn);
}

}  // namespace

// A flag of this command or of a command between it and the ancestor has
// the name, so the ancestor's persistent flag of that name is not inherited.
bool Command::shadows(const Command* ancestor, const std::string& name) const {
  for (const Command* c = this; c && c != ancestor; c = c->parent_) {
    for (const auto& g : c->flags_.owned_)
      if (g->Name() == name) return true;
    for (const auto& g : c->pflags_.owned_)
      if (g->Name() == name) return true;
  }
  return false;
}

void Command::checkNewFlag(FlagSet& set, Flag* f) {
  // Another flag of this command with the name or the one-letter form.
  for (FlagSet* other : {&flags_, &pflags_}) {
    for (const auto& g : other->owned_) {
      if (g->Name() == f->Name() || sameShorthand(*g, *f)) {
        clashes_.emplace_back(f, g.get());
        return;
      }
    }
  }
  // A one-letter form that an inherited persistent flag has.
  for (Command* p = parent_; p; p = p->parent_) {
    for (const auto& g : p->pflags_.owned_) {
      if (sameShorthand(*g, *f) && g->Name() != f->Name() && !shadows(p, g->Name())) {
        clashes_.emplace_back(f, g.get());
        return;
      }
    }
  }
  // A persistent flag whose one-letter form a command below already has.
  if (!set.persistent_) return;
  for (Command* child : children_) {
    eachCommand(child, [&](Command* d) {
      if (d->shadows(this, f->Name())) return;
      for (FlagSet* other : {&d->flags_, &d->pflags_})
        for (const auto& g : other->owned_)
          if (sameShorthand(*g, *f) && g->Name() != f->Name()) d->clashes_.emplace_back(g.get(), f);
    });
  }
}

// Every flag of the commands under `under` against the persistent flags of
// this command and its ancestors, which they now inherit.
void Command::checkInherited(Command* under) {
  eachCommand(under, [&](Command* d) {
    for (FlagSet* set : {&d->flags_, &d->pflags_}) {
      for (const auto& g : set->owned_) {
        for (Command* p = this; p; p = p->parent_) {
          for (const auto& h : p->pflags_.owned_)
            if (sameShorthand(*g, *h) && g->Name() != h->Name() && !d->shadows(p, h->Name()))
              d->clashes_.emplace_back(g.get(), h.get());
        }
      }
    }
  });
}

std::vector<std::string> Command::FlagClashes() const {
  std::vector<std::string> out;
  eachCommand(const_cast<Command*>(this), [&](Command* d) {
    for (const auto& [f, g] : d->clashes_)
      out.push_back(platform::Sprintf("command %q: flag %q clashes with %q", d->CommandPath(), flagDisplayName(*f),
                                      flagDisplayName(*g)));
  });
  return out;
}

std::string Command::Name() const {
  auto sp = Use.find(' ');
  return sp == std::string::npos ? Use : Use.substr(0, sp);
}

void Command::AddCommand(Command* child) {
  child->parent_ = this;
  children_.push_back(child);
  checkInherited(child);
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return c;
}

std::string Command::CommandPath() const {
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
  bool hasFlags = flags_.HasAvailableFlags() || pflags_.HasAvailableFlags();
  if (hasFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::IsAvailableCommand() const { return !Hidden && Deprecated.empty() && (Runnable() || HasAvailableSubCommands()); }

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](Command* c) { return c->IsAvailableCommand(); });
}

FILE* Command::OutOrStdout() {
  for (Command* c = this; c; c = c->parent_)
    if (c->out_) return c->out_;
  return stdout;
}

FILE* Command::OutOrStderr() {
  for (Command* c = this; c; c = c->parent_)
    if (c->err_) return c->err_;
  return stderr;
}

void Command::addHelpFlag() {
  if (flags_.Lookup("help")) return;
  bool hTaken = flags_.LookupShorthand("h") || pflags_.LookupShorthand("h");
  for (Command* p = parent_; p && !hTaken; p = p->parent_) hTaken = p->pflags_.LookupShorthand("h") != nullptr;
  flags_.Bool("help", hTaken ? "" : "h", false, "help for " + Name());
}

void Command::mergePersistentFlags() {
  for (Flag* f : pflags_.Ordered()) flags_.AddFlag(f);
  for (Command* p = parent_; p; p = p->parent_)
    for (Flag* f : p->pflags_.Ordered()) flags_.AddFlag(f);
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

// ---- parsing

class Parser {
 public:
  explicit Parser(Command* root) : root_(root) {}

  platform::Status Execute(const std::vector<std::string>& args);

 private:
  struct Node {
    Command* cmd;
    CLI::App* app;
    std::vector<std::string>* positional;
    std::vector<std::pair<CLI::Option*, Flag*>> options;
    std::vector<Node*> children;
    bool stub = false;  // only the name: off the path the arguments name
  };

  // A command's help flag and inherited persistent flags, once per run;
  // the walk of the arguments prepares the commands it passes, the whole
  // tree is prepared only when it is built in full.
  void prepare(Command* c);
  void prepareAll(Command* c);
  void resetFlags(Command* c);
  // With `full` false only the commands on the path that rewriteArgs walked
  // get their flags and subcommands; the others are names only.
  Node* build(Command* c, CLI::App* app, bool full);
  bool stubParsed() const;
  void addOptions(Node* n);
  Node* deepest();
  platform::Status report(Command* c, const std::string& message, bool hint);
  std::vector<std::string> rewriteArgs(const std::vector<std::string>& args);

  Command* root_;
  std::vector<Command*> walked_;  // the command path the arguments name
  std::vector<Command*> prepared_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<std::unique_ptr<std::vector<std::string>>> positionals_;
  // pflag's report of the first unknown letter in a word of one-letter flags.
  std::string unknownShorthand_;
};

void Parser::prepare(Command* c) {
  if (std::find(prepared_.begin(), prepared_.end(), c) != prepared_.end()) return;
  prepared_.push_back(c);
  c->addHelpFlag();
  c->mergePersistentFlags();
}

void Parser::prepareAll(Command* c) {
  prepare(c);
  for (Command* child : c->children_) prepareAll(child);
}

void Parser::resetFlags(Command* c) {
  for (Flag* f : c->flags_.Ordered()) f->Reset();
  for (Flag* f : c->pflags_.Ordered()) f->Reset();
  for (Command* child : c->children_) resetFlags(child);
}

Parser::Node* Parser::build(Command* c, CLI::App* app, bool full) {
  auto node = std::make_unique<Node>();
  Node* n = node.get();
  nodes_.push_back(std::move(node));
  n->cmd = c;
  n->app = app;
  if (!full && std::find(walked_.begin(), walked_.end(), c) == walked_.end()) {
    n->stub = true;
    return n;
  }
  app->set_help_flag();
  app->allow_extras(true);
  app->require_subcommand(0, 1);
  positionals_.push_back(std::make_unique<std::vector<std::string>>());
  n->positional = positionals_.back().get();
  app->add_option("\x01args", *n->positional)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  addOptions(n);
  for (Command* child : c->children_) {
    CLI::App* sub = app->add_subcommand(child->Name(), child->Short);
    for (const auto& a : child->Aliases) sub->alias(a);
    n->children.push_back(build(child, sub, full));
  }
  return n;
}

bool Parser::stubParsed() const {
  return std::any_of(nodes_.begin(), nodes_.end(), [](const auto& n) { return n->stub && n->app->parsed(); });
}

void Parser::addOptions(Node* n) {
  for (Flag* f : n->cmd->flags_.Ordered()) {
    std::string names = f->Shorthand().empty() ? "--" + f->Name() : "-" + f->Shorthand() + ",--" + f->Name();
    CLI::Option* opt;
    if (f->type() == Flag::Type::Bool) {
      opt = n->app->add_flag(names);
    } else {
      opt = n->app->add_option(names);
      opt->type_size(1)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      opt->allow_extra_args(false);
    }
    n->options.emplace_back(opt, f);
  }
}

Parser::Node* Parser::deepest() {
  Node* n = nodes_.front().get();
  while (true) {
    Node* next = nullptr;
    for (Node* child : n->children)
      if (child->app->parsed()) next = child;
    if (!next) return n;
    n = next;
  }
}

platform::Status Parser::report(Command* c, const std::string& message, bool hint) {
  FILE* err = c->OutOrStderr();
  std::string text = "Error: " + message + "\n";
  if (hint) text += "Run '" + c->CommandPath() + " --help' for usage.\n";
  else text += c->UsageString() + "\n";
  writeTo(err, text);
  return platform::Status::Fail(message);
}

// The arguments as CLI11 takes them (last first), rewritten where the flag
// syntax differs from CLI11's: "--name=" carries an empty value (CLI11
// refuses it), and one-letter flags are read as pflag reads them ("-x=v",
// "-abx v"). The walk follows the command names to know which flags are in
// force.
std::vector<std::string> Parser::rewriteArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  Command* cur = root_;
  walked_.assign(1, root_);
  prepare(root_);
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') {
      for (Command* child : cur->children_) {
        bool alias = std::find(child->Aliases.begin(), child->Aliases.end(), a) != child->Aliases.end();
        if (child->Name() == a || alias) {
          cur = child;
          walked_.push_back(cur);
          prepare(cur);
          break;
        }
      }
      out.push_back(a);
      continue;
    }
    if (a[1] == '-') {
      auto eq = a.find('=');
      std::string given = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::string name = cur->flags_.NormalizedName(given);
      if (name != given) {
        out.push_back("--" + name + (eq == std::string::npos ? "" : a.substr(eq)));
      } else {
        out.push_back(a);
      }
      if (eq == std::string::npos) {
        // "--name value": the value is not a command name.
        Flag* f = cur->flags_.Lookup(a.substr(2));
        if (f && f->type() != Flag::Type::Bool && i + 1 < args.size()) out.push_back(args[++i]);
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
      Flag* f = cur->flags_.LookupShorthand(cluster.substr(k, 1));
      if (!f) {
        if (unknownShorthand_.empty())
          unknownShorthand_ = platform::Sprintf("unknown shorthand flag: '%s' in %s", cluster.substr(k, 1), a);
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
      if (assign) value = rest.substr(1);
      else if (!rest.empty()) value = rest;
      else if (last + 1 < args.size()) value = args[++last];
      else known = false;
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
  for (; i < args.size(); ++i) out.push_back(args[i]);
  return {out.rbegin(), out.rend()};
}

platform::Status Parser::Execute(const std::vector<std::string>& args) {
  // The parser would throw on a clash; a tree with one is a fault of the
  // program, reported by name.
  std::vector<std::string> clashes = root_->FlagClashes();
  if (!clashes.empty()) {
    std::string text;
    for (const auto& c : clashes) text += "Error: " + c + "\n";
    writeTo(root_->OutOrStderr(), text);
    return platform::Status::Fail(clashes.front());
  }
  resetFlags(root_);
  root_->executed_ = nullptr;
  const std::vector<std::string> reversed = rewriteArgs(args);

  // Building every command's flags costs more than the rest of start-up, so
  // only the path the arguments name is built. Should CLI11 read the
  // arguments into another command, the whole tree is built and they are
  // read again.
  std::unique_ptr<CLI::App> app;
  std::optional<CLI::ParseError> failure;
  for (bool full : {false, true}) {
    nodes_.clear();
    positionals_.clear();
    failure.reset();
    if (full) prepareAll(root_);
    app = std::make_unique<CLI::App>(root_->Short, root_->Name());
    build(root_, app.get(), full);
    std::vector<std::string> words = reversed;
    try {
      app->parse(words);
    } catch (const CLI::ParseError& e) {
      failure = e;
    }
    if (!stubParsed()) break;
  }
  Node* rootNode = nodes_.front().get();
  if (failure) {
    const CLI::ParseError& e = *failure;
    Node* at = deepest();
    std::string msg = e.what();
    if (e.get_name() == "ArgumentMismatch") {
      auto colon = msg.find(':');
      std::string name = colon == std::string::npos ? msg : msg.substr(0, colon);
      auto comma = name.find(',');
      if (comma != std::string::npos) name = name.substr(comma + 1);
      msg = "flag needs an argument: " + name;
      // A one-letter flag is named as it was given.
      Flag* f = name.rfind("--", 0) == 0 ? at->cmd->flags_.Lookup(name.substr(2)) : nullptr;
      const std::string last = args.empty() ? std::string() : args.back();
      if (f && !f->Shorthand().empty() && last.size() >= 2 && last[0] == '-' && last[1] != '-' &&
          last.back() == f->Shorthand()[0])
        msg = platform::Sprintf("flag needs an argument: '%s' in %s", f->Shorthand(), last);
    }
    return report(at->cmd, msg, false);
  }

  // The path from the root to the picked command.
  std::vector<Node*> path{rootNode};
  while (true) {
    Node* next = nullptr;
    for (Node* child : path.back()->children)
      if (child->app->parsed()) next = child;
    if (!next) break;
    path.push_back(next);
  }
  Node* picked = path.back();
  Command* c = picked->cmd;
  c->Root()->executed_ = c;

  for (Node* n : path) {
    for (const auto& token : n->app->remaining()) {
      if (token == "--") continue;
      if (token.size() > 1 && token[0] == '-') {
        if (token.size() > 2 && token[1] == '-') {
          std::string name = token.substr(2, token.find('=') == std::string::npos ? std::string::npos : token.find('=') - 2);
          return report(c, "unknown flag: --" + name, false);
        }
        if (!unknownShorthand_.empty()) return report(c, unknownShorthand_, false);
        return report(c, platform::Sprintf("unknown shorthand flag: '%s' in %s", token.substr(1, 1), token), false);
      }
      n->positional->push_back(token);
    }
  }
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (!path[i]->positional->empty())
      return report(path[i]->cmd,
                    platform::Sprintf("unknown command %q for %q", path[i]->positional->front(),
                                      path[i]->cmd->CommandPath()),
                    true);
  }
  for (Node* n : path) {
    for (auto& [opt, flag] : n->options) {
      if (opt->count() == 0) continue;
      for (const auto& value : opt->results()) {
        std::string v = value == kEmptyValue ? std::string() : value;
        if (flag->type() == Flag::Type::Bool && value.empty()) v = "true";
        platform::Status st = flag->Set(v);
        if (!st) return report(c, st.error().message, false);
      }
    }
  }
  Args positional = *picked->positional;

  if (!c->Deprecated.empty())
    writeTo(c->OutOrStderr(), platform::Sprintf("Command %q is deprecated, %s\n", c->Name(), c->Deprecated));

  // -h/--help asks for the picked command's help wherever it stands.
  bool help = std::any_of(path.begin(), path.end(), [](Node* n) { return n->cmd->flags_.GetBool("help"); });
  // The root, and a group without its own check, takes no positional
  // arguments: a word there is a mistyped subcommand.
  const bool refusesWords = !c->HasParent() || (!c->Commands().empty() && !c->Args);
  if (help || !c->Runnable()) {
    if (refusesWords && !positional.empty())
      return report(c, platform::Sprintf("unknown command %q for %q", positional[0], c->CommandPath()), true);
    writeTo(c->OutOrStdout(), c->HelpString());
    return {};
  }

  for (auto& step : initializers()) step();

  platform::Status st;
  if (c->Args) {
    st = c->Args(*c, positional);
  } else if (refusesWords && !positional.empty()) {
    return report(c, platform::Sprintf("unknown command %q for %q", positional[0], c->CommandPath()), true);
  }
  if (!st) return report(c, st.error().message, false);
  if (c->ArgumentHook) {
    st = c->ArgumentHook(*c, positional);
    if (!st) return report(c, st.error().message, false);
  }
  c->RunHook(*c, positional);
  return {};
}

platform::Status Command::ExecuteArgs(const std::vector<std::string>& args) {
  Parser p(Root());
  return p.Execute(args);
}

void OnInitialize(std::function<void()> step) { initializers().push_back(std::move(step)); }
void ClearInitializers() { initializers().clear(); }

}  // namespace cmd
