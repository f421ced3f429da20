// HCL settings files (version 1): parsed into items, then decoded the way
// HCL 1 decodes into generic maps: blocks and nested objects become lists
// of maps, objects at the top or directly in a list stay maps.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "platform/format.h"
#include "platform/utf8.h"
#include "quenlo/internal.h"
#include "quenlo/readers.h"

namespace quenlo {

namespace {

// Depth is 0 at the top of the document. The limit keeps deeply nested input from using up the
// stack in the parser's recursion.
constexpr int kMaxDepth = kMaxNesting;

// Thrown by lexer::fail and caught in parseHCL, so the recursive parser needs no error returns.
struct hclError {
  std::string message;
};

// Heredoc is kept apart from String because a quoted string can be a key and a heredoc cannot;
// Number and Float are apart because value() converts them differently.
enum class Tok { Eof, Ident, String, Heredoc, Number, Float, Bool, LBrace, RBrace, LBrack, RBrack, Assign, Comma };

struct token {
  Tok type = Tok::Eof;
  std::string text;  // identifiers and number text; unquoted strings
  int line = 1, col = 1;
};

const char* tokName(Tok t) {
  switch (t) {
    case Tok::Eof: return "EOF";
    case Tok::Ident: return "IDENT";
    case Tok::String: return "STRING";
    case Tok::Heredoc: return "HEREDOC";
    case Tok::Number: return "NUMBER";
    case Tok::Float: return "FLOAT";
    case Tok::Bool: return "BOOL";
    case Tok::LBrace: return "LBRACE";
    case Tok::RBrace: return "RBRACE";
    case Tok::LBrack: return "LBRACK";
    case Tok::RBrack: return "RBRACK";
    case Tok::Assign: return "ASSIGN";
    case Tok::Comma: return "COMMA";
  }
  return "?";
}

class lexer {
 public:
  explicit lexer(std::string_view s) : s_(s) {}

  // Notes the position after skipping white space and comments, then picks the token by its first
  // byte. At the end it returns Eof, however often it is called.
  token next() {
    skipSpaceAndComments();
    token t;
    t.line = line_;
    t.col = col_;
    if (pos_ >= s_.size()) return t;
    char c = s_[pos_];
    switch (c) {
      case '{': advance(); t.type = Tok::LBrace; return t;
      case '}': advance(); t.type = Tok::RBrace; return t;
      case '[': advance(); t.type = Tok::LBrack; return t;
      case ']': advance(); t.type = Tok::RBrack; return t;
      case '=': advance(); t.type = Tok::Assign; return t;
      case ',': advance(); t.type = Tok::Comma; return t;
      case '"': t.type = Tok::String; t.text = quoted(t); return t;
      case '<': t.type = Tok::Heredoc; t.text = heredoc(t); return t;
      default: break;
    }
    // A sign starts a number only when a digit follows; a lone - or + falls through to the illegal
    // char error.
    if (isDigit(c) || ((c == '-' || c == '+') && pos_ + 1 < s_.size() && isDigit(s_[pos_ + 1]))) return number(t);
    if (isLetter(c)) {
      while (pos_ < s_.size() && (isLetter(s_[pos_]) || isDigit(s_[pos_]) || s_[pos_] == '-' || s_[pos_] == '.'))
        t.text += advance();
      t.type = t.text == "true" || t.text == "false" ? Tok::Bool : Tok::Ident;
      return t;
    }
    fail(t, platform::Sprintf("illegal char %q", std::string(1, c)));
    return t;
  }

  // Reports the token passed in, not the current position, so an unterminated string or comment is
  // blamed on where it began.
  [[noreturn]] void fail(const token& at, const std::string& msg) const {
    throw hclError{platform::Sprintf("At %d:%d: %s", at.line, at.col, msg)};
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  // Bytes from 0x80 up count as letters, so names in UTF-8 pass whole without being decoded.
  static bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  }

