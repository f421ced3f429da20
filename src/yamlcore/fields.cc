/*
 * Turns the fields a record type declares into a table of YAML keys, keeps one table per type, and
 * decides which values omitempty leaves out. getStructInfo looks in the shared cache; on a miss
 * buildStructInfo walks RecordFields(), reads each tag with lookupTag and split, and comes back to
 * getStructInfo for an inlined record, so inner tables are finished before outer ones. The cache
 * lock must therefore be free while a table is built. The defaults of Type are here too, with its
 * name and field list, each made once on first use.
 */
#include "yamlcore/fields.h"

#include <cxxabi.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/format.h"

namespace yamlcore {

namespace {

// Marked noreturn so that the defaults below need no return value. It throws instead of giving a
// Status, so callers test `kind` or a Has flag before they call.
[[noreturn]] void wrongKind(const Type* t, const char* op) {
  throw std::logic_error("yamlcore: " + std::string(op) + " on " + t->Name());
}

// Guards structMap: shared for a lookup, exclusive for an insert. The map's key is a Type's
// address, which works because TypeOf<T>() gives the same object on each call.
std::shared_mutex fieldMapMutex;
std::unordered_map<const Type*, std::unique_ptr<structInfo>> structMap;

bool isPublic(std::string_view name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Keeps empty parts and gives at least one, so parts[0] exists even for an empty tag: "" gives
// {""} and ",inline" gives {"", "inline"}.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    size_t at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Go's strconv.Unquote for a double-quoted text.
std::optional<std::string> unquote(std::string_view q) {
  // The size is tested first, since a lone quote character would pass as both front and back.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    char c = q[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash at the very end has nothing to escape. Failures here come out as nullopt, which
    // lookupTag's caller cannot tell from an absent key.
    if (++i >= q.size()) return std::nullopt;
    switch (q[i]) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      default: return std::nullopt;
    }
  }
  return out;
}

platform::Status buildStructInfo(const Type* t, structInfo& info);

}  // namespace

// ---- Type defaults: an operation on a type of another kind is a defect. ----

platform::Status Type::UnmarshalYAML(void*, const Node&) const { wrongKind(this, "UnmarshalYAML"); }
platform::Status Type::UnmarshalYAMLFunc(void*, const UnmarshalFunc&) const { wrongKind(this, "UnmarshalYAML"); }
platform::Status Type::UnmarshalText(void*, std::string_view) const { wrongKind(this, "UnmarshalText"); }
platform::Result<Marshaled> Type::MarshalYAML(const void*) const { wrongKind(this, "MarshalYAML"); }
platform::Result<std::string> Type::MarshalText(const void*) const { wrongKind(this, "MarshalText"); }
bool Type::IsZeroHook(const void*) const { wrongKind(this, "IsZero"); }
void Type::SetInt(void*, int64_t) const { wrongKind(this, "SetInt"); }
int64_t Type::GetInt(const void*) const { wrongKind(this, "GetInt"); }
void Type::SetUint(void*, uint64_t) const { wrongKind(this, "SetUint"); }
uint64_t Type::GetUint(const void*) const { wrongKind(this, "GetUint"); }
void Type::SetFloat(void*, double) const { wrongKind(this, "SetFloat"); }
double Type::GetFloat(const void*) const { wrongKind(this, "GetFloat"); }
size_t Type::Size(const void*) const { wrongKind(this, "Size"); }
void Type::Clear(void*) const { wrongKind(this, "Clear"); }
void Type::Resize(void*, size_t) const { wrongKind(this, "Resize"); }
void* Type::At(void*, size_t) const { wrongKind(this, "At"); }
void Type::MapSet(void*, void*, void*) const { wrongKind(this, "MapSet"); }
void Type::MapEach(const void*, const std::function<void(const void*, const void*)>&) const { wrongKind(this, "MapEach"); }
bool Type::IsNil(const void*) const { wrongKind(this, "IsNil"); }
void* Type::Deref(const void*) const { wrongKind(this, "Deref"); }
void* Type::MakeRef(void*) const { wrongKind(this, "MakeRef"); }
void Type::SetNil(void*) const { wrongKind(this, "SetNil"); }

// Made on first use, since makeName may ask element types for their names; call_once lets threads
// share the Type.
const std::string& Type::Name() const {
  std::call_once(nameOnce_, [this] { name_ = makeName(); });
  return name_;
}

