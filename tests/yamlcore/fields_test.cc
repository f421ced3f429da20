/*
 * Checks the tables that map a record's fields to YAML keys, and the zero test and type names that
 * rest on the same type descriptions. The records in fieldstest list their fields in a static
 * YamlFields, by name, member pointer and optional tag; getStructInfo turns such a list into a
 * table or an error. Some records break one tag rule apiece, so that the exact message can be
 * compared, while others are inlined into each other to give nested paths. Tables are cached and
 * shared, so the tests compare their addresses as well as their contents.
 */
#include "yamlcore/fields.h"

#include <gtest/gtest.h>

#include <thread>

namespace fieldstest {

// One form of tag per field: none, which gives the name in lower case; yaml beside json, where
// yaml counts; "-", which leaves the field out; options; json alone, treated like no tag; and a
// bare tag, read whole as the YAML one. private_ stays out of the table in spite of its tag.
struct Plain {
  std::string Name;
  int Id = 0;
  int Skip = 0;
  std::vector<int> A;
  std::string JSONOnly;
  std::string Whole;
  int private_ = 0;
  static void YamlFields(yamlcore::Fields<Plain>& f) {
    f.Field("Name", &Plain::Name);
    f.Field("Id", &Plain::Id, "yaml:\"id\" json:\"ident\"");
    f.Field("Skip", &Plain::Skip, "yaml:\"-\"");
    f.Field("A", &Plain::A, "yaml:\"a,omitempty,flow\"");
    f.Field("JSONOnly", &Plain::JSONOnly, "json:\"j\"");
    f.Field("Whole", &Plain::Whole, "w,omitempty");
    f.Field("private_", &Plain::private_, "yaml:\"p\"");
  }
};

struct Bogus {
  int A = 0;
  static void YamlFields(yamlcore::Fields<Bogus>& f) { f.Field("A", &Bogus::A, "yaml:\"a,bogus\""); }
};

struct Twice {
  int A = 0, B = 0;
  static void YamlFields(yamlcore::Fields<Twice>& f) {
    f.Field("A", &Twice::A, "yaml:\"x\"");
    f.Field("B", &Twice::B, "yaml:\"x\"");
  }
};

// Valid by itself; inlined below, once where its x clashes and once behind a pointer.
struct Part {
  int X = 0;
  std::string Y;
  static void YamlFields(yamlcore::Fields<Part>& f) {
    f.Field("X", &Part::X, "yaml:\"x\"");
    f.Field("Y", &Part::Y, "yaml:\"y\"");
  }
};

// The clash appears only once Part's keys are merged in, and the error names the outer record.
struct ClashInline {
  int X = 0;
  Part P;
  static void YamlFields(yamlcore::Fields<ClashInline>& f) {
    f.Field("X", &ClashInline::X, "yaml:\"x\"");
    f.Embedded("Part", &ClashInline::P, "yaml:\",inline\"");
  }
};

// Has a hook of its own and no fields, so inlining it adds a path to InlineUnmarshalers but no
// key.
struct Hooked {
  platform::Status UnmarshalYAML(const yamlcore::Node&) { return platform::Status::Ok(); }
  static void YamlFields(yamlcore::Fields<Hooked>&) {}
};

// Inlines a pointer to a record, a record with a hook and a map. The order fixes the positions 0
// to 3 that InlinePaths expects, so a field added in between would shift them.
struct Nested {
  std::string Top;
  std::unique_ptr<Part> P;
  Hooked H;
  std::map<std::string, int> Extra;
  static void YamlFields(yamlcore::Fields<Nested>& f) {
    f.Field("Top", &Nested::Top, "yaml:\"top\"");
    f.Field("P", &Nested::P, "yaml:\",inline\"");
    f.Field("H", &Nested::H, "yaml:\",inline\"");
    f.Field("Extra", &Nested::Extra, "yaml:\",inline\"");
  }
};

// Inlines a record that itself inlines others, so the paths have more than one step.
struct Outer {
  Nested N;
  int Z = 0;
  static void YamlFields(yamlcore::Fields<Outer>& f) {
    f.Embedded("Nested", &Outer::N, "yaml:\",inline\"");
    f.Field("Z", &Outer::Z, "yaml:\"z\"");
  }
};

struct TwoMaps {
  std::map<std::string, int> A, B;
  static void YamlFields(yamlcore::Fields<TwoMaps>& f) {
    f.Field("A", &TwoMaps::A, "yaml:\",inline\"");
    f.Field("B", &TwoMaps::B, "yaml:\",inline\"");
  }
};

struct IntKeys {
  std::map<int, int> A;
  static void YamlFields(yamlcore::Fields<IntKeys>& f) { f.Field("A", &IntKeys::A, "yaml:\",inline\""); }
};

struct InlineInt {
  int A = 0;
  static void YamlFields(yamlcore::Fields<InlineInt>& f) { f.Field("A", &InlineInt::A, "yaml:\",inline\""); }
};

// hidden is listed but gets no place in the table, and isZero passes over it.
struct Zeroes {
  std::string S;
  std::vector<int> L;
  std::unique_ptr<int> R;
  int I = 0;
  double F = 0;
  bool B = false;
  int hidden = 0;
  static void YamlFields(yamlcore::Fields<Zeroes>& f) {
    f.Field("S", &Zeroes::S);
    f.Field("L", &Zeroes::L);
    f.Field("R", &Zeroes::R);
    f.Field("I", &Zeroes::I);
    f.Field("F", &Zeroes::F);
    f.Field("B", &Zeroes::B);
    f.Field("hidden", &Zeroes::hidden);
  }
};

// The odd zero value shows that the method decides: a fresh object, with V = 0, is not zero, and
// one with 42 is.
struct SelfZero {
  int V = 0;
  bool IsZero() const { return V == 42; }
};

}  // namespace fieldstest

