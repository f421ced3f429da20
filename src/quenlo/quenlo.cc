/*
 * Answers a key by asking layered sources from strongest to weakest and returning the first hit.
 * Reads and writes both lower-case the key and resolve aliases, so they meet at the same table
 * entry. After a miss in a table or the automatic environment, a nested key also ends as Nil if
 * that layer holds a plain value at one of its parents; weaker layers must not show through. Flags
 * and environment variables are bound by name and read at each lookup, while the tables hold
 * stored values.
 */
#include "quenlo/quenlo.h"

#include <cstdlib>

#include "platform/format.h"
#include "quenlo/internal.h"

namespace quenlo {

Quenlo::Quenlo() = default;

std::unique_ptr<Quenlo> New() { return std::make_unique<Quenlo>(); }

// An alias may name another alias, so the lookup repeats: with a → b and b → c, "a" gives "c".
// Other keys come back unchanged.
std::string Quenlo::realKey(std::string key) const {
  // RegisterAlias refuses loops, so this ends.
  for (auto it = aliases_.find(key); it != aliases_.end(); it = aliases_.find(key)) key = it->second;
  return key;
}

// Only the case changes and the prefix is joined with "_": prefix "app" and key "db.host" give
// "APP_DB.HOST". Dots stay unless the replacer in getEnv rewrites them.
std::string Quenlo::mergeWithEnvPrefix(std::string_view key) const {
  if (!envPrefix_.empty()) return toUpper(envPrefix_ + "_" + std::string(key));
  return toUpper(key);
}

// The replacer applies to every name looked up here, including names given explicitly to BindEnv.
// value may be null when only presence matters.
bool Quenlo::getEnv(const std::string& name, std::string* value) const {
  const char* raw = nullptr;
  if (envKeyReplacer_)
    raw = std::getenv(envKeyReplacer_->Replace(name).c_str());
  else
    raw = std::getenv(name.c_str());
  if (!raw) return false;
  // A variable that is set but empty counts as unset unless allowEmptyEnv_ is on, so the lookup
  // goes on to weaker layers.
  if (*raw == '\0' && !allowEmptyEnv_) return false;
  if (value) *value = raw;
  return true;
}

// Checks the parents of the last key only. For a.b.c, a table holding a = 5 shadows the path,
// while a missing or Nil parent does not.
bool Quenlo::isPathShadowedInDeepMap(const Path& path, const Value::Map& m) const {
  const Value::Map* cur = &m;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    auto it = cur->find(path[i]);
    if (it == cur->end() || it->second.IsNil()) return false;
    if (!it->second.IsMap()) return true;
    cur = &it->second.AsMap();
  }
  return false;
}

// For a.b.c, tries the variables derived from "a" and then "a.b"; a hit on either means the full
// key is hidden.
bool Quenlo::isPathShadowedInAutoEnv(const Path& path) const {
  std::string parent;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (i > 0) parent += keyDelim_;
    parent += path[i];
    if (getEnv(mergeWithEnvPrefix(parent), nullptr)) return true;
  }
  return false;
}

Value Quenlo::find(const std::string& lcaseKey, bool flagDefault) const {
  Path path = splitKey(lcaseKey, keyDelim_);
  bool nested = path.size() > 1;

  // An alias covers its whole key, not a subtree: with "db" registered as an alias, "db.host"
  // reads as Nil.
  if (nested && aliases_.count(path[0])) return {};

  std::string key = aliases_.empty() ? lcaseKey : realKey(lcaseKey);
  if (key != lcaseKey) {
    // path holds views into the string it was split from, so it must be split again from key,
    // which lives until the return.
    path = splitKey(key, keyDelim_);
    nested = path.size() > 1;
  }

  if (const Value* v = searchMap(override_, path)) return *v;
  if (nested && isPathShadowedInDeepMap(path, override_)) return {};

  auto flag = pflags_.find(key);
  // Only a changed flag ranks this high; the default of an unchanged one waits until every other
  // layer has missed.
  if (flag != pflags_.end() && flag->second->HasChanged()) return flagValueByType(*flag->second);

  std::string text;
  if (automaticEnvApplied_) {
    if (getEnv(mergeWithEnvPrefix(key), &text)) return Value(std::move(text));
    if (nested && isPathShadowedInAutoEnv(path)) return {};
  }

  auto bound = env_.find(key);
  // Explicit bindings work without AutomaticEnv, but the automatic name is tried first when both
  // apply.
  if (bound != env_.end() && getEnv(bound->second, &text)) return Value(std::move(text));

  if (const Value* v = searchMapWithPathPrefixes(config_, path, 0, keyDelim_)) return *v;
  if (nested && isPathShadowedInDeepMap(path, config_)) return {};

  if (const Value* v = searchMap(kvstore_, path)) return *v;
  if (nested && isPathShadowedInDeepMap(path, kvstore_)) return {};

  if (const Value* v = searchMap(defaults_, path)) return *v;
  if (nested && isPathShadowedInDeepMap(path, defaults_)) return {};

  if (flagDefault && flag != pflags_.end()) return flagValueByType(*flag->second);
  return {};
}

