#include <toml++/toml.h>

#include <sstream>

#include "quenlo/readers.h"

namespace quenlo {

namespace {

Value fromTOML(const toml::node& n) {
  if (auto t = n.as_table()) {
    Value::Map m;
    for (const auto& [k, val] : *t) m[std::string(k.str())] = fromTOML(val);
    return Value(std::move(m));
  }
  if (auto a = n.as_array()) {
    Value::List l;
    for (const auto& e : *a) l.push_back(fromTOML(e));
    return Value(std::move(l));
  }
  if (auto s = n.as_string()) return Value(s->get());
  if (auto i = n.as_integer()) return Value::Int64(i->get());
  if (auto f = n.as_floating_point()) return Value(f->get());
  if (auto b = n.as_boolean()) return Value(b->get());
  // dates, times and date-times: their TOML text
  std::ostringstream out;
  if (auto d = n.as_date()) out << *d;
  else if (auto tm = n.as_time()) out << *tm;
  else if (auto dt = n.as_date_time()) out << *dt;
  return Value::Time(out.str());
}

}  // namespace

platform::Result<Value::Map> parseTOML(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& err) {
    std::ostringstream msg;
    msg << "toml: line " << err.source().begin.line << ": " << err.description();
    return platform::Result<Value::Map>::Fail(msg.str());
  }
  return fromTOML(table).AsMap();
}

}  // namespace quenlo
