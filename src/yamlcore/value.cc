/*
 * Orders, compares and prints decoded values, and turns times between calendar fields and seconds
 * since 1970. One recursive compare backs both ValueLess and equality, so the two agree on which
 * values are the same. Text is built by two recursive writers that append to one string:
 * plainString serves String, and goString serves GoString, handing the kinds it does not write
 * itself to plainString. A time is held as UTC seconds plus an offset; FromCivil takes the offset
 * off, and Local adds it back before the fields are printed.
 */
#include "yamlcore/value.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/hot.h"

namespace yamlcore {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
PLATFORM_HOT int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so that the leap day comes last and January and February belong
  // to the year before. 1970-01-01 becomes year 1969, day 306: four eras of 146097 days and day
  // 135080 make 719468, which the final subtraction brings to 0.
  y -= m <= 2;
  // Division cuts toward zero, so a negative year is moved down first: -1 gives era -1 and yoe
  // 399, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Undoes daysFromCivil step by step, again with years that start in March; the last line moves
// January and February back into the next calendar year.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // With the leap days taken out, 365 divides evenly into years: day 135080 less 92 plus 3 is
  // 134991, so year 369 of the era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

// Rounds down where the language rounds toward zero, so that Local gets a time of day that is not
// negative before 1970.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string fraction(int32_t nanos) {
  if (nanos == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09d", nanos);
  // The zero case has returned above, so a digit other than 0 stops the trimming: 500000000
  // becomes .5 and 1000 becomes .000001.
  std::string s(buf);
  while (s.back() == '0') s.pop_back();
  return s;
}

// The sign is split off first, so that hours and minutes divide as positive numbers: -19800 gives
// -05:30, or -0530 without the colon. Seconds of an offset are dropped.
std::string offsetText(int32_t off, bool colon) {
  char sign = off < 0 ? '-' : '+';
  int a = off < 0 ? -off : off;
  char buf[16];
  if (colon)
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, a / 3600, a / 60 % 60);
  else
    std::snprintf(buf, sizeof buf, "%c%02d%02d", sign, a / 3600, a / 60 % 60);
  return buf;
}

