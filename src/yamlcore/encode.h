// The encoder: turns values and node trees into the emitter's events.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "yamlcore/emitter.h"
#include "yamlcore/fields.h"
#include "yamlcore/node.h"
#include "yamlcore/utf8.h"
#include "yamlcore/value.h"

namespace yamlcore {

struct encoder {
  yaml_emitter_t emitter;
  yaml_event_t* ev = nullptr;  // the event being built, in the emitter's queue
  std::string out;
  bool flow = false;
  int64_t indent = 0;  // 0: not set, 4 at stream start
  bool doneInit = false;

  // Writes into `out`.
  encoder();
  // Writes to the sink, which must outlive the encoder.
  explicit encoder(Writer* w);

  void init();
  // One document holding the value of type t at p; a document node writes
  // its own document.
  void marshalDoc(std::string_view tag, const Type* t, const void* p);
  void finish();
  void destroy();
  // Starts the next event in the emitter's queue; emit hands it over.
  yaml_event_t& start(yaml_event_type_t typ);
  void emit();
  void must(bool ok);

  // The value path: typed storage, and the generic value.
  void marshal(std::string_view tag, const Type* t, const void* p);
  void marshal(std::string_view tag, const Value& in);
  void nilv();
  // With plainOnly the tag is written only when the scalar cannot be written
  // plain: quoted, the text would read back as a string.
  void emitScalar(std::string_view value, std::string_view anchor, std::string_view tag, yaml_scalar_style_t style,
                  std::string_view head, std::string_view line, std::string_view foot, std::string_view tail,
                  bool plainOnly = false);
  void mappingStart(std::string_view tag);
  void mappingEnd();
  void sequenceStart(std::string_view tag);
  void sequenceEnd();
  void mapv(std::string_view tag, const Value& in);
  void mapv(std::string_view tag, const Type* t, const void* p);
  void structv(std::string_view tag, const Type* t, const void* p);
  void slicev(std::string_view tag, const List& in);
  void slicev(std::string_view tag, const Type* t, const void* p);
  // wasPlain: the text was a plain scalar of the source (Value::Plain).
  void stringv(std::string_view tag, std::string_view s, bool wasPlain = false);
  void boolv(std::string_view tag, bool b);
  void intv(std::string_view tag, int64_t i);
  void uintv(std::string_view tag, uint64_t u);
  void floatv(std::string_view tag, double f, int bits);
  void timev(std::string_view tag, const Time& t);
  void durationv(std::string_view tag, Duration d);

  // The node path; tail is written as the tail comment of the node's first
  // event.
  void nodev(const Node& n);
  void node(const Node& n, std::string_view tail);
};

// Go's text of a time span: "1h2m3.5s", "1.5µs", "0s".
std::string formatDuration(Duration d);

// ---- Scalar texts -----------------------------------------------------------

// Shortest text that reads back as the same float of `bits` (32 or 64) bits.
std::string formatFloat(double f, int bits);
// RFC 3339 with up to nine fraction digits, "Z" for a zero offset.
std::string formatTime(const Time& t);

bool isBase60Float(std::string_view s);
bool isDate(std::string_view s);

// The tag a plain scalar of this text reads back with ("<<" is a merge key).
std::string plainTag(std::string_view s);

// ---- Key order ----------------------------------------------------------------

// The map key order: numbers by value, then null, then texts with numbers
// inside them compared by value, then other kinds. It is not a strict weak
// ordering, so it may only drive a sort that needs nothing more than Less.
struct keyList {
  std::vector<Value>& keys;
  bool Less(size_t i, size_t j) const;
  // Sorts the keys in place by Less, keeping the order of keys that Less
  // orders neither way.
  void Sort();
};

bool keyLess(const Value& a, const Value& b);
// With the kind ranks given; a key of no number or text kind takes part by
// its rank only.
bool keyLess(const Value& a, int aRank, const Value& b, int bRank);
int kindRank(const Value& v);
bool textKeyLess(std::string_view a, std::string_view b);

// A stable merge sort that asks only less; it stays in bounds whatever less
// answers.
template <typename T, typename Less>
void mergeSort(std::vector<T>& items, Less less) {
  size_t n = items.size();
  if (n < 2) return;
  std::vector<T> tmp(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = less(items[j], items[i]) ? std::move(items[j++]) : std::move(items[i++]);
      while (i < mid) tmp[k++] = std::move(items[i++]);
      while (j < hi) tmp[k++] = std::move(items[j++]);
    }
    items.swap(tmp);
  }
}

void sortKeys(std::vector<Value>& keys);

}  // namespace yamlcore
