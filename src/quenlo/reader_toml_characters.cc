// The TOML reader (toml++ 3.3) asks whether a character is white space
// wherever white space may stand, and for most characters of U+00A1-U+0499,
// U+2C5E-U+3057 and U+FB26-U+FEFE its answer is undefined behaviour. Such
// characters are refused before it runs wherever it would ask: outside
// strings and comments, and in multi-line basic strings after a backslash
// and the white space the backslash skips.
#include <cstdint>
#include <vector>

#include "platform/format.h"

#include "quenlo/readers.h"

namespace quenlo {

namespace {

// The characters the reader's white-space table has no answer for.
bool unanswered(char32_t c) {
  if (c <= 0xA0 || c >= 0xFEFF || c == 0x3000) return false;
  uint32_t block = (c - 0xA0) / 0x3FA;
  return block == 0 || block == 11 || block == 63;
}

// The non-ASCII characters the reader takes as horizontal white space.
bool wideSpace(char32_t c) {
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x3000 ||
         c == 0xFEFF;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
  }

  std::optional<std::string> Run() {
    while (!error_ && i_ < s_.size()) {
      if (dead_) {
        step();
        continue;
      }
      char c = s_[i_];
      if (c == '"' || c == '\'') {
        if (mode_ == Mode::Key) {
          string();
          continue;
        }
        if (mode_ == Mode::Value) {
          string();
          mode_ = Mode::After;
          continue;
        }
        if (mode_ == Mode::After) {
          dead_ = true;
          continue;
        }
      }
      if (c == '#') {
        if (mode_ == Mode::Bare) mode_ = Mode::After;
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        continue;
      }
      outside(c);
    }
    return error_;
  }

 private:
  enum class Mode { Key, Value, Bare, After };
  enum class Nest { Array, Table };

  // One character outside strings and comments; checked, then it moves the
  // state on. Input the reader refuses may leave the state anywhere: the
  // reader stops there.
  void outside(char c) {
    size_t at = i_;
    step();
    if (error_) return;
    bool space = c == ' ' || c == '\t' || c == '\r';
    bool inArray = !nest_.empty() && nest_.back() == Nest::Array;
    bool inTable = !nest_.empty() && nest_.back() == Nest::Table;
    switch (mode_) {
      case Mode::Key:
        if (c == '=') {
          if (header_) dead_ = true;
          mode_ = Mode::Value;
        } else if (c == '[') {
          if (!nest_.empty() || header_ || !lineStart(at)) dead_ = true;
          header_ = true;
          if (i_ < s_.size() && s_[i_] == '[') ++i_;
        } else if (c == ']' && header_) {
          header_ = false;
          mode_ = Mode::After;
          if (i_ < s_.size() && s_[i_] == ']') ++i_;
        } else if (c == '}' && inTable) {
          nest_.pop_back();
          mode_ = Mode::After;
        } else if (c == ',' || (c == '\n' && !nest_.empty())) {
          dead_ = true;
        }
        break;
      case Mode::Value:
        if (space || (c == '\n' && inArray)) break;
        if (c == '[') nest_.push_back(Nest::Array);
        else if (c == '{') {
          nest_.push_back(Nest::Table);
          mode_ = Mode::Key;
        } else if (c == ']' && inArray) {
          nest_.pop_back();
          mode_ = Mode::After;
        } else if (c == '\n' || c == ',' || c == '}' || c == ']') {
          dead_ = true;
        } else {
          mode_ = Mode::Bare;
        }
        break;
      case Mode::Bare:
        // A bare value (number, date, boolean) runs to a value terminator;
        // quotes and brackets inside it are part of it.
        if (space || c == '\n' || c == ',' || c == ']' || c == '}') {
          mode_ = Mode::After;
          after(c);
        }
        break;
      case Mode::After:
        after(c);
        break;
    }
  }

