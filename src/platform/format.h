// Go-style formatting for the program's messages.
//
// Verbs: %s %v %d %q %x %X %t %f %g %e %T %%, with the flags '-', '+', ' ',
// '0', a width and a precision. The format is always a literal of the
// program; runtime text goes in as an argument, never as the format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

// The kind of a formatted value, named by %T with the fixed table below.
enum class Kind {
  Nil,
  String,
  Bool,
  Int,
  Int64,
  Uint64,
  Float64,
  Map,        // map with string keys
  MapAny,     // map with keys of any kind
  List,
  Time,
  Bytes,
  Error,
};

// The %T text of a kind: "string", "int", "map[string]interface {}", ...
std::string_view KindName(Kind kind);

// One argument of a format call.
class Arg {
 public:
  Arg() : kind_(Kind::Nil) {}
  Arg(std::nullptr_t) : kind_(Kind::Nil) {}
  Arg(const char* s) : kind_(s ? Kind::String : Kind::Nil), text_(s ? s : "") {}
  Arg(std::string_view s) : kind_(Kind::String), text_(s) {}
  Arg(const std::string& s) : kind_(Kind::String), text_(s) {}
  Arg(bool b) : kind_(Kind::Bool), int_(b) {}
  Arg(char c) : kind_(Kind::Int), int_(c) {}
  Arg(double d) : kind_(Kind::Float64), float_(d) {}
  Arg(float d) : kind_(Kind::Float64), float_(d) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             !std::is_same_v<T, char>, int> = 0>
  Arg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = sizeof(T) >= 8 ? Kind::Int64 : Kind::Int;
      if constexpr (std::is_same_v<T, int>) kind_ = Kind::Int;
      int_ = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::Uint64;
      uint_ = static_cast<uint64_t>(v);
      unsigned_ = true;
    }
  }

  // A value of another kind whose %v and %s text is already rendered
  // (maps, lists, times, errors).
  static Arg Rendered(Kind kind, std::string text) {
    Arg a;
    a.kind_ = kind;
    a.text_ = std::move(text);
    a.rendered_ = true;
    return a;
  }
  // An error value: %s and %v print its text.
  static Arg ErrorText(std::string text) { return Rendered(Kind::Error, std::move(text)); }

  Kind kind() const { return kind_; }

 private:
  friend class Formatter;
  Kind kind_ = Kind::Nil;
  std::string text_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  bool unsigned_ = false;
  bool rendered_ = false;
};

// Formats with a list of arguments; missing or extra arguments are marked in
// the output as Go marks them ("%!d(MISSING)", "%!(EXTRA string=x)").
std::string FormatArgs(std::string_view format, const std::vector<Arg>& args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return FormatArgs(format, std::vector<Arg>{Arg(args)...});
}

// Go's strconv.Quote: double-quoted with Go escapes; invalid UTF-8 as \x...
std::string Quote(std::string_view s);

// Shortest text that reads back as the same double, as Go's %v prints it.
std::string FormatFloat(double d, char fmt = 'g', int prec = -1);

}  // namespace platform
