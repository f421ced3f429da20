#include "corbelixApi/codec.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace corbelixApi {

namespace codec {

namespace {

std::string kindOf(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "number";
    case Json::value_t::number_float: return "number " + j.dump();
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "null";
  }
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool fail(const Json& j, std::string_view type, Context& c) {
  if (c.field.empty()) {
    c.error = "json: cannot unmarshal " + kindOf(j) + " into value of type " + std::string(type);
  } else {
    c.error = "json: cannot unmarshal " + kindOf(j) + " into field " + c.record + "." + c.field + " of type " +
              std::string(type);
  }
  return false;
}

bool decodeValue(const Json& j, std::string& out, Context& c) {
  if (j.is_null()) return true;
  if (!j.is_string()) return fail(j, "string", c);
  out = j.get_ref<const std::string&>();
  return true;
}

bool decodeValue(const Json& j, int64_t& out, Context& c) {
  if (j.is_null()) return true;
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
    return true;
  }
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(u);
      return true;
    }
  }
  return fail(j, "int64", c);
}

bool decodeValue(const Json& j, bool& out, Context& c) {
  if (j.is_null()) return true;
  if (!j.is_boolean()) return fail(j, "bool", c);
  out = j.get<bool>();
  return true;
}

bool decodeValue(const Json& j, double& out, Context& c) {
  if (j.is_null()) return true;
  if (!j.is_number()) return fail(j, "float64", c);
  out = j.get<double>();
  return true;
}

bool decodeValue(const Json& j, Json& out, Context&) {
  out = j;
  return true;
}

bool Fields::decode(const Json& j, Context& c) const {
  if (j.is_null()) return true;
  if (!j.is_object()) return fail(j, record_[0] ? record_ : c.record, c);
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    const Field* match = nullptr;
    for (const Field& f : fields_) {
      if (key == f.name) {
        match = &f;
        break;
      }
    }
    if (!match) {
      for (const Field& f : fields_) {
        if (equalFold(key, f.name)) {
          match = &f;
          break;
        }
      }
    }
    if (!match) continue;
    Context inner{record_[0] ? record_ : c.record, match->name, {}};
    if (!match->decode(it.value(), inner)) {
      c.error = std::move(inner.error);
      return false;
    }
  }
  return true;
}

platform::Result<Json> parse(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && std::strchr(" \t\r\n", body[i])) ++i;
  if (i == body.size()) return platform::Result<Json>::Fail("unexpected end of JSON input");
  try {
    return Json::parse(body.begin(), body.end());
  } catch (const Json::exception& e) {
    std::string what = e.what();
    size_t close = what.find("] ");
    if (what.rfind("[json.exception", 0) == 0 && close != std::string::npos) what = what.substr(close + 2);
    return platform::Result<Json>::Fail(what);
  }
}

}  // namespace codec

