#include "cmd/frame/flag_set.h"

#include <algorithm>

#include "cmd/frame/command.h"
#include "platform/format.h"

namespace cmd::frame {

Flag& FlagSet::add(std::unique_ptr<Flag> f) {
  Flag* raw = f.get();
  if (owner_) owner_->checkNewFlag(*this, raw);
  owned_.push_back(std::move(f));
  order_.push_back(raw);
  return *raw;
}

Flag& FlagSet::String(const std::string& name, const std::string& shorthand, const std::string& def,
                      const std::string& usage) {
  auto f = std::make_unique<Flag>(name, shorthand, Flag::Type::String, usage);
  f->defValue_ = def;
  f->Reset();
  return add(std::move(f));
}

Flag& FlagSet::Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage) {
  auto f = std::make_unique<Flag>(name, shorthand, Flag::Type::Bool, usage);
  f->defBool_ = def;
  f->defValue_ = def ? "true" : "false";
  f->Reset();
  return add(std::move(f));
}

Flag& FlagSet::Int(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage) {
  auto f = std::make_unique<Flag>(name, shorthand, Flag::Type::Int, usage);
  f->defInt_ = def;
  f->defValue_ = std::to_string(def);
  f->Reset();
  return add(std::move(f));
}

// A list or map flag's default text is the form its value reads back in.
Flag& FlagSet::StringSlice(const std::string& name, const std::string& shorthand,
                           const std::vector<std::string>& def, const std::string& usage) {
  auto f = std::make_unique<Flag>(name, shorthand, Flag::Type::StringSlice, usage);
  f->coll_->defList = def;
  f->Reset();
  f->defValue_ = f->ValueString();
  return add(std::move(f));
}

Flag& FlagSet::StringToString(const std::string& name, const std::string& shorthand,
                              const std::map<std::string, std::string>& def, const std::string& usage) {
  auto f = std::make_unique<Flag>(name, shorthand, Flag::Type::StringToString, usage);
  f->coll_->defMap = def;
  f->Reset();
  f->defValue_ = f->ValueString();
  return add(std::move(f));
}

Flag* FlagSet::Lookup(const std::string& given) const {
  std::string name = NormalizedName(given);
  for (Flag* f : order_)
    if (f->Name() == name) return f;
  return nullptr;
}

Flag* FlagSet::LookupShorthand(const std::string& shorthand) const {
  if (shorthand.empty()) return nullptr;
  for (Flag* f : order_)
    if (f->Shorthand() == shorthand) return f;
  return nullptr;
}

bool FlagSet::Changed(const std::string& name) const {
  Flag* f = Lookup(name);
  return f && f->HasChanged();
}

platform::Status FlagSet::MarkHidden(const std::string& name) {
  Flag* f = Lookup(name);
  if (!f) return platform::Status::Fail(platform::Sprintf("flag %q does not exist", name));
  f->SetHidden(true);
  return {};
}

std::string FlagSet::GetString(const std::string& name) const {
  Flag* f = Lookup(name);
  return f ? f->ValueString() : std::string();
}
bool FlagSet::GetBool(const std::string& name) const {
  Flag* f = Lookup(name);
  return f && f->type() == Flag::Type::Bool && f->GetBool();
}
int64_t FlagSet::GetInt(const std::string& name) const {
  Flag* f = Lookup(name);
  return f && f->type() == Flag::Type::Int ? f->GetInt() : 0;
}
std::vector<std::string> FlagSet::GetStringSlice(const std::string& name) const {
  Flag* f = Lookup(name);
  return f && f->type() == Flag::Type::StringSlice ? f->GetStringSlice() : std::vector<std::string>{};
}

void FlagSet::VisitFlags(const std::function<void(Flag&)>& fn) const {
  std::vector<Flag*> sorted = order_;
  std::stable_sort(sorted.begin(), sorted.end(), [](Flag* a, Flag* b) { return a->name_ < b->name_; });
  for (Flag* f : sorted) fn(*f);
}

void FlagSet::VisitAll(const std::function<void(std::shared_ptr<quenlo::FlagValue>)>& fn) const {
  // The flags outlive the registry's bindings (commands live for the whole
  // process), so the views do not own them.
  VisitFlags([&](Flag& f) { fn(std::shared_ptr<quenlo::FlagValue>(std::shared_ptr<void>(), &f)); });
}

bool FlagSet::HasAvailableFlags() const {
  return std::any_of(order_.begin(), order_.end(), [](Flag* f) { return !f->Hidden(); });
}

void FlagSet::AddFlag(Flag* flag) {
  if (Lookup(flag->Name())) return;
  order_.push_back(flag);
}

}  // namespace cmd::frame
