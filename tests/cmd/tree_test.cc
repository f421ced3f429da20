// The whole command tree: every registered command renders its help, and no
// two flags clash. A command added later is covered without a change here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/root.h"

namespace {

std::string readAll(FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// What is wrong with a tree: its flag clashes, and each command whose help
// does not render. Help is asked for with the command's full path.
std::vector<std::string> treeProblems(cmd::Command& root) {
  std::vector<std::string> problems = root.FlagClashes();
  std::vector<std::pair<cmd::Command*, std::vector<std::string>>> todo{{&root, {}}};
  while (!todo.empty()) {
    auto [c, path] = todo.back();
    todo.pop_back();
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    root.SetOut(out);
    root.SetErr(err);
    std::vector<std::string> args = path;
    args.push_back("--help");
    platform::Status st;
    try {
      st = root.ExecuteArgs(args);
    } catch (const std::exception& e) {
      st = platform::Status::Fail(std::string("threw: ") + e.what());
    }
    std::string text = readAll(out), errText = readAll(err);
    std::fclose(out);
    std::fclose(err);
    std::string name = c->CommandPath();
    // A deprecated command says so before anything else, help included.
    if (!c->Deprecated.empty()) {
      std::string notice = "Command \"" + c->Name() + "\" is deprecated, " + c->Deprecated + "\n";
      if (errText.rfind(notice, 0) == 0) errText.erase(0, notice.size());
    }
    if (!st.ok()) problems.push_back(name + ": " + st.error().message);
    else if (root.Executed() != c) problems.push_back(name + ": help of another command");
    else if (text.find("Usage:\n") == std::string::npos || !errText.empty())
      problems.push_back(name + ": help was\n" + text + errText);
    for (cmd::Command* child : c->Commands()) {
      auto p = path;
      p.push_back(child->Name());
      todo.emplace_back(child, p);
    }
  }
  root.SetOut(nullptr);
  root.SetErr(nullptr);
  return problems;
}

TEST(WholeTree, EveryCommandRendersItsHelpAndNoFlagsClash) {
  cmd::RunRegistrations();
  ASSERT_FALSE(cmd::RootCmd.Commands().empty());
  std::vector<std::string> problems = treeProblems(cmd::RootCmd);
  for (const auto& p : problems) ADD_FAILURE() << p;
}

// The check above catches each kind of clash: a tree with them fails it, and
// its commands do not run.
TEST(WholeTree, ClashesAreFoundByNameAndDoNotThrow) {
  cmd::Command root, group, leaf, late;
  root.Use = "app";
  root.PersistentFlags().Bool("verbose", "v", false, "");
  root.PersistentFlags().String("output", "o", "", "");
  group.Use = "group";
  group.PersistentFlags().String("region", "r", "", "");
  leaf.Use = "leaf";
  leaf.RunHook = [](cmd::Command&, const cmd::Args&) { FAIL() << "ran"; };
  leaf.Flags().String("name", "n", "", "");
  leaf.Flags().String("name", "", "", "");        // the same name twice
  leaf.Flags().Bool("new", "n", false, "");       // the same letter twice
  leaf.Flags().String("role", "r", "", "");       // the letter of an inherited flag
  leaf.Flags().String("output", "", "", "");      // shadows the inherited one, so -o is free
  leaf.Flags().String("owner", "o", "", "");
  group.AddCommand(&leaf);
  root.AddCommand(&group);
  late.Use = "late";
  late.RunHook = [](cmd::Command&, const cmd::Args&) {};
  late.Flags().Bool("values", "V", false, "");
  root.AddCommand(&late);
  root.PersistentFlags().Bool("version", "V", false, "");  // declared after the command below it

  std::vector<std::string> want = {
      R"(command "app group leaf": flag "--name" clashes with "-n, --name")",
      R"(command "app group leaf": flag "-n, --new" clashes with "-n, --name")",
      R"(command "app group leaf": flag "-r, --role" clashes with "-r, --region")",
      R"(command "app late": flag "-V, --values" clashes with "-V, --version")",
  };
  EXPECT_EQ(root.FlagClashes(), want);
  std::vector<std::string> problems = treeProblems(root);
  ASSERT_GE(problems.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(problems.begin(), problems.begin() + want.size()), want);
  EXPECT_EQ(problems.size(), want.size() + 4) << "every command's help fails too";
}

}  // namespace
