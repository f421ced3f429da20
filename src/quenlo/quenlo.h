// Settings registry: answers a key from layered tables (values set by the
// program, changed flags, environment, settings files, key/value store,
// defaults, flag defaults). Keys are case-insensitive, "." nests them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace quenlo {

// A generic settings value.
class Value {
 public:
  enum class Kind {
    Nil,
    Bool,
    Int,     // plain integer
    Int64,   // integer of a stated width (as the TOML reader gives)
    Float,
    String,
    Time,    // a time point, kept as its text form
    List,
    Map,
  };
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::Bool), data_(b) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Value(T i) : kind_(Kind::Int), data_(static_cast<int64_t>(i)) {}
  Value(double d) : kind_(Kind::Float), data_(d) {}
  Value(float d) : kind_(Kind::Float), data_(static_cast<double>(d)) {}
  Value(const char* s) : kind_(Kind::String), data_(std::string(s ? s : "")) {}
  Value(std::string s) : kind_(Kind::String), data_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::String), data_(std::string(s)) {}
  Value(List l) : kind_(Kind::List), data_(std::move(l)) {}
  Value(Map m) : kind_(Kind::Map), data_(std::move(m)) {}
  Value(const std::vector<std::string>& texts);

  static Value Int64(int64_t i);
  static Value Time(std::string text);

  Kind kind() const { return kind_; }
  bool IsNil() const { return kind_ == Kind::Nil; }
  bool IsMap() const { return kind_ == Kind::Map; }
  bool IsList() const { return kind_ == Kind::List; }

  // Raw accessors; each requires the matching kind.
  bool AsBool() const { return std::get<bool>(data_); }
  int64_t AsInt() const { return std::get<int64_t>(data_); }  // Int and Int64
  double AsFloat() const { return std::get<double>(data_); }
  const std::string& AsString() const { return std::get<std::string>(data_); }  // String and Time
  const List& AsList() const { return std::get<List>(data_); }
  List& AsList() { return std::get<List>(data_); }
  const Map& AsMap() const { return std::get<Map>(data_); }
  Map& AsMap() { return std::get<Map>(data_); }

  bool operator==(const Value& o) const { return kind_ == o.kind_ && data_ == o.data_; }

 private:
  Kind kind_ = Kind::Nil;
  std::variant<std::monostate, bool, int64_t, double, std::string, List, Map> data_;
};

// Conversions used by the typed reads; none fails.
std::string ToString(const Value& v);
bool ToBool(const Value& v);
int64_t ToInt(const Value& v);

// The registry's view of one command-line flag. It is read live: the changed
// mark and the value are asked for at every lookup.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual bool HasChanged() const = 0;
  virtual std::string Name() const = 0;
  virtual std::string ValueString() const = 0;  // the default when not given
  virtual std::string ValueType() const = 0;    // "string", "bool", "int", "stringSlice", ...
};

// A collection of flags, such as a command's flag set after parsing.
class FlagValueSet {
 public:
  virtual ~FlagValueSet() = default;
  virtual void VisitAll(const std::function<void(std::shared_ptr<FlagValue>)>& fn) const = 0;
};

// Rewrites environment variable names just before they are read.
class StringReplacer {
 public:
  virtual ~StringReplacer() = default;
  virtual std::string Replace(std::string_view s) const = 0;
};

// A replacer of every occurrence of each old text by its new text, pairs
// tried in order at each position.
std::shared_ptr<StringReplacer> NewStringReplacer(std::vector<std::pair<std::string, std::string>> oldNew);

// Settings-file errors; a Status carries the kind in Error::code.
struct ConfigFileNotFoundError {
  static constexpr std::string_view kCode = "ConfigFileNotFoundError";
  std::string name;
  std::string locations;
  std::string Error() const;
};
struct UnsupportedConfigError {
  static constexpr std::string_view kCode = "UnsupportedConfigError";
  std::string format;
  std::string Error() const;
};
struct ConfigParseError {
  static constexpr std::string_view kCode = "ConfigParseError";
  std::string err;
  std::string Error() const;
};

