#include "yamlcore/decode.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "platform/format.h"
#include "platform/hot.h"
#include "yamlcore/encode.h"
#include "yamlcore/error.h"
#include "yamlcore/resolve.h"

namespace yamlcore {

namespace {

constexpr int64_t alias_ratio_range_low = 400000;
constexpr int64_t alias_ratio_range_high = 4000000;
constexpr double alias_ratio_range = double(alias_ratio_range_high - alias_ratio_range_low);

[[noreturn]] void failInternal(std::string text) { fail(platform::Error{std::move(text), {}}); }

[[noreturn]] void failWantMap() { failf("map merge requires map or sequence of maps as the value"); }

// A fresh value of a type, released at the end of the scope.
class fresh {
 public:
  explicit fresh(const Type* t) : t_(t), p_(t->New()) {}
  ~fresh() { t_->Delete(p_); }
  fresh(const fresh&) = delete;
  fresh& operator=(const fresh&) = delete;
  void* get() const { return p_; }

 private:
  const Type* t_;
  void* p_;
};

bool isMerge(const Node& n) {
  return n.Kind == ScalarNode && n.Value == "<<" && (n.Tag.empty() || n.Tag == "!" || shortTag(n.Tag) == mergeTag);
}

bool isStringMap(const Node& n) {
  for (size_t i = 0; i < n.Content.size(); i += 2)
    if (n.Content[i]->ShortTag() != strTag) return false;
  return true;
}

// Go's time.ParseDuration.
bool parseDuration(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    out = 0;
    return true;
  }
  if (s.empty()) return false;
  const uint64_t limit = uint64_t(1) << 63;
  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return false;
    uint64_t v = 0;
    size_t i = 0;
    bool pre = false, post = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (v > (limit - (s[i] - '0')) / 10) return false;
      v = v * 10 + (s[i] - '0');
      pre = true;
    }
    uint64_t f = 0;
    double scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      bool overflow = false;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        post = true;
        if (overflow) continue;
        if (f > (std::numeric_limits<int64_t>::max() - 9) / 10) {
          overflow = true;
          continue;
        }
        f = f * 10 + (s[i] - '0');
        scale *= 10;
      }
    }
    if (!pre && !post) return false;
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) return false;
    std::string_view unitText = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit;
    if (unitText == "ns") unit = 1;
    else if (unitText == "us" || unitText == "\xc2\xb5s" || unitText == "\xce\xbcs") unit = 1000;
    else if (unitText == "ms") unit = 1000000;
    else if (unitText == "s") unit = 1000000000;
    else if (unitText == "m") unit = 60ull * 1000000000;
    else if (unitText == "h") unit = 3600ull * 1000000000;
    else return false;
    if (v > limit / unit) return false;
    v *= unit;
    if (f > 0) {
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > limit) return false;
    }
    d += v;
    if (d > limit) return false;
  }
  if (neg) {
    out = d == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(d);
    return true;
  }
  if (d > limit - 1) return false;
  out = static_cast<int64_t>(d);
  return true;
}

void signedRange(TypeKind k, int64_t& lo, int64_t& hi) {
  switch (k) {
    case TypeKind::Int8: lo = INT8_MIN, hi = INT8_MAX; return;
    case TypeKind::Int16: lo = INT16_MIN, hi = INT16_MAX; return;
    case TypeKind::Int32: lo = INT32_MIN, hi = INT32_MAX; return;
    default: lo = INT64_MIN, hi = INT64_MAX; return;
  }
}

uint64_t unsignedMax(TypeKind k) {
  switch (k) {
    case TypeKind::Uint8: return UINT8_MAX;
    case TypeKind::Uint16: return UINT16_MAX;
    case TypeKind::Uint32: return UINT32_MAX;
    default: return UINT64_MAX;
  }
}

