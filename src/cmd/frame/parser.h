// The parser that runs the command tree on a command line: the frame's walk
// of the arguments, CLI11 for the flags, then the picked command's checks
// and hooks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/frame/command.h"
#include "cmd/frame/arg_walk.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cmd::frame {

class Parser {
 public:
  explicit Parser(Command* root);
  ~Parser();

  platform::Status Execute(const std::vector<std::string>& args);

 private:
  struct Node {
    Command* cmd;
    CLI::App* app;
    std::vector<std::string>* positional;
    std::vector<std::pair<CLI::Option*, Flag*>> options;
    std::vector<Node*> children;
    bool stub = false;  // only the name: off the path the arguments name
    Args words;         // the positional arguments given to this command
  };

  // The steps of Execute, in order.
  platform::Status refuseClashes();
  // Reads the walk's words with CLI11; the message of its failure.
  std::optional<std::string> parse();
  std::vector<Node*> pickedPath();
  // Unknown flags in what CLI11 left; the positional arguments per command.
  platform::Status takeWords(const std::vector<Node*>& path);
  // A word given to a command above the picked one is a mistyped command.
  platform::Status refuseWordsAbove(const std::vector<Node*>& path);
  platform::Status setFlags(const std::vector<Node*>& path);
  platform::Status run(const std::vector<Node*>& path);

  // A command's help flag and inherited persistent flags, once per run;
  // the walk of the arguments prepares the commands it passes, the whole
  // tree is prepared only when it is built in full.
  void prepare(Command* c);
  void prepareAll(Command* c);
  void resetFlags(Command* c);
  // With `full` false only the commands on the path that the walk took get
  // their flags and subcommands; the others are names only.
  Node* build(Command* c, CLI::App* app, bool full);
  bool stubParsed() const;
  void addOptions(Node* n);
  Node* deepest();
  platform::Status report(Command* c, const std::string& message, bool hint);

  Command* root_;
  frame::ArgWalk walk_;
  std::unique_ptr<CLI::App> app_;
  std::vector<Command*> prepared_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<std::unique_ptr<std::vector<std::string>>> positionals_;
};

}  // namespace cmd::frame
