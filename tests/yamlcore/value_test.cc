#include "yamlcore/value.h"

#include <gtest/gtest.h>

#include <variant>

#include "yamlcore/error.h"

namespace yamlcore {
namespace {

TEST(Value, SharedContainers) {
  Value doc = Map{{"a", List{1, 2}}};
  Value inner = doc.AsMap()["a"];
  inner.AsList().push_back("x");
  EXPECT_EQ(doc.AsMap()["a"].AsList().size(), 3u);
  EXPECT_TRUE(inner.SameRef(doc.AsMap()["a"]));
  Value other = Map{{"a", List{1, 2, "x"}}};
  EXPECT_EQ(doc, other);
  EXPECT_FALSE(doc.SameRef(other));
}

// Moves, copies and accessors, as a std::variant of the kinds gave them.
TEST(Value, MovesCopiesAndAccessors) {
  Value s = std::string("a text long enough to be allocated on its own");
  Value t = std::move(s);
  EXPECT_TRUE(s.IsString());  // a value moved from keeps its kind
  EXPECT_EQ(t.AsString(), "a text long enough to be allocated on its own");
  Value m = Map{{"k", 1}};
  Value shared = m;
  Value taken = std::move(m);
  EXPECT_TRUE(m.IsMap());
  EXPECT_EQ(m.MapRef(), nullptr);
  EXPECT_TRUE(taken.SameRef(shared));
  // Assigning across kinds, and to itself.
  Value v = 7;
  v = t;
  EXPECT_EQ(v.AsString(), t.AsString());
  v = shared;
  EXPECT_TRUE(v.SameRef(shared));
  v = List{1, "x"};
  EXPECT_EQ(v.AsList().size(), 2u);
  Value& same = v;
  v = same;
  v = std::move(same);
  EXPECT_EQ(v.AsList().size(), 2u);
  v = Time{5, 0, 0, true};
  EXPECT_EQ(v.AsTime().Unix, 5);
  v = 2.5;
  EXPECT_EQ(v.AsFloat(), 2.5);
  v = nullptr;
  EXPECT_TRUE(v.IsNull());
  // Kinds as the constructors give them.
  EXPECT_EQ(Value(3u).type(), Value::Type::Int);
  EXPECT_EQ(Value(3ul).type(), Value::Type::Uint);
  EXPECT_EQ(Value(-3ll).AsInt(), -3);
  EXPECT_EQ(Value(true).type(), Value::Type::Bool);
  EXPECT_EQ(Value("x").type(), Value::Type::String);
  // An accessor of another kind throws.
  EXPECT_THROW(Value(1).AsString(), std::bad_variant_access);
  EXPECT_THROW(Value("x").AsInt(), std::bad_variant_access);
  EXPECT_THROW(Value().AsMap(), std::bad_variant_access);
  EXPECT_THROW(Value(Map{}).AsList(), std::bad_variant_access);
}

// Taking the place of the container that holds it: the child outlives the
// container it is moved out of (the address sanitizer build checks this).
TEST(Value, MoveAssignmentFromItsOwnChild) {
  const std::string text = "a child text long enough to be allocated on its own";
  Value fromList = List{text, 2};
  fromList = std::move(fromList.AsList()[0]);
  EXPECT_EQ(fromList, Value(text));
  Value fromMap = Map{{"k", List{1, text}}};
  fromMap = std::move(fromMap.AsMap()["k"]);
  EXPECT_EQ(fromMap, (Value(List{1, text})));
  MapAny any;
  any.emplace(Value(1), Value(text));
  Value fromAny = any;
  fromAny = std::move(fromAny.AsMapAny().begin()->second);
  EXPECT_EQ(fromAny, Value(text));
}

TEST(Value, MapsKeepKeyOrderWhateverTheInsertOrder) {
  Map m;
  for (const char* k : {"m", "b", "z", "a", "k", "b"}) m[k] = Value(k);
  std::string keys;
  for (const auto& [k, v] : m) keys += k;
  EXPECT_EQ(keys, "abkmz");
  EXPECT_EQ(m.size(), 5u);
  EXPECT_FALSE(m.emplace("a", 2).second);
  EXPECT_EQ(m.at("a"), Value("a"));
  EXPECT_THROW(m.at("q"), std::out_of_range);
  EXPECT_EQ(m.erase("k"), 1u);
  EXPECT_EQ(m.erase("k"), 0u);
  EXPECT_EQ(m.find("k"), m.end());
  EXPECT_EQ(m.lower_bound("c")->first, "m");

  // Of equal keys in a list, the first is kept, as in std::map.
  Map dup{{"b", 1}, {"a", 2}, {"b", 3}};
  EXPECT_EQ(dup, (Map{{"a", 2}, {"b", 1}}));

  // One entry, held in place, then more, then one again.
  Map one;
  one["x"] = 1;
  Map copy = one;
  one["w"] = 2;
  one["y"] = 3;
  EXPECT_EQ(one.begin()->first, "w");
  EXPECT_EQ(copy.size(), 1u);
  one.erase(one.begin());
  one.erase("y");
  EXPECT_EQ(one, copy);
  Map moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from map is empty
  EXPECT_EQ(moved.size(), 1u);
  moved.erase(moved.begin());
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.begin(), moved.end());
}

// A shared map made with room for its entries in its own allocation: the
// entries leave with a move or swap, and that storage stays with the map.
TEST(Value, MapsMadeWithRoomKeepTheirEntriesApart) {
  auto fill = [](size_t room, std::initializer_list<const char*> keys) {
    auto m = Map::MakeShared(room);
    for (const char* k : keys) (*m)[k] = Value(std::string(k) + " value, long enough to be allocated");
    return m;
  };
  auto text = [](const Map& m) {
    std::string s;
    for (const auto& [k, v] : m) s += k + "=" + std::string(v.AsString().substr(0, 1)) + " ";
    return s;
  };
  Map moved, assigned, swapped{{"z", "zz"}};
  {
    auto a = fill(2, {"b", "a"});
    auto b = fill(3, {"c", "d", "e", "f"});  // grown past its room
    auto c = fill(1, {"g"});
    EXPECT_EQ(text(*b), "c=c d=d e=e f=f ");
    moved = std::move(*a);
    assigned = *b;
    swapped.swap(*c);
    EXPECT_TRUE(a->empty());
    EXPECT_EQ(text(*c), "z=z ");
    (*a)["q"] = 1;  // its own room again
    EXPECT_EQ(a->size(), 1u);
    auto d = fill(2, {"x", "y"});
    auto e = fill(2, {"w"});
    d->swap(*e);
    EXPECT_EQ(text(*d), "w=w ");
    EXPECT_EQ(text(*e), "x=x y=y ");
  }
  // The shared maps are gone; what was taken from them is whole.
  auto again = fill(2, {"o", "p"});  // may reuse their memory
  EXPECT_EQ(text(moved), "a=a b=b ");
  EXPECT_EQ(text(assigned), "c=c d=d e=e f=f ");
  EXPECT_EQ(text(swapped), "g=g ");
  Value v(Map::MoveSortedShared(moved.begin(), moved.end()));
  EXPECT_EQ(text(v.AsMap()), "a=a b=b ");
  v.AsMap().erase("a");
  v.AsMap()["c"] = Value("c");
  EXPECT_EQ(text(v.AsMap()), "b=b c=c ");
}

// Lists do what a std::vector does, an item given from the list itself too;
// a shared list made with room lets its items go, never that storage.
TEST(Value, ListsLikeVectors) {
  auto text = [](const List& l) {
    std::string s;
    for (const Value& v : l) s += (v.IsString() ? std::string(v.AsString().substr(0, 2)) : v.String()) + " ";
    return s;
  };
  List l{1, 2, 3};
  l.push_back(l.front());  // grows while the item is read
  l.emplace_back(l[1]);
  l.insert(l.begin() + 1, l.begin(), l.begin() + 2);
  EXPECT_EQ(text(l), "1 1 2 2 3 1 2 ");
  l.erase(l.begin(), l.begin() + 3);
  l.erase(l.begin() + 1);
  l.insert(l.end(), Value("x"));
  l.resize(6, l[0]);
  EXPECT_EQ(text(l), "2 1 2 x 2 2 ");
  l.resize(2);
  l.pop_back();
  EXPECT_EQ(l, (List{2}));
  EXPECT_THROW(l.at(1), std::out_of_range);

  auto fill = [](size_t room, std::initializer_list<const char*> items) {
    auto s = List::MakeShared(room);
    for (const char* i : items) s->push_back(Value(std::string(i) + " item, long enough to be allocated"));
    return s;
  };
  List moved, assigned, swapped{Value("zz")};
  {
    auto a = fill(2, {"a1", "a2"});
    auto b = fill(1, {"b1", "b2", "b3"});  // grown past its room
    auto c = fill(3, {"c1"});
    moved = std::move(*a);
    assigned = *b;
    swapped.swap(*c);
    EXPECT_TRUE(a->empty());
    EXPECT_EQ(text(*c), "zz ");
    std::vector<Value> more{Value("m1 and more text to allocate it"), Value("m2 and more text to allocate it")};
    auto d = List::MoveShared(more.begin(), more.end());
    EXPECT_EQ(text(*d), "m1 m2 ");
    swapped.insert(swapped.end(), d->begin(), d->end());
  }
  auto again = fill(2, {"o1", "o2"});  // may reuse their memory
  EXPECT_EQ(text(moved), "a1 a2 ");
  EXPECT_EQ(text(assigned), "b1 b2 b3 ");
  EXPECT_EQ(text(swapped), "c1 m1 m2 ");
}

TEST(Value, KeysOfAnyKind) {
  MapAny m;
  m[Value(1)] = "int";
  m[Value(uint64_t(1))] = "uint";
  m[Value(1.0)] = "float";
  m[Value("1")] = "text";
  m[Value()] = "null";
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(m[Value(1)], Value("int"));
}

TEST(Value, Texts) {
  Value v = Map{{"b", List{1, "x", nullptr}}, {"a", 1.5}};
  EXPECT_EQ(v.String(), "map[a:1.5 b:[1 x <nil>]]");
  EXPECT_EQ(v.GoString(), "map[string]interface {}{\"a\":1.5, \"b\":[]interface {}{1, \"x\", interface {}(nil)}}");
  EXPECT_EQ(Value(MapAny{{Value(1), Value("a")}}).GoString(), "map[interface {}]interface {}{1:\"a\"}");
  struct kc {
    Value v;
    std::string name;
  };
  const kc kinds[] = {{Value(), "<nil>"}, {Value(1), "int"}, {Value("s"), "string"}, {Value(true), "bool"},
                      {Value(1.5), "float64"}, {Value(uint64_t(1) << 63), "uint64"}, {Value::NewList(), "[]interface {}"},
                      {Value::NewMap(), "map[string]interface {}"},
                      {Value::NewMapAny(), "map[interface {}]interface {}"}, {Value(Time{}), "time.Time"}};
  for (const auto& k : kinds) EXPECT_EQ(platform::Sprintf("%T", k.v.Arg()), k.name);
  EXPECT_EQ(platform::Sprintf("%v", v.Arg()), "map[a:1.5 b:[1 x <nil>]]");
  Time t = Time::FromCivil(2001, 12, 14, 21, 59, 43, 100000000, -5 * 3600, false);
  EXPECT_EQ(t.String(), "2001-12-14 21:59:43.1 -0500 -0500");
  EXPECT_EQ(Time::FromCivil(2001, 12, 14, 0, 0, 0, 0, 0, true).String(), "2001-12-14 00:00:00 +0000 UTC");
}

TEST(Failures, Texts) {
  try {
    failf("unknown anchor '%s' referenced", "x");
    FAIL();
  } catch (const yamlError& e) {
    EXPECT_EQ(e.err.message, "yaml: unknown anchor 'x' referenced");
  }
  platform::Status st = handleErr([]() -> platform::Status { fail(platform::Error{"own text", {}}); });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "own text");
  st = handleErr([]() -> platform::Status { failf("x %d", 1); });
  EXPECT_EQ(st.error().message, "yaml: x 1");

  TypeError te{{"line 1: first", "line 2: second"}};
  EXPECT_EQ(te.Error(), "yaml: unmarshal errors:\n  line 1: first\n  line 2: second");
  auto back = TypeError::From(te.AsStatus());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Errors, te.Errors);
  EXPECT_FALSE(TypeError::From(platform::Status::Fail("yaml: unmarshal errors:\n  x")).has_value());
}

}  // namespace
}  // namespace yamlcore