// Whether the float, truncated toward zero, lies within [lo, hi].
bool truncFitsSigned(double f, int64_t lo, int64_t hi, int64_t& out) {
  if (std::isnan(f)) return false;
  double t = std::trunc(f);
  // 2^63 bounds the 64-bit range exactly; the narrower ranges are exact.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return false;
  int64_t v = static_cast<int64_t>(t);
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

bool truncFitsUnsigned(double f, uint64_t hi, uint64_t& out) {
  if (std::isnan(f)) return false;
  double t = std::trunc(f);
  if (t < 0 || t >= 18446744073709551616.0) return false;
  uint64_t v = static_cast<uint64_t>(t);
  if (v > hi) return false;
  out = v;
  return true;
}

float toFloat32(double d) {
  constexpr double overflow = 3.4028235677973366e38;  // FLT_MAX plus half its last step
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= overflow) return std::numeric_limits<float>::infinity();
  if (d <= -overflow) return -std::numeric_limits<float>::infinity();
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

// The %#v form of a map key that may not be one.
std::string keyText(const Type* t, const void* p) {
  if (t->kind == TypeKind::Value) return static_cast<const Value*>(p)->GoString();
  return t->Name() + "{...}";
}

bool invalidKey(const Type* t, const void* p) {
  if (t->kind == TypeKind::List || t->kind == TypeKind::Map || t->kind == TypeKind::Array) return true;
  if (t->kind == TypeKind::Value) {
    const Value& v = *static_cast<const Value*>(p);
    return v.IsList() || v.IsMap() || v.IsMapAny();
  }
  return false;
}

}  // namespace

[[gnu::flatten]] PLATFORM_HOT void keepPlainText(Value& v, std::string_view text) {
  char buf[32];
  switch (v.type()) {
    case Value::Type::String: v.MarkPlain(); return;
    case Value::Type::Int: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt());
      if (std::string_view(buf, r.ptr - buf) != text) v.SetSpelling(text);
      return;
    }
    case Value::Type::Uint: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.AsUint());
      if (std::string_view(buf, r.ptr - buf) != text) v.SetSpelling(text);
      return;
    }
    case Value::Type::Float:
      if (formatFloat(v.AsFloat(), 64) != text) v.SetSpelling(text);
      return;
    default: return;
  }
}

double allowedAliasRatio(int64_t decodeCount) {
  if (decodeCount <= alias_ratio_range_low) return 0.99;
  if (decodeCount >= alias_ratio_range_high) return 0.10;
  return 0.99 - 0.89 * (double(decodeCount - alias_ratio_range_low) / alias_ratio_range);
}

bool decoder::unmarshal(const Node& n, const Type* t, void* out) {
  ++decodeCount;
  if (aliasDepth > 0) ++aliasCount;
  if (aliasCount > 100 && decodeCount > 1000 &&
      double(aliasCount) / double(decodeCount) > allowedAliasRatio(decodeCount))
    failf("document contains excessive aliasing");
  if (t->kind == TypeKind::Node) {
    *static_cast<Node*>(out) = n;
    return true;
  }
  switch (n.Kind) {
    case DocumentNode: return document(n, t, out);
    case AliasNode: return alias(n, t, out);
    default: break;
  }
  prepared p = prepare(n, t, out);
  if (p.unmarshaled) return p.good;
  switch (n.Kind) {
    case ScalarNode: return scalar(n, p.t, p.out);
    case MappingNode: return mapping(n, p.t, p.out);
    case SequenceNode: return sequence(n, p.t, p.out);
    default: failInternal("internal error: unknown node kind: " + std::to_string(uint32_t(n.Kind)));
  }
}

decoder::prepared decoder::prepare(const Node& n, const Type* t, void* out) {
  if (n.ShortTag() == nullTag) return {t, out, false, false};
  bool again = true;
  while (again) {
    again = false;
    if (t->kind == TypeKind::Ref) {
      out = t->MakeRef(out);
      t = t->Elem();
      again = true;
    }
    if (t->HasUnmarshaler) return {t, out, true, callUnmarshaler(n, t, out)};
    if (t->HasObsoleteUnmarshaler) return {t, out, true, callObsoleteUnmarshaler(n, t, out)};
  }
  return {t, out, false, false};
}

bool decoder::callUnmarshaler(const Node& n, const Type* t, void* out) {
  platform::Status st = t->UnmarshalYAML(out, n);
  if (st.ok()) return true;
  if (auto te = TypeError::From(st)) {
    terrors.insert(terrors.end(), te->Errors.begin(), te->Errors.end());
    return false;
  }
  fail(st.error());
}

bool decoder::callObsoleteUnmarshaler(const Node& n, const Type* t, void* out) {
  const size_t terrlen = terrors.size();
  UnmarshalFunc f([this, &n, terrlen](const Type* vt, void* v) -> platform::Status {
    return handleErr([&]() -> platform::Status {
      unmarshal(n, vt, v);
      if (terrors.size() > terrlen) {
        TypeError te{std::vector<std::string>(terrors.begin() + terrlen, terrors.end())};
        terrors.resize(terrlen);
        return te.AsStatus();
      }
      return platform::Status::Ok();
    });
  });
  platform::Status st = t->UnmarshalYAMLFunc(out, f);
  if (st.ok()) return true;
  if (auto te = TypeError::From(st)) {
    terrors.insert(terrors.end(), te->Errors.begin(), te->Errors.end());
    return false;
  }
  fail(st.error());
}

