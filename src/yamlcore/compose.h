// The composer: turns the parser's events into Node trees.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "yamlcore/node.h"
#include "yamlcore/yamlh.h"

namespace yamlcore {

template <class Source>
class eventDecoder;

class parser {
 public:
  // A parser over in-memory text, which must outlive it.
  explicit parser(std::string_view in);
  ~parser() { destroy(); }
  parser(const parser&) = delete;
  parser& operator=(const parser&) = delete;

  // The next document's node, or none at the end of the stream.
  std::shared_ptr<Node> parse();
  void destroy();

 private:
  template <class Source>
  friend class eventDecoder;
  void init();
  yaml_event_type_t peek();
  void expect(yaml_event_type_t e);
  [[noreturn]] void fail();
  std::shared_ptr<Node> node(Kind kind, std::string_view defaultTag, std::string_view tag, std::string_view value);
  void anchor(const std::shared_ptr<Node>& n, const std::string& name);
  std::shared_ptr<Node> parseChild(Node& parent);
  std::shared_ptr<Node> document();
  std::shared_ptr<Node> alias();
  std::shared_ptr<Node> scalar();
  std::shared_ptr<Node> sequence();
  std::shared_ptr<Node> mapping();

  yaml_parser_t parser_;
  yaml_event_t event;
  std::shared_ptr<Node> doc;
  std::unordered_map<std::string, std::shared_ptr<Node>> anchors;
  bool doneInit = false;
  // Collections being composed: an alias to one of them is held weakly.
  std::unordered_set<const Node*> open;
};

}  // namespace yamlcore