  // pos_ moves nowhere else, which keeps line_ and col_ in step with it. The caller must have
  // checked that a byte is left. Columns count bytes, not characters.
  char advance() {
    char c = s_[pos_++];
    if (c == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    return c;
  }

  void skipSpaceAndComments() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        advance();
      } else if (c == '#' || (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/')) {
        while (pos_ < s_.size() && s_[pos_] != '\n') advance();
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
        token at{Tok::Eof, "", line_, col_};
        advance();
        advance();
        while (true) {
          if (pos_ + 1 >= s_.size()) fail(at, "comment not terminated");
          if (s_[pos_] == '*' && s_[pos_ + 1] == '/') {
            advance();
            advance();
            break;
          }
          advance();
        }
      } else {
        return;
      }
    }
  }

  // next() has made sure of a digit, after the sign if there is one. The text is converted later,
  // in parser::value: 0x1F is a Number, 1. and 1e3 are Floats.
  token number(token t) {
    if (s_[pos_] == '-' || s_[pos_] == '+') t.text += advance();
    bool isFloat = false;
    if (s_[pos_] == '0' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == 'x' || s_[pos_ + 1] == 'X')) {
      t.text += advance();
      t.text += advance();
      while (pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) t.text += advance();
    } else {
      while (pos_ < s_.size() && isDigit(s_[pos_])) t.text += advance();
      if (pos_ < s_.size() && s_[pos_] == '.') {
        isFloat = true;
        t.text += advance();
        while (pos_ < s_.size() && isDigit(s_[pos_])) t.text += advance();
      }
      if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        isFloat = true;
        t.text += advance();
        if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+')) t.text += advance();
        while (pos_ < s_.size() && isDigit(s_[pos_])) t.text += advance();
      }
    }
    t.type = isFloat ? Tok::Float : Tok::Number;
    return t;
  }

  // A double-quoted string; ${...} interpolations are kept as written.
  std::string quoted(const token& at) {
    advance();
    std::string out;
    // Open braces within an interpolation. Above 0, quotes, newlines and backslashes are copied
    // untouched: in "a${f("x")}b" the count is 1 from ${ to }, so the inner quotes do not end the
    // string.
    int braces = 0;
    while (true) {
      if (pos_ >= s_.size()) fail(at, "literal not terminated");
      char c = s_[pos_];
      if (c == '\n' && braces == 0) fail(at, "literal not terminated");
      if (braces == 0 && c == '"') {
        advance();
        return out;
      }
      if (c == '$' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '{') {
        out += advance();
        out += advance();
        ++braces;
        continue;
      }
      if (braces > 0) {
        if (c == '{') ++braces;
        if (c == '}') --braces;
        out += advance();
        continue;
      }
      if (c == '\\') {
        advance();
        if (pos_ >= s_.size()) fail(at, "literal not terminated");
        char e = advance();
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'a': out += '\a'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'v': out += '\v'; break;
          case '\\': out += '\\'; break;
          case '"': out += '"'; break;
          case 'u':
          case 'U': {
            int n = e == 'u' ? 4 : 8;
            uint32_t cp = 0;
            for (int i = 0; i < n; ++i) {
              if (pos_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[pos_])))
                fail(at, "invalid unicode escape");
              char h = advance();
              cp = cp * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            if (cp > 0x10FFFF) fail(at, "invalid unicode escape");
            platform::AppendUtf8(out, cp);
            break;
          }
          default: fail(at, "unknown escape sequence");
        }
        continue;
      }
      out += advance();
    }
  }

  // <<EOF ... EOF, and <<-EOF, whose lines lose their common indentation.
  std::string heredoc(const token& at) {
    if (s_.substr(pos_, 2) != "<<") fail(at, "illegal char \"<\"");
    advance();
    advance();
    bool indented = false;
    if (pos_ < s_.size() && s_[pos_] == '-') {
      indented = true;
      advance();
    }
    std::string anchor;
    while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') anchor += advance();
    if (anchor.empty()) fail(at, "zero-length heredoc anchor");
    if (pos_ < s_.size() && s_[pos_] == '\r') advance();
    if (pos_ >= s_.size()) fail(at, "heredoc not terminated");
    advance();
    std::vector<std::string> lines;
    while (true) {
      if (pos_ >= s_.size()) fail(at, "heredoc not terminated");
      std::string l;
      while (pos_ < s_.size() && s_[pos_] != '\n') l += advance();
      if (pos_ < s_.size()) advance();
      // With CRLF line ends the closing line would otherwise not match the anchor, and the value
      // would keep its carriage returns.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      std::string trimmed = l;
      if (indented) trimmed.erase(0, trimmed.find_first_not_of(" \t") == std::string::npos ? trimmed.size() : trimmed.find_first_not_of(" \t"));
      if (trimmed == anchor) break;
      lines.push_back(l);
    }
    // npos means no line with text yet. Blank lines are left out, or an empty one would bring the
    // indentation to 0. Lines indented by 4 and 6 give 4, and the second keeps 2.
    size_t indent = std::string::npos;
    if (indented) {
      for (const auto& l : lines) {
        size_t n = l.find_first_not_of(" \t");
        if (n == std::string::npos) continue;
        indent = std::min(indent, n);
      }
    }
    std::string out;
    for (const auto& l : lines) {
      // A blank line can be shorter than the indentation, and substr past the end would throw.
      if (indented && indent != std::string::npos) out += l.size() >= indent ? l.substr(indent) : "";
      else out += l;
      out += '\n';
    }
    return out;
  }

  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1, col_ = 1;
};