Value Quenlo::Get(std::string_view key) const { return find(toLower(key), true); }

std::string Quenlo::GetString(std::string_view key) const { return ToString(Get(key)); }
bool Quenlo::GetBool(std::string_view key) const { return ToBool(Get(key)); }
int64_t Quenlo::GetInt(std::string_view key) const { return ToInt(Get(key)); }

// Steps on the way that are not maps are replaced, so storing a.b over a = 5 loses the 5. A map
// value is copied with lower-case keys, because lookups use lower-case paths and would miss other
// spellings.
void Quenlo::store(Value::Map& table, std::string_view key, const Value& value) {
  std::string real = realKey(toLower(key));
  Path path = splitKey(real, keyDelim_);
  Value::Map& m = mapForLastKey(table, path);
  std::string last(path.back());
  if (value.IsMap())
    m[last] = copyAndInsensitiviseMap(value.AsMap());
  else
    m[last] = value;
}

void Quenlo::Set(std::string_view key, const Value& value) { store(override_, key, value); }
void Quenlo::SetDefault(std::string_view key, const Value& value) { store(defaults_, key, value); }

platform::Status Quenlo::BindFlagValue(std::string_view key, std::shared_ptr<FlagValue> flag) {
  // find dereferences bound flags without a check, so a null one must not get into pflags_.
  if (!flag) return platform::Status::Fail(platform::Sprintf("flag for %q is nil", key));
  pflags_[toLower(key)] = std::move(flag);
  return {};
}

platform::Status Quenlo::BindFlagValues(const FlagValueSet& flags) {
  flags.VisitAll([this](std::shared_ptr<FlagValue> flag) {
    if (flag) (void)BindFlagValue(flag->Name(), flag);  // never fails
  });
  return {};
}

void Quenlo::BindPFlags(const FlagValueSet& flags) { (void)BindFlagValues(flags); }  // never fails

platform::Status Quenlo::BindEnv(const std::vector<std::string>& names) {
  if (names.empty()) return platform::Status::Fail("missing key to bind to");
  std::string key = toLower(names[0]);
  // The derived name is fixed now with the current prefix; a later SetEnvPrefix does not change
  // it, though automatic lookups do follow the new prefix.
  env_[key] = names.size() == 1 ? mergeWithEnvPrefix(key) : names[1];
  return {};
}

void Quenlo::SetEnvPrefix(std::string_view prefix) { envPrefix_ = std::string(prefix); }
void Quenlo::AutomaticEnv() { automaticEnvApplied_ = true; }
void Quenlo::SetEnvKeyReplacer(std::shared_ptr<StringReplacer> replacer) { envKeyReplacer_ = std::move(replacer); }

void Quenlo::RegisterAlias(std::string_view aliasIn, std::string_view keyIn) {
  std::string alias = toLower(aliasIn);
  std::string key = toLower(keyIn);
  // A self or circular alias is refused (a warning that is not shown).
  if (alias == key || alias == realKey(key)) return;
  if (aliases_.count(alias)) return;
  // Values already stored under the alias move to the key, since lookups of the alias now go
  // there. Within a table, the moved value replaces one the key already had.
  for (Value::Map* table : {&config_, &kvstore_, &defaults_, &override_}) {
    auto it = table->find(alias);
    if (it == table->end()) continue;
    // The value must be taken out before erase, which destroys the entry that it refers to.
    Value moved = std::move(it->second);
    table->erase(it);
    (*table)[key] = std::move(moved);
  }
  aliases_[alias] = key;
}

}  // namespace quenlo