std::string Encode(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Encode(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

namespace {

// A validating scanner that writes the indented form as it goes.
class Indenter {
 public:
  explicit Indenter(std::string_view in) : in_(in) {}

  platform::Result<std::string> Run() {
    skipSpace();
    if (pos_ >= in_.size()) return platform::Result<std::string>::Fail("unexpected end of JSON input");
    if (!value(0)) return platform::Result<std::string>::Fail(error_);
    skipSpace();
    if (pos_ < in_.size()) {
      return platform::Result<std::string>::Fail("invalid character " + quoteChar(in_[pos_]) +
                                                 " after top-level value");
    }
    return out_;
  }

 private:
  static constexpr int kMaxDepth = 10000;

  static std::string quoteChar(char ch) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (u == '\'') return "'\\''";
    if (u == '"') return "'\"'";
    if (u < 0x20 || u >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "'\\x%02x'", u);
      return buf;
    }
    return std::string("'") + ch + "'";
  }

  bool failAt(const char* context) {
    if (pos_ >= in_.size()) {
      error_ = "unexpected end of JSON input";
    } else {
      error_ = "invalid character " + quoteChar(in_[pos_]) + " " + context;
    }
    return false;
  }

  void skipSpace() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\r' || in_[pos_] == '\n')) {
      ++pos_;
    }
  }

  void newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  bool value(int depth) {
    if (depth > kMaxDepth) {
      error_ = "exceeded max depth";
      return false;
    }
    if (pos_ >= in_.size()) return failAt("");
    char ch = in_[pos_];
    switch (ch) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default:
        if (ch == '-' || (ch >= '0' && ch <= '9')) return number();
        return failAt("looking for beginning of value");
    }
  }

  bool object(int depth) {
    out_ += '{';
    ++pos_;
    skipSpace();
    if (pos_ < in_.size() && in_[pos_] == '}') {
      out_ += '}';
      ++pos_;
      return true;
    }
    for (;;) {
      newline(depth + 1);
      skipSpace();
      if (pos_ >= in_.size() || in_[pos_] != '"') return failAt("looking for beginning of object key string");
      if (!string()) return false;
      skipSpace();
      if (pos_ >= in_.size() || in_[pos_] != ':') return failAt("after object key");
      ++pos_;
      out_ += ": ";
      skipSpace();
      if (!value(depth + 1)) return false;
      skipSpace();
      if (pos_ < in_.size() && in_[pos_] == ',') {
        out_ += ',';
        ++pos_;
        skipSpace();
        continue;
      }
      if (pos_ < in_.size() && in_[pos_] == '}') {
        newline(depth);
        out_ += '}';
        ++pos_;
        return true;
      }
      return failAt("after object key:value pair");
    }
  }

  bool array(int depth) {
    out_ += '[';
    ++pos_;
    skipSpace();
    if (pos_ < in_.size() && in_[pos_] == ']') {
      out_ += ']';
      ++pos_;
      return true;
    }
    for (;;) {
      newline(depth + 1);
      skipSpace();
      if (!value(depth + 1)) return false;
      skipSpace();
      if (pos_ < in_.size() && in_[pos_] == ',') {
        out_ += ',';
        ++pos_;
        skipSpace();
        continue;
      }
      if (pos_ < in_.size() && in_[pos_] == ']') {
        newline(depth);
        out_ += ']';
        ++pos_;
        return true;
      }
      return failAt("after array element");
    }
  }

  static bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  bool string() {
    size_t start = pos_++;
    while (pos_ < in_.size()) {
      unsigned char ch = static_cast<unsigned char>(in_[pos_]);
      if (ch == '"') {
        ++pos_;
        out_.append(in_.substr(start, pos_ - start));
        return true;
      }
      if (ch < 0x20) return failAt("in string literal");
      if (ch == '\\') {
        ++pos_;
        if (pos_ >= in_.size()) return failAt("");
        char e = in_[pos_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (pos_ + k >= in_.size()) {
              pos_ += k;
              return failAt("");
            }
            if (!isHex(in_[pos_ + k])) {
              pos_ += k;
              return failAt("in \\u hexadecimal character escape");
            }
          }
          pos_ += 5;
          continue;
        }
        if (!std::strchr("\"\\/bfnrt", e) || e == 0) return failAt("in string escape code");
      }
      ++pos_;
    }
    return failAt("");
  }

  bool digits() {
    size_t start = pos_;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number() {
    size_t start = pos_;
    if (in_[pos_] == '-') ++pos_;
    if (pos_ >= in_.size()) return failAt("");
    if (in_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return failAt("in numeric literal");
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (!digits()) return failAt("after decimal point in numeric literal");
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digits()) return failAt("in exponent of numeric literal");
    }
    out_.append(in_.substr(start, pos_ - start));
    return true;
  }

  bool literal(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k) {
      if (pos_ >= in_.size() || in_[pos_] != word[k]) return failAt("in literal");
      ++pos_;
    }
    out_.append(word);
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  std::string error_;
};

}  // namespace

platform::Result<std::string> IndentJson(std::string_view text) { return Indenter(text).Run(); }

}  // namespace corbelixApi