// NaN equals NaN and sorts below every other number. Plain < would leave it unordered, and a
// sorted map needs a consistent order for its keys.
int compareFloat(double a, double b) {
  bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int compare(const Value& a, const Value& b);

// Compares entry by entry in iteration order, the key before its value; when one map runs out
// first with all entries equal so far, it is the lesser.
template <typename M>
int compareMaps(const M& x, const M& y) {
  auto i = x.begin(), j = y.begin();
  for (; i != x.end() && j != y.end(); ++i, ++j) {
    if (int c = compare(Value(i->first), Value(j->first))) return c;
    if (int c = compare(i->second, j->second)) return c;
  }
  if (i == x.end() && j == y.end()) return 0;
  return i == x.end() ? -1 : 1;
}

int compare(const Value& a, const Value& b) {
  // Different types are never equal, whatever they hold: Int 1, Uint 1 and Float 1.0 are three
  // distinct values, ordered by their place in the Type enum.
  if (a.type() != b.type()) return a.type() < b.type() ? -1 : 1;
  switch (a.type()) {
    case Value::Type::Null: return 0;
    case Value::Type::Bool: return int(a.AsBool()) - int(b.AsBool());
    case Value::Type::Int: return a.AsInt() < b.AsInt() ? -1 : (a.AsInt() > b.AsInt() ? 1 : 0);
    case Value::Type::Uint: return a.AsUint() < b.AsUint() ? -1 : (a.AsUint() > b.AsUint() ? 1 : 0);
    case Value::Type::Float: return compareFloat(a.AsFloat(), b.AsFloat());
    case Value::Type::String: return a.AsString().compare(b.AsString()) < 0 ? -1 : (a.AsString() == b.AsString() ? 0 : 1);
    case Value::Type::Time: return a.AsTime() == b.AsTime() ? 0 : (a.AsTime() < b.AsTime() ? -1 : 1);
    case Value::Type::List: {
      const List& x = a.AsList();
      const List& y = b.AsList();
      // A shortcut only: an unchanged list compares equal to itself item by item too, NaN
      // included.
      if (&x == &y) return 0;
      for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (int c = compare(x[i], y[i])) return c;
      return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
    }
    case Value::Type::Map:
      return &a.AsMap() == &b.AsMap() ? 0 : compareMaps(a.AsMap(), b.AsMap());
    case Value::Type::MapAny:
      return &a.AsMapAny() == &b.AsMapAny() ? 0 : compareMaps(a.AsMapAny(), b.AsMapAny());
  }
  return 0;
}

std::string floatText(double d) { return platform::Sprintf("%v", d); }

void goString(const Value& v, std::string& out, bool inInterface);

// Texts are not quoted, so a list of the one text "a b" and a list of "a" and "b" both print as [a
// b].
void plainString(const Value& v, std::string& out) {
  switch (v.type()) {
    case Value::Type::Null: out += "<nil>"; return;
    case Value::Type::Bool: out += v.AsBool() ? "true" : "false"; return;
    case Value::Type::Int: out += std::to_string(v.AsInt()); return;
    case Value::Type::Uint: out += std::to_string(v.AsUint()); return;
    case Value::Type::Float: out += floatText(v.AsFloat()); return;
    case Value::Type::String: out += v.AsString(); return;
    case Value::Type::Time: out += v.AsTime().String(); return;
    case Value::Type::List: {
      out += '[';
      bool first = true;
      for (const Value& e : v.AsList()) {
        if (!first) out += ' ';
        first = false;
        plainString(e, out);
      }
      out += ']';
      return;
    }
    case Value::Type::Map: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.AsMap()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        plainString(e, out);
      }
      out += ']';
      return;
    }
    case Value::Type::MapAny: {
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.AsMapAny()) {
        if (!first) out += ' ';
        first = false;
        plainString(k, out);
        out += ':';
        plainString(e, out);
      }
      out += ']';
      return;
    }
  }
}

// inInterface is true for items, keys and values inside a container and false for the outermost
// value; it changes only how a null is written.
void goString(const Value& v, std::string& out, bool inInterface) {
  switch (v.type()) {
    case Value::Type::Null: out += inInterface ? "interface {}(nil)" : "<nil>"; return;
    case Value::Type::Uint: out += platform::Sprintf("0x%x", v.AsUint()); return;
    case Value::Type::String: out += platform::Quote(v.AsString()); return;
    case Value::Type::List: {
      out += "[]interface {}{";
      bool first = true;
      for (const Value& e : v.AsList()) {
        if (!first) out += ", ";
        first = false;
        goString(e, out, true);
      }
      out += '}';
      return;
    }
    case Value::Type::Map: {
      out += "map[string]interface {}{";
      bool first = true;
      for (const auto& [k, e] : v.AsMap()) {
        if (!first) out += ", ";
        first = false;
        out += platform::Quote(k);
        out += ':';
        goString(e, out, true);
      }
      out += '}';
      return;
    }
    case Value::Type::MapAny: {
      out += "map[interface {}]interface {}{";
      bool first = true;
      for (const auto& [k, e] : v.AsMapAny()) {
        if (!first) out += ", ";
        first = false;
        goString(k, out, true);
        out += ':';
        goString(e, out, true);
      }
      out += '}';
      return;
    }
    default: plainString(v, out); return;
  }
}

}  // namespace

