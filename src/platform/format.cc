#include "platform/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/utf8.h"

namespace platform {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Nil: return "<nil>";
    case Kind::String: return "string";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Int64: return "int64";
    case Kind::Uint64: return "uint64";
    case Kind::Float64: return "float64";
    case Kind::Map: return "map[string]interface {}";
    case Kind::MapAny: return "map[interface {}]interface {}";
    case Kind::List: return "[]interface {}";
    case Kind::Time: return "time.Time";
    case Kind::Bytes: return "[]uint8";
    case Kind::Error: return "*errors.errorString";
  }
  return "?";
}

namespace {

// Decimal digits and the decimal point position of a double, shortest or to
// a number of significant digits.
struct Digits {
  std::string d;  // significant digits, no leading zeros ("" for zero)
  int dp = 0;     // the value is 0.d * 10^dp
  bool neg = false;
};

Digits toDigits(double v, int significant) {
  Digits out;
  out.neg = std::signbit(v);
  v = std::fabs(v);
  char buf[64];
  std::to_chars_result r;
  if (significant < 0)
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  else
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific,
                      significant > 0 ? significant - 1 : 0);
  std::string s(buf, r.ptr);
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  int exp = std::stoi(s.substr(e + 1));
  for (char c : mant)
    if (c != '.') out.d += c;
  if (v == 0) {
    out.d = "0";
    out.dp = 1;
  } else {
    out.dp = exp + 1;
  }
  return out;
}

std::string expText(int exp) {
  std::string s = exp < 0 ? "-" : "+";
  int a = exp < 0 ? -exp : exp;
  if (a < 10) s += '0';
  s += std::to_string(a);
  return s;
}

std::string layoutE(const Digits& g, int prec, char e) {
  // prec: digits after the point; -1 keeps all digits
  std::string s;
  s += g.d[0];
  std::string rest = g.d.substr(1);
  if (prec >= 0) {
    while (static_cast<int>(rest.size()) < prec) rest += '0';
    rest = rest.substr(0, prec);
  }
  if (!rest.empty()) s += "." + rest;
  int exp = g.d == "0" ? 0 : g.dp - 1;
  s += e;
  s += expText(exp);
  return s;
}

std::string layoutF(const Digits& g, int prec) {
  std::string s;
  if (g.dp <= 0) {
    s = "0";
  } else {
    for (int i = 0; i < g.dp; ++i) s += i < static_cast<int>(g.d.size()) ? g.d[i] : '0';
  }
  std::string frac;
  for (int i = 0; prec < 0 ? (g.dp + i < static_cast<int>(g.d.size())) : i < prec; ++i) {
    int idx = g.dp + i;
    frac += (idx >= 0 && idx < static_cast<int>(g.d.size())) ? g.d[idx] : '0';
  }
  if (!frac.empty()) s += "." + frac;
  return s;
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";
  std::string sign = std::signbit(v) ? "-" : "";
  if (fmt == 'f') {
    if (prec < 0) {
      Digits g = toDigits(v, -1);
      return sign + layoutF(g, -1);
    }
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", prec, std::fabs(v));
    return sign + buf;
  }
  if (fmt == 'e' || fmt == 'E') {
    Digits g = toDigits(v, prec < 0 ? -1 : prec + 1);
    return sign + layoutE(g, prec, fmt);
  }
  // 'g'
  bool shortest = prec < 0;
  Digits g = toDigits(v, shortest ? -1 : (prec == 0 ? 1 : prec));
  int nd = static_cast<int>(g.d.size());
  int eprec = shortest ? 6 : (prec == 0 ? 1 : prec);
  if (!shortest && eprec > nd && nd >= g.dp) eprec = nd;
  int exp = g.dp - 1;
  if (g.d == "0") exp = 0;
  if (exp < -4 || exp >= eprec) {
    // strip trailing zeros in %g
    Digits t = g;
    while (t.d.size() > 1 && t.d.back() == '0') t.d.pop_back();
    return sign + layoutE(t, -1, 'e');
  }
  Digits t = g;
  while (t.d.size() > 1 && t.d.back() == '0' && static_cast<int>(t.d.size()) > t.dp) t.d.pop_back();
  return sign + layoutF(t, -1);
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  auto hex = [](unsigned v, int n) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (int k = n - 1; k >= 0; --k) h += digits[(v >> (4 * k)) & 0xF];
    return h;
  };
  while (i < s.size()) {
    unsigned char c = s[i];
    // decode one UTF-8 sequence
    unsigned cp = 0;
    int len = 0;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    bool valid = len > 0 && i + len <= s.size();
    for (int k = 1; valid && k < len; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                  (cp >= 0xD800 && cp <= 0xDFFF)))
      valid = false;
    if (!valid) {
      out += "\\x" + hex(c, 2);
      ++i;
      continue;
    }
    std::string_view raw = s.substr(i, len);
    i += len;
    switch (cp) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F) out += "\\x" + hex(cp, 2);
    else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0xFEFF) out += (cp < 0x10000 ? "\\u" + hex(cp, 4) : "\\U" + hex(cp, 8));
    else out += raw;
  }
  out += "\"";
  return out;
}

