// A command's set of flags, the settings registry's view of them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmd/frame/flag.h"
#include "platform/result.h"
#include "quenlo/quenlo.h"

namespace cmd::frame {

class Command;

// A set of flags in declaration order. A command's full set also holds
// views of the persistent flags it inherits. Bind it to a settings registry
// with BindPFlags.
class FlagSet : public quenlo::FlagValueSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  Flag& String(const std::string& name, const std::string& shorthand, const std::string& def,
               const std::string& usage);
  Flag& Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage);
  Flag& Int(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage);
  Flag& StringSlice(const std::string& name, const std::string& shorthand,
                    const std::vector<std::string>& def, const std::string& usage);
  Flag& StringToString(const std::string& name, const std::string& shorthand,
                       const std::map<std::string, std::string>& def, const std::string& usage);

  // Reads other spellings of flag names as the declared ones (on the command
  // line and in Lookup); install it before the flags are added.
  void SetNormalizeFunc(std::function<std::string(const std::string&)> fn) { normalize_ = std::move(fn); }
  std::string NormalizedName(const std::string& name) const { return normalize_ ? normalize_(name) : name; }

  // nullptr when the set has no flag of that name.
  Flag* Lookup(const std::string& name) const;
  Flag* LookupShorthand(const std::string& shorthand) const;
  // The flag was given on the command line.
  bool Changed(const std::string& name) const;
  // Hides a flag from help; an error when there is no such flag.
  platform::Status MarkHidden(const std::string& name);

  // Direct reads of the parsed values (neither environment nor settings
  // count); a missing flag reads as empty, false or 0.
  std::string GetString(const std::string& name) const;
  bool GetBool(const std::string& name) const;
  int64_t GetInt(const std::string& name) const;
  std::vector<std::string> GetStringSlice(const std::string& name) const;

  // Every flag, sorted by name.
  void VisitFlags(const std::function<void(Flag&)>& fn) const;
  // The same, as the settings registry's views.
  void VisitAll(const std::function<void(std::shared_ptr<quenlo::FlagValue>)>& fn) const override;
  // Every flag in declaration order.
  const std::vector<Flag*>& Ordered() const { return order_; }
  bool HasFlags() const { return !order_.empty(); }
  bool HasAvailableFlags() const;

  // Adds a flag owned elsewhere (an inherited persistent flag); a flag of
  // the same name already here wins.
  void AddFlag(Flag* flag);
  // The help block: one line per visible flag, sorted by name.
  std::string FlagUsages() const;

 private:
  friend class Command;
  Flag& add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> owned_;
  std::vector<Flag*> order_;
  std::function<std::string(const std::string&)> normalize_;
  Command* owner_ = nullptr;  // the command whose local or persistent set this is
  bool persistent_ = false;
};

}  // namespace cmd::frame
