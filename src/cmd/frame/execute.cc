// Running the command tree: the steps from the command line to the picked
// command's run hook, and the reports of their errors.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>

#include "cmd/frame/parser.h"
#include "cmd/frame/text_check.h"
#include "fatal/fatal.h"
#include "platform/format.h"

namespace cmd::frame {

namespace {

std::vector<std::function<void()>>& initializers() {
  static std::vector<std::function<void()>> v;
  return v;
}

void writeTo(FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

std::string unknownCommand(const std::string& word, Command* c) {
  return platform::Sprintf("unknown command %q for %q", word, c->CommandPath());
}

}  // namespace

platform::Status Parser::report(Command* c, const std::string& message, bool hint) {
  FILE* err = c->OutOrStderr();
  std::string text = "Error: " + message + "\n";
  if (hint) text += "Run '" + c->CommandPath() + " --help' for usage.\n";
  else text += c->UsageString() + "\n";
  writeTo(err, text);
  return platform::Status::Fail(message);
}

// CLI11 would throw on a clash; a tree with one is a fault of the program,
// reported by name.
platform::Status Parser::refuseClashes() {
  std::vector<std::string> clashes = root_->FlagClashes();
  if (clashes.empty()) return {};
  std::string text;
  for (const auto& c : clashes) text += "Error: " + c + "\n";
  writeTo(root_->OutOrStderr(), text);
  return platform::Status::Fail(clashes.front());
}

std::vector<Parser::Node*> Parser::pickedPath() {
  std::vector<Node*> path{nodes_.front().get()};
  while (true) {
    Node* next = nullptr;
    for (Node* child : path.back()->children)
      if (child->app->parsed()) next = child;
    if (!next) break;
    path.push_back(next);
  }
  return path;
}

platform::Status Parser::takeWords(const std::vector<Node*>& path) {
  Command* c = path.back()->cmd;
  for (Node* n : path) {
    for (const auto& token : n->app->remaining()) {
      if (token == "--") continue;
      if (token.size() > 1 && token[0] == '-') {
        if (token.size() > 2 && token[1] == '-') {
          auto eq = token.find('=');
          return report(c, "unknown flag: --" + token.substr(2, eq == std::string::npos ? eq : eq - 2), false);
        }
        if (!walk_.unknownShorthand.empty()) return report(c, walk_.unknownShorthand, false);
        return report(c, platform::Sprintf("unknown shorthand flag: '%s' in %s", token.substr(1, 1), token), false);
      }
      n->positional->push_back(token);
    }
    for (const auto& word : *n->positional) n->words.push_back(walk_.Positional(word));
  }
  return {};
}

platform::Status Parser::refuseWordsAbove(const std::vector<Node*>& path) {
  for (size_t i = 0; i + 1 < path.size(); ++i)
    if (!path[i]->words.empty()) return report(path[i]->cmd, unknownCommand(path[i]->words.front(), path[i]->cmd), true);
  return {};
}

platform::Status Parser::setFlags(const std::vector<Node*>& path) {
  Command* c = path.back()->cmd;
  for (Node* n : path) {
    for (auto& [opt, flag] : n->options) {
      if (opt->count() == 0) continue;
      for (const auto& value : opt->results()) {
        std::string v = value == frame::kEmptyValue ? std::string() : value;
        if (flag->type() == Flag::Type::Bool && value.empty()) v = "true";
        platform::Status st = flag->Set(v);
        if (!st) return report(c, st.error().message, false);
      }
    }
  }
  return {};
}

platform::Status Parser::run(const std::vector<Node*>& path) {
  Command* c = path.back()->cmd;
  const Args& positional = path.back()->words;

  if (!c->Deprecated.empty())
    writeTo(c->OutOrStderr(), platform::Sprintf("Command %q is deprecated, %s\n", c->Name(), c->Deprecated));

  // -h/--help asks for the picked command's help wherever it stands.
  bool help = std::any_of(path.begin(), path.end(), [](Node* n) { return n->cmd->flags_.GetBool("help"); });
  // The root, and a group without its own check, takes no positional
  // arguments: a word there is a mistyped subcommand.
  const bool refusesWords = !c->HasParent() || (!c->Commands().empty() && !c->Args);
  if (help || !c->Runnable()) {
    if (refusesWords && !positional.empty()) return report(c, unknownCommand(positional[0], c), true);
    writeTo(c->OutOrStdout(), c->HelpString());
    return {};
  }

  for (auto& step : initializers()) step();

  platform::Status st;
  if (c->Args) {
    st = c->Args(*c, positional);
  } else if (refusesWords && !positional.empty()) {
    return report(c, unknownCommand(positional[0], c), true);
  }
  if (!st) return report(c, st.error().message, false);
  if (std::optional<std::string> refused = RefusedText(*c, positional)) fatal::Fail("%s\n", *refused);
  if (c->ArgumentHook) {
    st = c->ArgumentHook(*c, positional);
    if (!st) return report(c, st.error().message, false);
  }
  c->RunHook(*c, positional);
  return {};
}

platform::Status Parser::Execute(const std::vector<std::string>& args) {
  if (platform::Status st = refuseClashes(); !st) return st;
  resetFlags(root_);
  root_->executed_ = nullptr;
  walk_ = frame::WalkArgs(root_, args, [this](Command* c) { prepare(c); });
  if (std::optional<std::string> failure = parse()) return report(deepest()->cmd, *failure, false);

  std::vector<Node*> path = pickedPath();
  root_->executed_ = path.back()->cmd;
  if (platform::Status st = takeWords(path); !st) return st;
  if (platform::Status st = refuseWordsAbove(path); !st) return st;
  if (platform::Status st = setFlags(path); !st) return st;
  return run(path);
}

platform::Status Command::ExecuteArgs(const std::vector<std::string>& args) {
  Parser p(Root());
  return p.Execute(args);
}

void OnInitialize(std::function<void()> step) { initializers().push_back(std::move(step)); }
void ClearInitializers() { initializers().clear(); }

}  // namespace cmd::frame
