// libFuzzer harness of the fast event source against the parser: for any
// input the fast source either declines or gives the parser's events (type,
// tag, value, style, anchor, implicit flags, and the start of each node), the
// same texts to a lean reader, and the event decoder the same value either
// way, which is the node tree's value and is written as the tree's is.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../yamlcore/fast_events_compare.h"
#include "yamlcore/decode_events.h"
#include "yamlcore/fast_events.h"
#include "yamlcore/yaml.h"
#include "yamlcore/yamlh.h"

namespace {

using namespace yamlcore;

using fastcompare::fastEventsOf;
using fastcompare::parserEvents;

[[noreturn]] void failWith(const char* what, const std::string& in) {
  std::fprintf(stderr, "%s for:\n%s\n", what, in.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  std::optional<std::vector<std::string>> fast = fastEventsOf(in);
  if (fast != fastcompare::leanEventsOf(in)) failWith("the lean texts differ from the events'", in);
  if (fast) {
    std::optional<std::vector<std::string>> full = parserEvents(in);
    if (!full) failWith("the fast source took text the parser rejects", in);
    if (*fast != *full) {
      for (size_t i = 0; i < fast->size() || i < full->size(); ++i) {
        std::fprintf(stderr, "%s | %s\n", i < fast->size() ? (*fast)[i].c_str() : "-",
                     i < full->size() ? (*full)[i].c_str() : "-");
      }
      failWith("events differ", in);
    }
  }
  Events a = decodeEvents(in), b = decodeEventsFully(in);
  if (a.has_value() != b.has_value() || (a && !(*a == *b))) failWith("decodeEvents differs from the parser's way", in);
  for (const Events* e : {&a, &b})
    if (const char* wrong = fastcompare::wrongDecline(in, *e)) failWith(wrong, in);
  if (a) {
    Node n;
    Value tree;
    if (!Unmarshal(in, &n).ok() || !n.Decode(&tree).ok() || !(tree == *a))
      failWith("decodeEvents differs from the tree", in);
    // Equality ignores what the source said of its scalars and keys (plain
    // or quoted, a number's spelling); the written texts show it.
    platform::Result<std::string> written = Marshal(*a), fromTree = Marshal(tree);
    if (written.ok() != fromTree.ok() || (written.ok() && *written != *fromTree))
      failWith("decodeEvents writes otherwise than the tree", in);
  }
  return 0;
}
