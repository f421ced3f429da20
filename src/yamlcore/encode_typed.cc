// The encoder's value path over typed storage: records through their field
// tables, lists, arrays, maps, references and scalars.

#include "yamlcore/encode.h"
#include "yamlcore/error.h"
#include "yamlcore/resolve.h"

namespace yamlcore {

namespace {

// Defects of the calling program's types end the program.
[[noreturn]] void typeDefect(const std::string& what) { yaml_emitter_fatal(what.c_str()); }

// A map key as the key order sees it.
struct sortItem {
  Value key;
  int rank = 0;
  const Type* kt = nullptr;
  const void* k = nullptr;
  const void* v = nullptr;
};

sortItem keyItem(const Type* t, const void* p) {
  sortItem it;
  it.kt = t;
  it.k = p;
  while (t->kind == TypeKind::Ref && !t->IsNil(p)) {
    p = t->Deref(p);
    t = t->Elem();
  }
  switch (t->kind) {
    case TypeKind::Bool: it.key = Value(*static_cast<const bool*>(p)); break;
    case TypeKind::Int8: case TypeKind::Int16: case TypeKind::Int32: case TypeKind::Int64:
      it.key = Value(static_cast<long long>(t->GetInt(p)));
      break;
    case TypeKind::Uint8: case TypeKind::Uint16: case TypeKind::Uint32: case TypeKind::Uint64:
      it.key = Value(static_cast<unsigned long long>(t->GetUint(p)));
      break;
    case TypeKind::Float32: case TypeKind::Float64: it.key = Value(t->GetFloat(p)); break;
    case TypeKind::String: it.key = Value(*static_cast<const std::string*>(p)); break;
    case TypeKind::Value: it.key = *static_cast<const Value*>(p); break;
    default: break;
  }
  it.rank = kindRank(it.key);
  switch (t->kind) {
    case TypeKind::Float32: it.rank = 13; break;  // before 64-bit floats
    case TypeKind::Ref: it.rank = 22; break;       // a null reference
    case TypeKind::Duration: it.rank = 6; it.key = Value(static_cast<long long>(t->GetInt(p))); break;
    case TypeKind::Time: case TypeKind::Record: case TypeKind::Node: case TypeKind::Other: it.rank = 25; break;
    case TypeKind::Array: it.rank = 17; break;
    default: break;
  }
  return it;
}

}  // namespace

void encoder::marshal(std::string_view tag, const Type* t, const void* p) {
  std::string stag = tag.empty() ? std::string() : shortTag(tag);
  if (t->HasMarshaler) {
    auto r = t->MarshalYAML(p);
    if (!r.ok()) fail(r.error());
    marshal(stag, r->type, r->value.get());
    return;
  }
  if (t->HasTextMarshaler) {
    auto r = t->MarshalText(p);
    if (!r.ok()) fail(r.error());
    stringv(stag, *r);
    return;
  }
  switch (t->kind) {
    case TypeKind::Value:
      marshal(stag, *static_cast<const Value*>(p));
      return;
    case TypeKind::Node:
      nodev(*static_cast<const Node*>(p));
      return;
    case TypeKind::Ref:
      if (t->IsNil(p)) {
        nilv();
        return;
      }
      marshal(stag, t->Elem(), t->Deref(p));
      return;
    case TypeKind::Time:
      timev(stag, *static_cast<const Time*>(p));
      return;
    case TypeKind::Duration:
      durationv(stag, Duration(t->GetInt(p)));
      return;
    case TypeKind::Map:
      mapv(stag, t, p);
      return;
    case TypeKind::Record:
      structv(stag, t, p);
      return;
    case TypeKind::List:
    case TypeKind::Array:
      slicev(stag, t, p);
      return;
    case TypeKind::String:
      stringv(stag, *static_cast<const std::string*>(p));
      return;
    case TypeKind::Bool:
      boolv(stag, *static_cast<const bool*>(p));
      return;
    case TypeKind::Int8: case TypeKind::Int16: case TypeKind::Int32: case TypeKind::Int64:
      intv(stag, t->GetInt(p));
      return;
    case TypeKind::Uint8: case TypeKind::Uint16: case TypeKind::Uint32: case TypeKind::Uint64:
      uintv(stag, t->GetUint(p));
      return;
    case TypeKind::Float32:
      floatv(stag, t->GetFloat(p), 32);
      return;
    case TypeKind::Float64:
      floatv(stag, t->GetFloat(p), 64);
      return;
    case TypeKind::Other:
      break;
  }
  typeDefect("cannot marshal type: " + t->Name());
}

void encoder::slicev(std::string_view tag, const Type* t, const void* p) {
  sequenceStart(tag);
  size_t n = t->Size(p);
  void* mp = const_cast<void*>(p);
  for (size_t i = 0; i < n; i++) marshal("", t->Elem(), t->At(mp, i));
  sequenceEnd();
}

void encoder::mapv(std::string_view tag, const Type* t, const void* p) {
  mappingStart(tag);
  std::vector<sortItem> items;
  const Type* kt = t->Key();
  t->MapEach(p, [&](const void* k, const void* v) {
    sortItem it = keyItem(kt, k);
    it.v = v;
    items.push_back(std::move(it));
  });
  mergeSort(items, [](const sortItem& a, const sortItem& b) { return keyLess(a.key, a.rank, b.key, b.rank); });
  for (const auto& it : items) {
    marshal("", kt, it.k);
    marshal("", t->Elem(), it.v);
  }
  mappingEnd();
}

namespace {

// The field at a position path through inlined records; null when a
// reference on the way is null.
struct fieldRef {
  const Type* t = nullptr;
  const void* p = nullptr;
};

fieldRef fieldByIndex(const Type* t, const void* p, const std::vector<int64_t>& path) {
  for (int64_t num : path) {
    while (t->kind == TypeKind::Ref) {
      if (t->IsNil(p)) return {};
      p = t->Deref(p);
      t = t->Elem();
    }
    const DeclaredField& f = t->RecordFields()[static_cast<size_t>(num)];
    p = f.Get(p);
    t = f.FieldType();
  }
  return {t, p};
}

}  // namespace

void encoder::structv(std::string_view tag, const Type* t, const void* p) {
  auto sinfoResult = getStructInfo(t);
  if (!sinfoResult.ok()) typeDefect(sinfoResult.error().message);
  const structInfo& sinfo = **sinfoResult;
  const auto& fields = t->RecordFields();
  const Type* strType = TypeOf<std::string>();
  mappingStart(tag);
  for (const fieldInfo& info : sinfo.FieldsList) {
    fieldRef value;
    if (info.Inline.empty()) {
      const DeclaredField& f = fields[static_cast<size_t>(info.Num)];
      value = {f.FieldType(), f.Get(p)};
    } else {
      value = fieldByIndex(t, p, info.Inline);
      if (!value.t) continue;
    }
    if (info.OmitEmpty && isZero(value.t, value.p)) continue;
    marshal("", strType, &info.Key);
    flow = info.Flow;
    marshal("", value.t, value.p);
  }
  if (sinfo.InlineMap >= 0) {
    const DeclaredField& f = fields[static_cast<size_t>(sinfo.InlineMap)];
    const Type* mt = f.FieldType();
    const void* m = f.Get(p);
    if (mt->Size(m) > 0) {
      flow = false;
      std::vector<sortItem> items;
      mt->MapEach(m, [&](const void* k, const void* v) {
        sortItem it = keyItem(mt->Key(), k);
        it.v = v;
        items.push_back(std::move(it));
      });
      mergeSort(items, [](const sortItem& a, const sortItem& b) { return keyLess(a.key, a.rank, b.key, b.rank); });
      for (const auto& it : items) {
        if (it.key.IsString() && sinfo.FieldsMap.count(std::string(it.key.AsString()))) {
          typeDefect(platform::Sprintf("cannot have key %q in inlined map: conflicts with struct field",
                                       it.key.AsString()));
        }
        marshal("", mt->Key(), it.k);
        flow = false;
        marshal("", mt->Elem(), it.v);
      }
    }
  }
  mappingEnd();
}

void encoder::durationv(std::string_view tag, Duration d) { stringv(tag, formatDuration(d)); }

std::string formatDuration(Duration d) {
  // As Go's time.Duration prints itself.
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  auto frac = [](uint64_t v, int prec, std::string& out) {
    // v has prec decimal places; trailing zeros and a bare point are dropped.
    std::string digits;
    bool print = false;
    for (int i = 0; i < prec; i++) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) out = "." + digits;
    return v;
  };
  std::string out;
  if (u < 1000000000ull) {
    int prec;
    const char* unit;
    if (u < 1000) {
      out = std::to_string(u) + "ns";
      return (neg ? "-" : "") + out;
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string f;
    uint64_t whole = frac(u, prec, f);
    return (neg ? "-" : "") + std::to_string(whole) + f + unit;
  }
  std::string f;
  uint64_t secs = frac(u, 9, f);
  std::string s = std::to_string(secs % 60) + f + "s";
  uint64_t mins = secs / 60;
  if (mins > 0) {
    s = std::to_string(mins % 60) + "m" + s;
    uint64_t hours = mins / 60;
    if (hours > 0) s = std::to_string(hours) + "h" + s;
  }
  return (neg ? "-" : "") + s;
}

}  // namespace yamlcore
