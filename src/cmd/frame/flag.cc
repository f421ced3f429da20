#include "cmd/frame/flag.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "cmd/frame/csv_record.h"
#include "platform/format.h"

namespace cmd::frame {

namespace {

bool parseBool(const std::string& s, bool& out) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes)
    if (s == y) return out = true, true;
  for (const char* n : no)
    if (s == n) return out = false, true;
  return false;
}

bool parseInt(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  std::string digits;
  for (char c : s)
    if (c != '_') digits += c;
  size_t start = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  int base = 10;
  std::string body = digits.substr(start);
  if (body.size() > 1 && body[0] == '0') {
    char p = body[1];
    if (p == 'x' || p == 'X') base = 16, body = body.substr(2);
    else if (p == 'b' || p == 'B') base = 2, body = body.substr(2);
    else if (p == 'o' || p == 'O') base = 8, body = body.substr(2);
    else base = 8, body = body.substr(1);
  }
  if (body.empty()) return false;
  errno = 0;
  char* end = nullptr;
  std::string full = (start && digits[0] == '-' ? "-" : "") + body;
  long long v = std::strtoll(full.c_str(), &end, base);
  if (errno == ERANGE || *end != '\0') return false;
  if (!std::all_of(body.begin(), body.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
    return false;
  out = v;
  return true;
}

std::string listText(const std::vector<std::string>& l) { return "[" + frame::WriteCsvRecord(l) + "]"; }

std::string mapText(const std::map<std::string, std::string>& m) {
  std::vector<std::string> fields;
  for (const auto& [k, v] : m) fields.push_back(k + "=" + v);
  return "[" + frame::WriteCsvRecord(fields) + "]";
}

}  // namespace

Flag::Flag(std::string name, std::string shorthand, Type type, std::string usage)
    : name_(std::move(name)), shorthand_(std::move(shorthand)), usage_(std::move(usage)), type_(type) {
  if (type == Type::StringSlice || type == Type::StringToString) coll_ = std::make_unique<Collections>();
}

std::string Flag::DisplayName() const {
  if (shorthand_.empty()) return "--" + name_;
  return "-" + shorthand_ + ", --" + name_;
}

std::string Flag::ValueType() const {
  switch (type_) {
    case Type::String: return "string";
    case Type::Bool: return "bool";
    case Type::Int: return "int";
    case Type::StringSlice: return "stringSlice";
    case Type::StringToString: return "stringToString";
  }
  return "string";
}

std::string Flag::ValueString() const {
  switch (type_) {
    case Type::String: return text_;
    case Type::Bool: return bool_ ? "true" : "false";
    case Type::Int: return std::to_string(int_);
    case Type::StringSlice: return listText(GetStringSlice());
    case Type::StringToString: return mapText(GetStringToString());
  }
  return text_;
}

const std::vector<std::string>& Flag::GetStringSlice() const {
  static const std::vector<std::string> none;
  return coll_ ? coll_->list : none;
}

const std::map<std::string, std::string>& Flag::GetStringToString() const {
  static const std::map<std::string, std::string> none;
  return coll_ ? coll_->map : none;
}

platform::Status Flag::Set(const std::string& text) {
  auto invalid = [&](const std::string& why) {
    return platform::Status::Fail(platform::Sprintf("invalid argument %q for %q flag: %s", text, DisplayName(), why));
  };
  switch (type_) {
    case Type::String:
      text_ = text;
      break;
    case Type::Bool: {
      bool b;
      if (!parseBool(text, b)) return invalid("not a boolean");
      bool_ = b;
      break;
    }
    case Type::Int: {
      int64_t v;
      if (!parseInt(text, v)) return invalid("not an integer");
      int_ = v;
      break;
    }
    case Type::StringSlice: {
      std::vector<std::string> fields;
      if (!text.empty() && !frame::ReadCsvRecord(text, fields)) return invalid("malformed list");
      if (!changed_) coll_->list.clear();
      coll_->list.insert(coll_->list.end(), fields.begin(), fields.end());
      break;
    }
    case Type::StringToString: {
      std::vector<std::string> fields;
      if (!text.empty() && !frame::ReadCsvRecord(text, fields)) return invalid("malformed list");
      std::map<std::string, std::string> parsed;
      for (const auto& f : fields) {
        auto eq = f.find('=');
        if (eq == std::string::npos) return invalid(platform::Sprintf("%s must be formatted as key=value", f));
        parsed[f.substr(0, eq)] = f.substr(eq + 1);
      }
      if (!changed_) coll_->map.clear();
      for (auto& [k, v] : parsed) coll_->map[k] = v;
      break;
    }
  }
  changed_ = true;
  return {};
}

void Flag::Reset() {
  changed_ = false;
  if (type_ == Type::String) text_ = defValue_;
  bool_ = defBool_;
  int_ = defInt_;
  if (coll_) {
    coll_->list = coll_->defList;
    coll_->map = coll_->defMap;
  }
}

}  // namespace cmd::frame
