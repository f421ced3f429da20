// The order in which map keys are written.
#include <utf8proc.h>

#include <optional>
#include <type_traits>

#include "yamlcore/encode.h"

namespace yamlcore {

// Kind ranks, lowest first: booleans, signed and unsigned integers, floats,
// null, maps, lists, texts, points in time (a record).
int kindRank(const Value& v) {
  switch (v.type()) {
    case Value::Type::Bool: return 1;
    case Value::Type::Int: return 6;
    case Value::Type::Uint: return 11;
    case Value::Type::Float: return 14;
    case Value::Type::Null: return 20;
    case Value::Type::Map:
    case Value::Type::MapAny: return 21;
    case Value::Type::List: return 23;
    case Value::Type::String: return 24;
    case Value::Type::Time: return 25;
  }
  return 26;
}

namespace {

std::optional<double> keyFloat(const Value& v) {
  switch (v.type()) {
    case Value::Type::Bool: return v.AsBool() ? 1.0 : 0.0;
    case Value::Type::Int: return static_cast<double>(v.AsInt());
    case Value::Type::Uint: return static_cast<double>(v.AsUint());
    case Value::Type::Float: return v.AsFloat();
    default: return std::nullopt;
  }
}

bool numLess(const Value& a, const Value& b) {
  switch (a.type()) {
    case Value::Type::Int: return a.AsInt() < b.AsInt();
    case Value::Type::Uint: return a.AsUint() < b.AsUint();
    case Value::Type::Float: return a.AsFloat() < b.AsFloat();
    case Value::Type::Bool: return !a.AsBool() && b.AsBool();
    default: yaml_emitter_fatal("not a number");
  }
}

bool isLetter(char32_t c) {
  utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

bool isDigit(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND; }

}  // namespace

namespace {

bool isAsciiLetter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The order of two texts as sequences of code points; letter and digit tell
// the character classes.
template <typename Text, typename Letter, typename Digit>
bool textLess(const Text& ar, const Text& br, Letter isLetter, Digit isDigit) {
  auto at = [](const Text& t, size_t i) -> char32_t {
    return static_cast<char32_t>(static_cast<std::make_unsigned_t<typename Text::value_type>>(t[i]));
  };
  bool digits = false;
  for (size_t i = 0; i < ar.size() && i < br.size(); i++) {
    const char32_t a = at(ar, i), b = at(br, i);
    if (a == b) {
      digits = isDigit(a);
      continue;
    }
    bool al = isLetter(a);
    bool bl = isLetter(b);
    if (al && bl) return a < b;
    if (al || bl) return digits ? al : bl;
    // Runs of digits compare by value (wrapping like 64-bit integers).
    uint64_t an = 0, bn = 0;
    if (a == U'0' || b == U'0') {
      for (size_t j = i; j-- > 0 && isDigit(at(ar, j));) {
        if (at(ar, j) != U'0') {
          an = 1;
          bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    for (; ai < ar.size() && isDigit(at(ar, ai)); ai++) {
      an = an * 10 + static_cast<uint64_t>(static_cast<int64_t>(at(ar, ai)) - U'0');
    }
    for (; bi < br.size() && isDigit(at(br, bi)); bi++) {
      bn = bn * 10 + static_cast<uint64_t>(static_cast<int64_t>(at(br, bi)) - U'0');
    }
    if (an != bn) return static_cast<int64_t>(an) < static_cast<int64_t>(bn);
    if (ai != bi) return ai < bi;
    return a < b;
  }
  return ar.size() < br.size();
}

bool isAsciiText(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

bool textKeyLess(std::string_view as, std::string_view bs) {
  // ASCII text is its own code points: no decoding, no table look-ups.
  if (isAsciiText(as) && isAsciiText(bs)) return textLess(as, bs, isAsciiLetter, isAsciiDigit);
  return textLess(runes(as), runes(bs), isLetter, isDigit);
}

bool keyLess(const Value& a, const Value& b) { return keyLess(a, kindRank(a), b, kindRank(b)); }

bool keyLess(const Value& a, int ak, const Value& b, int bk) {
  std::optional<double> af = keyFloat(a), bf = keyFloat(b);
  if (af && bf) {
    if (*af != *bf) return *af < *bf;
    if (ak != bk) return ak < bk;
    return numLess(a, b);
  }
  if (!a.IsString() || !b.IsString()) return ak < bk;
  return textKeyLess(a.AsString(), b.AsString());
}

bool keyList::Less(size_t i, size_t j) const { return keyLess(keys[i], keys[j]); }

void keyList::Sort() {
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  mergeSort(order, [this](size_t a, size_t b) { return Less(a, b); });
  std::vector<Value> sorted;
  sorted.reserve(keys.size());
  for (size_t i : order) sorted.push_back(std::move(keys[i]));
  keys.swap(sorted);
}

void sortKeys(std::vector<Value>& keys) { keyList{keys}.Sort(); }

}  // namespace yamlcore