Time::Civil Time::Local() const {
  int64_t t = Unix + Offset;
  // One second before 1970 is day -1 and second 86399, that is 23:59:59 on 1969-12-31.
  int64_t days = floorDiv(t, 86400);
  int64_t secs = t - days * 86400;
  Civil c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

PLATFORM_HOT Time Time::FromCivil(int64_t year, int month, int day, int hour, int minute, int second,
                     int32_t nanos, int32_t offset, bool utc) {
  Time t;
  // The fields are local time at the offset, so it is subtracted: 01:00:00 on 1970-01-01 at offset
  // 3600 is Unix 0.
  t.Unix = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.Nanos = nanos;
  t.Offset = offset;
  t.UTC = utc;
  return t;
}

bool Time::operator<(const Time& o) const {
  if (Unix != o.Unix) return Unix < o.Unix;
  if (Nanos != o.Nanos) return Nanos < o.Nanos;
  // The same instant at another offset still counts as a different time; these last two steps only
  // break ties.
  if (Offset != o.Offset) return Offset < o.Offset;
  return UTC < o.UTC;
}

std::string Time::RFC3339Nano() const {
  Civil c = Local();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  std::string s = buf + fraction(Nanos);
  // Goes by the offset alone, whatever the UTC flag says.
  s += Offset == 0 ? "Z" : offsetText(Offset, true);
  return s;
}

std::string Time::String() const {
  Civil c = Local();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  std::string s = buf + fraction(Nanos);
  s += ' ';
  s += offsetText(Offset, false);
  s += ' ';
  // Goes by the flag, not the offset: a time at offset 0 without it ends in +0000 +0000.
  s += UTC ? "UTC" : offsetText(Offset, false);
  return s;
}

bool ValueLess::operator()(const Value& a, const Value& b) const { return compare(a, b) < 0; }

void Value::SetSpelling(std::string_view text) {
  // Other types have no place for a spelling, so the call leaves them as they were.
  if (!isNumber()) return;
  auto* s = new spelled;
  // The text is copied before the old spelling is dropped, so it may be a view into that one.
  s->text.assign(text);
  if (spelled* old = num().spelling) dropSpelling(old);
  num().spelling = s;
}

void Value::dropSpelling(spelled* s) noexcept {
  // fetch_sub returns the count before the step, so 1 means this was the last holder.
  if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

bool Value::operator==(const Value& o) const { return compare(*this, o) == 0; }

// Asks whether both hold the very same container, not equal contents; for scalars it is false even
// when they are equal.
bool Value::SameRef(const Value& o) const {
  if (type() != o.type()) return false;
  switch (type()) {
    case Type::List: return ListRef() == o.ListRef();
    case Type::Map: return MapRef() == o.MapRef();
    case Type::MapAny: return MapAnyRef() == o.MapAnyRef();
    default: return false;
  }
}

platform::Kind Value::Kind() const {
  switch (type()) {
    case Type::Null: return platform::Kind::Nil;
    case Type::Bool: return platform::Kind::Bool;
    case Type::Int: return platform::Kind::Int;
    case Type::Uint: return platform::Kind::Uint64;
    case Type::Float: return platform::Kind::Float64;
    case Type::String: return platform::Kind::String;
    case Type::Time: return platform::Kind::Time;
    case Type::List: return platform::Kind::List;
    case Type::Map: return platform::Kind::Map;
    case Type::MapAny: return platform::Kind::MapAny;
  }
  return platform::Kind::Nil;
}

std::string Value::String() const {
  std::string out;
  plainString(*this, out);
  return out;
}

std::string Value::GoString() const {
  std::string out;
  goString(*this, out, false);
  return out;
}

platform::Arg Value::Arg() const {
  switch (type()) {
    case Type::Null: return platform::Arg();
    case Type::Bool: return platform::Arg(AsBool());
    case Type::Int:
      // platform::Arg names only int-sized integers "int" for %T
      if (AsInt() >= INT32_MIN && AsInt() <= INT32_MAX) return platform::Arg(static_cast<int>(AsInt()));
      return platform::Arg(AsInt());
    case Type::Uint: return platform::Arg(AsUint());
    case Type::Float: return platform::Arg(AsFloat());
    case Type::String: return platform::Arg(AsString());
    // Times and containers are passed as finished text along with their kind.
    default: return platform::Arg::Rendered(Kind(), String());
  }
}

}  // namespace yamlcore