class Formatter {
 public:
  struct Spec {
    bool minus = false, plus = false, space = false, zero = false, sharp = false;
    int width = -1, prec = -1;
    char verb = 0;
  };

  static std::string pad(const Spec& sp, std::string body, bool numeric) {
    if (sp.width < 0) return body;
    size_t cols = 0;
    for (unsigned char c : body)
      if ((c & 0xC0) != 0x80) ++cols;
    if (cols >= static_cast<size_t>(sp.width)) return body;
    size_t n = sp.width - cols;
    if (sp.minus) return body + std::string(n, ' ');
    if (sp.zero && numeric) {
      size_t at = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
      return body.insert(at, std::string(n, '0'));
    }
    return std::string(n, ' ') + body;
  }

  static std::string plainText(const Arg& a) {
    switch (a.kind_) {
      case Kind::Nil: return "<nil>";
      case Kind::String: return a.text_;
      case Kind::Bool: return a.int_ ? "true" : "false";
      case Kind::Int:
      case Kind::Int64: return std::to_string(a.int_);
      case Kind::Uint64: return std::to_string(a.uint_);
      case Kind::Float64: return FormatFloat(a.float_, 'g', -1);
      default: return a.text_;
    }
  }

  static std::string bad(char verb, const Arg& a) {
    if (a.kind_ == Kind::Nil) return std::string("%!") + verb + "(<nil>)";
    return std::string("%!") + verb + "(" + std::string(KindName(a.kind_)) + "=" + plainText(a) + ")";
  }

  static bool isInt(const Arg& a) { return a.kind_ == Kind::Int || a.kind_ == Kind::Int64 || a.kind_ == Kind::Uint64; }

  static std::string integer(const Spec& sp, const Arg& a, int base, bool upper) {
    bool neg = !a.unsigned_ && a.int_ < 0;
    uint64_t mag = a.unsigned_ ? a.uint_ : (neg ? 0 - static_cast<uint64_t>(a.int_) : static_cast<uint64_t>(a.int_));
    char buf[80];
    auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
    std::string digits(buf, r.ptr);
    if (upper)
      for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (sp.prec >= 0 && static_cast<int>(digits.size()) < sp.prec) digits.insert(0, sp.prec - digits.size(), '0');
    std::string sign = neg ? "-" : (sp.plus ? "+" : (sp.space ? " " : ""));
    if (sp.sharp && base == 16) sign += upper ? "0X" : "0x";
    return pad(sp, sign + digits, sp.prec < 0);
  }

  static std::string floating(const Spec& sp, double v, char verb) {
    std::string body;
    if (verb == 'v') verb = 'g';
    body = FormatFloat(v, verb, verb == 'f' && sp.prec < 0 ? 6 : (verb == 'e' && sp.prec < 0 ? 6 : sp.prec));
    if (sp.plus && body[0] != '-') body = "+" + body;
    else if (sp.space && body[0] != '-') body = " " + body;
    return pad(sp, body, !std::isinf(v) && !std::isnan(v));
  }