  void after(char c) {
    bool inArray = !nest_.empty() && nest_.back() == Nest::Array;
    bool inTable = !nest_.empty() && nest_.back() == Nest::Table;
    if (c == ' ' || c == '\t' || c == '\r') return;
    if (c == '\n') {
      if (nest_.empty()) mode_ = Mode::Key;
      else if (inTable) dead_ = true;
    } else if (c == ',' && !nest_.empty()) {
      mode_ = inArray ? Mode::Value : Mode::Key;
    } else if ((c == ']' && inArray) || (c == '}' && inTable)) {
      nest_.pop_back();
    } else if (c == ',' || c == ']' || c == '}') {
      dead_ = true;
    } else {
      // The rest of a date-time after its space, or text the reader refuses.
      mode_ = Mode::Bare;
    }
  }

  bool lineStart(size_t at) const {
    while (at > 0 && (s_[at - 1] == ' ' || s_[at - 1] == '\t')) --at;
    return at == 0 || s_[at - 1] == '\n' || (at == 3 && s_.substr(0, 3) == "\xEF\xBB\xBF");
  }

  // The character at i_ and its length; a malformed sequence reads as one
  // byte, which the reader refuses in any case.
  char32_t peek(size_t& len) const {
    unsigned char b = static_cast<unsigned char>(s_[i_]);
    len = 1;
    if (b < 0x80) return b;
    size_t n = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i_ + n > s_.size()) return 0xFFFD;
    char32_t c = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s_[i_ + k]);
      if ((cc & 0xC0) != 0x80) return 0xFFFD;
      c = (c << 6) | (cc & 0x3F);
    }
    len = n;
    return c;
  }

  // Moves past one character outside strings, refusing an unanswered one.
  void step() {
    size_t len;
    char32_t c = peek(len);
    if (unanswered(c)) {
      error_ = platform::Sprintf("toml: line %d: character U+%04X not allowed here", line_, static_cast<uint32_t>(c));
      return;
    }
    if (c == '\n') ++line_;
    i_ += len;
  }

  void skipChar() {
    size_t len;
    if (peek(len) == '\n') ++line_;
    i_ += len;
  }

  // The quotes at i_, counted up to most: a string's delimiters need no more
  // than five, and counting a whole run of quotes at each of them would take
  // time growing with the square of its length.
  size_t run(char q, size_t most) const {
    size_t n = 0;
    while (n < most && i_ + n < s_.size() && s_[i_ + n] == q) ++n;
    return n;
  }

  // A string from its opening quote to past its closing one.
  void string() {
    char q = s_[i_];
    bool basic = q == '"';
    bool multi = run(q, 3) == 3;
    i_ += multi ? 3 : 1;
    while (!error_ && i_ < s_.size()) {
      char c = s_[i_];
      if (c == q) {
        size_t n = run(q, 5);
        if (!multi) {
          ++i_;
          return;
        }
        if (n >= 3) {
          i_ += n < 5 ? n : 5;
          return;
        }
        i_ += n;
      } else if (c == '\n' && !multi) {
        dead_ = true;  // unterminated
        return;
      } else if (c == '\\' && basic) {
        ++i_;
        if (multi) escapeInMulti();
        else if (i_ < s_.size() && s_[i_] != '\n') skipChar();
      } else {
        skipChar();
      }
    }
  }

  // After a backslash in a multi-line basic string the reader skips white
  // space and line ends, asking of each character whether it is white space.
  void escapeInMulti() {
    size_t start = i_;
    while (i_ < s_.size()) {
      size_t len;
      char32_t c = peek(len);
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && !wideSpace(c)) break;
      if (c == '\n') ++line_;
      i_ += len;
    }
    if (i_ >= s_.size()) return;
    size_t len;
    char32_t c = peek(len);
    if (unanswered(c)) {
      error_ = platform::Sprintf("toml: line %d: character U+%04X not allowed here", line_, static_cast<uint32_t>(c));
      return;
    }
    if (i_ == start) i_ += len;  // the escaped character itself
  }

  std::string_view s_;
  size_t i_ = 0;
  int line_ = 1;
  Mode mode_ = Mode::Key;
  std::vector<Nest> nest_;
  bool header_ = false;
  // Past text the reader refuses: from here on every character is checked.
  bool dead_ = false;
  std::optional<std::string> error_;
};

}  // namespace

std::optional<std::string> TOMLCharacterError(std::string_view text) { return Scanner(text).Run(); }

}  // namespace quenlo
