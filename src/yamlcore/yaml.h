// The YAML library's public entry points.
#pragma once

#include <string_view>

#include "platform/result.h"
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

}  // namespace yamlcore