const std::vector<DeclaredField>& Type::RecordFields() const {
  std::call_once(fieldsOnce_, [this] { declareFields(fields_); });
  return fields_;
}

std::string typeName(const std::type_info& ti) {
  int status = 0;
  char* d = abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status);
  // The text is copied before d, which is malloc'd, is freed. On failure the mangled name is used,
  // and freeing a null d does nothing.
  std::string s = status == 0 && d ? d : ti.name();
  std::free(d);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "::") == 0) {
      out += '.';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::string> lookupTag(std::string_view tag, std::string_view key) {
  while (!tag.empty()) {
    size_t i = 0;
    while (i < tag.size() && tag[i] == ' ') ++i;
    tag.remove_prefix(i);
    if (tag.empty()) break;
    i = 0;
    while (i < tag.size() && tag[i] > ' ' && tag[i] != ':' && tag[i] != '"' && tag[i] != 0x7f) ++i;
    // The bounds are tested before tag[i] and tag[i + 1] are read. Text that is not name:"..."
    // ends the scan, so pairs after it are not found.
    if (i == 0 || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') break;
    std::string_view name = tag.substr(0, i);
    tag.remove_prefix(i + 1);
    i = 1;
    while (i < tag.size() && tag[i] != '"') {
      // An escaped quote must not end the value. When the backslash is the last character, i ends
      // one past the size, hence >= and not == in the test below.
      if (tag[i] == '\\') ++i;
      ++i;
    }
    if (i >= tag.size()) break;
    std::string_view quoted = tag.substr(0, i + 1);
    tag.remove_prefix(i + 1);
    if (name == key) return unquote(quoted);
  }
  return std::nullopt;
}

namespace {

// On failure info is left partly filled, and getStructInfo drops it.
platform::Status buildStructInfo(const Type* t, structInfo& info) {
  const auto& fields = t->RecordFields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const DeclaredField& field = fields[i];
    if (!field.Embedded && !isPublic(field.Name)) continue;
    std::string tag = lookupTag(field.Tag, "yaml").value_or("");
    // A tag without a colon is all YAML text, as in name,omitempty. With just json:"b" the tag
    // stays empty and the key comes from the field's name.
    if (tag.empty() && field.Tag.find(':') == std::string::npos) tag = field.Tag;
    // Only a bare "-" drops the field; "-,omitempty" gives it the key "-".
    if (tag == "-") continue;

    fieldInfo finfo;
    bool inlined = false;
    std::vector<std::string> parts = split(tag, ',');
    for (size_t k = 1; k < parts.size(); ++k) {
      const std::string& flag = parts[k];
      if (flag == "omitempty") finfo.OmitEmpty = true;
      else if (flag == "flow") finfo.Flow = true;
      else if (flag == "inline") inlined = true;
      else
        return platform::Status::Fail(
            platform::Sprintf("unsupported flag %q in tag %q of type %s", flag, tag, t->Name()));
    }
    tag = parts[0];

    if (inlined) {
      const Type* ft = field.FieldType();
      switch (ft->kind) {
        case TypeKind::Map:
          if (info.InlineMap >= 0) return platform::Status::Fail("multiple ,inline maps in struct " + t->Name());
          if (ft->Key()->kind != TypeKind::String)
            return platform::Status::Fail("option ,inline needs a map with string keys in struct " + t->Name());
          info.InlineMap = static_cast<int64_t>(i);
          break;
        case TypeKind::Record:
        case TypeKind::Ref: {
          // References are followed, so a pointer to a record can be inlined too. Code that walks
          // a path of indexes has to go through them as well.
          const Type* rt = ft;
          while (rt->kind == TypeKind::Ref) rt = rt->Elem();
          if (rt->kind != TypeKind::Record)
            return platform::Status::Fail("option ,inline may only be used on a struct or map field");
          if (rt->HasUnmarshaler) {
            info.InlineUnmarshalers.push_back({static_cast<int64_t>(i)});
            break;
          }
          auto inner = getStructInfo(rt);
          if (!inner.ok()) return platform::Status(inner.error());
          for (const auto& path : (*inner)->InlineUnmarshalers) {
            std::vector<int64_t> p{static_cast<int64_t>(i)};
            p.insert(p.end(), path.begin(), path.end());
            info.InlineUnmarshalers.push_back(std::move(p));
          }
          // A copy, because the inner table is cached and shared. With the inlined record at index
          // 2, its field 1 gets the path {2, 1}, and a field already at {1, 0} gets {2, 1, 0}. Id
          // is renumbered for this table; Num keeps the index in the innermost record.
          for (fieldInfo f : (*inner)->FieldsList) {
            if (info.FieldsMap.count(f.Key))
              return platform::Status::Fail("duplicated key '" + f.Key + "' in struct " + t->Name());
            std::vector<int64_t> p{static_cast<int64_t>(i)};
            if (f.Inline.empty()) p.push_back(f.Num);
            else p.insert(p.end(), f.Inline.begin(), f.Inline.end());
            f.Inline = std::move(p);
            f.Id = static_cast<int64_t>(info.FieldsList.size());
            info.FieldsMap[f.Key] = f;
            info.FieldsList.push_back(std::move(f));
          }
          break;
        }
        default:
          return platform::Status::Fail("option ,inline may only be used on a struct or map field");
      }
      continue;
    }

    finfo.Key = tag.empty() ? lower(field.Name) : tag;
    finfo.Num = static_cast<int64_t>(i);
    finfo.Id = static_cast<int64_t>(info.FieldsList.size());
    if (info.FieldsMap.count(finfo.Key))
      return platform::Status::Fail("duplicated key '" + finfo.Key + "' in struct " + t->Name());
    // Copied into the map first, since the move below empties finfo.
    info.FieldsMap[finfo.Key] = finfo;
    info.FieldsList.push_back(std::move(finfo));
  }
  return platform::Status::Ok();
}

}  // namespace

platform::Result<const structInfo*> getStructInfo(const Type* t) {
  {
    // Held for the lookup alone: buildStructInfo can re-enter this function, and a shared_mutex
    // may not be locked twice by one thread.
    std::shared_lock lock(fieldMapMutex);
    auto it = structMap.find(t);
    if (it != structMap.end()) return static_cast<const structInfo*>(it->second.get());
  }
  // Built outside the lock: two threads may build the same table. The one
  // stored first stays, since a pointer to it may already be in use.
  auto info = std::make_unique<structInfo>();
  platform::Status st = buildStructInfo(t, *info);
  if (!st.ok()) return st.error();
  std::unique_lock lock(fieldMapMutex);
  // If another thread was first, try_emplace keeps its entry and info is freed on return. Tables
  // sit behind unique_ptr, so their addresses survive a rehash. A failed build is not stored and
  // runs again at the next call.
  auto it = structMap.try_emplace(t, std::move(info)).first;
  return static_cast<const structInfo*>(it->second.get());
}

// A type's own IsZero decides before its kind does. Otherwise lists and maps count as zero when
// empty, whatever their elements would be, and a reference only when nil: a pointer to 0 is not
// zero.
bool isZero(const Type* t, const void* p) {
  if (t->HasIsZeroer) {
    if (t->kind == TypeKind::Ref && t->IsNil(p)) return true;
    if (t->kind == TypeKind::Value && static_cast<const Value*>(p)->IsNull()) return true;
    return t->IsZeroHook(p);
  }
  switch (t->kind) {
    case TypeKind::String:
    case TypeKind::List:
    case TypeKind::Map: return t->Size(p) == 0;
    case TypeKind::Value: return static_cast<const Value*>(p)->IsNull();
    case TypeKind::Ref: return t->IsNil(p);
    case TypeKind::Int8: case TypeKind::Int16: case TypeKind::Int32: case TypeKind::Int64:
    case TypeKind::Duration: return t->GetInt(p) == 0;
    case TypeKind::Uint8: case TypeKind::Uint16: case TypeKind::Uint32: case TypeKind::Uint64:
      return t->GetUint(p) == 0;
    // Negative zero compares equal to 0 and counts as zero; NaN does not.
    case TypeKind::Float32: case TypeKind::Float64: return t->GetFloat(p) == 0;
    case TypeKind::Bool: return !*static_cast<const bool*>(p);
    // Zero when each public field is, so a record with no public fields is zero. The first field
    // found non-zero ends the search.
    case TypeKind::Record: {
      const auto& fields = t->RecordFields();
      for (size_t i = fields.size(); i-- > 0;) {
        if (!isPublic(fields[i].Name)) continue;
        if (!isZero(fields[i].FieldType(), fields[i].Get(p))) return false;
      }
      return true;
    }
    // Arrays, times, nodes and other types without an IsZero hook are never zero, so omitempty
    // does not drop them.
    default: return false;
  }
}

}  // namespace yamlcore
