// The encoder: turns values and node trees into the emitter's events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "yamlcore/emitter.h"
#include "yamlcore/value.h"

namespace yamlcore {

struct encoder {
  yaml_emitter_t emitter;
  yaml_event_t event;
  std::string out;
  bool flow = false;
  int64_t indent = 0;  // 0: not set, 4 at stream start
  bool doneInit = false;

  // Writes into `out`.
  encoder();
  // Writes to the sink, which must outlive the encoder.
  explicit encoder(Writer* w);

  void init();
  void marshalDoc(std::string_view tag, const Value& in);
  void finish();
  void destroy();
  void emit();
  void must(bool ok);

  void marshal(std::string_view tag, const Value& in);
  void nilv();
  void emitScalar(std::string_view value, std::string_view anchor, std::string_view tag, yaml_scalar_style_t style,
                  std::string_view head, std::string_view line, std::string_view foot, std::string_view tail);
  void mappingStart(std::string_view tag);
  void mappingEnd();
  void sequenceStart(std::string_view tag);
  void sequenceEnd();
  void mapv(std::string_view tag, const Value& in);
  void slicev(std::string_view tag, const List& in);
  void stringv(std::string_view tag, std::string_view s);
  void boolv(std::string_view tag, bool b);
  void intv(std::string_view tag, int64_t i);
  void uintv(std::string_view tag, uint64_t u);
  void floatv(std::string_view tag, double f, int bits);
  void timev(std::string_view tag, const Time& t);
};

// ---- Scalar texts -----------------------------------------------------------

// Shortest text that reads back as the same float of `bits` (32 or 64) bits.
std::string formatFloat(double f, int bits);
// RFC 3339 with up to nine fraction digits, "Z" for a zero offset.
std::string formatTime(const Time& t);

bool isBase60Float(std::string_view s);
bool isDate(std::string_view s);
bool validUTF8(std::string_view s);

// The tag a plain scalar of this text reads back with ("<<" is a merge key).
std::string plainTag(std::string_view s);

// ---- Key order ----------------------------------------------------------------

// The map key order: numbers by value, then null, then texts with numbers
// inside them compared by value, then other kinds. It is not a strict weak
// ordering, so it may only drive a sort that needs nothing more than Less.
struct keyList {
  std::vector<Value>& keys;
  size_t Len() const { return keys.size(); }
  void Swap(size_t i, size_t j) { std::swap(keys[i], keys[j]); }
  bool Less(size_t i, size_t j) const;
};

bool keyLess(const Value& a, const Value& b);
bool textKeyLess(std::string_view a, std::string_view b);

// A stable merge sort that asks only keyLess; it stays in bounds whatever
// keyLess answers.
void sortKeys(std::vector<Value>& keys);

}  // namespace yamlcore

// ---- Writing entry points -------------------------------------------------------

#include <memory>
#include <ostream>

#include "platform/result.h"

namespace yamlcore {

// A writer of a stream of YAML documents, one per Encode, to a byte sink.
class Encoder {
 public:
  explicit Encoder(Writer& w);
  ~Encoder();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;

  // Spaces per level; taken when the first document starts (default 4).
  void SetIndent(int spaces);
  platform::Status Encode(const Value& v);
  // Ends the stream and flushes; no "..." line is written.
  platform::Status Close();

 private:
  std::unique_ptr<encoder> e_;
  std::optional<platform::Error> failed_;
};

Encoder NewEncoder(Writer& w);

// A Writer over a standard stream.
class StreamWriter : public Writer {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  platform::Status Write(std::string_view bytes) override;

 private:
  std::ostream& out_;
};

// The YAML text of one document holding the value (indentation 4).
platform::Result<std::string> Marshal(const Value& in);

}  // namespace yamlcore
