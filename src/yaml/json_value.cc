#include "yaml/json_value.h"

#include <cstdint>

namespace yaml {

Document FromJSON(const nlohmann::ordered_json& j) {
  using t = nlohmann::ordered_json::value_t;
  switch (j.type()) {
    case t::boolean: return Document(j.get<bool>());
    case t::number_integer: return Document(j.get<int64_t>());
    case t::number_unsigned: {
      // The reader keeps every non-negative integer unsigned; the documents
      // hold those that fit as signed, as the YAML decoder does.
      uint64_t u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return Document(static_cast<int64_t>(u));
      return Document(u);
    }
    case t::number_float: return Document(j.get<double>());
    case t::string: return Document(j.get<std::string>());
    case t::array: {
      List l;
      l.reserve(j.size());
      for (const auto& e : j) l.push_back(FromJSON(e));
      return Document(std::move(l));
    }
    case t::object: {
      Document m = Document::NewMap();
      for (auto it = j.begin(); it != j.end(); ++it) m.AsMap()[it.key()] = FromJSON(it.value());
      return m;
    }
    default: return Document();
  }
}

}  // namespace yaml
