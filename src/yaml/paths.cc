/*
 * Looks up single keys in string-keyed maps and builds dotted paths inside them. The Document
 * overloads check that they hold a map and then use the same helpers as the MapRef ones; a null
 * MapRef reads as an empty map but is refused where a path has to be created. Path work splits the
 * text at its dots and then descends with one shared walk that adds the missing maps. The maps and
 * lists handed back are live, so a change made through them shows in the document.
 */
#include "yaml/paths.h"

#include "platform/format.h"

namespace yaml {

namespace {

std::string notMapFromString(const Document& m) {
  return platform::Sprintf("input is not map from string, but %T", m.Arg());
}

std::optional<std::string> textUnder(const Map& m, std::string_view key) {
  auto it = m.find(std::string(key));
  if (it == m.end() || !it->second.IsString()) return std::nullopt;
  return std::string(it->second.AsString());
}

// There are two layers to test: the Result fails only for a value of the wrong kind, while a
// missing or null value is a success that holds a null handle. Callers must check that handle
// before they dereference it.
platform::Result<MapRef> mappingUnder(const Map& m, std::string_view key) {
  auto it = m.find(std::string(key));
  if (it == m.end() || it->second.IsNull()) return MapRef();
  if (it->second.IsMap()) return it->second.MapRef();
  return platform::Result<MapRef>::Fail(platform::Sprintf("key '%s' is not a map from string", key));
}

// The result has at least one part: "A.B" gives "A" and "B", "A..B" has an empty part in the
// middle, and "" gives one empty part. The callers' parts.back() and parts.size() - 1 depend on
// this. The parts are views into path, which must outlive them.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

// Enters (or creates) the map under each component.
platform::Result<MapRef> walkCreating(MapRef cur, const std::vector<std::string_view>& parts, size_t count) {
  // count lets a caller stop before the last component; with 0 the starting map itself is
  // returned.
  for (size_t i = 0; i < count; ++i) {
    std::string key(parts[i]);
    auto it = cur->find(key);
    if (it == cur->end()) {
      Document created = Document::NewMap();
      // A copy of the Document is stored while the walk goes on through the local one. This relies
      // on copies sharing one map; otherwise the keys added next would land outside the tree.
      cur->emplace(key, created);
      cur = created.MapRef();
    } else if (it->second.IsMap()) {
      cur = it->second.MapRef();
    } else {
      // A null value ends up here too: it counts as an existing component that is not a map,
      // whereas mappingUnder reads null as absent.
      return platform::Result<MapRef>::Fail(
          platform::Sprintf("The path component '%s' exists but is not a map", key));
    }
  }
  return cur;
}

}  // namespace

platform::Result<std::optional<std::string>> GetMapStringExists(const Document& m, std::string_view key) {
  if (!m.IsMap()) return platform::Result<std::optional<std::string>>::Fail(notMapFromString(m));
  return textUnder(m.AsMap(), key);
}

platform::Result<std::optional<std::string>> GetMapStringExists(const MapRef& m, std::string_view key) {
  if (!m) return std::optional<std::string>();
  return textUnder(*m, key);
}

platform::Result<std::optional<std::string>> GetMapStringExists(const std::map<std::string, std::string>& m,
                                                               std::string_view key) {
  auto it = m.find(std::string(key));
  if (it == m.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

namespace {
// One body for the three kinds of map; the type of m selects the GetMapStringExists overload, so
// each kind keeps its own failure rule.
template <typename M>
platform::Result<std::string> getMapString(const M& m, std::string_view key) {
  auto r = GetMapStringExists(m, key);
  if (!r) return r.error();
  return r->value_or("");
}
}  // namespace

platform::Result<std::string> GetMapString(const Document& m, std::string_view key) { return getMapString(m, key); }
platform::Result<std::string> GetMapString(const MapRef& m, std::string_view key) { return getMapString(m, key); }
platform::Result<std::string> GetMapString(const std::map<std::string, std::string>& m, std::string_view key) {
  return getMapString(m, key);
}

platform::Result<MapRef> GetMapMapping(const Document& m, std::string_view key) {
  if (!m.IsMap()) return platform::Result<MapRef>::Fail(notMapFromString(m));
  return mappingUnder(m.AsMap(), key);
}

platform::Result<MapRef> GetMapMapping(const MapRef& m, std::string_view key) {
  if (!m) return MapRef();
  return mappingUnder(*m, key);
}

void SetMapString(Map& m, std::string_view key, std::string value) { m[std::string(key)] = Document(std::move(value)); }

void SetMapInterface(Map& m, std::string_view key, Document value) { m[std::string(key)] = std::move(value); }

void DeleteMapKey(Map& m, std::string_view key) { m.erase(std::string(key)); }

void DeleteMapKey(const MapRef& m, std::string_view key) {
  if (m) m->erase(std::string(key));
}

platform::Result<MapRef> CreateMapPath(const MapRef& m, std::string_view path) {
  if (!m) return platform::Result<MapRef>::Fail("The input is not a map from string");
  auto parts = splitPath(path);
  return walkCreating(m, parts, parts.size());
}

platform::Result<MapRef> CreateMapPath(const Document& m, std::string_view path) {
  if (!m.IsMap()) return platform::Result<MapRef>::Fail("The input is not a map from string");
  return CreateMapPath(m.MapRef(), path);
}

platform::Result<std::shared_ptr<List>> ConcatenateToArrayPath(const MapRef& m, std::string_view path,
                                                               const List& values, bool convertToArray) {
  using R = platform::Result<std::shared_ptr<List>>;
  if (!m) return R::Fail("The input is not a map from string");
  auto parts = splitPath(path);
  // Only the components before the last must be maps: for "A.B.C" this enters A and B, and C names
  // the list. For a plain "Tags" the count is 0 and the parent is m itself.
  auto parent = walkCreating(m, parts, parts.size() - 1);
  if (!parent) return parent.error();
  std::string last(parts.back());
  Map& map = **parent;
  auto it = map.find(last);
  if (it == map.end()) {
    // The values are copied, so the stored list does not follow later changes to the caller's
    // list.
    Document list{List(values)};
    map.emplace(last, list);
    return list.ListRef();
  }
  if (it->second.IsList()) {
    List& items = it->second.AsList();
    // Growing the list could move its items while they are still being read as the source, so this
    // case works from a copy: [1, 2] becomes [1, 2, 1, 2].
    if (&items == &values) {
      // The stored list appended to itself.
      List copy(values);
      items.insert(items.end(), copy.begin(), copy.end());
      return it->second.ListRef();
    }
    items.insert(items.end(), values.begin(), values.end());
    return it->second.ListRef();
  }
  if (!convertToArray) return R::Fail(platform::Sprintf("The path component '%s' exists but is not an array", last));
  // The new list is built aside because the old value is both its first item and the place it will
  // be stored. The text "a" with the values ["b"] becomes ["a", "b"]. A null value is kept in the
  // same way, as a null first item.
  List items;
  items.reserve(values.size() + 1);
  items.push_back(it->second);
  items.insert(items.end(), values.begin(), values.end());
  it->second = Document(std::move(items));
  return it->second.ListRef();
}

platform::Result<std::shared_ptr<List>> ConcatenateToArrayPath(const Document& m, std::string_view path,
                                                               const List& values, bool convertToArray) {
  if (!m.IsMap()) return platform::Result<std::shared_ptr<List>>::Fail("The input is not a map from string");
  return ConcatenateToArrayPath(m.MapRef(), path, values, convertToArray);
}

}  // namespace yaml
