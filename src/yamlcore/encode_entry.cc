// The writing entry points: Marshal and Encoder.
#include <cerrno>
#include <cstring>

#include "yamlcore/encode.h"
#include "yamlcore/error.h"
#include "yamlcore/yaml.h"

namespace yamlcore {

platform::Result<std::string> marshal(const Type* t, const void* in) noexcept {
  encoder e;
  platform::Status st = handleErr([&]() -> platform::Status {
    e.marshalDoc("", t, in);
    e.finish();
    return platform::Status::Ok();
  });
  if (!st.ok()) return st.error();
  std::string out = std::move(e.out);
  e.destroy();
  return out;
}

Encoder::Encoder(Writer& w) : e_(std::make_unique<encoder>(&w)) {}
Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

Encoder NewEncoder(Writer& w) { return Encoder(w); }

void Encoder::SetIndent(int spaces) { e_->indent = spaces; }

platform::Status Encoder::encode(const Type* t, const void* v) noexcept {
  if (failed_) return *failed_;
  platform::Status st = handleErr([&]() -> platform::Status {
    e_->marshalDoc("", t, v);
    return platform::Status::Ok();
  });
  if (!st.ok()) failed_ = st.error();
  return st;
}

platform::Status Encoder::Close() noexcept {
  if (failed_) return *failed_;
  platform::Status st = handleErr([&]() -> platform::Status {
    e_->finish();
    return platform::Status::Ok();
  });
  if (!st.ok()) failed_ = st.error();
  return st;
}

platform::Status StreamWriter::Write(std::string_view bytes) {
  errno = 0;
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out_) {
    int err = errno;
    return platform::Status::Fail(err ? std::strerror(err) : "stream write failed");
  }
  return platform::Status::Ok();
}

}  // namespace yamlcore