namespace yamlcore {
namespace {

using namespace fieldstest;

// Success gives a text too, so a record that wrongly builds a table shows up as a plain mismatch.
std::string tableError(const Type* t) {
  auto r = getStructInfo(t);
  return r.ok() ? "no error" : r.error().message;
}

TEST(Fields, KeysAndOptions) {
  auto r = getStructInfo(TypeOf<Plain>());
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The first star opens the result, the second follows the pointer to the shared table.
  const structInfo& s = **r;
  std::vector<std::string> keys;
  for (const auto& f : s.FieldsList) keys.push_back(f.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "id", "a", "jsononly", "w"}));
  const fieldInfo& a = s.FieldsMap.at("a");
  EXPECT_TRUE(a.OmitEmpty);
  EXPECT_TRUE(a.Flow);
  // Num counts the declared fields, Skip included, so A is 3; Id counts the table's entries, where
  // Skip is missing, so it is 2.
  EXPECT_EQ(a.Num, 3);
  EXPECT_EQ(a.Id, 2);
  EXPECT_FALSE(s.FieldsMap.at("id").OmitEmpty);
  EXPECT_TRUE(s.FieldsMap.at("w").OmitEmpty);
  // No inline map; otherwise this is the map's position, as for Nested below.
  EXPECT_EQ(s.InlineMap, -1);
  // the cache hands out the one table
  EXPECT_EQ(*getStructInfo(TypeOf<Plain>()), &s);
}

TEST(Fields, TableErrors) {
  EXPECT_EQ(tableError(TypeOf<Bogus>()), "unsupported flag \"bogus\" in tag \"a,bogus\" of type fieldstest.Bogus");
  EXPECT_EQ(tableError(TypeOf<Twice>()), "duplicated key 'x' in struct fieldstest.Twice");
  EXPECT_EQ(tableError(TypeOf<ClashInline>()), "duplicated key 'x' in struct fieldstest.ClashInline");
  EXPECT_EQ(tableError(TypeOf<TwoMaps>()), "multiple ,inline maps in struct fieldstest.TwoMaps");
  EXPECT_EQ(tableError(TypeOf<IntKeys>()), "option ,inline needs a map with string keys in struct fieldstest.IntKeys");
  EXPECT_EQ(tableError(TypeOf<InlineInt>()), "option ,inline may only be used on a struct or map field");
  // a failed table is not cached: the error comes again
  EXPECT_EQ(tableError(TypeOf<Twice>()), "duplicated key 'x' in struct fieldstest.Twice");
}

TEST(Fields, InlinePaths) {
  auto r = getStructInfo(TypeOf<Outer>());
  ASSERT_TRUE(r.ok()) << r.error().message;
  const structInfo& s = **r;
  std::vector<std::string> keys;
  for (const auto& f : s.FieldsList) keys.push_back(f.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"top", "x", "y", "z"}));
  EXPECT_EQ(s.FieldsMap.at("top").Inline, (std::vector<int64_t>{0, 0}));
  // Read from the outside in: field 0 of Outer is Nested, its field 1 is the pointer P, and field
  // 1 of Part is Y.
  EXPECT_EQ(s.FieldsMap.at("y").Inline, (std::vector<int64_t>{0, 1, 1}));
  EXPECT_TRUE(s.FieldsMap.at("z").Inline.empty());
  EXPECT_EQ(s.FieldsMap.at("z").Id, 3);
  EXPECT_EQ(s.InlineUnmarshalers, (std::vector<std::vector<int64_t>>{{0, 2}}));
  // the inner record has the inline map
  EXPECT_EQ((*getStructInfo(TypeOf<Nested>()))->InlineMap, 3);
}

