#include "yamlcore/yaml.h"

#include "yamlcore/compose.h"
#include "yamlcore/decode.h"
#include "yamlcore/decode_events.h"

namespace yamlcore {

platform::Status unmarshal(std::string_view in, const Type* t, void* out, bool strict) noexcept {
  (void)strict;  // keys that match no record field are ignored in every call
  // A generic value is decoded from the events when the text allows.
  if (t == TypeOf<Value>() && out) {
    if (auto v = decodeEvents(in.empty() ? std::string_view("\n") : in)) {
      *static_cast<Value*>(out) = std::move(*v);
      return platform::Status::Ok();
    }
  }
  return handleErr([&]() -> platform::Status {
    parser p(in);
    std::shared_ptr<Node> node = p.parse();
    if (!node || !out) return platform::Status::Ok();
    decoder d;
    d.unmarshal(*node, t, out);
    if (!d.terrors.empty()) return TypeError{std::move(d.terrors)}.AsStatus();
    return platform::Status::Ok();
  });
}

}  // namespace yamlcore
