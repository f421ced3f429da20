// One flag of a command: its names, type, default and parsed value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"
#include "quenlo/quenlo.h"

namespace cmd::frame {

// One flag: its name, one-letter form, type name, default and value, and
// whether the command line gave it. The settings registry reads it live.
class Flag : public quenlo::FlagValue {
 public:
  enum class Type { String, Bool, Int, StringSlice, StringToString };
  // What the program does with a text flag's value, which the frame checks
  // before a command's argument hook runs (text_check.h): sends it or writes
  // it for a tool (Text, every text flag unless marked: it must be UTF-8),
  // sends it in a header (Header: UTF-8 without CR or LF), or uses it only
  // on this machine (Local: a path or a program to start; any bytes).
  enum class Use { Text, Header, Local };

  Flag(std::string name, std::string shorthand, Type type, std::string usage);

  std::string Name() const override { return name_; }
  const std::string& Shorthand() const { return shorthand_; }
  // "-n, --stack-name", or "--port" without a one-letter form.
  std::string DisplayName() const;
  const std::string& Usage() const { return usage_; }
  Type type() const { return type_; }
  // "string", "bool", "int", "stringSlice", "stringToString".
  std::string ValueType() const override;
  // The default as text, in the form ValueString gives.
  const std::string& DefValue() const { return defValue_; }
  bool HasChanged() const override { return changed_; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  Use use() const { return use_; }
  Flag& SetUse(Use use) {
    use_ = use;
    return *this;
  }

  // The current value as text: the default when the flag was not given.
  // Lists and maps read back as "[a,b]" and "[k=v,...]".
  std::string ValueString() const override;

  // Parses one occurrence from the command line and marks the flag changed.
  // List and map flags add to what earlier occurrences gave.
  platform::Status Set(const std::string& text);
  // Back to the default, not changed.
  void Reset();

  std::string GetString() const { return text_; }
  bool GetBool() const { return bool_; }
  int64_t GetInt() const { return int_; }
  const std::vector<std::string>& GetStringSlice() const;
  const std::map<std::string, std::string>& GetStringToString() const;

 private:
  friend class FlagSet;
  std::string name_, shorthand_, usage_;
  Type type_;
  std::string defValue_;  // a string flag's default too
  bool changed_ = false;
  bool hidden_ = false;
  Use use_ = Use::Text;
  bool bool_ = false;
  bool defBool_ = false;
  std::string text_;
  int64_t int_ = 0;
  int64_t defInt_ = 0;
  // Only list and map flags have these: every command's flags are made at
  // start-up, and most are strings and switches.
  struct Collections {
    std::vector<std::string> list, defList;
    std::map<std::string, std::string> map, defMap;
  };
  std::unique_ptr<Collections> coll_;
};

}  // namespace cmd::frame