void decoder::terror(const Node& n, std::string_view tagIn, const Type* t) {
  std::string tag = n.Tag.empty() ? std::string(tagIn) : n.Tag;
  std::string st = shortTag(tag);
  std::string value;
  if (st != seqTag && st != mapTag) {
    if (n.Value.size() > 10) value = " `" + n.Value.substr(0, 7) + "...`";
    else value = " `" + n.Value + "`";
  }
  terrors.push_back(platform::Sprintf("line %d: cannot unmarshal %s%s into %s", n.Line, st, value, t->Name()));
}

bool decoder::document(const Node& n, const Type* t, void* out) {
  if (n.Content.size() == 1) {
    doc = &n;
    unmarshal(*n.Content[0], t, out);
    return true;
  }
  return false;
}

bool decoder::alias(const Node& n, const Type* t, void* out) {
  if (aliases.count(&n)) failf("anchor '%s' value contains itself", n.Value);
  Node* target = n.Alias.get();
  if (!target) failf("unknown anchor '%s' referenced", n.Value);
  aliases.insert(&n);
  ++aliasDepth;
  bool good = unmarshal(*target, t, out);
  --aliasDepth;
  aliases.erase(&n);
  return good;
}

bool decoder::scalar(const Node& n, const Type* t, void* out) {
  std::string tag;
  Value resolved;
  if (n.indicatedString()) {
    tag = std::string(strTag);
    resolved = Value(n.Value);
  } else {
    auto r = resolve(n.Tag, n.Value);
    tag = std::move(r.tag);
    resolved = std::move(r.value);
    if (tag == binaryTag) {
      auto data = decodeBase64(resolved.AsString());
      if (!data) failf("!!binary value contains invalid base64 data");
      resolved = Value(std::move(*data));
    }
  }
  const bool binary = tag == binaryTag;

  if (resolved.IsNull()) {
    switch (t->kind) {
      case TypeKind::Value: *static_cast<Value*>(out) = Value(); return true;
      case TypeKind::Map:
      case TypeKind::List: t->Clear(out); return true;
      case TypeKind::Ref: t->SetNil(out); return true;
      default: return false;
    }
  }

  // a value of exactly the target's type
  switch (resolved.type()) {
    case Value::Type::String:
      if (t->kind == TypeKind::String) {
        *static_cast<std::string*>(out) = resolved.AsString();
        return true;
      }
      break;
    case Value::Type::Bool:
      if (t->kind == TypeKind::Bool) {
        *static_cast<bool*>(out) = resolved.AsBool();
        return true;
      }
      break;
    case Value::Type::Int:
      if (t->kind == TypeKind::Int64) {
        t->SetInt(out, resolved.AsInt());
        return true;
      }
      break;
    case Value::Type::Uint:
      if (t->kind == TypeKind::Uint64) {
        t->SetUint(out, resolved.AsUint());
        return true;
      }
      break;
    case Value::Type::Float:
      if (t->kind == TypeKind::Float64) {
        t->SetFloat(out, resolved.AsFloat());
        return true;
      }
      break;
    case Value::Type::Time:
      if (t->kind == TypeKind::Time) {
        *static_cast<Time*>(out) = resolved.AsTime();
        return true;
      }
      break;
    default: break;
  }

  if (t->HasTextUnmarshaler) {
    std::string_view text = binary ? std::string_view(resolved.AsString()) : std::string_view(n.Value);
    platform::Status st = t->UnmarshalText(out, text);
    if (!st.ok()) fail(st.error());
    return true;
  }

  switch (t->kind) {
    case TypeKind::String:
      *static_cast<std::string*>(out) = binary ? resolved.AsString() : n.Value;
      return true;
    case TypeKind::Value:
      if (!binary && plainInSource(n.Style)) keepPlainText(resolved, n.Value);
      *static_cast<Value*>(out) = std::move(resolved);
      return true;
    case TypeKind::Duration:
      if (resolved.IsString()) {
        int64_t d;
        if (parseDuration(resolved.AsString(), d)) {
          t->SetInt(out, d);
          return true;
        }
      }
      break;
    case TypeKind::Int8:
    case TypeKind::Int16:
    case TypeKind::Int32:
    case TypeKind::Int64: {
      int64_t lo, hi, v;
      signedRange(t->kind, lo, hi);
      if (resolved.IsInt() && resolved.AsInt() >= lo && resolved.AsInt() <= hi) {
        t->SetInt(out, resolved.AsInt());
        return true;
      }
      if (resolved.IsUint() && resolved.AsUint() <= uint64_t(INT64_MAX) && int64_t(resolved.AsUint()) <= hi) {
        t->SetInt(out, int64_t(resolved.AsUint()));
        return true;
      }
      if (resolved.IsFloat() && truncFitsSigned(resolved.AsFloat(), lo, hi, v)) {
        t->SetInt(out, v);
        return true;
      }
      break;
    }
    case TypeKind::Uint8:
    case TypeKind::Uint16:
    case TypeKind::Uint32:
    case TypeKind::Uint64: {
      uint64_t hi = unsignedMax(t->kind), v;
      if (resolved.IsInt() && resolved.AsInt() >= 0 && uint64_t(resolved.AsInt()) <= hi) {
        t->SetUint(out, uint64_t(resolved.AsInt()));
        return true;
      }
      if (resolved.IsUint() && resolved.AsUint() <= hi) {
        t->SetUint(out, resolved.AsUint());
        return true;
      }
      if (resolved.IsFloat() && truncFitsUnsigned(resolved.AsFloat(), hi, v)) {
        t->SetUint(out, v);
        return true;
      }
      break;
    }
    case TypeKind::Bool:
      if (resolved.IsString()) {
        static const std::unordered_map<std::string, bool> words = {
            {"y", true},  {"Y", true},  {"yes", true}, {"Yes", true}, {"YES", true}, {"on", true},
            {"On", true}, {"ON", true}, {"n", false},  {"N", false},  {"no", false}, {"No", false},
            {"NO", false}, {"off", false}, {"Off", false}, {"OFF", false}};
        auto it = words.find(std::string(resolved.AsString()));
        if (it != words.end()) {
          *static_cast<bool*>(out) = it->second;
          return true;
        }
      }
      break;
    case TypeKind::Float32:
    case TypeKind::Float64: {
      double d;
      if (resolved.IsInt()) d = double(resolved.AsInt());
      else if (resolved.IsUint()) d = double(resolved.AsUint());
      else if (resolved.IsFloat()) d = resolved.AsFloat();
      else break;
      t->SetFloat(out, t->kind == TypeKind::Float32 ? double(toFloat32(d)) : d);
      return true;
    }
    case TypeKind::Ref: failInternal("yaml internal error: please report the issue");
    default: break;
  }
  terror(n, tag, t);
  return false;
}

