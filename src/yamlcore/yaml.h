// The YAML library's public entry points.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "yamlcore/emitter.h"
#include "yamlcore/error.h"
#include "yamlcore/fields.h"
#include "yamlcore/node.h"
#include "yamlcore/value.h"

namespace yamlcore {

// Decodes the first document of the text into the target. An empty text, or
// one without a document, leaves the target as it was.
platform::Status unmarshal(std::string_view in, const Type* t, void* out, bool strict) noexcept;

template <typename T>
platform::Status Unmarshal(std::string_view in, T* out) {
  return unmarshal(in, TypeOf<T>(), out, false);
}

platform::Status decodeNode(const Node& n, const Type* t, void* out) noexcept;

template <typename T>
platform::Status Node::Decode(T* v) const {
  return decodeNode(*this, TypeOf<T>(), v);
}

// ---- Writing ------------------------------------------------------------------

struct encoder;

platform::Result<std::string> marshal(const Type* t, const void* in) noexcept;

// The YAML text of one document holding the value, at indentation 4. A Node
// is written with its own styles, tags and comments.
template <typename T>
platform::Result<std::string> Marshal(const T& in) {
  return marshal(TypeOf<T>(), &in);
}
inline platform::Result<std::string> Marshal(const char* in) { return Marshal(std::string(in)); }
inline platform::Result<std::string> Marshal(std::string_view in) { return Marshal(std::string(in)); }

// A writer of a stream of YAML documents to a byte sink, one per Encode.
class Encoder {
 public:
  explicit Encoder(Writer& w);
  ~Encoder();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;

  // Spaces per level; taken when the first document starts (default 4).
  void SetIndent(int spaces);
  template <typename T>
  platform::Status Encode(const T& v) {
    return encode(TypeOf<T>(), &v);
  }
  platform::Status Encode(const char* v) { return Encode(std::string(v)); }
  platform::Status Encode(std::string_view v) { return Encode(std::string(v)); }
  // Ends the stream and flushes; no "..." line is written.
  platform::Status Close() noexcept;

 private:
  platform::Status encode(const Type* t, const void* v) noexcept;
  std::unique_ptr<encoder> e_;
  std::optional<platform::Error> failed_;  // an encoder is not used after a failure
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

}  // namespace yamlcore
