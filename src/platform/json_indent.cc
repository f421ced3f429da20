#include "platform/json_indent.h"

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// A validating scanner that writes the indented form as it goes.
class Indenter {
 public:
  explicit Indenter(std::string_view in) : in_(in) {}

  Result<std::string> Run() {
    skipSpace();
    if (pos_ >= in_.size()) return Result<std::string>::Fail("unexpected end of JSON input");
    if (!value(0)) return Result<std::string>::Fail(error_);
    skipSpace();
    if (pos_ < in_.size()) {
      return Result<std::string>::Fail("invalid character " + quoteChar(in_[pos_]) +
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

Result<std::string> IndentJson(std::string_view text) { return Indenter(text).Run(); }

}  // namespace platform