bool decoder::sequence(const Node& n, const Type* t, void* out) {
  const size_t l = n.Content.size();
  switch (t->kind) {
    case TypeKind::List: {
      const Type* et = t->Elem();
      t->Clear(out);
      t->Resize(out, l);
      size_t j = 0;
      for (size_t i = 0; i < l; ++i) {
        void* slot = t->At(out, j);
        if (unmarshal(*n.Content[i], et, slot)) ++j;
        else et->Reset(slot);
      }
      t->Resize(out, j);
      return true;
    }
    case TypeKind::Array: {
      if (t->ArrayLen != l) failf("invalid array: want %d elements but got %d", t->ArrayLen, l);
      const Type* et = t->Elem();
      size_t j = 0;
      for (size_t i = 0; i < l; ++i) {
        fresh e(et);
        if (unmarshal(*n.Content[i], et, e.get())) et->MoveAssign(t->At(out, j++), e.get());
      }
      return true;
    }
    case TypeKind::Value: {
      auto list = std::make_shared<List>();
      list->reserve(l);
      const Type* vt = TypeOf<Value>();
      for (size_t i = 0; i < l; ++i) {
        list->emplace_back();
        if (!unmarshal(*n.Content[i], vt, &list->back())) list->pop_back();
      }
      *static_cast<Value*>(out) = Value(std::move(list));
      return true;
    }
    default:
      terror(n, seqTag, t);
      return false;
  }
}