struct node;
// One assignment or block: a "b" { } has the keys a and b. objectItem makes sure of at least one
// key, which decodeMap relies on, and of an object as value when there are several.
struct item {
  std::vector<std::string> keys;
  std::shared_ptr<node> val;
};
struct node {
  enum { Literal, List, Object } kind = Literal;
  Value literal;
  std::vector<std::shared_ptr<node>> list;
  std::vector<item> items;
};

// Recursive descent with one token of lookahead. A parse method starts with tok_ on its first
// token and leaves it on the one after; objectList, though, leaves the closing brace to object().
class parser {
 public:
  explicit parser(std::string_view s) : lex_(s) { tok_ = lex_.next(); }

  std::vector<item> document() {
    auto items = objectList(false, 0);
    if (tok_.type != Tok::Eof) unexpected("IDENT | STRING");
    return items;
  }

 private:
  void take() { tok_ = lex_.next(); }
  [[noreturn]] void unexpected(const char* wanted) {
    lex_.fail(tok_, platform::Sprintf("expected: %s got: %s", wanted, tokName(tok_.type)));
  }

  std::vector<item> objectList(bool inBraces, int depth) {
    if (depth > kMaxDepth) lex_.fail(tok_, "document nested too deeply");
    std::vector<item> items;
    while (true) {
      if (tok_.type == Tok::Eof) {
        if (inBraces) unexpected("RBRACE");
        return items;
      }
      if (tok_.type == Tok::RBrace) {
        if (!inBraces) unexpected("IDENT | STRING");
        return items;
      }
      items.push_back(objectItem(depth));
      // Commas are optional, and the lexer drops newlines, so a = 1 b = 2 on one line reads as two
      // items.
      if (tok_.type == Tok::Comma) take();
    }
  }

  // Collects keys until an = or { decides what the item is; a 5 fails because NUMBER follows the
  // key a.
  item objectItem(int depth) {
    item it;
    while (tok_.type == Tok::Ident || tok_.type == Tok::String || tok_.type == Tok::Bool) {
      it.keys.push_back(tok_.text);
      take();
      if (tok_.type == Tok::Assign) {
        if (it.keys.size() > 1) lex_.fail(tok_, platform::Sprintf("nested object expected: LBRACE got: %s", tokName(tok_.type)));
        take();
        it.val = value(depth + 1);
        return it;
      }
      if (tok_.type == Tok::LBrace) {
        it.val = object(depth + 1);
        return it;
      }
    }
    if (it.keys.empty()) unexpected("IDENT | STRING");
    unexpected("ASSIGN | LBRACE");
  }

  std::shared_ptr<node> object(int depth) {
    take();  // {
    auto n = std::make_shared<node>();
    n->kind = node::Object;
    n->items = objectList(true, depth);
    take();  // }
    return n;
  }