bool IsConfigFileNotFoundError(const platform::Status& s);
bool IsUnsupportedConfigError(const platform::Status& s);
bool IsConfigParseError(const platform::Status& s);

// The settings-file extensions in search order; also the accepted formats.
extern const std::vector<std::string> SupportedExts;

class Quenlo {
 public:
  Quenlo();

  // Reads; none fails. Absent keys give Nil, "", false and 0.
  Value Get(std::string_view key) const;
  std::string GetString(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  int64_t GetInt(std::string_view key) const;

  void Set(std::string_view key, const Value& value);
  void SetDefault(std::string_view key, const Value& value);

  // Flags: every flag of the set is bound under its own name.
  void BindPFlags(const FlagValueSet& flags);
  platform::Status BindFlagValues(const FlagValueSet& flags);
  platform::Status BindFlagValue(std::string_view key, std::shared_ptr<FlagValue> flag);

  // BindEnv(key) binds the derived name; BindEnv(key, name) binds name as is.
  platform::Status BindEnv(const std::vector<std::string>& names);
  template <typename... Names>
  platform::Status BindEnv(const Names&... names) {
    return BindEnv(std::vector<std::string>{std::string(names)...});
  }
  void SetEnvPrefix(std::string_view prefix);
  void AutomaticEnv();
  void SetEnvKeyReplacer(std::shared_ptr<StringReplacer> replacer);

  void RegisterAlias(std::string_view alias, std::string_view key);

  // Settings files.
  void SetConfigName(std::string_view name);
  void SetConfigFile(std::string_view path);
  void AddConfigPath(std::string_view dir);
  platform::Status ReadInConfig();

 private:
  using Path = std::vector<std::string_view>;

  Value find(const std::string& lcaseKey, bool flagDefault) const;
  std::string realKey(std::string key) const;
  std::string mergeWithEnvPrefix(std::string_view key) const;
  bool getEnv(const std::string& name, std::string* value) const;
  bool isPathShadowedInDeepMap(const Path& path, const Value::Map& m) const;
  bool isPathShadowedInAutoEnv(const Path& path) const;
  void store(Value::Map& table, std::string_view key, const Value& value);

  platform::Result<std::vector<std::string>> getConfigFiles();
  platform::Result<std::vector<std::string>> findConfigFiles() const;
  std::string searchInPath(const std::string& dir) const;
  std::string getConfigType();

  std::string keyDelim_ = ".";
  std::vector<std::string> configPaths_;
  std::string configName_ = "config";
  std::vector<std::string> configFiles_;
  std::string configType_;
  unsigned configPermissions_ = 0644;
  std::string envPrefix_;
  bool automaticEnvApplied_ = false;
  std::shared_ptr<StringReplacer> envKeyReplacer_;
  bool allowEmptyEnv_ = false;
  Value::Map config_;
  Value::Map override_;
  Value::Map defaults_;
  Value::Map kvstore_;
  std::map<std::string, std::shared_ptr<FlagValue>, std::less<>> pflags_;
  std::map<std::string, std::string, std::less<>> env_;
  std::map<std::string, std::string, std::less<>> aliases_;
  std::vector<std::pair<std::string, std::string>> properties_;
};

// A new registry with the state described above.
std::unique_ptr<Quenlo> New();

// The default registry, created at first use (before any caller reads it).
Quenlo& v();

// The same operations on the default registry.
void AddConfigPath(std::string_view dir);
platform::Status BindEnv(const std::vector<std::string>& names);
template <typename... Names>
platform::Status BindEnv(const Names&... names) {
  return v().BindEnv(std::vector<std::string>{std::string(names)...});
}
std::string GetString(std::string_view key);
platform::Status ReadInConfig();
void SetConfigFile(std::string_view path);
void SetConfigName(std::string_view name);
void SetDefault(std::string_view key, const Value& value);
void SetEnvPrefix(std::string_view prefix);

}  // namespace quenlo