bool decoder::duplicateKeys(const Node& n) {
  const size_t l = n.Content.size();
  if (l < 4) return false;
  // Keys grouped by kind and text; each duplicate pair is reported in the
  // order of a comparison of every key with every later key.
  struct keyHash {
    size_t operator()(const std::pair<uint32_t, std::string_view>& k) const {
      return std::hash<std::string_view>()(k.second) ^ k.first;
    }
  };
  std::unordered_map<std::pair<uint32_t, std::string_view>, std::vector<size_t>, keyHash> groups;
  bool any = false;
  for (size_t i = 0; i < l; i += 2) {
    const Node& k = *n.Content[i];
    auto& g = groups[{uint32_t(k.Kind), std::string_view(k.Value)}];
    g.push_back(i);
    any = any || g.size() > 1;
  }
  if (!any) return false;
  for (size_t i = 0; i < l; i += 2) {
    const Node& ni = *n.Content[i];
    const auto& g = groups[{uint32_t(ni.Kind), std::string_view(ni.Value)}];
    for (size_t j : g) {
      if (j <= i) continue;
      const Node& nj = *n.Content[j];
      terrors.push_back(platform::Sprintf("line %d: mapping key %s already defined at line %d", nj.Line,
                                          platform::Quote(ni.Value), ni.Line));
    }
  }
  return true;
}

bool decoder::mapping(const Node& n, const Type* t, void* out) {
  if (uniqueKeys && duplicateKeys(n)) return false;
  Value* generic = nullptr;
  switch (t->kind) {
    case TypeKind::Record: return mappingStruct(n, t, out);
    case TypeKind::Map: break;
    case TypeKind::Value: {
      Value& v = *static_cast<Value*>(out);
      generic = &v;
      if (isStringMap(n)) {
        v = Value::NewMap();
        t = TypeOf<Map>();
        out = &v.AsMap();
      } else {
        v = Value::NewMapAny();
        t = TypeOf<MapAny>();
        out = &v.AsMapAny();
      }
      break;
    }
    default:
      terror(n, mapTag, t);
      return false;
  }
  const Type* kt = t->Key();
  const Type* et = t->Elem();
  const size_t l = n.Content.size();
  if (t == TypeOf<Map>()) {
    bool merges = false;
    for (size_t i = 0; i + 1 < l && !merges; i += 2) merges = isMerge(*n.Content[i]);
    if (!merges) return stringMap(n, *static_cast<Map*>(out));
  }
  for (size_t i = 0; i + 1 < l; i += 2) {
    const Node& k = *n.Content[i];
    if (isMerge(k)) {
      merge(n, *n.Content[i + 1], t, out);
      continue;
    }
    fresh key(kt);
    if (!unmarshal(k, kt, key.get())) continue;
    if (invalidKey(kt, key.get())) failf("invalid map key: %s", keyText(kt, key.get()));
    fresh e(et);
    if (!unmarshal(*n.Content[i + 1], et, e.get())) continue;
    // A text key keeps its style, as in a map without merges.
    const bool plainText = t == TypeOf<Map>() && k.Kind == ScalarNode && plainInSource(k.Style);
    std::string text = plainText ? *static_cast<const std::string*>(key.get()) : std::string();
    t->MapSet(out, key.get(), e.get());
    if (plainText) static_cast<Map*>(out)->find(text)->first.MarkPlain();
  }
  if (generic && t == TypeOf<MapAny>()) settleStringKeys(*generic);
  return true;
}

void settleStringKeys(Value& v) {
  const MapAny& m = v.AsMapAny();
  for (const auto& [k, e] : m)
    if (!k.IsString()) return;
  // The any-keyed map holds its text keys in byte order, without repeats.
  std::vector<Map::value_type> entries;
  entries.reserve(m.size());
  for (const auto& [k, e] : m) entries.emplace_back(Key(k.AsString(), k.Plain()), e);
  v = Value(Map::MoveSortedShared(entries.begin(), entries.end()));
}

// A string-keyed map's entries are gathered and sorted once, not inserted
// one by one; of equal keys the last wins, as when set one by one.
bool decoder::stringMap(const Node& n, Map& out) {
  const size_t l = n.Content.size();
  std::vector<Map::value_type> entries;
  entries.reserve(l / 2);
  for (size_t i = 0; i + 1 < l; i += 2) {
    const Node& k = *n.Content[i];
    std::string key;
    if (!unmarshal(k, TypeOf<std::string>(), &key)) continue;
    Value e;
    if (unmarshal(*n.Content[i + 1], TypeOf<Value>(), &e))
      entries.emplace_back(Key(std::move(key), k.Kind == ScalarNode && plainInSource(k.Style)), std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Map::value_type& a, const Map::value_type& b) { return a.first < b.first; });
  std::vector<Map::value_type> last;
  last.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    if (i + 1 == entries.size() || entries[i].first != entries[i + 1].first) last.push_back(std::move(entries[i]));
  if (out.empty()) {
    out = Map::FromSorted(std::move(last));
  } else {
    for (auto& e : last) out.insert_or_assign(std::move(e.first), std::move(e.second));
  }
  return true;
}