  static std::string one(const Spec& sp, const Arg& a) {
    char verb = sp.verb;
    if (verb == 'T') return pad(sp, std::string(KindName(a.kind_)), false);
    if (verb == 'v' && a.kind_ == Kind::Nil) return pad(sp, "<nil>", false);
    switch (a.kind_) {
      case Kind::String:
        switch (verb) {
          case 'v':
          case 's': {
            std::string t = a.text_;
            if (sp.prec >= 0) t = truncateRunes(t, sp.prec);
            return pad(sp, t, false);
          }
          case 'q': return pad(sp, Quote(a.text_), false);
          case 'x':
          case 'X': {
            std::string h;
            static const char* lower = "0123456789abcdef";
            static const char* upper = "0123456789ABCDEF";
            const char* dg = verb == 'x' ? lower : upper;
            for (unsigned char c : a.text_) {
              h += dg[c >> 4];
              h += dg[c & 0xF];
            }
            return pad(sp, h, false);
          }
          default: return bad(verb, a);
        }
      case Kind::Bool:
        if (verb == 'v' || verb == 't') return pad(sp, a.int_ ? "true" : "false", false);
        return bad(verb, a);
      case Kind::Int:
      case Kind::Int64:
      case Kind::Uint64:
        switch (verb) {
          case 'v':
          case 'd': return integer(sp, a, 10, false);
          case 'x': return integer(sp, a, 16, false);
          case 'X': return integer(sp, a, 16, true);
          case 'o': return integer(sp, a, 8, false);
          case 'b': return integer(sp, a, 2, false);
          case 'c': {
            std::string s;
            AppendUtf8(s, static_cast<uint32_t>(a.int_));
            return pad(sp, s, false);
          }
          case 'f':
          case 'e':
          case 'g':
          case 's':
          default: return bad(verb, a);
        }
      case Kind::Float64:
        switch (verb) {
          case 'v':
          case 'f':
          case 'e':
          case 'E':
          case 'g': return floating(sp, a.float_, verb);
          default: return bad(verb, a);
        }
      case Kind::Nil:
        return std::string("%!") + verb + "(<nil>)";
      default:
        // rendered values: maps, lists, times, errors
        if (verb == 'v' || verb == 's') return pad(sp, a.text_, false);
        if (verb == 'q') return pad(sp, Quote(a.text_), false);
        return std::string("%!") + verb + "(" + std::string(KindName(a.kind_)) + "=" + a.text_ + ")";
    }
  }

  static std::string truncateRunes(const std::string& s, int n) {
    size_t i = 0;
    int count = 0;
    while (i < s.size()) {
      if (count == n) return s.substr(0, i);
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      ++count;
    }
    return s;
  }

  static std::string run(std::string_view f, const std::vector<Arg>& args) {
    std::string out;
    size_t argi = 0;
    size_t i = 0;
    while (i < f.size()) {
      char c = f[i];
      if (c != '%') {
        out += c;
        ++i;
        continue;
      }
      ++i;
      if (i >= f.size()) {
        out += "%!(NOVERB)";
        break;
      }
      Spec sp;
      for (; i < f.size(); ++i) {
        char fl = f[i];
        if (fl == '-') { sp.minus = true; sp.zero = false; }
        else if (fl == '+') sp.plus = true;
        else if (fl == ' ') sp.space = true;
        else if (fl == '0') sp.zero = !sp.minus;
        else if (fl == '#') sp.sharp = true;
        else break;
      }
      auto number = [&](int& target) {
        if (i < f.size() && f[i] == '*') {
          ++i;
          if (argi < args.size() && isInt(args[argi])) target = static_cast<int>(args[argi].int_);
          ++argi;
          return;
        }
        size_t start = i;
        int v = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') v = v * 10 + (f[i++] - '0');
        if (i > start) target = v;
      };
      number(sp.width);
      if (i < f.size() && f[i] == '.') {
        ++i;
        sp.prec = 0;
        number(sp.prec);
      }
      if (i >= f.size()) {
        out += "%!(NOVERB)";
        break;
      }
      sp.verb = f[i++];
      if (sp.verb == '%') {
        out += '%';
        continue;
      }
      if (argi >= args.size()) {
        out += std::string("%!") + sp.verb + "(MISSING)";
        continue;
      }
      out += one(sp, args[argi++]);
    }
    if (argi < args.size()) {
      out += "%!(EXTRA ";
      for (size_t k = argi; k < args.size(); ++k) {
        if (k > argi) out += ", ";
        const Arg& a = args[k];
        if (a.kind_ == Kind::Nil) out += "<nil>";
        else out += std::string(KindName(a.kind_)) + "=" + plainText(a);
      }
      out += ")";
    }
    return out;
  }
};

std::string FormatArgs(std::string_view format, const std::vector<Arg>& args) {
  return Formatter::run(format, args);
}

}  // namespace platform
