#include <utf8proc.h>

#include "platform/format.h"
#include "platform/utf8.h"
#include "quenlo/internal.h"

namespace quenlo {

Value::Value(const std::vector<std::string>& texts) : kind_(Kind::List), data_(List{}) {
  auto& l = std::get<List>(data_);
  l.reserve(texts.size());
  for (const auto& t : texts) l.emplace_back(t);
}

Value Value::Int64(int64_t i) {
  Value v(i);
  v.kind_ = Kind::Int64;
  return v;
}

Value Value::Time(std::string text) {
  Value v(std::move(text));
  v.kind_ = Kind::Time;
  return v;
}

std::string ToString(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String:
    case Value::Kind::Time: return v.AsString();
    case Value::Kind::Bool: return v.AsBool() ? "true" : "false";
    case Value::Kind::Int:
    case Value::Kind::Int64: return std::to_string(v.AsInt());
    case Value::Kind::Float: return platform::FormatFloat(v.AsFloat(), 'f', -1);
    default: return "";
  }
}

bool ToBool(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool: return v.AsBool();
    case Value::Kind::Int: return v.AsInt() != 0;
    case Value::Kind::String: {
      const std::string& s = v.AsString();
      return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
    }
    default: return false;
  }
}

int64_t ToInt(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool: return v.AsBool() ? 1 : 0;
    case Value::Kind::Int:
    case Value::Kind::Int64: return v.AsInt();
    case Value::Kind::Float: {
      double d = v.AsFloat();
      // out-of-range and NaN would be undefined; they read as 0
      if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
      return static_cast<int64_t>(d);
    }
    case Value::Kind::String: return parseIntText(v.AsString()).value_or(0);
    default: return 0;
  }
}

namespace {

template <typename F>
std::string mapCase(std::string_view s, F f) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  std::string out(s);
  if (ascii) {
    for (char& c : out) c = static_cast<char>(f(static_cast<unsigned char>(c)));
    return out;
  }
  out.clear();
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {  // invalid byte: keep it
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(f(cp), buf);
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

}  // namespace

std::string toLower(std::string_view s) { return platform::LowerUtf8(s); }

std::string toUpper(std::string_view s) {
  return mapCase(s, [](utf8proc_int32_t c) { return c < 0x80 ? (c >= 'a' && c <= 'z' ? c - 32 : c) : utf8proc_toupper(c); });
}

std::vector<std::string_view> splitKey(std::string_view key, std::string_view delim) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = key.find(delim, start);
    if (p == std::string_view::npos) {
      out.push_back(key.substr(start));
      return out;
    }
    out.push_back(key.substr(start, p - start));
    start = p + delim.size();
  }
}

Value::Map& mapForLastKey(Value::Map& root, const std::vector<std::string_view>& path) {
  Value::Map* m = &root;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    auto it = m->find(path[i]);
    if (it == m->end())
      it = m->emplace(std::string(path[i]), Value::Map{}).first;
    else if (!it->second.IsMap())
      it->second = Value::Map{};
    m = &it->second.AsMap();
  }
  return *m;
}

Value::Map copyAndInsensitiviseMap(const Value::Map& m) {
  Value::Map out;
  for (const auto& [k, val] : m) {
    if (val.IsMap())
      out[toLower(k)] = copyAndInsensitiviseMap(val.AsMap());
    else
      out[toLower(k)] = val;
  }
  return out;
}

namespace {

// Two maps whose keys differ only in case are merged rather than one lost.
void mergeInto(Value::Map& dst, Value::Map&& src) {
  for (auto& [k, val] : src) {
    auto it = dst.find(k);
    if (it != dst.end() && it->second.IsMap() && val.IsMap())
      mergeInto(it->second.AsMap(), std::move(val.AsMap()));
    else
      dst[k] = std::move(val);
  }
}

}  // namespace

void insensitiviseMap(Value::Map& m) {
  Value::Map out;
  for (auto& [k, val] : m) {
    if (val.IsMap()) insensitiviseMap(val.AsMap());
    std::string lower = toLower(k);
    auto it = out.find(lower);
    if (it != out.end() && it->second.IsMap() && val.IsMap())
      mergeInto(it->second.AsMap(), std::move(val.AsMap()));
    else
      out[lower] = std::move(val);
  }
  m = std::move(out);
}

const Value* searchMap(const Value::Map& m, const std::vector<std::string_view>& path, size_t from) {
  const Value::Map* cur = &m;
  for (size_t i = from; i < path.size(); ++i) {
    auto it = cur->find(path[i]);
    if (it == cur->end()) return nullptr;
    if (i + 1 == path.size()) return it->second.IsNil() ? nullptr : &it->second;
    if (!it->second.IsMap()) return nullptr;
    cur = &it->second.AsMap();
  }
  return nullptr;  // an empty path names the map itself, which no caller asks for
}

const Value* searchMapWithPathPrefixes(const Value::Map& m, const std::vector<std::string_view>& path,
                                       size_t from, std::string_view delim) {
  if (from >= path.size()) return nullptr;
  for (size_t i = path.size(); i > from; --i) {
    std::string prefix;
    for (size_t j = from; j < i; ++j) {
      if (j > from) prefix += delim;
      prefix += path[j];
    }
    auto it = m.find(toLower(prefix));
    if (it == m.end()) continue;
    if (i == path.size()) return it->second.IsNil() ? nullptr : &it->second;
    if (it->second.IsMap()) {
      if (const Value* v = searchMapWithPathPrefixes(it->second.AsMap(), path, i, delim)) return v;
    }
  }
  return nullptr;
}

}  // namespace quenlo