decoder::reached decoder::fieldByIndex(const Node& n, const Type* t, void* out, const std::vector<int64_t>& path) {
  if (n.ShortTag() == nullTag) return {nullptr, nullptr};
  for (int64_t num : path) {
    while (t->kind == TypeKind::Ref) {
      out = t->MakeRef(out);
      t = t->Elem();
    }
    const DeclaredField& f = t->RecordFields()[size_t(num)];
    out = f.Get(out);
    t = f.FieldType();
  }
  return {t, out};
}

bool decoder::mappingStruct(const Node& n, const Type* t, void* out) {
  auto sinfoResult = getStructInfo(t);
  if (!sinfoResult.ok()) fail(sinfoResult.error());
  const structInfo& sinfo = **sinfoResult;
  const auto& fields = t->RecordFields();

  const Type* inlineType = nullptr;
  void* inlineMap = nullptr;
  if (sinfo.InlineMap != -1) {
    const DeclaredField& f = fields[size_t(sinfo.InlineMap)];
    inlineType = f.FieldType();
    inlineMap = f.Get(out);
    inlineType->Clear(inlineMap);
  }
  for (const auto& path : sinfo.InlineUnmarshalers) {
    reached r = fieldByIndex(n, t, out, path);
    if (r.t) prepare(n, r.t, r.out);
  }
  std::vector<bool> done;
  if (uniqueKeys) done.assign(sinfo.FieldsList.size(), false);

  const Type* strType = TypeOf<std::string>();
  const size_t l = n.Content.size();
  for (size_t i = 0; i + 1 < l; i += 2) {
    const Node& k = *n.Content[i];
    const Node& v = *n.Content[i + 1];
    if (isMerge(k)) {
      merge(n, v, t, out);
      continue;
    }
    std::string name;
    if (!unmarshal(k, strType, &name)) continue;
    auto it = sinfo.FieldsMap.find(name);
    if (it != sinfo.FieldsMap.end()) {
      const fieldInfo& info = it->second;
      if (uniqueKeys) {
        if (done[size_t(info.Id)]) {
          terrors.push_back(
              platform::Sprintf("line %d: field %s already set in type %s", k.Line, name, t->Name()));
          continue;
        }
        done[size_t(info.Id)] = true;
      }
      if (info.Inline.empty()) {
        const DeclaredField& f = fields[size_t(info.Num)];
        unmarshal(v, f.FieldType(), f.Get(out));
      } else {
        reached r = fieldByIndex(n, t, out, info.Inline);
        if (r.t) unmarshal(v, r.t, r.out);
      }
    } else if (inlineMap) {
      const Type* et = inlineType->Elem();
      fresh e(et);
      unmarshal(v, et, e.get());
      inlineType->MapSet(inlineMap, &name, e.get());
    }
  }
  return true;
}

void decoder::merge(const Node& /*parent*/, const Node& m, const Type* t, void* out) {
  switch (m.Kind) {
    case MappingNode: unmarshal(m, t, out); return;
    case AliasNode:
      if (m.Alias && m.Alias->Kind != MappingNode) failWantMap();
      unmarshal(m, t, out);
      return;
    case SequenceNode:
      for (size_t i = m.Content.size(); i-- > 0;) {
        const Node& ni = *m.Content[i];
        if (ni.Kind == AliasNode) {
          if (ni.Alias && ni.Alias->Kind != MappingNode) failWantMap();
        } else if (ni.Kind != MappingNode) {
          failWantMap();
        }
        unmarshal(ni, t, out);
      }
      return;
    default: failWantMap();
  }
}

platform::Status decodeNode(const Node& n, const Type* t, void* out) noexcept {
  return handleErr([&]() -> platform::Status {
    decoder d;
    d.unmarshal(n, t, out);
    if (!d.terrors.empty()) return TypeError{std::move(d.terrors)}.AsStatus();
    return platform::Status::Ok();
  });
}

}  // namespace yamlcore
