// The command tree as CLI11 apps, and the CLI11 reading of the walk's words.
#include <CLI/CLI.hpp>

#include <algorithm>

#include "cmd/frame/parser.h"

namespace cmd::frame {

Parser::Parser(Command* root) : root_(root) {}
Parser::~Parser() = default;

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
  if (!full && std::find(walk_.path.begin(), walk_.path.end(), c) == walk_.path.end()) {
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

std::optional<std::string> Parser::parse() {
  // Building every command's flags costs more than the rest of start-up, so
  // only the path the walk took is built. Should CLI11 read the words into
  // another command, the whole tree is built and they are read again.
  std::optional<std::string> failure;
  for (bool full : {false, true}) {
    nodes_.clear();
    positionals_.clear();
    failure.reset();
    if (full) prepareAll(root_);
    app_ = std::make_unique<CLI::App>(root_->Short, root_->Name());
    build(root_, app_.get(), full);
    std::vector<std::string> words = walk_.words;
    try {
      app_->parse(words);
    } catch (const CLI::ArgumentMismatch& e) {
      // CLI11 runs out of words only at a flag that ends the command line,
      // which the walk has named as it was given.
      failure = walk_.missingValue.empty() ? std::string(e.what()) : walk_.missingValue;
    } catch (const CLI::ParseError& e) {
      // None other is expected of a tree without required options or
      // checks; CLI11's own text is all there is to say.
      failure = e.what();
    }
    if (!stubParsed()) break;
  }
  return failure;
}

}  // namespace cmd::frame