TEST(Fields, ConcurrentLookups) {
  std::vector<std::thread> threads;
  // Sized beforehand, so each thread writes only its own element and needs no lock.
  std::vector<const structInfo*> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&got, i] { got[i] = *getStructInfo(TypeOf<Zeroes>()); });
  for (auto& t : threads) t.join();
  // One table for all: a table another thread replaced would be freed under it.
  for (const auto* g : got) EXPECT_EQ(g, got[0]);
  // Seven fields are listed; hidden is not counted.
  EXPECT_EQ(got[0]->FieldsList.size(), 6u);
}

TEST(Fields, IsZero) {
  std::string s;
  std::vector<int> l;
  std::unique_ptr<int> r;
  int i = 0;
  double f = 0;
  bool b = false;
  std::map<std::string, int> m;
  Value v;
  EXPECT_TRUE(isZero(TypeOf<std::string>(), &s));
  EXPECT_TRUE(isZero(TypeOf<std::vector<int>>(), &l));
  EXPECT_TRUE(isZero(TypeOf<std::unique_ptr<int>>(), &r));
  EXPECT_TRUE(isZero(TypeOf<int>(), &i));
  EXPECT_TRUE(isZero(TypeOf<double>(), &f));
  EXPECT_TRUE(isZero(TypeOf<bool>(), &b));
  EXPECT_TRUE(isZero(TypeOf<std::map<std::string, int>>(), &m));
  EXPECT_TRUE(isZero(TypeOf<Value>(), &v));
  // The pointer now leads to a 0, the map holds a 0 and the Value is a 0, yet none is zero: what
  // counts is being null or empty, not what is inside.
  s = "x", l = {1}, r = std::make_unique<int>(0), i = 1, f = 0.5, b = true, m["a"] = 0, v = Value(0);
  EXPECT_FALSE(isZero(TypeOf<std::string>(), &s));
  EXPECT_FALSE(isZero(TypeOf<std::vector<int>>(), &l));
  EXPECT_FALSE(isZero(TypeOf<std::unique_ptr<int>>(), &r));
  EXPECT_FALSE(isZero(TypeOf<int>(), &i));
  EXPECT_FALSE(isZero(TypeOf<double>(), &f));
  EXPECT_FALSE(isZero(TypeOf<bool>(), &b));
  EXPECT_FALSE(isZero(TypeOf<std::map<std::string, int>>(), &m));
  EXPECT_FALSE(isZero(TypeOf<Value>(), &v));

  Zeroes z;
  z.hidden = 5;
  EXPECT_TRUE(isZero(TypeOf<Zeroes>(), &z));
  z.B = true;
  EXPECT_FALSE(isZero(TypeOf<Zeroes>(), &z));

  SelfZero sz;
  EXPECT_FALSE(isZero(TypeOf<SelfZero>(), &sz));
  sz.V = 42;
  EXPECT_TRUE(isZero(TypeOf<SelfZero>(), &sz));
  // A null pointer is zero by itself, although a fresh SelfZero would say it is not.
  std::unique_ptr<SelfZero> none;
  EXPECT_TRUE(isZero(TypeOf<std::unique_ptr<SelfZero>>(), &none));
  Time t;
  EXPECT_TRUE(isZero(TypeOf<Time>(), &t));
  Node n;
  EXPECT_TRUE(isZero(TypeOf<Node>(), &n));
  n.Line = 1;
  EXPECT_FALSE(isZero(TypeOf<Node>(), &n));
}

TEST(Fields, TypeNames) {
  // Names follow Go's spelling, with the C++ namespace in the place of the package.
  EXPECT_EQ(TypeOf<int>()->Name(), "int");
  EXPECT_EQ(TypeOf<int64_t>()->Name(), "int64");
  EXPECT_EQ(TypeOf<uint8_t>()->Name(), "uint8");
  EXPECT_EQ(TypeOf<std::vector<std::string>>()->Name(), "[]string");
  EXPECT_EQ((TypeOf<std::map<std::string, Value>>()->Name()), "map[string]interface {}");
  EXPECT_EQ((TypeOf<std::array<float, 3>>()->Name()), "[3]float32");
  EXPECT_EQ(TypeOf<std::unique_ptr<Part>>()->Name(), "*fieldstest.Part");
  EXPECT_EQ(TypeOf<Duration>()->Name(), "time.Duration");
  EXPECT_EQ(lookupTag("yaml:\"a,omitempty\" json:\"b\"", "json"), "b");
  EXPECT_EQ(lookupTag("json:\"b\"", "yaml"), std::nullopt);
  // An escaped quote does not end the tag's value and comes back without its backslash.
  EXPECT_EQ(lookupTag("yaml:\"q\\\"x\"", "yaml"), "q\"x");
}

}  // namespace
}  // namespace yamlcore
