// The command tree: names and paths, the flags a command inherits, and
// the clashes among them.
#include <algorithm>
#include <cstdio>

#include "cmd/frame/command.h"
#include "platform/format.h"

namespace cmd::frame {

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
      out.push_back(platform::Sprintf("command %q: flag %q clashes with %q", d->CommandPath(), f->DisplayName(),
                                      g->DisplayName()));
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

}  // namespace cmd::frame