  std::shared_ptr<node> value(int depth) {
    if (depth > kMaxDepth) lex_.fail(tok_, "document nested too deeply");
    auto n = std::make_shared<node>();
    switch (tok_.type) {
      case Tok::String:
      case Tok::Heredoc: n->literal = Value(tok_.text); break;
      case Tok::Bool: n->literal = Value(tok_.text == "true"); break;
      case Tok::Number: {
        auto i = parseIntText(tok_.text);
        if (!i) lex_.fail(tok_, platform::Sprintf("invalid number %q", tok_.text));
        n->literal = Value(*i);
        break;
      }
      case Tok::Float: {
        char* end = nullptr;
        double d = std::strtod(tok_.text.c_str(), &end);
        // The whole text must be used: the lexer lets 1e through as a Float, and strtod stops at
        // the e.
        if (!end || *end) lex_.fail(tok_, platform::Sprintf("invalid number %q", tok_.text));
        n->literal = Value(d);
        break;
      }
      // object() consumes its own closing brace, so this case returns instead of reaching the
      // shared take() below, which would swallow the next token.
      case Tok::LBrace: return object(depth);
      case Tok::LBrack: {
        take();
        n->kind = node::List;
        while (tok_.type != Tok::RBrack) {
          if (tok_.type == Tok::Eof) unexpected("RBRACK");
          n->list.push_back(value(depth + 1));
          // The loop tests for ] again after a comma, so [1, 2,] is accepted; [1 2] is not.
          if (tok_.type == Tok::Comma) {
            take();
          } else if (tok_.type != Tok::RBrack) {
            unexpected("COMMA | RBRACK");
          }
        }
        break;
      }
      default: unexpected("STRING | NUMBER | FLOAT | BOOL | LBRACE | LBRACK");
    }
    take();
    return n;
  }

  lexer lex_;
  token tok_;
};

Value decodeMap(const std::vector<item>& items);

// An object becomes a list of one map unless rootOrInList is set: both a { b = 1 } and a = [{ b =
// 1 }] give a the list [{b: 1}].
Value decodeValue(const node& n, bool rootOrInList) {
  switch (n.kind) {
    case node::Literal: return n.literal;
    case node::List: {
      Value::List l;
      for (const auto& e : n.list) l.push_back(decodeValue(*e, true));
      return Value(std::move(l));
    }
    case node::Object: {
      Value m = decodeMap(n.items);
      if (rootOrInList) return m;
      return Value(Value::List{std::move(m)});
    }
  }
  return Value();
}

Value decodeMap(const std::vector<item>& items) {
  Value::Map out;
  // Keys whose labelled items are already gathered: the first such item collects the whole group,
  // and later ones must not build it again.
  std::vector<std::string> done;
  for (const auto& it : items) {
    const std::string& key = it.keys[0];
    if (std::find(done.begin(), done.end(), key) != done.end()) continue;
    if (it.keys.size() > 1) {
      // Every labelled item under this key: one single-entry map each.
      done.push_back(key);
      Value::List l;
      for (const auto& other : items) {
        if (other.keys.size() < 2 || other.keys[0] != key) continue;
        // Each level of recursion uses up one key and shares the value node: s "x" { p = 1 } and s
        // "y" { p = 2 } give s the list [{x: [{p: 1}]}, {y: [{p: 2}]}].
        item stripped{std::vector<std::string>(other.keys.begin() + 1, other.keys.end()), other.val};
        l.push_back(decodeMap({stripped}));
      }
      out[key] = Value(std::move(l));
      continue;
    }
    out[key] = decodeValue(*it.val, false);
  }
  return Value(std::move(out));
}

}  // namespace

// Decoding starts once the whole text has parsed, so a syntax error yields no partial map.
platform::Result<Value::Map> parseHCL(std::string_view text) {
  try {
    parser p(text);
    auto items = p.document();
    return decodeMap(items).AsMap();
  } catch (const hclError& e) {
    return platform::Result<Value::Map>::Fail(e.message);
  }
}

}  // namespace quenlo
